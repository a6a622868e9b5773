// The XML-to-object binding on a small document class of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "qvCodePage.h"
#include "qvXMLObject.h"

namespace {

// Name and Flag come from the property macros; Value is published by hand in StaticProperties
// through its getter and setter.
class TTestItem : public TqvXMLElementObject {
  QV_CLASS(TTestItem, TqvXMLElementObject)
  QV_PUBLISHED
  QV_STRING_PROPERTY(Name)
  QV_BOOL_PROPERTY(Flag)

 public:
  const TqvVariant& Value() const { return FValue; }
  void SetValue(const TqvVariant& v) { FValue = v; }
  // Counts how often the reader reports this element as closed; the tree test expects one call for
  // an element with an end tag.
  void ElementClosed() override { ++Closed; }
  int Closed = 0;

 private:
  // Starts out Unassigned, and an element without a Value attribute leaves it that way, so a read
  // returns Unassigned and writing leaves the attribute out.
  TqvVariant FValue;
};

class TTestDerived : public TTestItem {
  QV_CLASS(TTestDerived, TTestItem)
  QV_PUBLISHED
  QV_STRING_PROPERTY(Extra)
};

class TTestNote : public TqvXMLTextObject {
  QV_CLASS(TTestNote, TqvXMLTextObject)
};

// A root class that no element name is bound to.
class TTestRoot : public TTestItem {
  QV_CLASS(TTestRoot, TTestItem)
};

QV_IMPLEMENT_CLASS(TTestItem, TqvXMLElementObject)
QV_IMPLEMENT_CLASS(TTestDerived, TTestItem)
QV_IMPLEMENT_CLASS(TTestNote, TqvXMLTextObject)
QV_IMPLEMENT_CLASS(TTestRoot, TTestItem)

const TqvPropertyTable& TTestItem::StaticProperties() {
  // The table chains to the base class's table, and the list order sets the attribute order in the
  // output: Name, Flag, Value, then a derived class's own properties.
  static const TqvPropertyTable table(
      &TqvXMLElementObject::StaticProperties(),
      {QV_PUBLISH(TTestItem, Name), QV_PUBLISH(TTestItem, Flag), QV_PUBLISH(TTestItem, Value)});
  return table;
}

const TqvPropertyTable& TTestDerived::StaticProperties() {
  static const TqvPropertyTable table(&TTestItem::StaticProperties(), {QV_PUBLISH(TTestDerived, Extra)});
  return table;
}

class TTestDoc : public TqvXMLObject {
 public:
  // The root element may have any name, because the root class comes from SetRootClass; "List" is
  // bound to a class that is not an element, so the load can reject it.
  explicit TTestDoc(const TqvClassInfo* root = &TTestItem::StaticClass()) {
    SetRootClass(root);
    ClassMap().Register("Item", TTestItem::StaticClass());
    ClassMap().Register("Derived", TTestDerived::StaticClass());
    ClassMap().Register("Note", TTestNote::StaticClass());
    ClassMap().Register("List", TqvObjectList::StaticClass());
  }
  std::string AfterLoadFailure;
  bool AfterLoadBindingError = false;
  // A binding error leaves the load unchanged, while a plain EqvError gets the position of the end
  // of the text added; AfterLoadAndRootClassFailures checks both.
  void AfterLoad() override {
    if (AfterLoadBindingError) throw EXMLObjectError("binding");
    if (!AfterLoadFailure.empty()) throw EqvError(AfterLoadFailure);
  }
};

// The load's failure message (UTF-8), or "" when it loads.
std::string LoadError(TqvXMLObject& doc, const std::string& utf8, bool ignoreWhitespace = true) {
  // Positioned load failures arrive as SAXParseException; other EqvErrors get their class name as
  // a prefix, so each result shows which branch it came through.
  try {
    doc.LoadFromText(Utf8ToAnsi(utf8), ignoreWhitespace);
  } catch (const SAXParseException& e) {
    return e.what();
  } catch (const EqvError& e) {
    return std::string(e.ClassName()) + ": " + e.what();
  }
  return "";
}

// The cast assumes a root of TTestItem or a derived class, which holds for every TTestDoc this
// file loads.
TTestItem* RootOf(TqvXMLObject& doc) { return static_cast<TTestItem*>(doc.Root()); }

}  // namespace

