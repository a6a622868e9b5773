// The import profile and its validation section: loading, the wrapped load
// failures, the accessors the import and validation runs use, the example
// profiles, and writing a profile back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qvCodePage.h"
#include "qvFormat.h"
#include "qvProfileValidationConfig.h"

namespace {

std::filesystem::path TempProfile() { return std::filesystem::path(testing::TempDir()) / "qv-profile-test.xml"; }

// Loads the UTF-8 text as a GBK profile file; returns the failure (UTF-8) or "".
std::string LoadError(TqvProfileValidationConfig& config, const std::string& utf8) {
  {
    // The inner scope closes the ofstream before the load opens the same file, so every byte is on
    // disk when LoadFromFile reads it.
    std::ofstream out(TempProfile(), std::ios::binary);
    out << Utf8ToAnsi(utf8);
  }
  // Only EProfileConfigError is turned into a message; any other exception escapes and fails the
  // test, so the cases below also check that each load failure arrives in this wrapper type.
  try {
    config.LoadFromFile(TempProfile().string());
  } catch (const EProfileConfigError& e) {
    // what() holds the full text the cases compare: the wrapper's prefix, the position and the
    // inner message.
    return e.what();
  }
  return "";
}

// A fresh config per call, so nothing from an earlier load can affect the result; the overload
// above reuses one config when a test needs the loaded tree afterwards.
std::string LoadError(const std::string& utf8) {
  TqvProfileValidationConfig config;
  return LoadError(config, utf8);
}

// A one-line profile with the given Tables part and validation rules.
std::string Profile(const std::string& rules, const std::string& tables = "<Tables/>") {
  // Tables defaults to one empty element, so Tables() and GetSourceNames find exactly one Tables
  // part unless a test passes its own.
  return "<ProfileImport Source=\"xsl\">" + tables + "<Validations>" + rules + "</Validations></ProfileImport>";
}

// The failure of a profile whose problem shows after the whole text was read.
std::string AtEnd(const std::string& utf8, const std::string& message) {
  // Profile builds a single line, and these checks run only after the whole text is read, so the
  // column is one past the last byte of the GBK bytes; for example, a profile of 100 GBK bytes
  // gives "(1:101): ". The size is taken after Utf8ToAnsi because Chinese text has fewer bytes in
  // GBK than in UTF-8.
  return "帐套导入配置文件加载失败：" + Format("(1:%d): ", static_cast<int>(Utf8ToAnsi(utf8).size()) + 1) + message;
}

// Returns what() of any EqvError that f throws, or "" when f returns normally; exceptions of other
// types are not caught.
std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const EqvError& e) {
    return e.what();
  }
  return "";
}

// Every element with its class, name, properties (Unassigned shown as ~) and children.
void Dump(const TqvXMLElementObject& e, std::string& out, int depth = 0) {
  // Each level adds one space of indent, so a change in nesting changes the dump even when every
  // property matches.
  out += std::string(static_cast<size_t>(depth), ' ') + e.ClassName() + " " + e.ElementName();
  for (const TqvPropertyInfo* p : e.Properties().All()) {
    TqvVariant v = p->Get(e);
    // The brackets keep an empty string "[]" apart from Unassigned "~", and make leading or
    // trailing spaces visible.
    out += " " + p->Name + "=" + (v.IsUnassigned() ? std::string("~") : "[" + v.AsString() + "]");
  }
  out += "\n";
  for (int i = 0; i < e.ChildCount(); ++i) Dump(*e.Child(i), out, depth + 1);
}

// The examples are read from the source tree, not from a copy in the temp directory.
std::string ExampleProfile(const char* name) { return std::string(QV_SOURCE_DIR) + "/examples/profiles/" + name; }

}  // namespace

