// The SAX reader: events, the grammar's errors with their positions, the
// decoding of references, progress, and the limits that keep bad input safe.
#include <gtest/gtest.h>

#include <sstream>

#include "qvCodePage.h"
#include "qvXMLParser.h"

namespace {

// Writes every event as one line.
class Recorder : public THandlerBase {
 public:
  // Each callback appends one line here, so a test can compare the whole event sequence as one
  // string.
  std::string Log;
  // One (position, total) pair per progress callback, in the order the parser sent them.
  std::vector<std::pair<int64_t, int64_t>> Progress;
  TLocator* Loc = nullptr;

  void setDocumentLocator(TLocator& l) override { Loc = &l; }
  void startDocument() override { Log += "start\n"; }
  void endDocument() override { Log += "end\n"; }
  // Attributes are printed in list order as name=[value], so repeated names and their values show
  // up in the log.
  void startElement(const std::string& name, TAttributeList& a) override {
    Log += "<" + name;
    for (int i = 0; i < a.getLength(); ++i) Log += " " + a.getName(i) + "=[" + a.getValue(i) + "]";
    Log += ">\n";
  }
  void endElement(const std::string& name) override { Log += "</" + name + ">\n"; }
  // start counts from 1, hence start - 1; the slice is cut with the reported length, which can
  // exceed the decoded text because substr stops at its end, e.g. "&lt;b&gt;" logs text[<b>]9.
  void characters(const std::string& t, int64_t start, int64_t length) override {
    Log += "text[" + t.substr(static_cast<size_t>(start - 1), static_cast<size_t>(length)) + "]" +
           std::to_string(length) + "\n";
  }
  // Whitespace is logged whole as ws[...], without using the start and length.
  void ignorableWhitespace(const std::string& t, int64_t, int64_t) override { Log += "ws[" + t + "]\n"; }
  void processingInstruction(const std::string& target, const std::string& data) override {
    Log += "pi " + target + "[" + data + "]\n";
  }
  void progress(int64_t position, int64_t total) override { Progress.emplace_back(position, total); }
};

// Runs one parse of text and returns either the event log or, if an EqvError escapes, its class
// name and message, so success and failure are both checked by comparing one string.
std::string Parse(const std::string& text, Recorder* recorder = nullptr) {
  Recorder local;
  // A caller's recorder lets the test read Progress afterwards; otherwise a local one is used.
  Recorder& r = recorder ? *recorder : local;
  TXMLParser parser;
  parser.setDocumentHandler(&r);
  try {
    parser.parseText(text);
  } catch (const EqvError& e) {
    return std::string(e.ClassName()) + " " + e.Message();
  }
  return r.Log;
}

// Cuts the fixed "start\n" (6 bytes) and "end\n" (4 bytes); a log that does not begin with
// "start\n" fails the first check, and one under 10 bytes is returned whole so the failure shows
// it.
std::string Body(const std::string& log) {  // the events between start and end
  // rfind from position 0 can only match at the start, so this checks a prefix.
  EXPECT_EQ(log.rfind("start\n", 0), 0u) << log;
  EXPECT_GE(log.size(), 10u);
  return log.size() >= 10 ? log.substr(6, log.size() - 10) : log;
}

}  // namespace

