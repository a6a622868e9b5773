// The summary and start page, and whole runs of the wizard: the demo
// profile and workbook into SQLite through all four pages, and a workbook
// with errors that the correction window sends back.
#include <sqlite3.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>

#include "fuExcelError.h"
#include "qvButton.h"
#include "qvIni.h"
#include "qvLabeledEdit.h"
#include "qvListBox.h"
#include "qvCheckListBox.h"
#include "qvObjectListDataSource.h"
#include "qvCheckBox.h"
#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvProfile.h"
#include "qvQtText.h"
#include "qvStartWizardAction.h"
#include "qvTestCommand.h"
#include "qvWizardLook.h"
#include "qvWizardPages.h"
#include "wizard_test.h"

namespace {

// A name is quoted when it holds a blank, a quote, a comma or a tab, and an inner quote is
// doubled. An empty name gives an empty field without quotes, and no names give an empty string.
TEST(CommaText, QuotesNamesWithBlanksQuotesAndCommas) {
  struct {
    std::vector<std::string> Names;
    const char* Text;
  } cases[] = {
      {{}, ""},
      {{"客户"_ansi}, "客户"},
      {{"客户"_ansi, "订单"_ansi}, "客户,订单"},
      {{"a b", "x\"y", "c,d", "tab\there", "plain"}, "\"a b\",\"x\"\"y\",\"c,d\",\"tab\there\",plain"},
      {{"", "x"}, ",x"},
  };
  for (const auto& c : cases) EXPECT_EQ(AnsiToUtf8(CommaText(c.Names)), c.Text);
}

// The counter is an unsigned 32-bit millisecond count, so the difference is taken modulo 2^32.
TEST(ElapsedSeconds, CountsAcrossTheCounterWrap) {
  EXPECT_DOUBLE_EQ(ElapsedSeconds(1000, 2200), 1.2);
  // 0x00000300 - 0xFFFFFF00 wraps to 0x300 + 0x100 = 0x400 = 1024 ms, which is 1.024 s.
  EXPECT_DOUBLE_EQ(ElapsedSeconds(0xFFFFFF00u, 0x00000300u), 1.024);
  EXPECT_DOUBLE_EQ(ElapsedSeconds(5, 5), 0.0);
  // %0.0n shows no decimals: 1.2 s gives "1".
  EXPECT_EQ(AnsiToUtf8(Format("数据导入成功，费时 %0.0n 秒"_ansi, ElapsedSeconds(0, 1200))), "数据导入成功，费时 1 秒");
  // 0xFFFFF000 is 4096 ms short of the wrap, so the span is (1234600 - 4096) + 4096 = 1234600 ms,
  // or 1234.6 s. That rounds to 1235 and is shown with a thousands separator.
  EXPECT_EQ(AnsiToUtf8(Format("数据导入成功，费时 %0.0n 秒"_ansi, ElapsedSeconds(0xFFFFF000u, 1234600 - 4096))),
            "数据导入成功，费时 1,235 秒");
}

class StartPageTest : public WizardTest {
 protected:
  // A tick source replaced by a test is put back, so it cannot reach the next test.
  void TearDown() override {
    TqvStartWizardAction::SetTickSource({});
    WizardTest::TearDown();
  }
  // The summary page with the window state set directly.
  TfmProfileImport& SummaryPage() {
    CopyProfile("sales-orders.xml");
    TfmProfileImport& form = Form();
    form.FProfileFileName = "/p/sales-orders.xml";
    form.FDataFileName = "/d/订单.xls"_ansi;
    form.FImportTables = {"客户"_ansi, "订 单"_ansi};
    form.FProfile->DatabaseServerName = "db1";
    form.FProfile->DatabaseName = "销售"_ansi;
    form.FProfile->DatabaseUserName = "sa";
    form.FProfile->SetPassword("topsecret");
    form.pcMain->setCurrentIndex(3);
    form.UpdatePage();
    return form;
  }
};

TEST_F(StartPageTest, SummaryLines) {
  TfmProfileImport& form = SummaryPage();
  // The labels are padded with full-width spaces so the colons line up. The password is masked,
  // and the user and password are joined by "/".
  const QStringList expected = {
      QStringLiteral(u"摘要 ->"),
      QStringLiteral(u"　　　　导入配置: /p/sales-orders.xml"),
      QStringLiteral(u"　　　　导入文件: /d/订单.xls"),
      QStringLiteral(u"　　　　　导入表: 客户,\"订 单\""),
      QString(),
      QStringLiteral(u"　数据库服务器名: db1"),
      QStringLiteral(u"　　　　数据库名: 销售"),
      QStringLiteral(u"　　数据库用帐号: sa/********"),
      QString(),
      QString(),
      QStringLiteral(u"数据导入将清除已有数据，如果会因此造成损失，请先自行备份！"),
  };
  EXPECT_EQ(MemoLines(form.mlStart), expected);
  // The password itself never appears in the memo.
  EXPECT_FALSE(form.mlStart->toPlainText().contains(QStringLiteral("topsecret")));
  EXPECT_TRUE(form.mlStart->isReadOnly());
  EXPECT_EQ(form.cbStart->text(), QStringLiteral(u"同意以上配置和条款，开始数据导入(&G)"));

  // Entering again shows the new choices; no table leaves line 4 bare.
  form.FImportTables.clear();
  form.FProfile->DatabaseUserName.clear();
  form.UpdatePage();
  const QStringList lines = MemoLines(form.mlStart);
  EXPECT_EQ(lines[3], QStringLiteral(u"　　　　　导入表: "));
  // With the user name cleared, the slash and the password mask still show.
  EXPECT_EQ(lines[7], QStringLiteral(u"　　数据库用帐号: /********"));

  // An ODBC data source is shown by its connection string, so named.
  form.SetDatabaseType(dtOdbc);
  form.FProfile->DatabaseServerName = "Driver={qvPostgreSQL};Server=db1;UID=sa";
  form.UpdatePage();
  EXPECT_EQ(MemoLines(form.mlStart)[5], QStringLiteral(u"　　　连接字符串: Driver={qvPostgreSQL};Server=db1;UID=sa"));

  // The memo hands the focus to the agreement.
  form.mlStart->setFocus();
  EXPECT_EQ(Focused(), form.cbStart);
}

TEST_F(StartPageTest, SummaryNamesTheImportModeOfEveryChosenTable) {
  // Six tables: one without ImportMode, modes written in several cases and with blanks, two tables
  // filled from the same sheet, an invalid mode, and a sheet that will not be chosen.
  WriteAppFile(QStringLiteral("modes.xml"), R"X(<?xml version="1.0" encoding="GBK"?>
<ProfileImport Source="xsl" Target="db"><Tables>
  <Table Source="客户" Target="customer" UniqueField="code"/>
  <Table Source="订 单" Target="orders" UniqueField="no" ImportMode="merge"/>
  <Table Source="订 单" Target="order_log" UniqueField="no" ImportMode="Update" SkipUnmatched="True"/>
  <Table Source="价格" Target="price" UniqueField="code" ImportMode=" UPDATE "/>
  <Table Source="库存" Target="stock" ImportMode="Replace"/>
  <Table Source="未选" Target="other" UniqueField="code" ImportMode="Merge"/>
</Tables><Validations/></ProfileImport>
)X"_ansi);
  TfmProfileImport& form = SummaryPage();
  form.FProfileFileName = AppPath() + "modes.xml";
  form.FImportTables = {"客户"_ansi, "订 单"_ansi, "价格"_ansi, "库存"_ansi};
  form.UpdatePage();
  QStringList lines = MemoLines(form.mlStart);
  ASSERT_GE(lines.size(), 7);
  // A sheet that fills two tables names each by its target; a mode the run
  // would refuse is shown as written.
  EXPECT_EQ(lines[4], QStringLiteral(u"　　　　导入方式: 客户：追加，订 单（orders）：更新或追加，"
                                     u"订 单（order_log）：更新（跳过没有匹配的行），价格：更新，库存：“Replace”无效"));
  EXPECT_EQ(lines[5], QString());
  EXPECT_EQ(lines[6], QStringLiteral(u"　数据库服务器名: db1"));

  // Only the chosen sheets are named.
  form.FImportTables = {"价格"_ansi};
  form.UpdatePage();
  lines = MemoLines(form.mlStart);
  EXPECT_EQ(lines[4], QStringLiteral(u"　　　　导入方式: 价格：更新"));
}

TEST_F(StartPageTest, AgreementFirstThenTheQuestion) {
  TfmProfileImport& form = SummaryPage();
  // Without the agreement ticked, Start shows a message and gives the focus to the tick before
  // asking anything.
  form.cbStart->setChecked(false);
  form.btnStart->click();
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"请先同意以上配置和条款，开始数据导入"});
  EXPECT_EQ(Focused(), form.cbStart);

  // No to the question: nothing happens, the page and the tick stay.
  form.cbStart->setChecked(true);
  // The confirmation is answered No.
  TestUI().QueueAnswer(TqvMsgResult::No);
  form.btnStart->click();
  ASSERT_EQ(TestUI().Boxes().size(), 1u);
  const TqvMessageBox box = TestUI().Boxes()[0];
  EXPECT_EQ(AnsiToUtf8(box.Caption), "导入");
  // "\r" breaks the line in the box.
  EXPECT_EQ(BoxText(box), "数据导入可能需要几分钟时间，导入过程不能被中断，\r您确定继续吗？");
  EXPECT_EQ(box.Flags.Icon, TqvMsgIcon::Question);
  EXPECT_EQ(form.PageIndex(), 3);
  EXPECT_TRUE(form.cbStart->isChecked());
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.btnStart->isEnabled());
  TakeBoxes();
}

