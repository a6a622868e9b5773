// The import run end to end, on SQLite and PostgreSQL: profiles, workbooks
// and target tables as a user has them, and what arrives in the database,
// what the run says when it fails, and what a failure leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "import_test_support.h"
#include "qvDateTime.h"
#include "qvTestCommand.h"
#include "qvWorkbookDocument.h"
#include "qvXlsEdit.h"

using namespace importtest;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// A profile around the given Tables content, with optional root SQL.
std::string ProfileXml(const std::string& tables, const std::string& before = "", const std::string& after = "",
                       const std::string& rootAttrs = "Source=\"xsl\" Target=\"db\"") {
  std::string xml = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<ProfileImport " + rootAttrs + ">\n";
  if (!before.empty()) xml += "<BeforeImport>" + before + "</BeforeImport>\n";
  xml += "<Tables>\n" + tables + "</Tables>\n";
  if (!after.empty()) xml += "<AfterImport>" + after + "</AfterImport>\n";
  xml += "<Validations/>\n</ProfileImport>\n";
  return xml;
}

class ImportRunTest : public ImportTestBase {};

TEST_P(ImportRunTest, ImportsColumnsExpressionsReferencesAndJoinRows) {
  Db->Exec("create table category (id " + Db->AutoKey() +
           ", name varchar(20) not null, py varchar(10));"
           "create table goods (code varchar(10) not null, name varchar(40) not null, py varchar(20),"
           " category_id integer, price_cents integer, unit varchar(8) not null, note varchar(40));"
           "create table goods_ext (code varchar(10), seq varchar(10), pinyin varchar(20));"
           "create table log (msg varchar(20));"
           "insert into goods (code, name, unit) values ('OLD', '旧', 'x');");
  Profile(ProfileXml(R"X(
    <Table Source="商品" Target="goods" JoinTable="goods_ext" BeforeImport="insert into log values ('t-before')"
           AfterImport="insert into log values ('t-after')">
      <Field Source="编码" Target="code"/>
      <Field Source="名称" Target="name" NotNull="True"/>
      <Field Source="${GetPY(Source('名称'))}" Target="py"/>
      <Field Source="类别" Target="category_id">
        <RefTable Target="category" FieldName="name" KeyField="id">
          <Field Source="${GetPY(Target('name'))}" Target="py"/>
        </RefTable>
      </Field>
      <Field Source="${Source('单价') * 100}" Target="price_cents"/>
      <Field Source="单位" Target="unit" NotNull="True" Default="件"/>
      <Field Source="备注" Target="note"/>
      <Field Source="${Target('code')}" Target="goods_ext.code"/>
      <Field Source="${AutoInc(3)}" Target=" goods_ext . seq "/>
      <Field Source="${Target('py')}" Target="goods_ext.pinyin"/>
    </Table>)X",
                     "insert into log values ('one');  ;insert into log values ('two');",
                     "insert into log values ('after')"));
  Book({{"商品",
         {{"编码", "名称", "类别", "单价", "单位", "备注"},
          {"A001", "苹果", "水果", 3.5, "斤", "${}"},
          {"A002", "香蕉", "  水果 ", 2, "", ""},
          {"B001", "白菜", "蔬菜", 1.25, "斤"},
          {"B002", "土豆", "", 0.8, "斤", "  "}}}});

  ASSERT_EQ(Run(), "");
  EXPECT_THAT(Db->Rows("select * from log"), ElementsAre("one", "two", "t-before", "t-after", "after"));
  EXPECT_THAT(Db->Rows("select id, name, py from category order by id"), ElementsAre("1|水果|sg", "2|蔬菜|sc"));
  // Source() for an integer field reads the cell as an integer (3.5 -> 4).
  EXPECT_THAT(Db->Rows("select code, name, py, category_id, price_cents, unit, note from goods order by code"),
              ElementsAre("A001|苹果|pg|1|400|斤|${}", "A002|香蕉|xj|1|200|件|~", "B001|白菜|bc|2|100|斤|~",
                          "B002|土豆|td|~|100|斤|~"));
  EXPECT_THAT(Db->Rows("select code, seq, pinyin from goods_ext order by seq"),
              ElementsAre("A001|001|pg", "A002|002|xj", "B001|003|bc", "B002|004|td"));
  EXPECT_EQ(Tables, 1);
  EXPECT_EQ(ImportedRows, 4);
  const std::string sql = "正在执行SQL：“insert into log valu..”";
  EXPECT_THAT(Progress->Captions, ElementsAre("开始导入", "正在打开 data.xls", "正在连接到目标帐套 ", sql, sql,
                                              "开始导入 商品", "正在清空 商品", "正在清空 商品", sql, "正在清空 商品",
                                              "正在导入 商品", "正在清空 商品", "正在导入 商品", sql, sql));
  EXPECT_EQ(Progress->MasterSteps, 1);
  EXPECT_EQ(Progress->DetailSteps, 1);
  EXPECT_EQ(Progress->GetDetailMax(), 1);
}

