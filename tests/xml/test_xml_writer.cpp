// The XML writer: layout, escaping, and its misuse checks.
#include <gtest/gtest.h>

#include <sstream>

#include "qvCodePage.h"
#include "qvXMLGenerator.h"
#include "qvXMLParser.h"

// Attribute names are trimmed ("  Source " becomes Source), each level indents two spaces, an
// element with no children closes as "<Name/>", and the declaration names GBK.
TEST(XMLWriter, IndentsNestedElementsAndClosesEmptyOnes) {
  std::ostringstream out;
  TXMLGenerator g(out);
  g.WriteDeclaration();
  g.OpenElement("ProfileImport");
  g.AddAttribute("  Source ", "xsl");
  g.OpenElement("Tables");
  g.OpenElement("Table");
  g.AddAttribute("Source", "客户"_ansi);
  g.AddAttribute("Target", "");
  g.OpenElement("Field");
  g.CloseElement();
  g.CloseElement();
  g.CloseElement();
  g.OpenElement("Empty");
  g.CloseElement();
  g.CloseElement();
  EXPECT_EQ(out.str(),
            "<?xml version=\"1.0\" encoding=\"GBK\"?>\n"
            "<ProfileImport Source=\"xsl\">\n"
            "  <Tables>\n"
            "    <Table Source=\"" +
                "客户"_ansi +
                "\" Target=\"\">\n"
                "      <Field/>\n"
                "    </Table>\n"
                "  </Tables>\n"
                "  <Empty/>\n"
                "</ProfileImport>\n");
  // Balanced opens and closes leave no element open.
  EXPECT_EQ(g.OpenCount(), 0);
}

// Quote, ampersand and angle brackets become entities; a lone LF becomes CR LF while CR LF, a lone
// CR, tab and apostrophe pass through, and a '>' after a two-byte lead is still escaped.
TEST(XMLWriter, EscapesAttributeValues) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\"b&c<d>e", "a&quot;b&amp;c&lt;d&gt;e"},
      {"x\ny", "x\r\ny"},
      {"x\r\ny\n", "x\r\ny\r\n"},
      {"\n", "\r\n"},
      {"t\tr\rq'", "t\tr\rq'"},
      {"\xB0]>", "\xB0]&gt;"},
  };
  for (const Case& c : cases) EXPECT_EQ(XMLEscape(c.in), c.out) << c.in;
}

TEST(XMLWriter, WrittenValuesReadBackUnchanged) {
  // Quotes, ampersand, angle brackets, CR LF and GBK text must all survive writing and reading
  // back.
  std::string value = "select * from T where A<>'&' and B=\"x\"\r\n中文"_ansi;
  std::ostringstream out;
  TXMLGenerator g(out);
  g.OpenElement("a");
  g.AddAttribute("v", value);
  g.CloseElement();
  struct Grab : THandlerBase {
    std::string V;
    void startElement(const std::string&, TAttributeList& a) override { V = a.getValue(0); }
  } grab;
  TXMLParser parser;
  parser.setDocumentHandler(&grab);
  parser.parseText(out.str());
  EXPECT_EQ(grab.V, value);
}

// Each misuse throws EAssertionFailed and, as the final output shows, writes nothing.
TEST(XMLWriter, MisuseIsAnAssertion) {
  std::ostringstream out;
  TXMLGenerator g(out);
  EXPECT_THROW(g.CloseElement(), EAssertionFailed);
  EXPECT_THROW(g.AddAttribute("a", "1"), EAssertionFailed);
  g.OpenElement("a");
  // A name of only spaces is refused.
  EXPECT_THROW(g.AddAttribute(" ", "1"), EAssertionFailed);
  g.OpenElement("b");
  g.CloseElement();
  EXPECT_THROW(g.AddAttribute("late", "1"), EAssertionFailed);  // a child closed the start tag
  g.CloseElement();
  EXPECT_EQ(out.str(), "<a>\n  <b/>\n</a>\n");
}