// Each input is parsed on its own and only the events between start and end are compared; the
// cases show, for example, that leading whitespace in content is reported as ignorable while
// trailing whitespace stays in the text, and that comments produce no event.
TEST(XMLReader, ReportsEventsInDocumentOrder) {
  struct Case {
    const char* input;
    const char* events;
  } cases[] = {
      {"<a/>", "<a>\n</a>\n"},
      {"<?xml version=\"1.0\" encoding=\"GBK\" standalone='yes'?>\n<a></a >", "<a>\n</a>\n"},
      // empty version and encoding are fine; the declared encoding is not used
      {"<?xml version=\"\" encoding=\"\"?><a/>", "<a>\n</a>\n"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xD6\xD0</a>", "<a>\ntext[\xD6\xD0]2\n</a>\n"},
      // no whitespace needed between attributes; a repeated name answers its last value twice
      {"<a x=\"1\"y='2' x=\"3\"/>", "<a x=[3] y=[2] x=[3]>\n</a>\n"},
      // raw '<' in a value; references decoded
      {"<a v=\"a<b &amp; &#65;&#x4a;\"/>", "<a v=[a<b & AJ]>\n</a>\n"},
      {"<a>&lt;b&gt;</a>", "<a>\ntext[<b>]9\n</a>\n"},
      {"<a> b </a>", "<a>\nws[ ]\ntext[b ]2\n</a>\n"},
      {"<a>\"q\"</a>", "<a>\ntext[\"q\"]3\n</a>\n"},
      {"<a><![CDATA[&amp;<x>]]]></a>", "<a>\ntext[&amp;<x>]]9\n</a>\n"},
      {"<a><!----><!-- -- --></a>", "<a>\n</a>\n"},
      {"<!-- c --><?pi  some data ?><a><?go?></a><!--x--> ", "pi pi[some data ]\n<a>\npi go[]\n</a>\n"},
      {"<!DOCTYPE a PUBLIC \"-//X//DTD x 1.0//EN\" 'x.dtd' [ %e; ]><a/>", "<a>\n</a>\n"},
      {"<!DOCTYPE a SYSTEM \"x.dtd\"><a/>", "<a>\n</a>\n"},
      {"<a>x<b/>y<!--c-->z</a>", "<a>\ntext[x]1\n<b>\n</b>\ntext[y]1\ntext[z]1\n</a>\n"},
      // a two-byte character whose second byte is ']' does not end the text
      {"<a>\xB0]></a>", "<a>\ntext[\xB0]>]3\n</a>\n"},
      {"<a><![CDATA[\xB0]]>]]></a>", "<a>\ntext[\xB0]]>]4\n</a>\n"},
      // an ampersand inside a run that names nothing stays
      {"<a>AT&T; x &apos; y</a>", "<a>\ntext[AT&T; x &apos; y]16\n</a>\n"},
  };
  // The input is streamed after a mismatch so the failing case is named.
  for (const Case& c : cases) EXPECT_EQ(Body(Parse(c.input)), c.events) << c.input;
}

// The message carries line:column counted from 1, and most also name a numbered grammar production
// in brackets; a leading UTF-8 byte order mark is not skipped, so it fails at 1:1 like empty
// input.
TEST(XMLReader, ErrorsCarryProductionAndPosition) {
  struct Case {
    const char* input;
    const char* message;
  } cases[] = {
      {"", "SAXParseException (1:1): no root object"},
      {"\xEF\xBB\xBF<a/>", "SAXParseException (1:1): no root object"},
      {"<1/>", "SAXParseException (1:2): no root object"},
      {" <?xml version=\"1.0\"?><a/>", "SAXParseException (1:7): [17] Illegal PI target"},
      {"<!--c--><?xml version=\"1.0\"?><a/>", "SAXParseException (1:14): [17] Illegal PI target"},
      {"<a></A>", "EParseException (1:4): [42] Expected </a"},
      {"<a></ab>", "EParseException (1:7): [42] Expected >"},
      {"<a>", "EParseException (1:4): [42] Expected </a"},
      {"<a>x]>y</a>", "EParseException (1:5): [42] Expected </a"},
      {"<a><1/></a>", "EParseException (1:5): [42] Expected </a"},
      {"<a><!x></a>", "EParseException (1:5): [42] Expected </a"},
      {"<a/><b/>", "SAXParseException (1:5): trailing stuff"},
      {"<a/>x", "SAXParseException (1:5): trailing stuff"},
      {"<a x=\"1></a>", "EParseException (1:13): [10] Expected \""},
      {"<a x=1/>", "EParseException (1:6): [9] ', or \" expected"},
      {"<a x/>", "EParseException (1:5): [25] Expected ="},
      {"<a x=\"1\"", "EParseException (1:9): [39] Expected >"},
      {"<a x=\"1\" <b/></a>", "EParseException (1:10): [39] Expected >"},
      {"<!-- x", "EParseException (1:7): [15] Expected -->"},
      {"<a><![CDATA[x</a>", "EParseException (1:18): [21] Expected ]]>"},
      {"<?xml versio=\"1\"?><a/>", "EParseException (1:7): [24] Expected version"},
      {"<?xml version \"1\"?><a/>", "EParseException (1:15): [25] Expected ="},
      {"<?xml version='1.0\"?><a/>", "EParseException (1:19): [24] Expected '"},
      {"<?xml version=\"1.0\"><a/>", "EParseException (1:20): [24] Expected ?>"},
      {"<?xml version=\"1\" encoding=\"GB K\"?><a/>", "EParseException (1:31): [80] Expected \""},
      {"<?xml version=\"1\" standalone=\"maybe\"?><a/>", "EParseException (1:31): [32] Expected no"},
      {"<?xml version=\"1\" standalone=\"no'?><a/>", "EParseException (1:33): [32] Expected \""},
      {"<!DOCTYPE a FOO><a/>", "EParseException (1:13): [75] Expected PUBLIC"},
      {"<!DOCTYPE a SYSTEM \"x\" [ <!ELEMENT a ANY> ]><a/>", "EParseException (1:26): [28] Expected ]"},
      {"<!DOCTYPE a SYSTEM \"x\" <a/>", "EParseException (1:24): [28] Expected >"},
      {"<!DOCTYPE a SYSTEM \"x\" [ %e ]><a/>", "EParseException (1:28): [69] Expected ;"},
      {"<!DOCTYPE a SYSTEM \"x\" [ % ]><a/>", "SAXParseException (1:27): [5] Expected Letter, \"_\", or \":\" "},
      {"<!DOCTYPE 1 SYSTEM \"x\"><a/>", "SAXParseException (1:11): [5] Expected Letter, \"_\", or \":\" "},
      {"<!DOCTYPE a PUBLIC \"a{b\" \"x\"><a/>", "SAXParseException (1:22): [12] Expected \""},
      {"<!DOCTYPE a PUBLIC \"ab", "SAXParseException (1:23): [12] Expected \""},
      {"<!DOCTYPE a SYSTEM \"a&b\"><a/>", "SAXParseException (1:22): [109] Invalide character for attribute value"},
      {"<a><? x?></a>", "SAXParseException (1:6): [5] Expected Letter, \"_\", or \":\" "},
      {"<a><?XmL x?></a>", "SAXParseException (1:9): [17] Illegal PI target"},
      {"<a>&#;</a>", "SAXParseException (1:6): expected number"},
      {"<a>&#x;</a>", "SAXParseException (1:7): expected number"},
      {"<a>&#12</a>", "EParseException (1:8): [66] Expected ;"},
      {"<a>&;</a>", "SAXParseException (1:5): [5] Expected Letter, \"_\", or \":\" "},
      {"<a>&lt</a>", "EParseException (1:7): [68] Expected ;"},
      // CR alone does not start a line; the byte after an LF is column 1
      {"<a>\r<b></c></a>", "EParseException (1:8): [42] Expected </b"},
      {"<a>\n  <b>\r\n</b>\n</x>", "EParseException (4:1): [42] Expected </a"},
  };
  // Parse prefixes the class name, so each expected message pins both exception type and position;
  // e.g. "<a></ab>" fails at column 7, the 'b', because "</a" matched and ">" was expected there.
  for (const Case& c : cases) EXPECT_EQ(Parse(c.input), c.message) << c.input;
  // A NUL byte inside content ends it.
  EXPECT_EQ(Parse(std::string("<a>x\0y</a>", 10)), "EParseException (1:5): [42] Expected </a");
}

// The system id set on the input source prefixes the position in the message, and a grammar error
// goes to the error handler before the parse ends.
TEST(XMLReader, ErrorsNameTheSystemIdAndReachTheErrorHandler) {
  struct Counting : THandlerBase {
    int Errors = 0;
    int64_t Line = 0, Column = 0;
    void error(const SAXParseException& e) override {
      ++Errors;
      Line = e.LineNumber();
      Column = e.ColumnNumber();
      // Rethrowing is what ends the parse here; the caught exception carries the same position the
      // handler saw.
      throw e;
    }
  } handler;
  std::istringstream in("<a/>junk");
  TInputSource source(in);
  source.setSystemId("p.xml");
  TXMLParser parser;
  parser.setErrorHandler(&handler);
  try {
    parser.parse(source);
    // Reached only if parse returned normally, which this input must not allow.
    FAIL();
  } catch (const SAXParseException& e) {
    EXPECT_EQ(e.Message(), "p.xml(1:5): trailing stuff");
  }
  // The handler saw the error once, at the first byte of "junk" (1:5).
  EXPECT_EQ(handler.Errors, 1);
  EXPECT_EQ(handler.Line, 1);
  EXPECT_EQ(handler.Column, 5);

  // Lexer errors are raised directly, without the error handler.
  try {
    // Reuses the same parser, with its error handler still set.
    parser.parseText("<a>");
    FAIL();
  } catch (const EParseException& e) {
    // parseText sets no system id, so the message starts straight with the position.
    EXPECT_EQ(e.Message(), "(1:4): [42] Expected </a");
    EXPECT_EQ(e.Column(), 4);
  }
  // Still 1: the handler was not called for this error.
  EXPECT_EQ(handler.Errors, 1);

  // An error handler that returns does not resume the parse.
  struct Returning : THandlerBase {
    // Swallows the error; the check below shows the parser throws anyway.
    void error(const SAXParseException&) override {}
  } lenient;
  TXMLParser parser2;
  parser2.setErrorHandler(&lenient);
  EXPECT_THROW(parser2.parseText("<a/><b/>"), SAXParseException);
}

TEST(XMLReader, LocatorFollowsTheCurrentByte) {
  struct Where : THandlerBase {
    TLocator* L = nullptr;
    std::vector<std::string> Seen;
    void setDocumentLocator(TLocator& l) override { L = &l; }
    void startElement(const std::string& name, TAttributeList&) override {
      Seen.push_back(name + "@" + std::to_string(L->getLineNumber()) + ":" + std::to_string(L->getColumnNumber()));
    }
  } where;
  TXMLParser parser;
  parser.setDocumentHandler(&where);
  // Column counts bytes: for Table, two spaces, "<Table", " Source=", the quote, two GBK bytes and
  // the closing quote fill columns 1 to 20, so the locator stands on the '>' at 21; likewise r@1:3
  // is the '>' after "<r" and Field@3:7 the '/' of "<Field/>".
  parser.parseText("<r>\n  <Table Source=\"\xD6\xD0\">\n<Field/></Table></r>");
  // Positions are those reached after the start tag's attributes; a GBK character counts two columns.
  EXPECT_EQ(where.Seen, (std::vector<std::string>{"r@1:3", "Table@2:21", "Field@3:7"}));
}

TEST(XMLReader, ReportsProgressInSteps) {
  std::string doc = "<r>";
  for (int i = 0; i < 200; ++i) doc += "<e a=\"12345\">text</e>\n";
  doc += "</r>";
  Recorder r;
  ASSERT_EQ(Parse(doc, &r).substr(0, 6), "start\n");
  ASSERT_GT(r.Progress.size(), 10u);
  // With 200 lines of 22 bytes plus "<r>" and "</r>" the document is 4407 bytes, so step is 44;
  // each report must be a multiple of 44 and also a multiple of 16 or total + 1, and multiples of
  // both fall every 176 bytes, about 25 over the document.
  int64_t step = static_cast<int64_t>(doc.size()) / 100, last = 0;
  for (auto [position, total] : r.Progress) {
    EXPECT_EQ(total, static_cast<int64_t>(doc.size()));
    EXPECT_EQ(position % step, 0);
    EXPECT_TRUE(position % 16 == 0 || position == total + 1) << position;
    // Positions strictly increase, so no offset is reported twice.
    EXPECT_GT(position, last);
    last = position;
  }
}

TEST(XMLReader, BoundsNestingDepth) {
  std::string ok, deep;
  // Exactly MaxElementDepth nested elements are accepted.
  for (int i = 0; i < TXMLParser::MaxElementDepth; ++i) ok += "<a>";
  for (int i = 0; i < TXMLParser::MaxElementDepth; ++i) ok += "</a>";
  // A prefix of "start\n<a>" means Parse returned the log, not an error message.
  EXPECT_EQ(Parse(ok).substr(0, 9), "start\n<a>");
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  // Each "<a>" is three bytes, so the 257th start tag covers columns 769 to 771 and the error is
  // raised at its '>', long before the end of the 300000-byte input.
  EXPECT_EQ(Parse(deep), "SAXParseException (1:771): elements nested deeper than 256 levels");
}

TEST(XMLReader, LongAttributeListsKeepTheLastValueOfARepeatedName) {
  std::string tag = "<r";
  // Forty attributes named by i % 25, so a0 to a14 appear twice, first with value i and again with
  // i + 25.
  for (int i = 0; i < 40; ++i) tag += " a" + std::to_string(i % 25) + "=\"" + std::to_string(i) + "\"";
  tag += "><e b=\"1\" b=\"2\"/><e c=\"3\"/></r>";
  struct Check : THandlerBase {
    std::vector<std::string> Seen;
    void startElement(const std::string&, TAttributeList& a) override {
      std::string line;
      for (int i = 0; i < a.getLength(); ++i) line += a.getName(i) + "=" + a.getValue(i) + " ";
      // The lookup by name returns a pointer, null when the tag lacks the name, printed as "-".
      const std::string* a3 = a.getValue(std::string("a3"));
      line += a3 ? *a3 : "-";
      Seen.push_back(line);
    }
  } check;
  TXMLParser parser;
  parser.setDocumentHandler(&check);
  parser.parseText(tag);
  ASSERT_EQ(check.Seen.size(), 3u);
  std::string first;
  // Every position of a repeated name reads its last value, e.g. a3 is written as "3" at i = 3 and
  // "28" at i = 28 and both positions read 28; the lookup by name also gives 28.
  for (int i = 0; i < 40; ++i) first += "a" + std::to_string(i % 25) + "=" + std::to_string(i < 15 ? i + 25 : i) + " ";
  EXPECT_EQ(check.Seen[0], first + "28");
  EXPECT_EQ(check.Seen[1], "b=2 b=2 -");  // nothing of the previous tag is left
  EXPECT_EQ(check.Seen[2], "c=3 -");
}

TEST(XMLReader, ParsesFromStreamsAndFiles) {
  std::istringstream in("  <a>x</a>  ");
  // One leading space is consumed before the source is made; the other leading space and the
  // trailing ones yield no events, as the expected log shows.
  in.get();  // reads from the stream's current position
  TInputSource source(in);
  Recorder r;
  TXMLParser parser;
  parser.setDocumentHandler(&r);
  parser.parse(source);
  EXPECT_EQ(r.Log, "start\n<a>\ntext[x]1\n</a>\nend\n");

  TXMLParser parser2;
  // A path that cannot be opened raises SAXException from parse.
  EXPECT_THROW(parser2.parse(std::string("/nonexistent/qv-profile.xml")), SAXException);
}

// Only amp, lt, gt, quot and numeric references written with "#" or "#x" are decoded, into ANSI
// text; &apos;, an upper-case X, and numbers that are zero, a surrogate, above 0x10FFFF or too
// long stay as written.
TEST(XMLUnescape, DecodesKnownReferencesOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"&amp;&lt;&gt;&quot;", "&<>\""},
      {"&apos; a & b", "&apos; a & b"},
      {"&#65;&#x42;&#x6a;", "ABj"},
      {"&#X43;", "&#X43;"},  // the x of a hexadecimal reference is lower case
      {"&#20013;&#x6587;", "中文"_ansi},
      {"&#0;&#xD800;&#x110000;&#99999999999999999999;", "&#0;&#xD800;&#x110000;&#99999999999999999999;"},
      {"&#x1F600;", Utf8ToAnsi("\U0001F600")},
      {"a&amp", "a&"},  // the name runs to the end when no ';' follows
      {"&&&amp;", "&&&"},
      {"a&b;c&lt;", "a&b;c<"},
      {"\xB0]&amp;", "\xB0]&"},
  };
  for (const Case& c : cases) EXPECT_EQ(XMLUnescape(c.in), c.out) << c.in;
  // Many ampersands without a ';' are handled in one pass.
  std::string many(1 << 20, '&');
  // 1 << 20 is 1048576 ampersands; none starts a known name, so the output equals the input.
  EXPECT_EQ(XMLUnescape(many), many);
}