// The example is loaded, saved, reloaded and dumped, and the two dumps are compared; after that, a
// second save must give the same bytes as the first.
TEST(ProfileConfig, ExampleProfilesLoadAndWriteBackToTheSameTree) {
  for (const char* name : {"sales-orders.xml", "employees.xml", "opening-stock.xml"}) {
    SCOPED_TRACE(name);
    TqvProfileValidationConfig config;
    config.LoadFromFile(ExampleProfile(name));
    std::ostringstream written;
    config.SaveToStream(written);

    TqvProfileValidationConfig again;
    again.LoadFromText(written.str());
    std::string before, after;
    Dump(*config.Root(), before);
    Dump(*again.Root(), after);
    EXPECT_EQ(after, before);
    // The size floor keeps an example that loads almost nothing from passing by comparing two tiny
    // dumps.
    EXPECT_GT(before.size(), 500u);

    std::ostringstream rewritten;
    again.SaveToStream(rewritten);
    // The second save is compared with the first save and not with the example file, whose layout
    // need not match what the writer produces.
    EXPECT_EQ(rewritten.str(), written.str());
  }
}

TEST(ProfileConfig, SalesExampleAsTheImportAndValidationRunsSeeIt) {
  TqvProfileValidationConfig config;
  config.LoadFromFile(ExampleProfile("sales-orders.xml"));
  EXPECT_EQ(config.ProfileImport()->Source(), "xsl");
  // The accessors return profile text in GBK, so Chinese expectations are converted with _ansi
  // before comparing.
  EXPECT_EQ(config.ProfileImport()->Desc(), "销售订单导入"_ansi);
  ASSERT_NE(config.BeforeImport(), nullptr);
  // Interior line breaks are kept as CR LF, together with the indent of the following line; only
  // the ends of the SQL text are trimmed.
  EXPECT_EQ(config.BeforeImport()->SQL(), "delete from SalesOrderLine;\r\n    delete from SalesOrder");
  ASSERT_NE(config.AfterImport(), nullptr);

  std::vector<std::string> sources;
  config.GetSourceNames(sources);
  EXPECT_EQ(sources, (std::vector<std::string>{"客户"_ansi, "产品"_ansi, "订单"_ansi}));

  // The lookup matches the target even with a different case; in TablesAndTheirLookups, "t_c"
  // finds T_C.
  TqvProfileTable* product = config.FindTableByTarget("PRODUCT");
  EXPECT_EQ(product->Source(), "产品"_ansi);
  EXPECT_TRUE(product->KeepOldData());
  EXPECT_FALSE(product->Preload());
  // Field indexes are zero-based and follow the order of the Field elements in the example file.
  TqvProfileTableField* category = product->Fields(3);
  ASSERT_TRUE(category->HasRefTable());
  EXPECT_EQ(category->RefTableCount(), 1);
  TqvProfileRefTable* ref = category->RefTable();
  EXPECT_EQ(ref->Target(), "ProductCategory");
  EXPECT_TRUE(ref->Preload());
  EXPECT_EQ(ref->FieldCount(), 2);
  // A reference table's fields point back to the reference table, not to the table that owns the
  // field; the field itself points to PRODUCT.
  EXPECT_EQ(ref->Fields(0)->Table(), ref);
  EXPECT_EQ(category->Table(), product);
  TqvProfileTableField* unit = product->Fields(4);
  EXPECT_TRUE(unit->HasDefault());
  EXPECT_EQ(unit->Default(), TqvVariant("个"_ansi));

  TqvProfileTable* customer = config.Tables()->Tables(0);
  EXPECT_FALSE(customer->Fields(0)->HasDefault());
  EXPECT_TRUE(customer->Fields(0)->NotNull());
  EXPECT_TRUE(customer->Fields(3)->UsesPriorFields());
  EXPECT_TRUE(customer->Fields(3)->UseLastValueIfEmpty());
  EXPECT_EQ(customer->Fields(2)->Source(), "${GetPY(Source('客户名称'))}"_ansi);
  EXPECT_EQ(config.Tables()->Tables(2)->JoinTable(), "SalesOrderLine");

  TqvProfileValidations* rules = config.Validations();
  // The indexes below refer to the order of the rules in the example; the static_casts rely on
  // that order, since only rule 0 has its class checked.
  ASSERT_EQ(rules->RuleCount(), 8);
  EXPECT_EQ(rules->Rules(0)->ClassType().ClassName(), "TqvProfileUniqueValidation");
  EXPECT_TRUE(rules->Rules(0)->DeleteDuplicateRec());
  auto* expression = static_cast<TqvProfileExpressionValidation*>(rules->Rules(4));
  EXPECT_EQ(expression->ErrorExpression(), "LENGTH(订单号) <> 12"_ansi);
  ASSERT_EQ(expression->ItemCount(), 2);
  EXPECT_EQ(expression->Items(1)->ErrorExpression(), "LENGTH(备注) > 200"_ansi);
  auto* unionUnique = static_cast<TqvProfileUnionUniqueValidation*>(rules->Rules(1));
  EXPECT_EQ(unionUnique->Fields(0)->Source(), "产品类别"_ansi);
  EXPECT_FALSE(unionUnique->Fields(0)->Unique());
  // Rules 5 and 7 are both Exists rules, one answering true and one false, so the flag depends on
  // the rule's attributes and not on its class.
  EXPECT_TRUE(static_cast<TqvProfileExistsValidation*>(rules->Rules(5))->LooksUpSheet());
  EXPECT_FALSE(static_cast<TqvProfileExistsValidation*>(rules->Rules(7))->LooksUpSheet());
  EXPECT_EQ(FieldListItems(static_cast<TqvProfileUniqueValidation*>(rules->Rules(0))->NotNullFieldList()),
            (std::vector<std::string>{"客户编码"_ansi, "客户名称"_ansi}));
}