TEST_F(StartPageTest, ValidationFailureKeepsThePage) {
  TfmProfileImport& form = SummaryPage();
  form.FProfileFileName = AppPath() + "sales-orders.xml";
  // A data file that does not exist, so Start fails after the confirmation is answered Yes.
  form.FDataFileName = AppPath() + "none.xls";
  form.cbStart->setChecked(true);
  TestUI().QueueAnswer(TqvMsgResult::Yes);
  form.btnStart->click();
  const std::vector<std::string> boxes = TakeBoxes();
  // Two boxes: the confirmation, then the failure naming the file.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[1].find("none.xls"), std::string::npos) << boxes[1];
  EXPECT_EQ(form.PageIndex(), 3);
  EXPECT_TRUE(form.isVisible());
  // FFinished stays false, so the window is not treated as done.
  EXPECT_FALSE(form.FFinished);
}

}  // namespace

// ---- Whole runs: the demo profile and workbook into SQLite

namespace {

// The demo database of the program folder, created from the demo's schema.
class TDemoDatabase {
 public:
  // Removes any earlier file, so the schema script runs on a new database.
  explicit TDemoDatabase(const QString& fileName) {
    QFile::remove(fileName);
    EXPECT_EQ(sqlite3_open(fileName.toUtf8().constData(), &FDb), SQLITE_OK);
    QFile schema(QStringLiteral(QV_SOURCE_DIR "/examples/demo/schema.sql"));
    EXPECT_TRUE(schema.open(QIODevice::ReadOnly));
    char* error = nullptr;
    // The whole schema file runs in one sqlite3_exec call; an error message, if any, is shown and
    // then freed.
    EXPECT_EQ(sqlite3_exec(FDb, schema.readAll().constData(), nullptr, nullptr, &error), SQLITE_OK) << error;
    sqlite3_free(error);
  }
  ~TDemoDatabase() { sqlite3_close(FDb); }
  void Exec(const char* sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(FDb, sql, nullptr, nullptr, &error), SQLITE_OK) << error;
    sqlite3_free(error);
  }
  // Returns -1 if the count query gives no row.
  int Count(const char* table) {
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = std::string("select count(*) from ") + table;
    EXPECT_EQ(sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    const int count = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return count;
  }

 private:
  // The connection stays open for the object's whole life, next to the wizard's own connection to
  // the same file.
  sqlite3* FDb = nullptr;
};

class DemoRunTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    const QString demo = QStringLiteral(QV_SOURCE_DIR "/examples/demo/");
    // Skipped when the demo files are not in the source tree.
    if (!QFile::exists(demo + QStringLiteral("master-data.xml"))) GTEST_SKIP() << "no demo";
    // As the build lays the program folder out: the demo profile as demo.xml,
    // its workbook under the name the profile's caption gives, and demo.db.
    ASSERT_TRUE(QFile::copy(demo + QStringLiteral("master-data.xml"), AppFile(QStringLiteral("demo.xml"))));
    ASSERT_TRUE(QFile::copy(demo + QStringLiteral("master-data.xls"), AppFile(QStringLiteral(u"据导演示数据.xls"))));
    ASSERT_TRUE(QFile::copy(demo + QStringLiteral("master-data-errors.xls"), AppFile(QStringLiteral("errors.xls"))));
    // The copies get owner read and write, whatever the permissions of the source files.
    for (const QString& f : {QStringLiteral(u"据导演示数据.xls"), QStringLiteral("errors.xls")})
      QFile(AppFile(f)).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // The database is created last, as demo.db beside the profile.
    Database = std::make_unique<TDemoDatabase>(AppFile(QStringLiteral("demo.db")));
  }
  void TearDown() override {
    TqvStartWizardAction::SetTickSource({});
    Database.reset();
    WizardTest::TearDown();
  }
  // Pages 0 to 2 with the demo, into the demo database; ends on page 3.
  void ToSummary(const QString& dataFile = {}) {
    TfmProfileImport& form = Form();
    ASSERT_EQ(form.lbConfig->count(), 1);
    EXPECT_EQ(form.lbConfig->item(0)->text(), QStringLiteral(u"商品主数据导入"));
    EXPECT_EQ(form.edDataFileName->text(), AppFile(QStringLiteral(u"据导演示数据.xls")));
    if (!dataFile.isEmpty()) form.edDataFileName->setText(dataFile);
    form.btnNext->click();
    ASSERT_EQ(form.PageIndex(), 1);
    // SQLite is chosen by its data value, not by its row.
    form.cbDBType->setCurrentIndex(form.cbDBType->findData(static_cast<int>(dtSqlite)));
    // The database beside the program, named after the profile file.
    EXPECT_EQ(form.edDBName->text(), AppFile(QStringLiteral("demo.db")));
    form.btnNext->click();
    // On failure, the first box's text is printed to show why Next stayed on page 1.
    ASSERT_EQ(form.PageIndex(), 2) << (TestUI().Boxes().empty() ? "" : BoxText(TestUI().Boxes()[0]));
    EXPECT_EQ(form.lbSelectTable->count(), 2);
    form.btnNext->click();
    ASSERT_EQ(form.PageIndex(), 3);
    EXPECT_TRUE(TakeBoxes().empty());
    // The agreement is ticked, so the tests that need it only have to press Start.
    form.cbStart->setChecked(true);
  }
  // The report the wizard wrote of its last run with the demo profile:
  // where the settings point to, schema-checked when the checker is there.
  QJsonObject LastReport() {
    // The report's path is read from the demo profile's section and must be the name
    // RunReportFileName gives for that profile.
    const std::string fileName = Settings().ReadString("ProfileImport\\demo.xml", "LastRunReport", "");
    EXPECT_EQ(fileName, RunReportFileName(AppPath() + "demo.xml"));
    QFile file(AnsiToQString(fileName));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << fileName;
    // The schema check runs only where the checker is installed.
    if (qvtest::HaveSchemaValidator()) {
      EXPECT_EQ(qvtest::SchemaComplaint(QStringToAnsi(file.fileName())), "");
    }
    // A file that does not parse gives an empty object, so the field checks that follow fail.
    return QJsonDocument::fromJson(file.readAll()).object();
  }
  // Every table of the demo database is as the schema made it.
  void ExpectEmptyDatabase() {
    // All five tables, including the ones only the profile's SQL writes, must be empty.
    for (const char* table : {"supplier", "goods", "goods_price", "category", "import_log"})
      EXPECT_EQ(Database->Count(table), 0) << table;
  }
  std::unique_ptr<TDemoDatabase> Database;
};

