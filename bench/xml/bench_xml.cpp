// Reading a 10 MB profile-shaped document: the SAX reader alone, the reader
// with the binding into profile objects, writing the tree back, and (when
// available) expat over the same bytes as a peer. Throughput is bytes/s of
// the document.
#include <benchmark/benchmark.h>

#include <cstring>
#include <sstream>
#include <string>

#include "qvCodePage.h"
#include "qvProfileValidationConfig.h"
#include "qvXMLParser.h"

#ifdef QV_BENCH_EXPAT
#include <expat.h>
#endif

namespace {

// Many tables of many fields with Chinese sources, reference tables,
// expressions and a validation section: the shape of a real profile, grown
// to about 10 MB.
const std::string& Document() {
  // The document is built once, on first use, outside every timed loop, and shared by all the
  // benchmarks.
  static const std::string doc = [] {
    std::string s = Utf8ToAnsi(
        "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<ProfileImport Source=\"xsl\" Target=\"db\" Desc=\"性能测试\">\r\n");
    s +=
        "  <BeforeImport>\r\n    delete from SalesOrderLine;\r\n    delete from SalesOrder\r\n  </BeforeImport>\r\n  <Tables>\r\n";
    const std::string column = Utf8ToAnsi("客户名称"), rule = Utf8ToAnsi("与第%d行重复");
    std::string validations;
    // Tables are added until the text reaches 10,000,000 bytes, so the last table pushes it
    // slightly past. Each table also adds one UniqueValidation, which is collected aside and
    // placed after all the tables.
    for (int t = 0; s.size() < 10'000'000; ++t) {
      std::string n = std::to_string(t);
      s += "    <Table Source=\"" + column + n + "\" Target=\"T" + n +
           "\" FieldName=\"Code\" KeyField=\"ID\" UniqueField=\"Code\">\r\n";
      for (int f = 0; f < 40; ++f) {
        std::string m = std::to_string(f);
        s += "      <Field Source=\"" + column + m + "\" Target=\"F" + m + "\" NotNull=\"True\" Default=\"0\"/>\r\n";
        // Fields 9, 19, 29 and 39 are each followed by an extra field with an escaped expression
        // source and a RefTable child, so each table has 44 fields.
        if (f % 10 == 9) {
          s += "      <Field Source=\"${GetPY(Source('" + column + m + "'))} &amp; x\" Target=\"P" + m + "\">\r\n";
          s += "        <RefTable Target=\"R" + m + "\" FieldName=\"Name\" KeyField=\"ID\" LookupOnly=\"False\"/>\r\n";
          s += "      </Field>\r\n";
        }
      }
      s += "    </Table>\r\n";
      validations += "    <UniqueValidation Source=\"" + column + n + "\" UniqueFieldList=\"" + column + "1," + column +
                     "2\" Desc=\"" + rule + "\"/>\r\n";
    }
    s += "  </Tables>\r\n  <Validations>\r\n" + validations + "  </Validations>\r\n</ProfileImport>\r\n";
    return s;
  }();
  return doc;
}

class CountingHandler : public THandlerBase {
 public:
  size_t Elements = 0, Bytes = 0;
  // Counts each element and the bytes of its attribute values. The expat peer below counts the
  // same things, so both do comparable work.
  void startElement(const std::string&, TAttributeList& a) override {
    ++Elements;
    for (int i = 0; i < a.getLength(); ++i) Bytes += a.getValue(i).size();
  }
  // Text bytes are added as they are delivered; the two integer arguments are ignored.
  void characters(const std::string& text, int64_t, int64_t) override { Bytes += text.size(); }
};

void BM_SAXReader(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    CountingHandler handler;
    TXMLParser parser;
    parser.setDocumentHandler(&handler);
    parser.parseText(doc);
    benchmark::DoNotOptimize(handler.Bytes);
  }
  // Throughput is the document's size per iteration, so bytes/s compare directly across the
  // readers.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_SAXReader)->Unit(benchmark::kMillisecond);

void BM_ProfileLoad(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    TqvProfileValidationConfig config;
    config.LoadFromText(doc);
    benchmark::DoNotOptimize(config.Root());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ProfileLoad)->Unit(benchmark::kMillisecond);

void BM_ProfileWrite(benchmark::State& state) {
  TqvProfileValidationConfig config;
  // The tree is loaded once, outside the loop. Only SaveToStream into a fresh stream is timed, and
  // throughput uses the written size rather than the input's.
  config.LoadFromText(Document());
  size_t written = 0;
  for (auto _ : state) {
    std::ostringstream out;
    config.SaveToStream(out);
    written = out.str().size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(written));
}
BENCHMARK(BM_ProfileWrite)->Unit(benchmark::kMillisecond);

#ifdef QV_BENCH_EXPAT
// The peer: expat's SAX parser over the same bytes, counting the same things.
void BM_ExpatPeer(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    CountingHandler counts;
    // Naming an encoding at creation makes expat ignore the encoding declared in the document.
    XML_Parser parser = XML_ParserCreate("ISO-8859-1");  // bytes pass through; GBK is not built in
    XML_SetUserData(parser, &counts);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char*, const XML_Char** attrs) {
          auto* c = static_cast<CountingHandler*>(data);
          ++c->Elements;
          // attrs alternates names and values and ends with a null, so attrs[i + 1] is the value
          // belonging to the name at i.
          for (int i = 0; attrs[i]; i += 2) c->Bytes += std::strlen(attrs[i + 1]);
        },
        [](void*, const XML_Char*) {});
    // The lambdas capture nothing, so they convert to the plain function pointers expat takes. The
    // handler reaches them through the user data.
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char*, int len) {
      static_cast<CountingHandler*>(data)->Bytes += static_cast<size_t>(len);
    });
    // The whole document goes in one call with the final flag set. On a parse error, the benchmark
    // is marked skipped with expat's message.
    if (XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_ERROR)
      state.SkipWithError(XML_ErrorString(XML_GetErrorCode(parser)));
    XML_ParserFree(parser);
    benchmark::DoNotOptimize(counts.Bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ExpatPeer)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