TEST(ProfileConfig, LoadFailuresAreWrapped) {
  // "<ProfileImport>" (15) + "<Tables/>" (9) + "</ProfileImport>" (16) is 40 bytes, so a missing
  // Validations part is reported at column 41, after the whole text.
  const std::string noValidations = "<ProfileImport><Tables/></ProfileImport>";
  // 15 + 14 + 14 + 16 is 59 bytes, so the duplicate is reported at column 60; both checks run on
  // the finished tree.
  const std::string twoValidations = "<ProfileImport><Validations/><Validations/></ProfileImport>";
  struct Case {
    std::string profile, message;
  } cases[] = {
      {noValidations, "帐套导入配置文件加载失败：(1:41): 没有 Validations 标签"},
      {twoValidations, "帐套导入配置文件加载失败：(1:60): Validations 标签只能有一个，现在有 2 个"},
      {"<ProfileImport><Tables><table/></Tables></ProfileImport>",
       "帐套导入配置文件加载失败：(1:30): 没有定义“table”节点对应的类"},
      {"<ProfileImport><Tables><Table Preload=\"yes\"/></Tables></ProfileImport>",
       "帐套导入配置文件加载失败：(1:44): 设置“TqvProfileTable.Preload=yes”失败：Invalid property element: yes"},
      {"<ProfileImport><Tables></Table></ProfileImport>",
       "帐套导入配置文件加载失败：(1:24): (1:24): [42] Expected </Tables"},
      {"<?xml version=\"1.0\"?>\n<ProfileImport>",
       "帐套导入配置文件加载失败：(2:16): (2:16): [42] Expected </ProfileImport"},
      {"", "帐套导入配置文件加载失败：(1:1): no root object"},
      {"<ProfileImport><BeforeImport>a</BeforeImport>junk</ProfileImport>",
       "帐套导入配置文件加载失败：(1:50): 设置“TqvProfileImport.Text=junk”失败：Property Text does not exist"},
  };
  // Each case loads through a fresh config, so a failure in one case cannot leave a tree behind
  // that affects the next.
  for (const Case& c : cases) EXPECT_EQ(LoadError(c.profile), c.message) << c.profile;
  std::string missing = "/nonexistent/配置.xml";
  TqvProfileValidationConfig config;
  // A missing file fails before any text is read, so the message has the prefix and the path but
  // no position; the path goes in as GBK and comes back in the UTF-8 message.
  EXPECT_EQ(Message([&] { config.LoadFromFile(Utf8ToAnsi(missing)); }),
            "帐套导入配置文件加载失败：文件“/nonexistent/配置.xml”不存在");
}