TEST_F(DemoRunTest, ImportsTheDemoThroughAllFourPages) {
  ToSummary();
  TfmProfileImport& form = *FForm;
  EXPECT_EQ(MemoLines(form.mlStart)[3], QStringLiteral(u"　　　　　导入表: 供应商,商品"));
  // The millisecond counter wraps during the import; 1.456 s is "1.5 秒".
  std::vector<uint32_t> ticks = {0xFFFFFF00u, 0x000004B0u};
  // The first call returns 0xFFFFFF00, and every later call returns 0x4B0. That spans 0x4B0 +
  // 0x100 = 1456 ms across the wrap.
  TqvStartWizardAction::SetTickSource([&] {
    const uint32_t t = ticks.front();
    if (ticks.size() > 1) ticks.erase(ticks.begin());
    return t;
  });
  TestUI().QueueAnswer(TqvMsgResult::Yes);
  form.btnStart->click();
  // 32 rows is the 10 suppliers plus the 22 goods.
  EXPECT_EQ(TakeBoxes(), (std::vector<std::string>{"数据导入可能需要几分钟时间，导入过程不能被中断，\r您确定继续吗？",
                                                   "数据导入成功：2 个表，32 行，费时 1.5 秒"}));
  // The window has gone without asking.
  EXPECT_TRUE(form.FFinished);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(Database->Count("supplier"), 10);
  EXPECT_EQ(Database->Count("goods"), 22);
  EXPECT_EQ(Database->Count("goods_price"), 22);
  EXPECT_GT(Database->Count("category"), 0);
  // A successful run remembers the data file.
  EXPECT_EQ(Settings().ReadString("ProfileImport\\demo.xml", "LastDataFileName", ""),
            QStringToAnsi(AppFile(QStringLiteral(u"据导演示数据.xls"))));
}