TEST(XMLBinding, BuildsTheTreeFromElementsAttributesAndText) {
  TTestDoc doc;
  ASSERT_EQ(LoadError(doc,
                      "<AnyName name=\"  根 节点 \" FLAG=\" TRUE \" Value=\"\">\n"
                      "  <Item Name=\"a\" Flag=\"false\"/>\n"
                      "  <Derived Name=\"b\" extra=\"x\"><Item Name=\"c\"/></Derived>\n"
                      "  <Note> first <!-- c --> second </Note>\n"
                      "  <Note><![CDATA[ <sql> ]]></Note>\n"
                      "</AnyName>"),
            "");
  TTestItem* root = RootOf(doc);
  EXPECT_EQ(root->Name(), "根 节点"_ansi);  // values are trimmed
  EXPECT_TRUE(root->Flag());
  EXPECT_EQ(root->Value(), TqvVariant(""));
  EXPECT_EQ(root->ElementName(), "AnyName");
  EXPECT_EQ(root->Line(), 0);
  ASSERT_EQ(root->ChildCount(), 4);
  auto* derived = root->ChildAs<TTestDerived>(1);
  EXPECT_EQ(derived->Extra(), "x");
  EXPECT_EQ(derived->Parent(), root);
  EXPECT_EQ(derived->Owner(), &doc);
  EXPECT_EQ(derived->Line(), 3);
  EXPECT_EQ(derived->Column(), 30);
  EXPECT_EQ(derived->ChildAs<TTestItem>(0)->Name(), "c");
  EXPECT_EQ(derived->Closed, 1);
  EXPECT_EQ(root->ChildAs<TTestItem>(0)->Value().Type(), TqvVarType::Unassigned);
  EXPECT_EQ(root->ChildAs<TTestNote>(2)->Text(), "second");  // of several runs the last stays
  EXPECT_EQ(root->ChildAs<TTestNote>(3)->Text(), "<sql>");
  // The property name is matched without regard to case, and a bool is written as "True"; an
  // Unassigned Value gives "".
  EXPECT_EQ(root->GetPropertyText("flag"), "True");
  EXPECT_EQ(root->ChildAs<TTestItem>(0)->GetPropertyText("Value"), "");
  try {
    root->GetProperty("Colour");
    FAIL();
  } catch (const EqvError& e) {
    EXPECT_STREQ(e.what(), "获取“TTestItem.Colour”失败：Property Colour does not exist");
  }
  try {
    root->ChildAs<TTestNote>(0);
    FAIL();
  } catch (const EqvError& e) {
    EXPECT_STREQ(e.what(), "“TTestItem”不是从“TTestNote”继承的");
  }
}

TEST(XMLBinding, LoadFailuresCarryThePosition) {
  struct Case {
    const char* input;
    const char* message;
  } cases[] = {
      {"<r><Nope a='1'/></r>", "(1:15): 没有定义“Nope”节点对应的类"},
      {"<r><item/></r>", "(1:9): 没有定义“item”节点对应的类"},  // element names are case-sensitive
      {"<r><List/></r>", "(1:9): “TqvObjectList”不是从“TqvXMLElementObject”继承的"},
      {"<r Color=\" red \"/>", "(1:17): 设置“TTestItem.Color= red ”失败：Property Color does not exist"},
      {"<r Flag=\"1\"/>", "(1:12): 设置“TTestItem.Flag=1”失败：Invalid property element: 1"},
      {"<r Flag=\"yes\"/>", "(1:14): 设置“TTestItem.Flag=yes”失败：Invalid property element: yes"},
      {"<r Flag=\"\"/>", "(1:11): 设置“TTestItem.Flag=”失败：Invalid property element: "},
      {"<r>text</r>", "(1:8): 设置“TTestItem.Text=text”失败：Property Text does not exist"},
      // a reader error keeps its own kind and position
      {"", "(1:1): no root object"},
      // a lexer error gets the position twice
      {"<r><Item></r>", "(1:10): (1:10): [42] Expected </Item"},
  };
  for (const Case& c : cases) {
    TTestDoc doc;
    EXPECT_EQ(LoadError(doc, c.input), c.message) << c.input;
  }
}