TEST(ProfileConfig, EveryRuleChecksItsRequiredAttributes) {
  struct Case {
    std::string rule, message;
  } cases[] = {
      {"<UniqueValidation UniqueFieldList=\"A\" Desc=\"d\"/>", "“UniqueValidation”必须指定 Source 和 Desc 属性"},
      {"<NumberValidation Source=\"S\" NumberFieldList=\"A\"/>", "“NumberValidation”必须指定 Source 和 Desc 属性"},
      {"<UniqueValidation Source=\"S\" Desc=\"d\" NotNullFieldList=\"A\"/>",
       "“UniqueValidation”必须指定 UniqueFieldList 属性"},
      {"<UnionUniqueValidation Source=\"S\" Desc=\"d\"/>", "“UnionUniqueValidation”必须指定 FieldName 属性"},
      {"<UnionUniqueValidation Source=\"S\" Desc=\"d\" FieldName=\"F\"><UnionUniqueValidationField Source=\"A\"/>"
       "<UnionUniqueValidationField Unique=\"True\"/></UnionUniqueValidation>",
       "“UnionUniqueValidationField”必须指定 Source 属性"},
      {"<NumberValidation Source=\"S\" Desc=\"d\"/>", "“NumberValidation”必须指定 NumberFieldList 属性"},
      {"<ExistsValidation Source=\"S\" Desc=\"d\" FieldName=\"F\" LookupSheetName=\"L\"/>",
       "“ExistsValidation”必须指定 FieldName、LookupSheetName、LookupColumnName 属性"},
      {"<ExistsValidation Source=\"S\" Desc=\"d\" LookupColumnName=\"C\" LookupTableName=\"T\" LookupFieldName=\"F\"/>",
       "“ExistsValidation”必须指定 FieldName、LookupSheetName、LookupColumnName 属性"},
      {"<ExistsValidation Source=\"S\" Desc=\"d\" FieldName=\"F\" LookupTableName=\"T\"/>",
       "“ExistsValidation”必须指定 FieldName、LookupTableName、LookupFieldName 属性"},
      {"<GroupUniqueValidation Source=\"S\" Desc=\"d\" UnionFieldList=\"A\"/>",
       "“GroupUniqueValidation”必须指定 GroupFieldName 属性"},
      {"<GroupUniqueValidation Source=\"S\" Desc=\"d\" GroupFieldName=\"G\"/>",
       "“GroupUniqueValidation”必须指定 GroupFieUnionFieldListldUnionFieldListName 属性"},
      // children of the wrong class are named instead of being misread later
      {"<ExpressionValidation Source=\"S\" Desc=\"d\"><NumberValidation/></ExpressionValidation>",
       "“TqvProfileNumberValidation”不是从“TqvProfileExpressionValidationItem”继承的"},
      {"<Table/>", "“TqvProfileTable”不是从“TqvProfileValidation”继承的"},
  };
  for (const Case& c : cases) {
    // A valid NumberValidation comes first, so each failure belongs to the second rule; the
    // attribute checks run after the whole text was read, which is why AtEnd supplies the
    // position.
    std::string profile = Profile("<NumberValidation Source=\"S\" Desc=\"d\" NumberFieldList=\"A\"/>" + c.rule);
    EXPECT_EQ(LoadError(profile), AtEnd(profile, c.message)) << c.rule;
  }
}

TEST(ProfileConfig, ValidRulesLoad) {
  for (const std::string& rules : {
           std::string(""),
           std::string("<ExpressionValidation Source=\"S\" Desc=\"d\">"
                       "<ExpressionValidationItem ErrorExpression=\"A > 1\" Desc=\"e\"/></ExpressionValidation>"),
           std::string("<ExistsValidation Source=\"S\" Desc=\"d\" FieldName=\"F\" LookupSheetName=\"L\" "
                       "LookupColumnName=\"C\"/>"),
           std::string("<UnionUniqueValidation Source=\"S\" Desc=\"d\" FieldName=\"F\"/>"),
       }) {
    TqvProfileValidationConfig config;
    EXPECT_EQ(LoadError(config, Profile(rules)), "") << rules;
    // An empty Validations part gives zero rules; each other text holds one rule, and that rule
    // must load.
    EXPECT_EQ(config.Validations()->RuleCount(), rules.empty() ? 0 : 1);
  }
}