TEST_F(DemoRunTest, TrialRunCountsWithoutChangingTheDatabaseThenTheImportReports) {
  ToSummary();
  TfmProfileImport& form = *FForm;
  // The trial needs no agreement and no confirmation.
  form.cbStart->setChecked(false);
  EXPECT_TRUE(form.btnTrial->isVisible());
  EXPECT_EQ(form.btnTrial->text(), QStringLiteral(u"试运行(&T)"));
  // The trial asks no confirmation, so only its result box appears.
  form.btnTrial->click();
  ASSERT_EQ(TestUI().Boxes().size(), 1u);
  EXPECT_EQ(TestUI().Boxes()[0].Flags.Icon, TqvMsgIcon::Information);
  // One line per table with inserted, updated and skipped counts, after the note that the database
  // was not changed.
  EXPECT_EQ(
      TakeBoxes()[0],
      "试运行，数据库没有改变：\rsupplier：新增 10 行，更新 0 行，跳过 0 行\rgoods：新增 22 行，更新 0 行，跳过 0 行");
  // The profile's SQL after the goods ran inside the trial too.
  ExpectEmptyDatabase();
  EXPECT_EQ(form.PageIndex(), 3);
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(form.FFinished);
  EXPECT_TRUE(form.btnTrial->isEnabled());
  EXPECT_TRUE(form.btnStart->isEnabled());
  EXPECT_TRUE(form.btnClose->isEnabled());
  // The trial writes a report too, marked dryRun.
  QJsonObject report = LastReport();
  EXPECT_EQ(report["program"].toString(), QStringLiteral("qvProfileImport"));
  EXPECT_TRUE(report["dryRun"].toBool());
  EXPECT_EQ(report["outcome"].toString(), QStringLiteral("complete"));
  EXPECT_EQ(report["database"].toString(), QStringLiteral("sqlite:") + AppFile(QStringLiteral("demo.db")));
  EXPECT_EQ(report["workbook"].toObject()["name"].toString(), QStringLiteral(u"据导演示数据.xls"));
  ASSERT_EQ(report["tables"].toArray().size(), 2);
  EXPECT_EQ(report["tables"].toArray()[1].toObject()["inserted"].toInt(), 22);

  // The real run afterwards imports, and its report replaces the trial's.
  form.cbStart->setChecked(true);
  TestUI().QueueAnswer(TqvMsgResult::Yes);
  form.btnStart->click();
  const std::vector<std::string> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  // Only the start is checked, because the real clock now gives the time.
  EXPECT_EQ(boxes[1].rfind("数据导入成功：2 个表，32 行", 0), 0u) << boxes[1];
  EXPECT_EQ(Database->Count("goods"), 22);
  report = LastReport();
  EXPECT_FALSE(report["dryRun"].toBool());
  EXPECT_EQ(report["outcome"].toString(), QStringLiteral("complete"));
  // The first table entry is the supplier table, with 10 inserted rows.
  EXPECT_EQ(report["tables"].toArray()[0].toObject()["inserted"].toInt(), 10);
  // A complete run reports a null failure.
  EXPECT_TRUE(report["failure"].isNull());
}