TEST(XMLBinding, WhitespaceBetweenElementsIsTextWhenNotIgnored) {
  TTestDoc doc;
  // With whitespace kept, the indent before Item becomes a text run on the root, which has no Text
  // property; inside a Note, the text is still trimmed.
  EXPECT_EQ(LoadError(doc, "<r>\n  <Item/>\n</r>", true), "");
  EXPECT_EQ(LoadError(doc, "<r>\n  <Item/>\n</r>", false),
            "(2:3): 设置“TTestItem.Text=\n  ”失败：Property Text does not exist");
  EXPECT_EQ(LoadError(doc, "<r><Note> a </Note></r>", false), "");
  EXPECT_EQ(static_cast<TTestNote*>(doc.Root()->Child(0))->Text(), "a");
}

TEST(XMLBinding, AfterLoadAndRootClassFailures) {
  TTestDoc doc;
  doc.AfterLoadFailure = "检查失败"_ansi;
  EXPECT_EQ(LoadError(doc, "<r>\n</r>"), "(2:5): 检查失败");
  TTestDoc binding;
  binding.AfterLoadBindingError = true;
  EXPECT_EQ(LoadError(binding, "<r/>"), "EXMLObjectError: binding");
  TTestDoc noRoot(nullptr);
  // Without a root class the load fails at the first position.
  EXPECT_EQ(LoadError(noRoot, "<r/>"), "(1:1): TqvXMLConfig.RootClass 属性必须指定");
}

TEST(XMLBinding, FailedLoadKeepsWhatWasBuiltUntilTheNextLoad) {
  TTestDoc doc;
  // The load stops at Nope, but the root and the Item read before it stay in the tree, and the
  // locator is gone once the load ends.
  EXPECT_NE(LoadError(doc, "<r Name=\"x\"><Item/><Nope/></r>"), "");
  ASSERT_NE(doc.Root(), nullptr);
  EXPECT_EQ(RootOf(doc)->Name(), "x");
  EXPECT_EQ(doc.Root()->ChildCount(), 1);
  EXPECT_EQ(doc.Locator(), nullptr);
  // A successful load replaces the partly built tree completely.
  EXPECT_EQ(LoadError(doc, "<r Name=\"y\"/>"), "");
  EXPECT_EQ(RootOf(doc)->Name(), "y");
  EXPECT_EQ(doc.Root()->ChildCount(), 0);
}

TEST(XMLBinding, FindChildCountsDerivedClasses) {
  TTestDoc doc;
  ASSERT_EQ(LoadError(doc, "<r><Item Name=\"1\"/><Note/><Derived Name=\"2\"/></r>"), "");
  TqvXMLElementObject* root = doc.Root();
  // Derived counts as an Item, and the last match is returned, which is why "2" is the answer.
  EXPECT_EQ(static_cast<TTestItem*>(root->FindChild("Item"))->Name(), "2");
  EXPECT_EQ(static_cast<TTestItem*>(root->FindChild("Derived", true))->Name(), "2");
  EXPECT_NE(root->FindChild("Note", true), nullptr);
  try {
    // With the second argument true there must be exactly one match; Derived counts as an Item,
    // which gives two.
    root->FindChild("Item", true);
    FAIL();
  } catch (const EqvError& e) {
    EXPECT_STREQ(e.what(), "Item 标签只能有一个，现在有 2 个");
  }
  ASSERT_EQ(LoadError(doc, "<r/>"), "");
  EXPECT_EQ(doc.Root()->FindChild("Item"), nullptr);
  try {
    doc.Root()->FindChild("Item", true);
    FAIL();
  } catch (const EqvError& e) {
    EXPECT_STREQ(e.what(), "没有 Item 标签");
  }
  // A name with no bound class throws even when only one optional match is asked for.
  EXPECT_THROW(doc.Root()->FindChild("Nope"), EqvError);
}