TEST(ProfileConfig, TablesAndTheirLookups) {
  TqvProfileValidationConfig config;
  // The profile has Validations but no Tables part; it loads, and only the calls below that need
  // Tables fail.
  ASSERT_EQ(LoadError(config, "<ProfileImport><Validations/></ProfileImport>"), "");
  // "stale" is absent from the result compared later on the same vector, so nothing left in the
  // vector before the calls reaches the names that are returned.
  std::vector<std::string> names{"stale"};
  EXPECT_EQ(Message([&] { config.GetSourceNames(names); }), "没有 Tables 标签");
  // A missing BeforeImport gives nullptr, while a missing Tables part throws.
  EXPECT_EQ(config.BeforeImport(), nullptr);

  // Two Tables parts load without error; the count is checked only when Tables() is called.
  ASSERT_EQ(LoadError(config, Profile("", "<Tables/><Tables/>")), "");
  EXPECT_EQ(Message([&] { config.Tables(); }), "Tables 标签只能有一个，现在有 2 个");

  // The same config is loaded again, and the new tree replaces the one from the previous load.
  ASSERT_EQ(LoadError(config, Profile("",
                                      "<Tables>"
                                      "<Table Source=\"Sheet1\" Target=\"t_a\"><Field/></Table>"
                                      "<Table Source=\"SHEET1\" Target=\"t_b\"/>"
                                      "<Table Source=\"表\" Target=\"T_C\"/>"
                                      "</Tables>"
                                      "<BeforeImport>first</BeforeImport><BeforeImport>\n\t last; \n</BeforeImport>")),
            "");
  config.GetSourceNames(names);
  // "SHEET1" is left out after "Sheet1", so duplicate names are dropped without regard to case;
  // the first spelling is kept, in table order.
  EXPECT_EQ(names, (std::vector<std::string>{"Sheet1", "表"_ansi}));
  EXPECT_EQ(config.FindTableByTarget("t_c")->Source(), "表"_ansi);
  EXPECT_EQ(Message([&] { config.FindTableByTarget("T_D"); }), "找不到目标表“T_D”对应的源表配置");
  // Of the two BeforeImport parts the last one is used, and its text is trimmed of the line
  // breaks, tab and spaces around it.
  EXPECT_EQ(config.BeforeImport()->SQL(), "last;");
  EXPECT_EQ(config.AfterImport(), nullptr);
  // A Table with no Field children reports zero fields.
  EXPECT_EQ(config.Tables()->Tables(1)->FieldCount(), 0);
}

TEST(ProfileConfig, FieldAttributes) {
  TqvProfileValidationConfig config;
  ASSERT_EQ(LoadError(config, Profile("",
                                      "<Tables><Table>"
                                      "<Field NotNull=\"true\"/>"
                                      "<Field Default=\"\"/>"
                                      "<Field UsePriorFieldsIfEmpty=\"A,B\"/>"
                                      "<Field UsePriorFieldsIfEmpty=\"A\" UseLastValueIfEmpty=\"False\"/>"
                                      "<Field UseLastValueIfEmpty=\"True\" UsePriorFieldsIfEmpty=\"\"/>"
                                      "<Field UseLastValueIfEmpty=\"True\"><Table/></Field>"
                                      "</Table></Tables>")),
            "");
  TqvProfileTable* table = config.Tables()->Tables(0);
  // HasDefault depends on whether the Default attribute is present, not on its value: field 1's
  // empty Default still counts.
  EXPECT_FALSE(table->Fields(0)->HasDefault());
  EXPECT_TRUE(table->Fields(1)->HasDefault());
  EXPECT_EQ(table->Fields(1)->Default(), TqvVariant(""));
  // Field 2 names prior fields and no UseLastValueIfEmpty, yet reads true; field 3 turns it off
  // with an explicit False; field 4 sets True but reads false because of its empty prior list;
  // field 5 sets True with no prior list.
  EXPECT_TRUE(table->Fields(2)->UseLastValueIfEmpty());
  EXPECT_FALSE(table->Fields(3)->UseLastValueIfEmpty());
  EXPECT_TRUE(table->Fields(3)->UsesPriorFields());
  EXPECT_FALSE(table->Fields(4)->UseLastValueIfEmpty());
  EXPECT_TRUE(table->Fields(5)->UseLastValueIfEmpty());
  // RefTable() throws when the child under the field is a plain Table, and returns nullptr when
  // the field has no child.
  EXPECT_EQ(Message([&] { table->Fields(5)->RefTable(); }), "“TqvProfileTable”不是从“TqvProfileRefTable”继承的");
  EXPECT_EQ(table->Fields(0)->RefTable(), nullptr);

  // Written back, each field reads with the same pair of fallback flags.
  std::ostringstream written;
  config.SaveToStream(written);
  TqvProfileValidationConfig again;
  again.LoadFromText(written.str());
  TqvProfileTable* reread = again.Tables()->Tables(0);
  // Written and reloaded, every field must give the same pair of fallback flags and the same
  // HasDefault as the original, including the cases where the flags were derived.
  for (int i = 0; i < table->FieldCount(); ++i) {
    EXPECT_EQ(reread->Fields(i)->UseLastValueIfEmpty(), table->Fields(i)->UseLastValueIfEmpty()) << i;
    EXPECT_EQ(reread->Fields(i)->UsePriorFieldsIfEmpty(), table->Fields(i)->UsePriorFieldsIfEmpty()) << i;
    EXPECT_EQ(reread->Fields(i)->HasDefault(), table->Fields(i)->HasDefault()) << i;
  }
}