TEST_F(DemoRunTest, TrialRunTellsTheLineTheDatabaseRefuses) {
  // The trigger aborts the insert of one particular goods row, so the run fails partway through
  // the goods.
  Database->Exec(
      "create trigger no_bananas before insert on goods when new.name = '海南香蕉' "
      "begin select raise(abort, 'no bananas today'); end");
  ToSummary();
  TfmProfileImport& form = *FForm;
  form.btnTrial->click();
  ASSERT_EQ(TestUI().Boxes().size(), 1u);
  // A refusal during the trial is shown with the error icon.
  EXPECT_EQ(TestUI().Boxes()[0].Flags.Icon, TqvMsgIcon::Error);
  const std::string box = TakeBoxes()[0];
  // The box still begins with the counts for the supplier table, then quotes the trigger's
  // message.
  EXPECT_EQ(box.rfind("试运行，数据库没有改变：\rsupplier：新增 10 行", 0), 0u) << box;
  EXPECT_NE(box.find("no bananas today"), std::string::npos) << box;
  // The trial leaves the database empty even though the suppliers were written before the refusal.
  ExpectEmptyDatabase();
  QJsonObject report = LastReport();
  EXPECT_TRUE(report["dryRun"].toBool());
  EXPECT_EQ(report["outcome"].toString(), QStringLiteral("refused"));
  const QJsonObject failure = report["failure"].toObject();
  EXPECT_EQ(failure["table"].toString(), QStringLiteral("goods"));
  const int line = failure["line"].toInt();
  // The refused line is past the first, so it points into the data rows.
  EXPECT_GT(line, 1);

  // The real run stops at the same line, and its report says so.
  TestUI().QueueAnswer(TqvMsgResult::Yes);
  form.btnStart->click();
  const std::vector<std::string> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].rfind("数据导入失败：", 0), 0u) << boxes[1];
  // A failed real run leaves the window open and not finished.
  EXPECT_FALSE(form.FFinished);
  report = LastReport();
  EXPECT_FALSE(report["dryRun"].toBool());
  EXPECT_EQ(report["outcome"].toString(), QStringLiteral("refused"));
  EXPECT_EQ(report["failure"].toObject()["line"].toInt(), line);
}