TEST(XMLBinding, WritesPropertiesAsAttributesAndReadsThemBack) {
  TTestDoc doc;
  ASSERT_EQ(LoadError(doc,
                      "<Top Name=\"a&amp;b\" Flag=\"True\">"
                      "<Derived Name=\"中\" Extra=\"1\r\n2\" Value=\"v\"/>"
                      "<Note>x &lt; y</Note></Top>"),
            "");
  std::ostringstream out;
  doc.SaveToStream(out);
  // Every published property is written, including Flag's default False, except a Value that is
  // Unassigned; the Note's text is written as an attribute, and CR LF stays inside the attribute.
  EXPECT_EQ(AnsiToUtf8(out.str()),
            "<?xml version=\"1.0\" encoding=\"GBK\"?>\n"
            "<Top Name=\"a&amp;b\" Flag=\"True\">\n"
            "  <Derived Name=\"中\" Flag=\"False\" Value=\"v\" Extra=\"1\r\n2\"/>\n"
            "  <Note Text=\"x &lt; y\"/>\n"
            "</Top>\n");
  TTestDoc again;
  again.LoadFromText(out.str());
  std::ostringstream out2;
  again.SaveToStream(out2);
  EXPECT_EQ(out2.str(), out.str());
  EXPECT_EQ(static_cast<TTestNote*>(again.Root()->Child(1))->Text(), "x < y");
}

TEST(XMLBinding, WritingNeedsAnElementNameForEveryClass) {
  TTestDoc doc(&TTestRoot::StaticClass());
  doc.CreateRoot();
  std::ostringstream out;
  TqvXMLWriter rootWriter(out);
  try {
    // Writing fails for a root whose class has no element name bound, even though the document can
    // create it.
    doc.WriteTo(rootWriter, false);
    FAIL();
  } catch (const EqvError& e) {
    EXPECT_STREQ(e.what(), "没有定义类“TTestRoot”对应的节点");
  }
  // A root built in code takes the first name bound to its class.
  TTestDoc built;
  built.CreateRoot();
  built.Root()->AddChild(built.CreateElement("Derived"));
  std::ostringstream out2;
  TqvXMLWriter writer(out2);
  built.WriteTo(writer, false);
  // A root created in code takes "Item", the name bound to TTestItem, and its Unassigned Value is
  // left out.
  EXPECT_EQ(out2.str(),
            "<Item Name=\"\" Flag=\"False\">\n"
            "  <Derived Name=\"\" Flag=\"False\" Extra=\"\"/>\n"
            "</Item>\n");
}

TEST(XMLBinding, LoadsFilesAndReportsMissingOnes) {
  TTestDoc doc;
  try {
    doc.LoadFromFile("/nonexistent/测试.xml"_ansi);
    FAIL();
  } catch (const EqvError& e) {
    EXPECT_STREQ(e.what(), "文件“/nonexistent/测试.xml”不存在");
  }
  std::filesystem::path path = std::filesystem::path(testing::TempDir()) / "qv-binding-test.xml";
  ASSERT_EQ(LoadError(doc, "<r Name=\"文件\"/>"), "");
  doc.SaveToFile(path.string());
  TTestDoc fromFile;
  fromFile.LoadFromFile(path.string());
  EXPECT_EQ(RootOf(fromFile)->Name(), "文件"_ansi);
  std::istringstream stream(Utf8ToAnsi("<r Name=\"流\"/>"));
  stream.get();  // a stream is read from its start
  // One character was already taken from the stream, but the whole name still loads, so the load
  // reads from the start of the stream.
  fromFile.LoadFromStream(stream);
  EXPECT_EQ(RootOf(fromFile)->Name(), "流"_ansi);
  std::filesystem::remove(path);
}

TEST(XMLBinding, SetPropertyByName) {
  TTestDerived item;
  // The property name is trimmed and matched without regard to case, and the value is trimmed of
  // the tab and CR LF.
  SetProperty(item, " EXTRA ", "\t值\r\n"_ansi);
  EXPECT_EQ(item.Extra(), "值"_ansi);
  SetProperty(item, "value", " 7 ");
  EXPECT_EQ(item.Value(), TqvVariant("7"));  // a variant keeps the text
  // A bool accepts True or False in any case, but no other word such as "on".
  SetProperty(item, "flag", "fAlSe");
  EXPECT_FALSE(item.Flag());
  try {
    SetProperty(item, "Flag", "on");
    FAIL();
  } catch (const EqvError& e) {
    EXPECT_STREQ(e.what(), "设置“TTestDerived.Flag=on”失败：Invalid property element: on");
  }
}