TEST(ProfileConfig, ImportModesAreReadAndWrittenOnlyWhenGiven) {
  TqvProfileValidationConfig config;
  ASSERT_EQ(LoadError(config, Profile("",
                                      "<Tables>"
                                      "<Table Target=\"a\"/>"
                                      "<Table Target=\"b\" ImportMode=\" update \" SkipUnmatched=\"true\"/>"
                                      "<Table Target=\"c\" ImportMode=\"MERGE\"/>"
                                      "<Table Target=\"d\" ImportMode=\"append\"/>"
                                      "<Table Target=\"e\" ImportMode=\"upsert\"/>"
                                      "</Tables>")),
            "");
  TqvProfileTables& tables = *config.Tables();
  // A table with no ImportMode reads as Append, and SkipUnmatched defaults to false.
  EXPECT_EQ(tables.Tables(0)->Mode(), TqvProfileTable::imAppend);
  EXPECT_FALSE(tables.Tables(0)->SkipUnmatched());
  // " update " is trimmed and matched without regard to case, and so is "MERGE" below.
  EXPECT_EQ(tables.Tables(1)->Mode(), TqvProfileTable::imUpdate);
  EXPECT_TRUE(tables.Tables(1)->SkipUnmatched());
  EXPECT_EQ(tables.Tables(2)->Mode(), TqvProfileTable::imMerge);
  EXPECT_EQ(tables.Tables(3)->Mode(), TqvProfileTable::imAppend);
  // An unknown mode loads without error; it fails only when Mode() is read, and the message names
  // the table by its Target.
  EXPECT_EQ(Message([&] { tables.Tables(4)->Mode(); }), "“e”的ImportMode“upsert”无效，只能是Append、Update或Merge");

  std::ostringstream written;
  config.SaveToStream(written);
  std::string text = AnsiToUtf8(written.str());
  // A table that names no mode is written without the new attributes.
  size_t a = text.find("Target=\"a\""), b = text.find("Target=\"b\"");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  // The text between the two Target attributes covers only table a, so neither attribute may
  // appear in it.
  EXPECT_EQ(text.substr(a, b - a).find("ImportMode"), std::string::npos);
  EXPECT_EQ(text.substr(a, b - a).find("SkipUnmatched"), std::string::npos);
  TqvProfileValidationConfig again;
  again.LoadFromText(written.str());
  EXPECT_EQ(again.Tables()->Tables(1)->Mode(), TqvProfileTable::imUpdate);
  EXPECT_TRUE(again.Tables()->Tables(1)->SkipUnmatched());
  // ImportMode() returns the text as given ("MERGE") after the round trip, while Mode() maps it to
  // the enum.
  EXPECT_EQ(again.Tables()->Tables(2)->ImportMode(), "MERGE");
  EXPECT_FALSE(again.Tables()->Tables(2)->SkipUnmatched());
}