TEST_F(DemoRunTest, ErrorsLeftInTheCorrectionWindowStopTheRun) {
  ToSummary(AppFile(QStringLiteral("errors.xls")));
  TfmProfileImport& form = *FForm;
  // The correction window opens after the check; the person closes it at
  // once and accepts to stop.
  bool reviewed = false;
  // The correction window runs its own modal loop inside the Start click, so a timer that fires
  // every 10 ms looks for it.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* review = dynamic_cast<TfmExcelError*>(QApplication::activeModalWidget());
    // The reviewed flag makes sure the window is handled only once, even if the timer fires again.
    if (!review || reviewed) return;
    reviewed = true;
    EXPECT_GT(review->DataSource().RecordCount(), 0);
    // Answers the box that appears after the window is closed.
    TestUI().QueueAnswer(TqvMsgResult::Ok);
    review->close();
  });
  watch.start(10);
  TestUI().QueueAnswer(TqvMsgResult::Yes);
  form.btnStart->click();
  watch.stop();
  EXPECT_TRUE(reviewed);
  const std::vector<std::string> boxes = TakeBoxes();
  // Three boxes in all, the last telling how many errors remain.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[2].rfind("数据还有 ", 0), 0u) << boxes[2];
  EXPECT_NE(boxes[2].find(" 个错误，不能继续导入"), std::string::npos) << boxes[2];
  EXPECT_EQ(form.PageIndex(), 3);
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(form.FFinished);
  // Start stays enabled for a run with a corrected workbook.
  EXPECT_TRUE(form.btnStart->isEnabled());
  // Nothing was imported.
  EXPECT_EQ(Database->Count("supplier"), 0);
  EXPECT_EQ(Database->Count("goods"), 0);
}

}  // namespace