TEST_P(ImportRunTest, EmptyCellsFallBackToPriorColumnsAndRememberedValues) {
  Db->Exec(
      "create table person (code varchar(10), city varchar(20), region varchar(20), fullname varchar(20),"
      " tel varchar(20))");
  Profile(ProfileXml(R"X(
    <Table Source="人员" Target="person">
      <Field Source="编码" Target="code"/>
      <Field Source="市" Target="city" UsePriorFieldsIfEmpty="区, 省"/>
      <Field Source="省" Target="region" UseLastValueIfEmpty="True"/>
      <Field Source="姓,名" Target="fullname"/>
      <Field Source="电话" Target="tel" UsePriorFieldsIfEmpty="手机" UseLastValueIfEmpty="False"/>
    </Table>)X"));
  Book({{"人员",
         {{"编码", "省", "市", "区", "名", "姓", "电话", "手机"},
          {"C1", "广东", "深圳", "南山", "三", "张", "", "139"},
          {"C2", "", "", "福田", "四", "", "", ""},
          {"C3", "", "", "", "五", "王", "010", "138"},
          {"C4", "湖南", "", "", "六", "", "", ""}}}});
  ASSERT_EQ(Run(), "");
  // city: the cell; else the first filled prior column (remembered as the
  // last city); else the last city. fullname: both columns or nothing.
  EXPECT_THAT(Db->Rows("select code, city, region, fullname, tel from person order by code"),
              ElementsAre("C1|深圳|广东|张三|139", "C2|福田|广东|~|~", "C3|福田|广东|王五|010", "C4|湖南|湖南|~|~"));
}

TEST_P(ImportRunTest, UniqueFieldSkipsKnownLinesWhichStillFeedRememberedValues) {
  Db->Exec("create table supplier (id " + Db->AutoKey() +
           ", code varchar(10), name varchar(20), region varchar(20));"
           "insert into supplier (code, name, region) values ('S01', '旧供应商', '东北');"
           "create table goods (code varchar(10), supplier_id integer)");
  Profile(ProfileXml(R"X(
    <Table Source="供应商" Target="supplier" FieldName="code" KeyField="id" UniqueField="code" Preload="True">
      <Field Source="编码" Target="code"/>
      <Field Source="名称" Target="name"/>
      <Field Source="区域" Target="region" UseLastValueIfEmpty="True"/>
    </Table>
    <Table Source="商品" Target="goods">
      <Field Source="编码" Target="code"/>
      <Field Source="供应商" Target="supplier_id">
        <RefTable Target="supplier" FieldName="code" KeyField="id" LookupOnly="True"/>
      </Field>
    </Table>)X"));
  Book({{"供应商",
         {{"编码", "名称", "区域"},
          {"S01", "甲", "华南"},  // known: skipped, but its region is remembered
          {"S02", "乙", ""},      // takes 华南
          {"", "丙", "华北"},     // no unique value: skipped
          {"S02", "丁", "华东"},  // imported on line 2 by now: skipped
          {"S03", "戊", ""}}},    // takes 华东
        {"商品", {{"编码", "供应商"}, {"G1", "S03"}, {"G2", " S01 "}, {"G3", ""}}}});
  ASSERT_EQ(Run(), "");
  EXPECT_THAT(Db->Rows("select id, code, name, region from supplier order by id"),
              ElementsAre("1|S01|旧供应商|东北", "2|S02|乙|华南", "3|S03|戊|华东"));
  // The keys the database gave the new suppliers reached the cache.
  EXPECT_THAT(Db->Rows("select code, supplier_id from goods order by code"), ElementsAre("G1|3", "G2|1", "G3|~"));
  EXPECT_EQ(ImportedRows, 5);
}

TEST_P(ImportRunTest, EmptyingRulesAndChosenTables) {
  Db->Exec("create table supplier (id " + Db->AutoKey() +
           ", code varchar(10));"
           "insert into supplier (code) values ('S01');"
           "create table goods (code varchar(10), supplier_id integer);"
           "insert into goods values ('OLD', null);"
           "create table kept (v varchar(10)); insert into kept values ('old');"
           "create table preloaded (id integer, v varchar(10)); insert into preloaded values (1, 'old');");
  std::string tables = R"X(
    <Table Source="供应商" Target="supplier">
      <Field Source="编码" Target="code"/>
    </Table>
    <Table Source="商品" Target="goods" KeepOldData="True">
      <Field Source="编码" Target="code"/>
      <Field Source="供应商" Target="supplier_id">
        <RefTable Target="supplier" FieldName="code" KeyField="id" LookupOnly="True"/>
      </Field>
    </Table>
    <Table Source="其他" Target="kept" KeepOldData="True"><Field Source="值" Target="v"/></Table>
    <Table Source="其他" Target="preloaded" Preload="True"><Field Source="值" Target="v"/></Table>)X";
  Profile(ProfileXml(tables));
  Book({{"供应商", {{"编码"}, {"S09"}}},
        {"商品", {{"编码", "供应商"}, {"G1", "S01"}, {"G2", "S09"}}},
        {"其他", {{"值"}, {"new"}}}});
  // The supplier sheet is not chosen: its table is neither emptied nor
  // opened, and the RefTable (LookupOnly) reads its rows instead of
  // emptying it. S09 is only in the unchosen sheet.
  EXPECT_EQ(Run(std::vector<std::string>{"商品", "其他"}),
            "导入“goods”数据中第 2 条记录时出错，“supplier”中找不到“code”＝“S09”的记录");
  EXPECT_EQ(Clipboard(), "导入“goods”数据中第 2 条记录时出错，“supplier”中找不到“code”＝“S09”的记录");
  EXPECT_EQ(Progress->MasterSteps, 1);
  EXPECT_THAT(Db->Rows("select code from supplier"), ElementsAre("S01"));
  EXPECT_THAT(Db->Rows("select code, supplier_id from goods order by code"), ElementsAre("G1|1", "OLD|~"));

  Db->Exec("delete from goods where code <> 'OLD'");
  Book({{"供应商", {{"编码"}, {"S09"}}}, {"商品", {{"编码", "供应商"}, {"G1", "S01"}}}, {"其他", {{"值"}, {"new"}}}});
  ASSERT_EQ(Run(std::vector<std::string>{"商品", "其他"}), "");
  EXPECT_EQ(Progress->MasterSteps, 4);
  EXPECT_EQ(Tables, 3);
  EXPECT_THAT(Db->Rows("select code, supplier_id from goods order by code"), ElementsAre("G1|1", "OLD|~"));
  EXPECT_THAT(Db->Rows("select v from kept order by v"), ElementsAre("new", "old"));
  EXPECT_THAT(Db->Rows("select v from preloaded order by v"), ElementsAre("new", "old"));

  // All chosen: the supplier table is emptied and refilled, so the lookup
  // only finds what its sheet holds.
  ASSERT_EQ(Run(), "导入“goods”数据中第 1 条记录时出错，“supplier”中找不到“code”＝“S01”的记录");
  EXPECT_THAT(Db->Rows("select code from supplier"), ElementsAre("S09"));
}

TEST_P(ImportRunTest, ReimportEmptiesWhatPointsAtATableBeforeTheTable) {
  // Foreign keys that refuse to lose their target: emptying a table while
  // rows still point at it fails. (PostgreSQL's TRUNCATE refuses any table
  // under a foreign key, so there the order is only seen in the captions.)
  const bool keys = !Db->IsPg();
  const std::string toSupplier = keys ? " references supplier(id)" : "";
  const std::string toGoods = keys ? " references goods(sku)" : "";
  Db->Exec("create table supplier (id " + Db->AutoKey() +
           ", code varchar(10));"
           "create table goods (sku varchar(10) primary key, supplier_id integer" +
           toSupplier +
           ");"
           "create table goods_price (sku varchar(10)" +
           toGoods +
           ", price integer);"
           "create table note (v varchar(10));");
  Profile(ProfileXml(R"X(
    <Table Source="供应商" Target="supplier" FieldName="code" KeyField="id">
      <Field Source="编码" Target="code"/>
    </Table>
    <Table Source="其他" Target="note"><Field Source="编码" Target="v"/></Table>
    <Table Source="商品" Target="goods" JoinTable="goods_price">
      <Field Source="货号" Target="sku"/>
      <Field Source="供应商" Target="supplier_id">
        <RefTable Target="supplier" FieldName="code" KeyField="id" LookupOnly="True"/>
      </Field>
      <Field Source="${Target('sku')}" Target="goods_price.sku"/>
      <Field Source="价格" Target="goods_price.price"/>
    </Table>)X"));
  Book({{"供应商", {{"编码"}, {"S01"}, {"S02"}}},
        {"其他", {{"编码"}, {"x"}}},
        {"商品", {{"货号", "供应商", "价格"}, {"G1", "S01", 3}, {"G2", "S02", 4}}}});
  ASSERT_EQ(Run(), "");
  ASSERT_EQ(Run(), "");
  EXPECT_EQ(Db->Value("select count(*) from supplier"), "2");
  EXPECT_THAT(Db->Rows("select g.sku, s.code, p.price from goods g join supplier s on s.id = g.supplier_id"
                       " join goods_price p on p.sku = g.sku order by g.sku"),
              ElementsAre("G1|S01|3", "G2|S02|4"));
  // Emptying the suppliers first empties the goods' prices and the goods;
  // the goods' own turn empties its join table before the goods again.
  std::vector<std::string> emptied;
  for (const std::string& caption : Progress->Captions)
    if (caption.rfind("正在清空", 0) == 0 || caption.rfind("开始导入 ", 0) == 0) emptied.push_back(caption);
  // (A Table with its own keys opens a second query for them.)
  EXPECT_THAT(emptied, ElementsAre("开始导入 供应商", "正在清空 商品", "正在清空 商品", "正在清空 供应商",
                                   "正在清空 供应商", "开始导入 其他", "正在清空 其他", "开始导入 商品",
                                   "正在清空 商品", "正在清空 商品", "正在清空 商品"));

  // A later Table that is not chosen keeps its rows; then the supplier
  // table cannot be emptied under them, and says so.
  if (keys) {
    const std::string failure = Run(std::vector<std::string>{"供应商"});
    EXPECT_THAT(failure, HasSubstr("FOREIGN KEY"));
    EXPECT_EQ(Db->Value("select count(*) from goods"), "2");
  }
}

TEST_P(ImportRunTest, NotNullTakesTheDefaultOrStopsTheLine) {
  Db->Exec("create table goods (code varchar(10), unit varchar(8), note varchar(8))");
  std::string tables = R"X(
    <Table Source="商品" Target="goods">
      <Field Source="编码" Target="code"/>
      <Field Source="单位" Target="unit" NotNull="True" Default=""/>
      <Field Source="${}" Target="note" NotNull="True"/>
    </Table>)X";
  Profile(ProfileXml(tables));
  Book({{"商品", {{"编码", "单位"}, {"A1", "个"}, {"A2", ""}}}});
  ASSERT_EQ(Run(), "");
  // An empty Default is a default; an expression without content is no null.
  EXPECT_THAT(Db->Rows("select code, unit, note from goods order by code"), ElementsAre("A1|个|~", "A2||~"));

  Profile(ProfileXml(R"X(
    <Table Source="商品" Target="goods">
      <Field Source="编码" Target="code"/>
      <Field Source="单位" Target="unit" NotNull="True"/>
    </Table>)X"));
  Book({{"商品", {{"编码", "单位"}, {"A1", "个"}, {"A2", "个"}, {"A3", " "}, {"A4", "个"}}}});
  EXPECT_EQ(Run(), "导入“goods”数据中第 3 条记录时出错，“单位”为空，请修正");
  EXPECT_EQ(Clipboard(), "导入“goods”数据中第 3 条记录时出错，“单位”为空，请修正");
  EXPECT_THAT(Db->Rows("select code from goods order by code"), ElementsAre("A1", "A2"));
}

// Number cells reach numeric columns as the numbers their texts read as,
// and text columns as those texts; a fraction for an integer column is
// still refused with the text the user sees.
TEST_P(ImportRunTest, NumberCellsArriveAsTheirTextsRead) {
  Db->Exec("create table goods (code varchar(10), qty bigint, price double precision, label varchar(20))");
  Profile(ProfileXml(R"X(
    <Table Source="商品" Target="goods">
      <Field Source="编码" Target="code"/>
      <Field Source="数量" Target="qty"/>
      <Field Source="单价" Target="price"/>
      <Field Source="标签" Target="label"/>
    </Table>)X"));
  Book({{"商品",
         {{"编码", "数量", "单价", "标签"},
          {"N1", 3, 12.5, 7},
          {"N2", 1e14, 0.1 + 0.2, 0.1 + 0.2},
          {"N3", -0.0, 123456789.1234, 2.5},
          {"N4", 12.5, 1, "x"}}}});
  std::string message = Run();
  EXPECT_THAT(message, StartsWith("导入“goods”数据中第 4 条记录时出错"));
  EXPECT_THAT(message, HasSubstr("12.5"));
  // 0.1 + 0.2 is not the double nearest 0.3, but its text is "0.3".
  EXPECT_THAT(Db->Rows("select code, qty, price, label, case when price = 0.3 then 'y' else 'n' end from goods"
                       " order by code"),
              ElementsAre("N1|3|12.5|7|n", "N2|100000000000000|0.3|0.3|y", "N3|0|123456789.1234|2.5|n"));
}

// The connection is made while the workbook is read, yet the failures are
// told as when one came after the other: the workbook's first, then the
// connection's, in the words it always had.
TEST_P(ImportRunTest, AWorkbookFailureIsToldBeforeAConnectionFailure) {
  Db->Exec("create table goods (code varchar(10)); insert into goods values ('OLD')");
  Profile(ProfileXml(R"X(<Table Source="商品" Target="goods"><Field Source="编码" Target="code"/></Table>)X"));
  const TqvDBProfile good = Db->Profile();
  TqvDBProfile refused = good;
  if (GetParam() == Kind::SQLite) refused.DatabaseName = (Dir / "no such folder" / "target.db").string();
  else refused.DatabaseServerName = "127.0.0.1:1";
  auto run = [&](const TqvDBProfile& db) -> std::string {
    try {
      TqvExeclImport import((Dir / "profile.xml").string(), true, "", dbtest::MakePool(db).release(), std::nullopt,
                            (Dir / "data.xls").string());
      import.Execute();
      return "";
    } catch (const EqvError& e) {
      return e.what();
    }
  };
  // The connection's own reason, as leasing it alone tells it.
  std::string reason;
  try {
    dbtest::MakePool(refused)->Lease("", true);
  } catch (const EqvError& e) {
    reason = e.what();
  }
  ASSERT_THAT(reason, StartsWith("连接到帐套“”失败："));
  Book({{"商品", {{"编码"}, {"N1"}}}});
  EXPECT_EQ(run(refused), "无法连接到目标帐套“”：" + reason);
  // A file that is no workbook.
  std::ofstream(Dir / "data.xls", std::ios::binary) << std::string(4096, '\x01');
  for (const TqvDBProfile* db : {static_cast<const TqvDBProfile*>(&refused), &good}) {
    std::string message = run(*db);
    EXPECT_THAT(message, StartsWith("Excel文件“"));
    EXPECT_THAT(message, HasSubstr("打开失败"));
  }
  EXPECT_THAT(Db->Rows("select code from goods"), ElementsAre("OLD"));
  Book({{"商品", {{"编码"}, {"N1"}}}});
  ASSERT_EQ(run(good), "");
  EXPECT_THAT(Db->Rows("select code from goods"), ElementsAre("N1"));
}

TEST_P(ImportRunTest, FailureOnLineFiveLeavesLinesOneToFourAndEarlierTables) {
  Db->Exec(
      "create table category (name varchar(10));"
      "create table goods (code varchar(10) primary key, name varchar(20) not null, price double precision,"
      " active boolean, note varchar(10));"
      "insert into goods (code, name) values ('OLD', '旧')");
  Profile(ProfileXml(R"X(
    <Table Source="类别" Target="category"><Field Source="名称" Target="name"/></Table>
    <Table Source="商品" Target="goods">
      <Field Source="编码" Target="code"/>
      <Field Source="名称" Target="name" NotNull="True"/>
      <Field Source="${Source('单价')}" Target="price"/>
      <Field Source="${Source('在售')}" Target="active"/>
      <Field Source="备注" Target="note"/>
    </Table>)X"));
  // Line 5 repeats line 1's code; line 7 has no name (a later failure that
  // must not hide the first one).
  Book({{"类别", {{"名称"}, {"水果"}, {"蔬菜"}}},
        {"商品",
         {{"编码", "名称", "单价", "在售", "备注"},
          {"A1", "苹果", 3.5, true, "x"},
          {"A2", "梨", 2, true},
          {"A3", "桃", 1.25, false},
          {"A4", "杏", 4, true},
          {"A1", "李", 0.5, false},
          {"A6", "枣", 1, true},
          {"A7", "", 1, true}}}});
  std::string message = Run();
  EXPECT_THAT(message, StartsWith("导入“goods”数据中第 5 条记录时出错，“goods”表"));
  EXPECT_THAT(message, HasSubstr("：code=“A1” name=“李” price=“0.5” active=“False” ，值为空的字段：note "));
  EXPECT_EQ(Clipboard(), message);
  EXPECT_THAT(Db->Rows("select name from category order by name"), ElementsAre("水果", "蔬菜"));
  EXPECT_THAT(Db->Rows("select code, name from goods order by code"),
              ElementsAre("A1|苹果", "A2|梨", "A3|桃", "A4|杏"));

  // The same run in one transaction changes nothing.
  Db->Exec(
      "delete from goods; delete from category; insert into goods (code, name) values ('OLD', '旧');"
      "insert into category values ('旧类别')");
  EXPECT_EQ(Run(std::nullopt, true), message);
  EXPECT_THAT(Db->Rows("select name from category"), ElementsAre("旧类别"));
  EXPECT_THAT(Db->Rows("select code from goods"), ElementsAre("OLD"));
}

TEST_P(ImportRunTest, ARefusedRowStopsTheRunBeforeALaterLinesReferenceRow) {
  Db->Exec("create table category (id " + Db->AutoKey() +
           ", name varchar(10));"
           "create table goods (code varchar(10) primary key, category_id integer)");
  Profile(ProfileXml(R"X(
    <Table Source="商品" Target="goods">
      <Field Source="编码" Target="code"/>
      <Field Source="类别" Target="category_id">
        <RefTable Target="category" FieldName="name" KeyField="id"/>
      </Field>
    </Table>)X"));
  Book({{"商品", {{"编码", "类别"}, {"A1", "水果"}, {"A2", "蔬菜"}, {"A1", "水果"}, {"A4", "粮油"}}}});
  std::string message = Run();
  EXPECT_THAT(message, StartsWith("导入“goods”数据中第 3 条记录时出错，“goods”表"));
  EXPECT_THAT(message, HasSubstr("：code=“A1” category_id=“1” ，值为空的字段："));
  // Line 4's new category would have come after line 3's row.
  EXPECT_THAT(Db->Rows("select id, name from category order by id"), ElementsAre("1|水果", "2|蔬菜"));
  EXPECT_THAT(Db->Rows("select code, category_id from goods order by code"), ElementsAre("A1|1", "A2|2"));
}

TEST_P(ImportRunTest, PlatformTargetStampsEveryRow) {
  Db->Exec(
      "create table material (code varchar(10), name varchar(20), _id varchar(36), _df char(1),"
      " _cd varchar(30), _md varchar(30), _name varchar(20), _py varchar(20))");
  Profile(ProfileXml(R"X(
    <Table Source="物料" Target="material">
      <Field Source="编码" Target="code"/>
      <Field Source="名称" Target="_name"/>
    </Table>)X",
                     "", "", "Source=\"xsl\" Target=\"QV\""));
  Book({{"物料", {{"编码", "名称"}, {"M1", "螺丝钉"}, {"M2", "六角螺母"}}}});
  ASSERT_EQ(Run(), "");
  auto rows =
      Db->Rows("select code, _df, _py, length(_id), length(_cd) > 9, length(_md) > 9 from material order by code");
  std::string yes = Db->IsPg() ? "t" : "1";
  EXPECT_THAT(rows, ElementsAre("M1|F|lsd|36|" + yes + "|" + yes, "M2|F|ljlm|36|" + yes + "|" + yes));

  // A refused row is described with the stamps as they were set just before
  // it was posted (dates in the system's own form, whatever form the
  // database was sent), and the rows before it stay.
  Db->Exec("create unique index material_code on material (code)");
  Book({{"物料", {{"编码", "名称"}, {"M1", "螺丝钉"}, {"M2", "垫圈"}, {"M1", "六角螺母"}, {"M4", "弹簧"}}}});
  std::string message = Run();
  EXPECT_THAT(message, StartsWith("导入“material”数据中第 3 条记录时出错，“material”表"));
  EXPECT_THAT(message, HasSubstr("：code=“M1” _id=“"));
  EXPECT_THAT(message, HasSubstr(" _df=“F” "));
  EXPECT_THAT(message, HasSubstr(" _name=“六角螺母” _py=“ljlm” ，值为空的字段："));
  for (const char* stamp : {" _cd=“", " _md=“"}) {
    size_t from = message.find(stamp);
    ASSERT_NE(from, std::string::npos) << stamp;
    from += std::strlen(stamp);
    std::string shown = message.substr(from, message.find("”", from) - from);
    TDateTime at;
    ASSERT_TRUE(TryStrToDateTime(shown, at)) << shown;
    EXPECT_EQ(shown, DateTimeToStr(at)) << stamp;
  }
  EXPECT_THAT(Db->Rows("select code from material order by code"), ElementsAre("M1", "M2"));
}

TEST_P(ImportRunTest, JoinRowsArePostedPlainlyInNameOrder) {
  Db->Exec(
      "create table goods (code varchar(10));"
      "create table j_b (code varchar(10), v varchar(10) not null);"
      "create table j_a (code varchar(10), v varchar(10) not null);"
      "insert into j_a values ('old', 'old')");
  Profile(ProfileXml(R"X(
    <Table Source="商品" Target="goods" JoinTable="j_b, j_a" KeepOldData="True">
      <Field Source="编码" Target="code"/>
      <Field Source="${Target('code')}" Target="j_b.code"/>
      <Field Source="值" Target="j_b.v"/>
      <Field Source="值" Target="j_a.v"/>
    </Table>)X"));
  Book({{"商品", {{"编码", "值"}, {"A1", "x"}, {"A2", "y"}, {"A3", ""}, {"A4", "z"}}}});
  std::string message = Run();
  // Both join rows of line 3 are refused; j_a is posted first.
  EXPECT_THAT(message, StartsWith("导入“goods”数据中第 3 条记录时出错，"));
  EXPECT_THAT(message, HasSubstr("j_a"));
  EXPECT_THAT(message, testing::Not(HasSubstr("“goods”表")));
  // The main row of line 3 was posted before its join rows.
  EXPECT_THAT(Db->Rows("select code from goods order by code"), ElementsAre("A1", "A2", "A3"));
  EXPECT_THAT(Db->Rows("select code, v from j_a order by v"), ElementsAre("~|x", "~|y"));
  EXPECT_THAT(Db->Rows("select code, v from j_b order by v"), ElementsAre("A1|x", "A2|y"));
}

TEST_P(ImportRunTest, ProfileMistakesAreReportedWithTheirOwnMessages) {
  Db->Exec(
      "create table goods (code varchar(10), cat integer); insert into goods values ('OLD', null);"
      "create table j_a (v varchar(10)); create table category (id integer, name varchar(10))");
  auto table = [](const std::string& attrs, const std::string& fields) {
    return "<Table Source=\"商品\" Target=\"goods\" " + attrs + ">" + fields + "</Table>";
  };
  const std::string code = "<Field Source=\"编码\" Target=\"code\"/>";
  struct Case {
    std::string Tables, Before, Root, Message;
  } cases[] = {
      {table("", code), "", "Source=\"xls\"", "目前只支持从Excel导入，要求设置“ProfileImport Source=\"xsl\"”"},
      {"<Table Source=\"商品\">" + code + "</Table>", "", "",
       "配置中Table必须指定Source和Target属性，现在Source=商品、Target="},
      {table("", ""), "", "", "配置中Table必须至少包含一个Field"},
      {table("", "<Field Source=\"编码\"/>"), "", "",
       "配置中Field必须指定Source和Target属性，现在Source=编码、Target="},
      {table("", "<Field Source=\"类别\" Target=\"cat\"><RefTable Target=\"category\" FieldName=\"name\"/></Field>"),
       "", "", "配置中RefTable必须指定FieldName和KeyField属性，现在FieldName=name、KeyField="},
      {table("",
             "<Field Source=\"类别\" Target=\"cat\"><RefTable Target=\"category\" FieldName=\"name\" KeyField=\"id\"/>"
             "<RefTable Target=\"category\" FieldName=\"name\" KeyField=\"id\"/></Field>"),
       "", "", "Field配置中目前只支持一个RefTable，现在是2个"},
      {table("UniqueField=\"nope\" FieldName=\"code\" KeyField=\"code\"", code), "", "",
       "“goods”的UniqueField“nope”没有在Field定义中"},
      {table("UniqueField=\"code\"", code), "", "",
       "“goods”的UniqueField“code”要求同时指定FieldName和KeyField属性，现在FieldName=、KeyField="},
      {table("", "<Field Source=\"编码\" Target=\"nope\"/>"), "", "",
       "导入“goods”数据中第 1 条记录时出错，目标表“goods”配置的有“nope”字段，但实际没有"},
      {table("", "<Field Source=\"无此列\" Target=\"code\"/>"), "", "",
       "导入“goods”数据中第 1 条记录时出错，从表“商品”取“无此列”字段值失败，字段“无此列”不存在"},
      {table("", "<Field Source=\"编码\" Target=\"x.code\"/>"), "", "",
       "导入“goods”数据中第 1 条记录时出错，目标表“goods”必须先定义关联表“JoinTable=\"x\"”"},
      {table("JoinTable=\"j_a\"", "<Field Source=\"编码\" Target=\"j_c.v\"/>"), "", "",
       "导入“goods”数据中第 1 条记录时出错，目标表“goods”没有定义关联表“j_c”"},
      {table("", "<Field Source=\"编码\" Target=\"code\"/><Field Source=\"${Target('nope')}\" Target=\"cat\"/>"), "",
       "",
       "导入“goods”数据中第 1 条记录时出错，表达式“Target('nope')”计算出错，不能处理符号“TARGET”，因为找不到字段“nope”"},
      {"<Table Source=\"商品\" Target=\"nosuch\" KeepOldData=\"True\">" + code + "</Table>", "", "",
       "无法打开目标帐套“”中的表“nosuch”："},
      {table("", code), "insert into nowhere values (1)", "", "，执行“insert into nowhere values (1)”失败"},
      {table("", code), "", "", "没有 Tables 标签"},
      {table("", code), "", "", "Excel文件“"},
  };
  int i = 0;
  for (Case& c : cases) {
    Db->Exec("delete from goods; insert into goods values ('OLD', null)");
    std::string root = c.Root.empty() ? "Source=\"xsl\" Target=\"db\"" : c.Root;
    std::string xml = ProfileXml(c.Tables, c.Before, "", root);
    if (c.Message == "没有 Tables 标签") xml = "<ProfileImport Source=\"xsl\"><Validations/></ProfileImport>";
    Profile(xml);
    Book({{"商品", {{"编码", "类别"}, {"A1", "水果"}}}});
    if (c.Message == "Excel文件“") std::filesystem::resize_file(Dir / "data.xls", 100);
    std::string message = Run();
    EXPECT_THAT(message, HasSubstr(c.Message)) << i;
    // Only a line's failure goes to the clipboard.
    EXPECT_EQ(Clipboard(), message.rfind("导入“goods”", 0) == 0 ? message : "") << i;
    Ui.SetClipboardText("");
    // Refusals made before the table is emptied leave it alone (a UniqueField
    // naming no Field is found only after that).
    if (i != 6 && (i < 8 || i > 12)) {
      EXPECT_THAT(Db->Rows("select code from goods"), ElementsAre("OLD")) << i;
    }
    ++i;
  }
}

// A keyed table with a reference field and a join table, imported in the
// modes that change stored rows.
class ImportModeTest : public ImportTestBase {
 protected:
  void SetUpTables() {
    Db->Exec("create table category (id " + Db->AutoKey() +
             ", name varchar(20) not null);"
             "insert into category (name) values ('水果');"
             "create table goods (id " +
             Db->AutoKey() +
             ", code varchar(10) not null, name varchar(40),"
             " category_id integer, price integer check (price >= 0), unit varchar(8) not null);"
             "insert into goods (code, name, category_id, price, unit) values"
             " ('G1', '苹果', 1, 300, '斤'), ('G2', '香蕉', 1, 200, '斤'), ('G3', '梨', 1, 500, '斤');"
             "create table goods_price (code varchar(10), price integer);"
             "insert into goods_price values ('G1', 300);");
    Book({{"商品",
           {{"编码", "名称", "类别", "单价", "单位"},
            {"G1", "", "蔬菜", 350, ""},        // name kept, new category, unit from Default
            {"G9", "新品", "水果", 100, "斤"},  // not stored
            {"G2", "", "", "", "箱"},           // only the unit changes
            {"", "无编码", "", 1, "斤"}}}});    // no unique value: skipped
  }
  void SetUpProfile(const std::string& modeAttributes, const std::string& before = "", const std::string& after = "",
                    const std::string& moreTables = "") {
    Profile(ProfileXml(R"X(
      <Table Source="商品" Target="goods" FieldName="code" KeyField="id" UniqueField="code" JoinTable="goods_price" )X" +
                           modeAttributes + R"X(>
        <Field Source="编码" Target="code"/>
        <Field Source="名称" Target="name"/>
        <Field Source="类别" Target="category_id">
          <RefTable Target="category" FieldName="name" KeyField="id" Preload="True"/>
        </Field>
        <Field Source="单价" Target="price"/>
        <Field Source="单位" Target="unit" NotNull="True" Default="件"/>
        <Field Source="${Target('code')}" Target="goods_price.code"/>
        <Field Source="单价" Target="goods_price.price"/>
      </Table>)X" + moreTables,
                       before, after));
  }
  std::vector<std::string> Goods() {
    return Db->Rows("select id, code, name, category_id, price, unit from goods order by id");
  }
  std::vector<std::string> Prices() { return Db->Rows("select code, price from goods_price order by code, price"); }
  void RejectFileRoundTrip(const std::filesystem::path& rejectFile, const char* tool);
};

TEST_P(ImportModeTest, MergeUpdatesMatchedRowsAndAppendsTheOthers) {
  SetUpTables();
  SetUpProfile("ImportMode=\"merge\"");
  ASSERT_EQ(Run(), "");
  EXPECT_THAT(Goods(),
              ElementsAre("1|G1|苹果|2|350|件", "2|G2|香蕉|1|200|箱", "3|G3|梨|1|500|斤", "4|G9|新品|1|100|斤"));
  EXPECT_THAT(Db->Rows("select id, name from category order by id"), ElementsAre("1|水果", "2|蔬菜"));
  // Stored join rows stay; every changed or new row brings its own.
  EXPECT_THAT(Prices(), ElementsAre("G1|300", "G1|350", "G2|~", "G9|100"));
  EXPECT_THAT(Counts, ElementsAre("goods +1 ~2 =1 !0"));
  EXPECT_EQ(ImportedRows, 3);
}

TEST_P(ImportModeTest, UpdateSkipsOrReportsLinesWithoutAStoredRow) {
  SetUpTables();
  SetUpProfile("ImportMode=\"Update\" SkipUnmatched=\"True\"");
  ASSERT_EQ(Run(), "");
  EXPECT_THAT(Goods(), ElementsAre("1|G1|苹果|2|350|件", "2|G2|香蕉|1|200|箱", "3|G3|梨|1|500|斤"));
  EXPECT_THAT(Prices(), ElementsAre("G1|300", "G1|350", "G2|~"));
  EXPECT_THAT(Counts, ElementsAre("goods +0 ~2 =2 !0"));

  // Without SkipUnmatched the unmatched line stops the run as a failure of its own.
  Db->Exec(
      "delete from goods_price; update goods set category_id = 1, price = 300, unit = '斤' where code = 'G1';"
      "update goods set unit = '斤' where code = 'G2'");
  SetUpProfile("ImportMode=\"Update\"");
  EXPECT_EQ(Run(), "导入“goods”数据中第 2 条记录时出错，“goods”中没有code为“G9”的记录可以更新");
  EXPECT_THAT(Goods(), ElementsAre("1|G1|苹果|2|350|件", "2|G2|香蕉|1|200|斤", "3|G3|梨|1|500|斤"));
  EXPECT_THAT(Prices(), ElementsAre("G1|350"));
}

// A table keyed by the line's own code, and a Merge profile filling it.
const char* const kKeyedGoods =
    "drop table if exists goods; create table goods (code varchar(10) primary key, name varchar(20),"
    " price integer check (price >= 0))";
std::string KeyedMergeProfile() {
  return ProfileXml(R"X(
      <Table Source="商品" Target="goods" FieldName="code" KeyField="code" UniqueField="code" ImportMode="Merge">
        <Field Source="编码" Target="code"/>
        <Field Source="名称" Target="name"/>
        <Field Source="单价" Target="price"/>
      </Table>)X");
}

// A table keyed by a value the line itself gives: its new rows and its
// updates are sent in batches, yet in line order (a line updates the row an
// earlier line of the same batch added), and a refused update or new row
// stops the run at its own line with exactly the lines before it written.
TEST_P(ImportModeTest, MergeKeyedByTheLinesOwnValueKeepsLineOrderUpToARefusedLine) {
  struct Case {
    const char* what;
    Row refused;  // line 6
    const char* message;
  };
  for (const Case& c : {Case{"update", {"G3", "梨", -1}, "code=“G3” name=“梨” price=“-1”"},
                        Case{"new row", {"N3", "新3", -2}, "code=“N3” name=“新3” price=“-2”"}}) {
    SCOPED_TRACE(c.what);
    Db->Exec(std::string(kKeyedGoods) +
             "; insert into goods values ('G1', '苹果', 300), ('G2', '香蕉', 200), ('G3', '梨', 500)");
    Profile(KeyedMergeProfile());
    Book({{"商品",
           {{"编码", "名称", "单价"},
            {"N0", "新0", 1},     // new
            {"G1", "苹果2", 10},  // update
            {"N1", "新1", 5},     // new
            {"N1", "新1改", 6},   // updates line 3's row
            {"G2", "", 7},        // update, the name kept
            c.refused,            // refused
            {"N2", "新2", 1},     // after it: not written
            {"G1", "苹果3", 11}}}});
    std::string message = Run();
    EXPECT_THAT(message, StartsWith("导入“goods”数据中第 6 条记录时出错，“goods”表"));
    EXPECT_THAT(message, HasSubstr(c.message));
    EXPECT_THAT(Db->Rows("select code, name, price from goods order by code"),
                ElementsAre("G1|苹果2|10", "G2|香蕉|7", "G3|梨|500", "N0|新0|1", "N1|新1改|6"));
  }
  // Without a refusal every line arrives, also the update of a row a line
  // before it added, and a row updated twice (the last update winning).
  Db->Exec("delete from goods where code like 'N%'");
  Book({{"商品", {{"编码", "名称", "单价"}, {"N1", "新1", 5}, {"G1", "苹果3", 11}, {"N2", "新2", 2}, {"G2", "", 8}}}});
  ASSERT_EQ(Run(), "");
  EXPECT_THAT(Db->Rows("select code, name, price from goods order by code"),
              ElementsAre("G1|苹果3|11", "G2|香蕉|8", "G3|梨|500", "N1|新1|5", "N2|新2|2"));
  EXPECT_THAT(Counts, ElementsAre("goods +2 ~2 =0 !0"));
  Book({{"商品", {{"编码", "名称", "单价"}, {"N3", "新3", 5}, {"G1", "苹果4", 11}, {"N3", "", 6}}}});
  ASSERT_EQ(Run(), "");
  Book({{"商品", {{"编码", "名称", "单价"}, {"G2", "", 9}, {"G1", "", 12}, {"G2", "香蕉2", 10}}}});
  ASSERT_EQ(Run(), "");
  EXPECT_THAT(Db->Rows("select code, name, price from goods order by code"),
              ElementsAre("G1|苹果4|12", "G2|香蕉2|10", "G3|梨|500", "N1|新1|5", "N2|新2|2", "N3|新3|6"));
  EXPECT_THAT(Counts, ElementsAre("goods +0 ~3 =0 !0"));
}

// Enough lines that a database taking batches of them sends one while the
// next is built: a line refused in such a batch is still the one reported,
// with exactly the lines before it written, and a run without refusal
// writes every line (also updates of rows an earlier batch added).
TEST_P(ImportModeTest, LargeMergeKeepsLineOrderAcrossBatches) {
  Db->Exec(kKeyedGoods);
  Profile(KeyedMergeProfile());
  const int lines = 40000, stored = 1000;
  // Lines 1..stored update stored rows G1..; the other lines add N<i>, and
  // every tenth of them after line 30000 updates N<i - 25000> again, a row
  // a line of an earlier batch added. Names are left empty on every
  // seventh line (the stored name stays).
  auto sheet = [&](int refusedLine) {
    std::vector<Row> rows{{"编码", "名称", "单价"}};
    for (int i = 1; i <= lines; ++i) {
      std::string code = i <= stored ? "G" + std::to_string(i) : "N" + std::to_string(i);
      if (i > 30000 && i % 10 == 0) code = "N" + std::to_string(i - 25000);
      rows.push_back({code, i % 7 ? "名" + std::to_string(i) : "", i == refusedLine ? -1 : i});
    }
    Book({{"商品", rows}});
  };
  auto reset = [&] {
    Db->Exec("delete from goods");
    std::string values;
    for (int i = 1; i <= stored; ++i)
      values += (i > 1 ? ", ('G" : "('G") + std::to_string(i) + "', '旧" + std::to_string(i) + "', 0)";
    Db->Exec("insert into goods values " + values);
  };
  for (int refused : {12000, 20000, 39990}) {
    SCOPED_TRACE(refused);
    reset();
    sheet(refused);
    std::string message = Run();
    EXPECT_THAT(message, StartsWith("导入“goods”数据中第 " + std::to_string(refused) + " 条记录时出错，“goods”表"));
    EXPECT_THAT(message, HasSubstr("price=“-1”"));
    // Lines before it: the stored rows updated, one new row per line that
    // is not an update; nothing after it.
    int added = 0;
    for (int i = stored + 1; i < refused; ++i)
      if (!(i > 30000 && i % 10 == 0)) ++added;
    EXPECT_EQ(Db->Rows("select count(*), max(price) from goods"),
              std::vector<std::string>{std::to_string(stored + added) + "|" + std::to_string(refused - 1)});
  }
  reset();
  sheet(0);
  ASSERT_EQ(Run(), "");
  const int updates = stored + (lines - 30000) / 10;
  EXPECT_THAT(Counts,
              ElementsAre("goods +" + std::to_string(lines - updates) + " ~" + std::to_string(updates) + " =0 !0"));
  // Every line's price is its number; an updating line's replaces the one
  // of the line that added the row.
  long long sum = static_cast<long long>(lines) * (lines + 1) / 2;
  for (int i = 30010; i <= lines; i += 10) sum -= i - 25000;
  EXPECT_EQ(Db->Rows("select count(*), sum(price) from goods"),
            std::vector<std::string>{std::to_string(stored + lines - updates) + "|" + std::to_string(sum)});
  EXPECT_THAT(
      Db->Rows("select code, name, price from goods where code in ('G7', 'G8', 'N5010', 'N5007') order by code"),
      ElementsAre("G7|旧7|7", "G8|名8|8", "N5007|名5007|5007", "N5010|名30010|30010"));
}

TEST_P(ImportModeTest, ModeMistakesAreReportedBeforeAnythingChanges) {
  SetUpTables();
  SetUpProfile("ImportMode=\"Replace\"");
  EXPECT_EQ(Run(), "“goods”的ImportMode“Replace”无效，只能是Append、Update或Merge");
  Profile(ProfileXml(
      R"X(<Table Source="商品" Target="goods" ImportMode="Merge"><Field Source="编码" Target="code"/></Table>)X"));
  EXPECT_EQ(Run(), "“goods”的ImportMode为“Merge”时必须指定UniqueField");
  EXPECT_THAT(Goods(), ElementsAre("1|G1|苹果|1|300|斤", "2|G2|香蕉|1|200|斤", "3|G3|梨|1|500|斤"));
  EXPECT_THAT(Prices(), ElementsAre("G1|300"));
}

TEST_P(ImportModeTest, DryRunCountsAndLeavesEveryTableAsItWas) {
  SetUpTables();
  Db->Exec(
      "create table log (msg varchar(20)); insert into log values ('old');"
      "create table plain (code varchar(10)); insert into plain values ('P0')");
  // The profile also empties and refills a plain table.
  SetUpProfile("ImportMode=\"Merge\"", "delete from log; insert into log values ('before')",
               "insert into log values ('after')",
               R"X(<Table Source="其他" Target="plain"><Field Source="编码" Target="code"/></Table>)X");
  Book({{"商品",
         {{"编码", "名称", "类别", "单价", "单位"},
          {"G1", "", "蔬菜", 350, ""},
          {"G9", "新品", "水果", 100, "斤"},
          {"G2", "", "", "", "箱"},
          {"", "无编码", "", 1, "斤"}}},
        {"其他", {{"编码"}, {"P1"}, {"P2"}}}});
  auto dump = [&] {
    std::vector<std::string> all;
    for (const char* t : {"category", "goods", "goods_price", "log", "plain"})
      for (const std::string& row : Db->Rows(std::string("select * from ") + t))
        all.push_back(std::string(t) + ":" + row);
    std::sort(all.begin(), all.end());
    return all;
  };
  const std::vector<std::string> before = dump();
  DryRun = true;
  ASSERT_EQ(Run(), "");
  EXPECT_EQ(dump(), before);
  EXPECT_THAT(Counts, ElementsAre("goods +1 ~2 =1 !0", "plain +2 ~0 =0 !0"));
  EXPECT_EQ(Refused, "");

  // A line the database refuses ends the trial as it would end the import.
  Book({{"商品", {{"编码", "名称", "类别", "单价", "单位"}, {"G1", "", "", 1, ""}, {"G8", "新", "", -5, "斤"}}},
        {"其他", {{"编码"}, {"P1"}}}});
  ASSERT_EQ(Run(), "");
  EXPECT_EQ(dump(), before);
  EXPECT_THAT(Counts, ElementsAre("goods +0 ~1 =0 !1"));
  EXPECT_THAT(Refused, StartsWith("2 导入“goods”数据中第 2 条记录时出错，“goods”表"));
  EXPECT_THAT(Refused, HasSubstr("code=“G8”"));
}

// A workbook's cells as the independent reader (xlrd for .xls, openpyxl
// for .xlsx: `tool`) sees them: per sheet, its rows of texts (numbers as
// the reader prints them).
std::map<std::string, std::vector<std::vector<std::string>>> OracleCells(const std::filesystem::path& file,
                                                                         const char* tool) {
  std::map<std::string, std::vector<std::vector<std::string>>> sheets;
  qvtest::CommandResult r = qvtest::RunCommand(std::string(qvtest::kPython) + " " +
                                               qvtest::Quote(std::string(QV_SHARED_DIR) + "/tools/" + tool) + " " +
                                               qvtest::Quote(file.string()));
  EXPECT_EQ(r.Status, 0);
  std::string sheet;
  size_t start = 0;
  while (start < r.Out.size()) {
    size_t end = r.Out.find('\n', start);
    if (end == std::string::npos) end = r.Out.size();
    nlohmann::json j = nlohmann::json::parse(r.Out.substr(start, end - start));
    start = end + 1;
    if (j.contains("sheet")) {
      sheet = j["sheet"];
      sheets[sheet];
      continue;
    }
    auto& rows = sheets[sheet];
    size_t row = j["r"], col = j["c"];
    if (rows.size() <= row) rows.resize(row + 1);
    if (rows[row].size() <= col) rows[row].resize(col + 1);
    rows[row][col] = j["v"].is_string() ? j["v"].get<std::string>() : j["v"].dump();
  }
  return sheets;
}

bool HaveOracle(const char* tool, const char* module) {
  return std::filesystem::exists(std::string(QV_SHARED_DIR) + "/tools/" + tool) &&
         qvtest::RunCommand(std::string(qvtest::kPython) + " -c 'import " + module + "' 2>/dev/null").Status == 0;
}

// Refused lines at the start, in the middle and at the end of a large sheet:
// the others are imported, the refused ones (one of them after its
// reference row and main row were written) leave nothing behind, not even
// in the key caches, come back in the reject workbook with their messages,
// and go in once fixed there.
TEST_P(ImportModeTest, RejectFileKeepsRefusedLinesAndTheFixedFileImportsThem) {
  struct Case {
    const char* File;
    const char* Tool;
    const char* Module;
  };
  for (const Case& c :
       {Case{"rejected.xls", "xls-dump.py", "xlrd"}, Case{"rejected.xlsx", "xlsx-dump.py", "openpyxl"}}) {
    SCOPED_TRACE(c.File);
    if (!HaveOracle(c.Tool, c.Module)) {
      std::cout << "skipped " << c.File << ": " << c.Module << " or tools/" << c.Tool << " is not at hand\n";
      continue;
    }
    RejectFileRoundTrip(Dir / c.File, c.Tool);
  }
}

void ImportModeTest::RejectFileRoundTrip(const std::filesystem::path& rejectFile, const char* tool) {
  Db->Exec("drop table if exists stock_note; drop table if exists stock; drop table if exists category");
  Db->Exec(
      "create table category (id " + Db->AutoKey() +
      ", name varchar(20) not null unique);"
      "create table stock (code varchar(10) primary key, qty integer not null check (qty >= 0), category_id integer);"
      "create table stock_note (code varchar(10), note varchar(20) not null)");
  Profile(ProfileXml(R"X(
    <Table Source="库存" Target="stock" JoinTable="stock_note" FieldName="code" KeyField="code" UniqueField="code"
           ImportMode="Merge">
      <Field Source="编码" Target="code"/>
      <Field Source="数量" Target="qty"/>
      <Field Source="类别" Target="category_id">
        <RefTable Target="category" FieldName="name" KeyField="id"/>
      </Field>
      <Field Source="${Target('code')}" Target="stock_note.code"/>
      <Field Source="备注" Target="stock_note.note"/>
    </Table>)X"));
  const int lines = 2000;
  std::vector<Row> rows{{"编码", "数量", "类别", "备注"}};
  for (int i = 1; i <= lines; ++i)
    rows.push_back({"C" + std::to_string(i), i % 7, i % 2 ? "甲" : "乙", "n" + std::to_string(i)});
  rows[1] = {"C1", -1, "甲", "n1"};            // the database's check refuses the row
  rows[1000] = {"C1000", 3, "新类", ""};       // its category row and main row go in, its note is refused
  rows[lines] = {"C2000", -2, "乙", "n2000"};  // refused again
  Book({{"库存", rows}});
  RejectFile = rejectFile;

  ASSERT_EQ(Run(), "");
  EXPECT_THAT(Counts, ElementsAre("stock +1997 ~0 =0 !3"));
  EXPECT_EQ(Db->Rows("select count(*) from stock")[0], "1997");
  EXPECT_THAT(Db->Rows("select code from stock where code in ('C1', 'C2', 'C999', 'C1000', 'C1001', 'C1999', 'C2000')"
                       " order by code"),
              ElementsAre("C1001", "C1999", "C2", "C999"));
  EXPECT_THAT(Db->Rows("select name from category"), testing::UnorderedElementsAre("甲", "乙"));
  EXPECT_EQ(Db->Rows("select count(*) from stock_note")[0], "1997");

  auto book = OracleCells(RejectFile, tool);
  ASSERT_EQ(book.size(), 1u);
  const auto& kept = book["库存"];
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0], (std::vector<std::string>{"编码", "数量", "类别", "备注", "错误原因"}));
  EXPECT_EQ(std::vector<std::string>(kept[1].begin(), kept[1].begin() + 4),
            (std::vector<std::string>{"C1", "-1", "甲", "n1"}));
  EXPECT_EQ(std::vector<std::string>(kept[2].begin(), kept[2].begin() + 3),
            (std::vector<std::string>{"C1000", "3", "新类"}));
  EXPECT_EQ(kept[2][3], "");
  EXPECT_EQ(std::vector<std::string>(kept[3].begin(), kept[3].begin() + 4),
            (std::vector<std::string>{"C2000", "-2", "乙", "n2000"}));
  EXPECT_THAT(kept[1][4], StartsWith("导入“stock”数据中第 1 条记录时出错，“stock”表"));
  EXPECT_THAT(kept[2][4], StartsWith("导入“stock”数据中第 1000 条记录时出错，"));
  EXPECT_THAT(kept[3][4], StartsWith("导入“stock”数据中第 2000 条记录时出错，“stock”表"));

  // Fixed in the reject workbook itself (the message column stays) and run
  // again (the readers know a workbook by its content, not its name).
  {
    std::unique_ptr<TqvWorkbookDocument> fix = OpenWorkbookDocument(RejectFile.string());
    fix->SetInput(0, 1, 1, "4");
    fix->SetInput(0, 2, 3, Utf8ToAnsi("补"));
    fix->SetInput(0, 3, 1, "1");
    fix->SaveAs((Dir / "data.xls").string());
  }
  std::filesystem::remove(RejectFile);
  ASSERT_EQ(Run(), "");
  EXPECT_THAT(Counts, ElementsAre("stock +3 ~0 =0 !0"));
  EXPECT_FALSE(std::filesystem::exists(RejectFile));
  EXPECT_EQ(Db->Rows("select count(*) from stock")[0], "2000");
  EXPECT_EQ(Db->Rows("select count(*) from stock_note")[0], "2000");
  EXPECT_THAT(
      Db->Rows("select s.code, s.qty, c.name, n.note from stock s join category c on c.id = s.category_id"
               " join stock_note n on n.code = s.code where s.code in ('C1', 'C1000', 'C2000') order by s.code"),
      ElementsAre("C1|4|甲|n1", "C1000|3|新类|补", "C2000|1|乙|n2000"));
}

INSTANTIATE_TEST_SUITE_P(Databases, ImportModeTest, testing::Values(Kind::SQLite, Kind::PostgreSQL), KindName);

INSTANTIATE_TEST_SUITE_P(Databases, ImportRunTest, testing::Values(Kind::SQLite, Kind::PostgreSQL), KindName);

}  // namespace