TEST(ProfileConfig, ListAttributes) {
  struct Case {
    std::string text;
    // comma is what SplitCommaList must return and fields is what FieldListItems must return; for
    // example, the quoted " x " keeps its spaces in comma but is trimmed to "x" in fields.
    std::vector<std::string> comma, fields;
  } cases[] = {
      {"A,,B", {"A", "", "B"}, {"A", "B"}},
      {"A B", {"A", "B"}, {"A", "B"}},
      {" A , B ,", {"A", "B", ""}, {"A", "B"}},
      {"\"a b\",\"c,\"\"d\"\"\",e", {"a b", "c,\"d\"", "e"}, {"a b", "c,\"d\"", "e"}},
      {"\" x \"", {" x "}, {"x"}},
      {"", {}, {}},
      {"数量 金额"_ansi, {"数量"_ansi, "金额"_ansi}, {"数量"_ansi, "金额"_ansi}},
      {std::string("A\0B", 3), {"A"}, {"A"}},
  };
  for (const Case& c : cases) {
    // The cases show that SplitCommaList keeps empty items, while FieldListItems drops them and
    // also splits on spaces; a doubled quote inside quotes gives one quote character, and a NUL
    // byte ends the list.
    EXPECT_EQ(SplitCommaList(c.text), c.comma) << c.text;
    EXPECT_EQ(FieldListItems(c.text), c.fields) << c.text;
  }
}

// A profile saved as UTF-8 (with or without a byte-order mark) reads as the
// same names as a GBK one and is saved back as UTF-8; a GBK profile that
// calls itself UTF-8 still loads as GBK.
TEST(ProfileConfig, Utf8ProfilesAreReadAndSavedAsUtf8) {
  const std::string body =
      "<ProfileImport Source=\"xsl\"><Tables><Table Source=\"商品表\" Target=\"goods\"/></Tables>"
      "<Validations/></ProfileImport>";
  // The UTF-8 byte-order mark. The Bom column expects it at the start of the saved text, and
  // HasUtf8Bom expects it after the reload.
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* Name;
    std::string Bytes;
    bool Utf8, Bom;
  };
  const Case cases[] = {
      {"UTF-8 declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body, true, false},
      {"utf8 lower case", "<?xml version='1.0' encoding='utf8'?>\n" + body, true, false},
      {"byte-order mark", bom + "<?xml version=\"1.0\"?>\n" + body, true, true},
      {"mark and declaration", bom + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body, true, true},
      {"GBK declared UTF-8", Utf8ToAnsi("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body), false, false},
      {"GBK", Utf8ToAnsi("<?xml version=\"1.0\" encoding=\"GBK\"?>\n" + body), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      std::ofstream out(TempProfile(), std::ios::binary);
      out << c.Bytes;
    }
    TqvProfileValidationConfig config;
    ASSERT_NO_THROW(config.LoadFromFile(TempProfile().string()));
    // Whatever the file's encoding, the loaded name comes back in GBK.
    EXPECT_EQ(config.FindTableByTarget("goods")->Source(), "商品表"_ansi);
    EXPECT_EQ(config.IsUtf8(), c.Utf8);
    std::ostringstream written;
    config.SaveToStream(written);
    const std::string saved = written.str();
    EXPECT_EQ(saved.rfind(bom, 0) == 0, c.Bom);
    // The saved declaration follows the detected encoding, so the case with only a byte-order mark
    // and no encoding attribute is saved with an explicit UTF-8 declaration.
    EXPECT_NE(saved.find(c.Utf8 ? "encoding=\"UTF-8\"" : "encoding=\"GBK\""), std::string::npos) << saved;
    // A UTF-8 save holds the name's UTF-8 bytes, and a GBK save holds its GBK bytes.
    EXPECT_NE(saved.find(c.Utf8 ? "商品表" : "商品表"_ansi), std::string::npos);
    TqvProfileValidationConfig again;
    again.LoadFromText(saved);
    EXPECT_EQ(again.FindTableByTarget("goods")->Source(), "商品表"_ansi);
    EXPECT_EQ(again.HasUtf8Bom(), c.Bom);
  }
}
