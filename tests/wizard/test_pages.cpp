// The first three pages: the profile scan and the data file, the database
// page with every failure it reports and the connection test, the table
// page, and what each page remembers.
#include <gmock/gmock.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTest>

#include "qvButton.h"
#include "qvCheckBox.h"
#include "qvCheckListBox.h"
#include "qvCodePage.h"
#include "qvDBUtils.h"
#include "qvErrors.h"
#include "qvIni.h"
#include "qvLabeledEdit.h"
#include "qvListBox.h"
#include "qvProfile.h"
#include "qvQtText.h"
#include "qvSpeedButton.h"
#include "db_test_support.h"
#include "qvWizardPages.h"
#include "wizard_test.h"

namespace {

// Settings section of the sales-orders profile; the per-profile values such as LastDBName,
// LastDataFileName and the ImportTable_ keys are read and written under it.
const char* const kSection = "ProfileImport\\sales-orders.xml";

// Collects the text of every row in row order, so a whole list can be compared in one expectation;
// an empty list gives an empty QStringList.
QStringList Items(const QListWidget* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
  return items;
}

// Fixture whose helpers bring the wizard to a page with files that pass that page's checks.
class PagesTest : public WizardTest {
 protected:
  // The sales-orders profile with its demo data file beside it.
  void SalesOrders() {
    // The profile is copied into the program folder, where the page-0 scan finds it.
    CopyProfile("sales-orders.xml");
    // Any workbook will do for the page: only the file is checked.
    const QString demo = AppFile(QStringLiteral(u"单导演示数据.xls"));
    // QFile::copy does not overwrite, so any copy left from an earlier call is removed first or
    // the assertion below would fail.
    QFile::remove(demo);
    ASSERT_TRUE(QFile::copy(QStringLiteral(QV_SOURCE_DIR "/examples/demo/master-data.xls"), demo));
  }
  // Page 1, reached from page 0 with the demo data file.
  TfmProfileImport& DatabasePage() {
    // The demo data file must exist and be readable as a workbook, or Next would stay on page 0
    // with a message box.
    SalesOrders();
    TfmProfileImport& form = Form();
    form.btnNext->click();
    // EXPECT rather than ASSERT, because a helper returning a reference cannot use ASSERT; a
    // failure here is still reported, and the form is returned.
    EXPECT_EQ(form.PageIndex(), 1);
    EXPECT_TRUE(TakeBoxes().empty());
    return form;
  }
  // The item is found by its data, the type's integer value, not by its row, so the test does not
  // depend on the order of the combo box.
  void SetType(TDatabaseType type) {
    QComboBox* cb = FForm->cbDBType;
    cb->setCurrentIndex(cb->findData(static_cast<int>(type)));
  }
  // An empty SQLite database file in the program folder (SQLite takes an
  // empty file for an empty database).
  QString EmptyDatabase(const QString& name = QStringLiteral("target.db")) {
    // Zero bytes are written, so the file exists and passes the page's missing-file check.
    WriteAppFile(name, "");
    return AppFile(name);
  }
};

// ---- Page 0

TEST_F(PagesTest, ScanListsProfilesByNameUnderTheirCaptions) {
  // The same profile under a second name that sorts first; both rows get the same caption, and
  // only FProfileFiles tells them apart.
  CopyProfile("sales-orders.xml", QStringLiteral("a-dup.xml"));
  CopyProfile("sales-orders.xml");
  // A root without Desc shows the file name; the next file has an empty Desc and shows an empty
  // row, not its file name.
  WriteAppFile("b-nodesc.xml", "<?xml version=\"1.0\"?><ProfileImport><Tables/></ProfileImport>");
  WriteAppFile("c-emptydesc.xml", "<?xml version=\"1.0\"?><ProfileImport Desc=\"\"/>");
  // An upper-case extension is accepted, and "UPPER.XML" is listed after "sales-orders.xml", so
  // names are ordered without regard to case.
  WriteAppFile("UPPER.XML", "<?xml version=\"1.0\"?><ProfileImport Desc=\"大写\" />"_ansi);
  // Not profiles: no "ProfileImport" (the check is case-sensitive), no
  // "<?xml", not an .xml file, a folder.
  WriteAppFile("d-lower.xml", "<?xml version=\"1.0\"?><profileimport/>");
  WriteAppFile("e-noxml.xml", "<ProfileImport Desc=\"x\"/>");
  WriteAppFile("f.txt", "<?xml?><ProfileImport/>");
  // A folder whose name ends in .xml must not be listed.
  ASSERT_TRUE(QDir(AppFile({})).mkdir(QStringLiteral("g-folder.xml")));

  TfmProfileImport& form = Form();
  // One row per profile, in file-name order: a-dup and sales-orders by their caption, b-nodesc by
  // its file name, c-emptydesc as an empty row, UPPER.XML by its caption.
  EXPECT_EQ(Items(form.lbConfig), (QStringList{QStringLiteral(u"销售订单导入"), QStringLiteral("b-nodesc.xml"),
                                               QString(), QStringLiteral(u"销售订单导入"), QStringLiteral(u"大写")}));
  // The page-0 action keeps the full path of each listed profile, index for index with the rows of
  // lbConfig.
  auto* action = static_cast<TqvConfigWizardAction*>(form.FActions->Items(0));
  EXPECT_EQ(action->FProfileFiles, (std::vector<std::string>{AppPath() + "a-dup.xml", AppPath() + "b-nodesc.xml",
                                                             AppPath() + "c-emptydesc.xml",
                                                             AppPath() + "sales-orders.xml", AppPath() + "UPPER.XML"}));
  // With no remembered profile, the first row is selected.
  EXPECT_EQ(form.lbConfig->currentRow(), 0);
  EXPECT_TRUE(TakeBoxes().empty());

  // The caption ends at the next double quote.
  std::string caption;
  // The header "<?xml?>" is enough, and CRLF line breaks inside the root tag are accepted. Only
  // the first Desc counts, up to its closing quote, so "second" is never read.
  WriteAppFile("h.xml", "<?xml?>\r\n<ProfileImport Desc=\"员工\"\r\nSource=\"xls\" Desc=\"second\"/>"_ansi);
  EXPECT_TRUE(TqvConfigWizardAction::IsImportProfile(AppPath() + "h.xml", caption));
  EXPECT_EQ(caption, "员工"_ansi);
}

TEST_F(PagesTest, LastProfileIsSelectedIgnoringCaseElseTheFirst) {
  CopyProfile("employees.xml");
  CopyProfile("sales-orders.xml");
  // The remembered path differs from the file on disk only in case.
  Settings().WriteString("ProfileImport", "LastConfigFileName", AppPath() + "SALES-ORDERS.XML");
  EXPECT_EQ(Form().lbConfig->currentRow(), 1);
  // FProfileFileName takes the spelling found by the scan, not the spelling stored in the
  // settings.
  EXPECT_EQ(FForm->FProfileFileName, AppPath() + "sales-orders.xml");
  // Destroying the form makes the next Form() build a fresh one, which reads the settings again.
  FForm.reset();
  // A remembered file that no longer exists falls back to row 0.
  Settings().WriteString("ProfileImport", "LastConfigFileName", AppPath() + "gone.xml");
  EXPECT_EQ(Form().lbConfig->currentRow(), 0);
  EXPECT_EQ(FForm->FProfileFileName, AppPath() + "employees.xml");
}

TEST_F(PagesTest, NoProfileAsksToChooseOne) {
  // Valid XML, but it has no ProfileImport root, so nothing is listed.
  WriteAppFile("other.xml", "<?xml version=\"1.0\"?><Other/>");
  TfmProfileImport& form = Form();
  EXPECT_EQ(form.lbConfig->count(), 0);
  EXPECT_EQ(form.lbConfig->currentRow(), -1);
  // With no row selected, Next shows the message, moves the focus to the list and stays on page 0.
  form.btnNext->click();
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"请选择导入配置"});
  EXPECT_EQ(Focused(), form.lbConfig);
  EXPECT_EQ(form.PageIndex(), 0);
}

TEST_F(PagesTest, DemoDataFileOnlyWithoutASavedOne) {
  CopyProfile("sales-orders.xml");
  // No demo file: nothing proposed.
  EXPECT_EQ(Form().edDataFileName->text(), QString());
  FForm.reset();
  // The caption 销售订单导入 names the demo file 单导演示数据.xls (the two
  // characters before its last).
  SalesOrders();
  EXPECT_EQ(Form().edDataFileName->text(), AppFile(QStringLiteral(u"单导演示数据.xls")));
  FForm.reset();
  // Written after the demo file exists, to show that a saved data file wins over the demo file.
  Settings().WriteString(kSection, "LastDataFileName", "/data/saved.xls");
  EXPECT_EQ(Form().edDataFileName->text(), QStringLiteral("/data/saved.xls"));
  // Clicking the chosen profile again keeps what was typed; choosing
  // another profile and coming back reads each one's saved file.
  CopyProfile("employees.xml");
  FForm.reset();
  Settings().WriteString("ProfileImport", "LastConfigFileName", AppPath() + "sales-orders.xml");
  Form().edDataFileName->setText(QStringLiteral("typed.xls"));
  QListWidget* list = FForm->lbConfig;
  // The remembered profile decides the row. The other profile is row 1 - sales, since only two are
  // listed.
  const int sales = list->currentRow();
  // A real click on the row already selected must not reload the data file and throw away the
  // typed text.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(sales)).center());
  EXPECT_EQ(FForm->edDataFileName->text(), QStringLiteral("typed.xls"));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1 - sales)).center());
  // employees has no saved data file and no demo file beside it, so the edit is emptied.
  EXPECT_EQ(FForm->edDataFileName->text(), QString());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(sales)).center());
  // Coming back to sales-orders reads its own saved value again instead of keeping the empty text.
  EXPECT_EQ(FForm->edDataFileName->text(), QStringLiteral("/data/saved.xls"));
}

TEST_F(PagesTest, DataFileFailures) {
  CopyProfile("sales-orders.xml");
  TfmProfileImport& form = Form();
  // Only blanks: the text is trimmed, then treated as empty.
  form.edDataFileName->setText(QStringLiteral("  "));
  form.btnNext->click();
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"请输入导入文件"});
  EXPECT_EQ(Focused(), form.edDataFileName);
  EXPECT_EQ(form.edDataFileName->text(), QString());
  // The profile is remembered even though the page stays.
  EXPECT_EQ(Settings().ReadString("ProfileImport", "LastConfigFileName", ""), AppPath() + "sales-orders.xml");

  const QString missing = AppFile(QStringLiteral(u"没有.xls"));
  form.edDataFileName->setText(missing);
  // The focus is moved away first, so the next check proves that the page put it back on the edit.
  form.lbConfig->setFocus();
  form.btnNext->click();
  // The message quotes the path exactly as it was typed.
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"文件“" + missing.toStdString() + "”不存在"});
  EXPECT_EQ(Focused(), form.edDataFileName);
  EXPECT_EQ(form.PageIndex(), 0);

  // A folder is named as one, not as a file that is missing.
  const QString folder = AppFile(QStringLiteral(u"数据.xls"));
  // The folder gets a workbook-like name, so only the folder check can tell it apart from a file.
  ASSERT_TRUE(QDir().mkpath(folder));
  form.edDataFileName->setText(folder);
  form.lbConfig->setFocus();
  form.btnNext->click();
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"“" + folder.toStdString() + "”是文件夹，不是Excel文件"});
  EXPECT_EQ(Focused(), form.edDataFileName);
  EXPECT_EQ(form.PageIndex(), 0);

  // A file that is no workbook is refused here, with the reader's reason.
  for (const char* bytes : {"", "plain text, not a workbook", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 torn"}) {
    const QString notBook = AppFile(QStringLiteral(u"备注.xls"));
    WriteAppFile(QStringLiteral(u"备注.xls"), bytes);
    form.edDataFileName->setText(notBook);
    form.btnNext->click();
    const std::vector<std::string> boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u) << bytes;
    // "\r" is the line break in box texts; the reader's own reason follows it.
    const std::string head = "文件“" + notBook.toStdString() + "”不是能读取的Excel工作簿：\r";
    EXPECT_EQ(boxes[0].substr(0, head.size()), head) << boxes[0];
    // The text must go on past the head, so the reader's reason is really there.
    EXPECT_GT(boxes[0].size(), head.size()) << "no reason given";
    EXPECT_EQ(Focused(), form.edDataFileName);
    EXPECT_EQ(form.PageIndex(), 0);
  }
}

TEST_F(PagesTest, AltWithALetterNoControlAnswersTypesNothing) {
  SalesOrders();
  TfmProfileImport& form = Form();
  const QString before = form.edDataFileName->text();
  form.edDataFileName->setFocus();
  // Prior (Alt+B) is hidden on page 0; Q names nothing at all.
  QTest::keyClick(form.edDataFileName, Qt::Key_B, Qt::AltModifier);
  // Neither keystroke may put a letter into the edit or change the page.
  QTest::keyClick(form.edDataFileName, Qt::Key_Q, Qt::AltModifier);
  EXPECT_EQ(form.edDataFileName->text(), before);
  EXPECT_EQ(form.PageIndex(), 0);
  // Plain and shifted letters still type.
  form.edDataFileName->end(false);
  QTest::keyClicks(form.edDataFileName, QStringLiteral("xY"));
  EXPECT_EQ(form.edDataFileName->text(), before + QStringLiteral("xY"));
}

TEST_F(PagesTest, OpenButtonTakesTheChosenFile) {
  CopyProfile("sales-orders.xml");
  TfmProfileImport& form = Form();
  QString filter;
  // The responder stands in for the file dialog. It records the filter it was given and returns
  // the path to pick; an empty string means the dialog was cancelled.
  TqvOpenDialog::SetResponder([&](const TqvOpenDialog& d) {
    filter = d.Filter;
    return QStringLiteral("/picked/数据.xls");
  });
  form.btnOpen->click();
  // The filter is a list of description|pattern pairs separated by "|", with the patterns of one
  // entry joined by ";".
  EXPECT_EQ(filter, QStringLiteral(u"Excel 工作簿 (*.xls *.xlsx *.xlsm)|*.xls;*.xlsx;*.xlsm|CSV 文件 (*.csv)|*.csv"));
  EXPECT_EQ(form.edDataFileName->text(), QStringLiteral("/picked/数据.xls"));
  // Cancelled: the edit keeps its text.
  TqvOpenDialog::SetResponder([](const TqvOpenDialog&) { return QString(); });
  form.btnOpen->click();
  EXPECT_EQ(form.edDataFileName->text(), QStringLiteral("/picked/数据.xls"));
}

TEST_F(PagesTest, TypedValuesSurviveBackAndNext) {
  SalesOrders();
  // Values remembered from last time, which the typed ones must not lose to.
  Settings().WriteString(kSection, "LastDataFileName", QStringToAnsi(AppFile(QStringLiteral(u"单导演示数据.xls"))));
  Settings().WriteInteger(kSection, "LastDBType", dtSqlite);
  Settings().WriteString(kSection, "LastDBName", QStringToAnsi(EmptyDatabase(QStringLiteral("saved.db"))));
  TfmProfileImport& form = Form();
  const QString typedBook = AppFile(QStringLiteral(u"今天.xls"));
  // A copy of the demo workbook under a new name, so the typed file passes the workbook check on
  // Next.
  QFile::copy(AppFile(QStringLiteral(u"单导演示数据.xls")), typedBook);
  form.edDataFileName->setText(typedBook);
  form.btnNext->click();
  ASSERT_EQ(form.PageIndex(), 1);
  // On first entry page 1 shows the saved database.
  EXPECT_EQ(form.edDBName->text(), AppFile(QStringLiteral("saved.db")));
  const QString typedDb = EmptyDatabase(QStringLiteral("typed.db"));
  form.edDBName->setText(typedDb);
  form.btnPrior->click();
  ASSERT_EQ(form.PageIndex(), 0);
  EXPECT_EQ(form.edDataFileName->text(), typedBook);
  CopyProfile("employees.xml");  // the folder is scanned again
  form.btnPrior->click();
  EXPECT_EQ(form.lbConfig->count(), 2);
  // employees.xml sorts first, so row 1 is sales-orders, the profile taken on the way to page 1.
  EXPECT_EQ(form.lbConfig->currentRow(), 1);  // the profile last taken
  EXPECT_EQ(form.edDataFileName->text(), typedBook);
  form.btnNext->click();
  ASSERT_EQ(form.PageIndex(), 1);
  // Page 1 is not reset from the settings on a second visit; the typed database stays.
  EXPECT_EQ(form.edDBName->text(), typedDb);
  form.cbSaveIni->setChecked(false);  // nothing written behind the user's back either
  form.btnNext->click();
  ASSERT_EQ(form.PageIndex(), 2);
  // Unticking the first table must survive leaving the page and coming back, and must not be reset
  // from the saved or default ticks.
  form.lbSelectTable->SetChecked(0, false);
  form.btnPrior->click();
  form.btnNext->click();
  ASSERT_EQ(form.PageIndex(), 2);
  EXPECT_FALSE(form.lbSelectTable->Checked(0));
  // After Next, the typed values reach the window fields in ANSI.
  EXPECT_EQ(form.FDataFileName, QStringToAnsi(typedBook));
  EXPECT_EQ(form.FProfile->DatabaseName, QStringToAnsi(typedDb));
  EXPECT_TRUE(TakeBoxes().empty());
}

// ---- Page 1

TEST_F(PagesTest, DatabasePageDefaultsAndTheDatabaseKinds) {
  TfmProfileImport& form = DatabasePage();
  // Four kinds, in this order, with SQL Server selected at first.
  EXPECT_EQ(form.cbDBType->count(), 4);
  EXPECT_EQ(form.cbDBType->itemText(0), QStringLiteral("SQL Server"));
  EXPECT_EQ(form.cbDBType->itemText(1), QStringLiteral("PostgreSQL"));
  EXPECT_EQ(form.cbDBType->itemText(2), QStringLiteral("SQLite"));
  EXPECT_EQ(form.cbDBType->itemText(3), QStringLiteral("ODBC"));
  EXPECT_EQ(form.cbDBType->currentIndex(), 0);
  EXPECT_EQ(form.lblDBType->text(), QStringLiteral(u"数据库类型"));
  // The type combo sits above the server edit.
  EXPECT_LT(form.cbDBType->y(), form.edDBServerName->y());
  EXPECT_EQ(form.edDBServerName->text(), QStringLiteral("localhost"));
  EXPECT_EQ(form.edDBName->text(), QString());
  EXPECT_EQ(form.edDBUserName->text(), QStringLiteral("sa"));
  EXPECT_EQ(form.edDBPassword->text(), QString());
  EXPECT_EQ(form.edDBPassword->echoMode(), QLineEdit::Password);
  EXPECT_EQ(form.edDBPassword1->echoMode(), QLineEdit::Password);
  // The database-file button and the connection-string edit are hidden for the default SQL Server.
  EXPECT_TRUE(form.btnDBFile->isHidden());
  EXPECT_TRUE(form.edDBConnectionString->isHidden());

  // SQLite: a file, no server and no login.
  SetType(dtSqlite);
  for (QWidget* w : {form.edDBServerName, form.edDBUserName, form.edDBPassword, form.edDBPassword1})
    EXPECT_FALSE(w->isEnabled());
  EXPECT_TRUE(form.edDBName->isEnabled());
  EXPECT_FALSE(form.btnDBFile->isHidden());
  // The file button fills edDBName with the path the dialog returns.
  TqvOpenDialog::SetResponder([](const TqvOpenDialog&) { return QStringLiteral("/data/目标.db"); });
  form.btnDBFile->click();
  EXPECT_EQ(form.edDBName->text(), QStringLiteral("/data/目标.db"));
  // Switching to a server kind turns the server edit back on and hides the file button again.
  SetType(dtPostgres);
  EXPECT_TRUE(form.edDBServerName->isEnabled());
  EXPECT_TRUE(form.btnDBFile->isHidden());

  // ODBC: a connection string in the server's place, which names the
  // database too; the login edits stay.
  SetType(dtOdbc);
  EXPECT_FALSE(form.edDBConnectionString->isHidden());
  EXPECT_TRUE(form.edDBConnectionString->isEnabled());
  EXPECT_EQ(form.edDBConnectionString->EditLabel()->text(), QStringLiteral(u"连接字符串(&D)"));
  EXPECT_FALSE(form.edDBConnectionString->EditLabel()->isHidden());
  // The connection-string edit has the same top as the server edit, taking its place instead of
  // being added below.
  EXPECT_EQ(form.edDBConnectionString->geometry().top(), form.edDBServerName->geometry().top());
  EXPECT_TRUE(form.edDBServerName->isHidden());
  EXPECT_TRUE(form.edDBServerName->EditLabel()->isHidden());
  // The database name edit is off for ODBC, because the connection string names the database.
  EXPECT_FALSE(form.edDBName->isEnabled());
  EXPECT_TRUE(form.btnDBFile->isHidden());
  for (QWidget* w : {form.edDBUserName, form.edDBPassword, form.edDBPassword1}) EXPECT_TRUE(w->isEnabled());
  // The help text beside the edits changes with the kind and mentions the connection string for
  // ODBC.
  EXPECT_TRUE(form.mlDBServer->toPlainText().contains(QStringLiteral(u"ODBC连接字符串")));
  // Back to SQL Server, the ODBC layout is undone.
  SetType(dtMssql);
  EXPECT_TRUE(form.edDBConnectionString->isHidden());
  EXPECT_FALSE(form.edDBServerName->isHidden());
  EXPECT_TRUE(form.edDBName->isEnabled());
}

// One failure on page 1: what goes into each edit, and the box and focus that must follow when
// Next is clicked.
struct TFailure {
  const char* Name;
  TDatabaseType Type;
  const char* Server;    // the connection string for ODBC
  const char* Database;  // "@name": a file of that name in the program folder
  const char* User;
  const char* Password;
  const char* Password1;
  const char* Message;  // the box's text, or its beginning with "..." at the end
  TqvMsgIcon Icon;
  // objectName of the widget that must have the focus after the box.
  const char* Focus;
};

TEST_F(PagesTest, DatabasePageFailures) {
  TfmProfileImport& form = DatabasePage();
  std::string badName;
  // The expected text is taken from CheckDatabaseName itself, so the case follows any change to
  // that check's wording.
  try {
    CheckDatabaseName("1abc", true);
  } catch (const EqvError& e) {
    badName = AnsiToUtf8(e.Message());
  }
  // An empty message would mean CheckDatabaseName accepted "1abc" and the case below had nothing
  // to test.
  ASSERT_FALSE(badName.empty());
  // Opening it would make a new, empty database.
  const std::string missingFile = "数据库文件“" + AppFile(QStringLiteral("missing.db")).toStdString() + "”不存在";
  // Every case fills every edit, so no value carries over from the case before it.
  const std::vector<TFailure> cases = {
      {"empty name", dtMssql, "localhost", " ", "sa", "", "", "请输入数据库名", TqvMsgIcon::Information, "edDBName"},
      {"rejected name", dtMssql, "localhost", "1abc", "sa", "", "", badName.c_str(), TqvMsgIcon::Information,
       "edDBName"},
      {"development database", dtMssql, "localhost", "TARVOPLATFORM", "sa", "", "", "不允许导入数据到开发帐套",
       TqvMsgIcon::Information, "edDBName"},
      {"development database, PostgreSQL", dtPostgres, "", "tarvoplatform", "u", "", "", "不允许导入数据到开发帐套",
       TqvMsgIcon::Information, "edDBName"},
      {"development database file", dtSqlite, "", "@TarvoPlatform.db", "", "", "", "不允许导入数据到开发帐套",
       TqvMsgIcon::Information, "edDBName"},
      {"empty user", dtMssql, "", "sales", "", "", "", "请输入用户名", TqvMsgIcon::Information, "edDBUserName"},
      {"passwords differ", dtMssql, "", "sales", "sa", "a", "A", "两次输入的密码必须相同", TqvMsgIcon::Information,
       "edDBPassword"},
      {"server refuses", dtPostgres, "127.0.0.1:1", "sales", "u", "p", "p",
       "连接失败，出现以下错误：\r连接到数据库“sales”失败：...", TqvMsgIcon::Error, "edDBServerName"},
      {"database file missing", dtSqlite, "", "@missing.db", "", "", "", missingFile.c_str(), TqvMsgIcon::Information,
       "edDBName"},
      {"connection string empty", dtOdbc, " ", "", "", "", "", "请输入连接字符串", TqvMsgIcon::Information,
       "edDBConnectionString"},
      // Refused (the settings would keep it in the clear) and not shown.
      {"password in the connection string", dtOdbc, "DSN=erp;UID=sa;PWD={s3;cret}", "", "", "", "",
       "连接字符串“DSN=erp;UID=sa;PWD=***”无效：密码不能写在连接字符串中，请输入在“密码”框中", TqvMsgIcon::Information,
       "edDBConnectionString"},
      {"password keyword in any case", dtOdbc, "Driver={x};server=h;password=s3cret;Port=1", "", "", "", "",
       "连接字符串“Driver={x};server=h;password=***;Port=1”无效：密码不能写在连接字符串中，请输入在“密码”框中",
       TqvMsgIcon::Information, "edDBConnectionString"},
      {"development database, ODBC", dtOdbc, "Driver={x};Database = TarvoPlatform", "", "", "", "",
       "不允许导入数据到开发帐套", TqvMsgIcon::Information, "edDBConnectionString"},
      {"passwords differ, ODBC", dtOdbc, "DSN=erp", "", "", "a", "A", "两次输入的密码必须相同", TqvMsgIcon::Information,
       "edDBPassword"},
      // The password edit's text reaches the driver, never the box.
      {"no such ODBC driver", dtOdbc, "Driver={无此驱动};Server=127.0.0.1", "", "u", "s3cret", "s3cret",
       "连接失败，出现以下错误：\r连接到数据库“Driver={无此驱动};Server=127.0.0.1”失败：...", TqvMsgIcon::Error,
       "edDBConnectionString"},
  };
  for (const TFailure& c : cases) {
    SetType(c.Type);
    (c.Type == dtOdbc ? form.edDBConnectionString : form.edDBServerName)->setText(QString::fromUtf8(c.Server));
    QString database = QString::fromUtf8(c.Database);
    if (database.startsWith(u'@')) database = AppFile(database.mid(1));
    form.edDBName->setText(database);
    form.edDBUserName->setText(QString::fromUtf8(c.User));
    form.edDBPassword->setText(QString::fromUtf8(c.Password));
    form.edDBPassword1->setText(QString::fromUtf8(c.Password1));
    // The focus is parked on the combo, so the focus check below shows that the page moved it.
    form.cbDBType->setFocus();
    form.btnNext->click();
    // Exactly one box for each failure; a second box would mean the connection was also tried
    // after a check failed.
    ASSERT_EQ(TestUI().Boxes().size(), 1u) << c.Name;
    const TqvMessageBox box = TestUI().Boxes()[0];
    const std::string text = BoxText(box);
    std::string expected = c.Message;
    // A message ending in "..." is matched by its beginning only. For example, "...失败：..." loses
    // its last three bytes and must begin the box text. The text must also go on past that
    // beginning, with the driver's or pool's own words.
    if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
      expected.resize(expected.size() - 3);
      EXPECT_EQ(text.substr(0, expected.size()), expected) << c.Name << ": " << text;
      EXPECT_GT(text.size(), expected.size()) << c.Name << ": the pool's own message is missing";
    } else {
      EXPECT_EQ(text, expected) << c.Name;
    }
    EXPECT_EQ(box.Flags.Icon, c.Icon) << c.Name;
    // Every secret in the table contains "s3", so this proves that no password, typed or written
    // in a connection string, reaches the box.
    EXPECT_EQ(text.find("s3"), std::string::npos) << c.Name << ": " << text;
    ASSERT_NE(Focused(), nullptr) << c.Name;
    // The focused widget is compared by objectName with the name in the table.
    EXPECT_EQ(Focused()->objectName().toStdString() + "", c.Focus) << c.Name;
    EXPECT_EQ(form.PageIndex(), 1) << c.Name;
    // After a failure, Next stays enabled for another try.
    EXPECT_TRUE(form.btnNext->isEnabled()) << c.Name;
    // The boxes are cleared so the next case starts with none.
    TakeBoxes();
  }
  // Nothing was remembered from a failed page, and no failed test kept a
  // connection leased.
  EXPECT_FALSE(Settings().ValueExists(kSection, "LastDBName"));
  EXPECT_FALSE(Settings().ValueExists(kSection, "LastDBConnectionString"));
  // Every pooled connection must be free after the failed attempts.
  for (int i = 0; i < form.FConnectionPool->ConnectionCount(); ++i)
    EXPECT_FALSE(form.FConnectionPool->Connections(i)->InUse) << i;
  SetType(dtSqlite);
  form.edDBName->setText(AppFile(QStringLiteral("missing.db")));
  // Three failed attempts with the same missing file.
  for (int i = 0; i < 3; ++i) form.btnNext->click();
  // The pool still holds one connection, so each attempt reuses it instead of adding another.
  EXPECT_EQ(form.FConnectionPool->ConnectionCount(), 1);
  TakeBoxes();
}

TEST_F(PagesTest, DatabasePageRemembersOnlyWithTheTick) {
  TfmProfileImport& form = DatabasePage();
  SetType(dtSqlite);
  const QString database = EmptyDatabase();
  form.edDBName->setText(database);
  // The login edits are off for SQLite, but what they hold is kept.
  form.edDBServerName->setText(QString());
  form.edDBUserName->setText(QString());
  form.edDBPassword->setText(QStringLiteral("秘密pw"));
  // The two password edits are not compared for SQLite, so this mismatch is accepted.
  form.edDBPassword1->setText(QStringLiteral("other"));  // not compared for a file
  form.cbSaveIni->setChecked(true);
  form.btnNext->click();
  EXPECT_TRUE(TakeBoxes().empty());
  ASSERT_EQ(form.PageIndex(), 2);
  EXPECT_EQ(form.DatabaseType(), dtSqlite);
  // The database file reaches the profile the run will use.
  EXPECT_EQ(form.FProfile->DatabaseName, QStringToAnsi(database));
  TqvIni& ini = Settings();
  EXPECT_EQ(ini.ReadInteger(kSection, "LastDBType", -1), static_cast<int>(dtSqlite));
  EXPECT_EQ(ini.ReadString(kSection, "LastDBName", ""), QStringToAnsi(database));
  // A default of "x" tells an empty stored value apart from a missing one; empty server and user
  // names are written as empty.
  EXPECT_EQ(ini.ReadString(kSection, "LastDBServerName", "x"), "");
  EXPECT_EQ(ini.ReadString(kSection, "LastDBUserName", "x"), "");
  // The password is stored enciphered only.
  const std::string stored = ini.ReadString(kSection, "LastDBPassword", "");
  EXPECT_FALSE(stored.empty());
  // The ASCII part of the password must not appear in the stored value.
  EXPECT_EQ(stored.find("pw"), std::string::npos);
  // ReadEncryptedString reads it back in ANSI, equal to what was typed.
  EXPECT_EQ(ini.ReadEncryptedString(kSection, "LastDBPassword", ""), "秘密pw"_ansi);

  // Back on page 1 everything is as the user left it.
  form.btnPrior->click();
  EXPECT_EQ(form.cbDBType->currentData().toInt(), static_cast<int>(dtSqlite));
  EXPECT_EQ(form.edDBName->text(), database);
  EXPECT_EQ(form.edDBPassword->text(), QStringLiteral("秘密pw"));
  EXPECT_EQ(form.edDBPassword1->text(), QStringLiteral("other"));

  // Without the tick nothing of the page is written, but the profile and
  // the tables still are.
  const QString other = EmptyDatabase(QStringLiteral("other.db"));
  form.edDBName->setText(other);
  form.cbSaveIni->setChecked(false);
  form.btnNext->click();
  ASSERT_EQ(form.PageIndex(), 2);
  EXPECT_EQ(form.FProfile->DatabaseName, QStringToAnsi(other));
  // With the tick off, the setting still holds the previous database.
  EXPECT_EQ(ini.ReadString(kSection, "LastDBName", ""), QStringToAnsi(database));
  // The section is cleared, so the only write that can follow comes from the table page.
  ini.EraseSection(kSection);
  form.btnNext->click();
  // The table page writes its ticks even though the tick on page 1 is off.
  EXPECT_EQ(ini.ReadString(kSection, "ImportTable_客户"_ansi, ""), "1");
  // The data file is remembered when the window closes, with the tick only.
  TestUI().QueueAnswer(TqvMsgResult::Yes);
  form.close();
  // LastDataFileName is written only when the window closes, and only with the tick, which is off
  // here.
  EXPECT_FALSE(ini.ValueExists(kSection, "LastDataFileName"));
}

TEST_F(PagesTest, DataFileRememberedOnClosingWithTheTick) {
  SalesOrders();
  TfmProfileImport& form = Form();
  form.edDataFileName->setText(QStringLiteral("/data/本月.xls"));
  // The tick is left as the form starts, and the closing question is answered Yes, so the data
  // file is written.
  TestUI().QueueAnswer(TqvMsgResult::Yes);
  form.close();
  EXPECT_EQ(Settings().ReadString(kSection, "LastDataFileName", ""), "/data/本月.xls"_ansi);
}

TEST_F(PagesTest, EmptyServerNameIsAcceptedAndSaved) {
  // Skipped unless a PostgreSQL test server is set up.
  if (qEnvironmentVariableIsEmpty("QV_TEST_PG")) GTEST_SKIP() << "no PostgreSQL test server (run through ./do test)";
  TfmProfileImport& form = DatabasePage();
  SetType(dtPostgres);
  // libpq reaches the test server through PGHOST and PGPORT when the server
  // name is empty.
  form.edDBServerName->setText(QString());
  form.edDBName->setText(QStringLiteral("postgres"));
  form.edDBUserName->setText(qEnvironmentVariable("PGUSER", QStringLiteral("postgres")));
  form.btnNext->click();
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_EQ(form.PageIndex(), 2);
  // The empty server name is stored as empty; the default "x" shows that the key was written.
  EXPECT_EQ(Settings().ReadString(kSection, "LastDBServerName", "x"), "");
}

// The connection string and the login edits reach the driver: the test
// server through PostgreSQL's ODBC driver (registered in the build folder),
// as a role that must give its password.
TEST_F(PagesTest, OdbcConnectionStringAndLoginReachTheDriverAndAreRemembered) {
  if (!dbtest::PgConnInfo()) GTEST_SKIP() << "no PostgreSQL test server (run through ./do test)";
  if (!dbtest::kHaveOdbcDriver) GTEST_SKIP() << "no PostgreSQL ODBC driver";
  {
    // Scoped, so this admin object is destroyed before the wizard connects.
    dbtest::PgAdmin admin;
    admin.Exec("drop role if exists qv_wizard_odbc");
    // A role with a password, so the wrong password below is refused by the server.
    admin.Exec("create role qv_wizard_odbc login password 'wiz-Secret7'");
  }
  // The port of the test server goes into the string; the database is named in it, not in the
  // database edit.
  const QString cs = QStringLiteral("Driver={qvPostgreSQL};Server=127.0.0.1;Port=") +
                     QString::fromStdString(dbtest::PgParam("port")) + QStringLiteral(";Database=postgres");
  TfmProfileImport& form = DatabasePage();
  SetType(dtOdbc);
  form.edDBConnectionString->setText(cs);
  form.edDBUserName->setText(QStringLiteral("qv_wizard_odbc"));
  // Both password edits match, so the page's own comparison passes and the refusal must come from
  // the server.
  form.edDBPassword->setText(QStringLiteral("wrong"));
  form.edDBPassword1->setText(QStringLiteral("wrong"));
  form.btnNext->click();
  std::vector<std::string> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  // The server's refusal names the role, which shows the user edit reached the driver.
  EXPECT_THAT(boxes[0], testing::HasSubstr("qv_wizard_odbc")) << "the server's refusal of the login";
  EXPECT_EQ(form.PageIndex(), 1);
  form.edDBPassword->setText(QStringLiteral("wiz-Secret7"));
  form.edDBPassword1->setText(QStringLiteral("wiz-Secret7"));
  form.btnNext->click();
  EXPECT_TRUE(TakeBoxes().empty());
  ASSERT_EQ(form.PageIndex(), 2);
  EXPECT_EQ(form.DatabaseType(), dtOdbc);
  // For ODBC the connection string is kept in DatabaseServerName, and the database name stays
  // empty.
  EXPECT_EQ(form.FProfile->DatabaseServerName, QStringToAnsi(cs));
  EXPECT_EQ(form.FProfile->DatabaseName, "");
  TqvIni& ini = Settings();
  EXPECT_EQ(ini.ReadInteger(kSection, "LastDBType", -1), static_cast<int>(dtOdbc));
  EXPECT_EQ(ini.ReadString(kSection, "LastDBConnectionString", ""), QStringToAnsi(cs));
  // The password is not stored in the clear.
  EXPECT_EQ(ini.ReadString(kSection, "LastDBPassword", "").find("Secret"), std::string::npos);

  // What the user types stays on another visit; the next run brings back
  // what was remembered.
  form.btnPrior->click();
  form.edDBConnectionString->setText(QStringLiteral("DSN=typed"));
  // The second Prior runs on page 0, and the Next after it must not reset the typed connection
  // string.
  form.btnPrior->click();
  form.btnNext->click();
  ASSERT_EQ(form.PageIndex(), 1);
  EXPECT_EQ(form.edDBConnectionString->text(), QStringLiteral("DSN=typed"));
  // A fresh form reads the settings the successful Next wrote, not the typed "DSN=typed".
  FForm.reset();
  Form().btnNext->click();
  ASSERT_EQ(FForm->PageIndex(), 1);
  EXPECT_EQ(FForm->cbDBType->currentData().toInt(), static_cast<int>(dtOdbc));
  EXPECT_FALSE(FForm->edDBConnectionString->isHidden());
  EXPECT_EQ(FForm->edDBConnectionString->text(), cs);
  // The password comes back from its enciphered setting.
  EXPECT_EQ(FForm->edDBPassword->text(), QStringLiteral("wiz-Secret7"));
  EXPECT_TRUE(TakeBoxes().empty());
  // The role is dropped so later runs start without it.
  dbtest::PgAdmin().Exec("drop role if exists qv_wizard_odbc");
}

// ---- Page 2

TEST_F(PagesTest, TablesTickedAsLastTime) {
  TfmProfileImport& form = DatabasePage();
  SetType(dtSqlite);
  form.edDBName->setText(EmptyDatabase());
  // A saved "0" unticks a table. Any other number ticks it, and a table with no saved value starts
  // ticked.
  Settings().WriteString(kSection, "ImportTable_产品"_ansi, "0");
  Settings().WriteString(kSection, "ImportTable_订单"_ansi, "2");  // any non-zero number
  form.btnNext->click();
  ASSERT_EQ(form.PageIndex(), 2);
  TqvCheckListBox* list = form.lbSelectTable;
  // The tables are listed in the profile's order.
  EXPECT_EQ(Items(list), (QStringList{QStringLiteral(u"客户"), QStringLiteral(u"产品"), QStringLiteral(u"订单")}));
  EXPECT_TRUE(list->Checked(0));  // never seen before
  EXPECT_FALSE(list->Checked(1));
  EXPECT_TRUE(list->Checked(2));
  list->SetChecked(0, false);
  form.btnNext->click();
  ASSERT_EQ(form.PageIndex(), 3);
  // Only ticked tables reach FImportTables, in list order.
  EXPECT_EQ(form.FImportTables, std::vector<std::string>{"订单"_ansi});
  // Next writes every table: 0 for unticked and 1 for ticked, so the "2" saved earlier becomes
  // "1".
  EXPECT_EQ(Settings().ReadString(kSection, "ImportTable_客户"_ansi, ""), "0");
  EXPECT_EQ(Settings().ReadString(kSection, "ImportTable_产品"_ansi, ""), "0");
  EXPECT_EQ(Settings().ReadString(kSection, "ImportTable_订单"_ansi, ""), "1");

  // No table at all would import nothing and still run the profile's SQL:
  // refused.
  form.btnPrior->click();
  // Every table is unticked.
  for (int i = 0; i < list->count(); ++i) list->SetChecked(i, false);
  form.btnNext->click();
  EXPECT_EQ(form.PageIndex(), 2);
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"请选择要导入的表"});
  EXPECT_EQ(Focused(), list);
}

TEST_F(PagesTest, KeyboardOnTheTablePage) {
  TfmProfileImport& form = DatabasePage();
  SetType(dtSqlite);
  form.edDBName->setText(EmptyDatabase());
  form.btnNext->click();
  ASSERT_EQ(form.PageIndex(), 2);
  TqvCheckListBox* list = form.lbSelectTable;
  // After Next the list has the focus: Space ticks, it does not press Next.
  ASSERT_EQ(Focused(), list);
  ASSERT_TRUE(list->Checked(0));
  // Space toggles the focused tick without pressing the default button.
  QTest::keyClick(list, Qt::Key_Space);
  EXPECT_FALSE(list->Checked(0));
  EXPECT_EQ(form.PageIndex(), 2);
  QTest::keyClick(list, Qt::Key_Space);
  EXPECT_TRUE(list->Checked(0));
  // Alt+T comes back to the list from the buttons.
  form.btnHelp->setFocus();
  QTest::keyClick(&form, Qt::Key_T, Qt::AltModifier);
  EXPECT_EQ(Focused(), list);
  // Alt+T works through the label, whose buddy is the list.
  EXPECT_EQ(form.lblSelectTable->buddy(), list);
}

TEST_F(PagesTest, ProfileThatDoesNotLoadKeepsTheTableList) {
  TfmProfileImport& form = DatabasePage();
  SetType(dtSqlite);
  form.edDBName->setText(EmptyDatabase());
  form.btnNext->click();
  ASSERT_EQ(form.PageIndex(), 2);
  form.btnPrior->click();
  // The profile is damaged behind the wizard's back.
  WriteAppFile("sales-orders.xml", "<?xml version=\"1.0\"?><ProfileImport><Tables>");
  // Next from page 1 loads the profile again, and the load fails.
  form.btnNext->click();
  const std::vector<std::string> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  // rfind with position 0 matches only at the start, so this checks that the box begins with the
  // load-failure text.
  EXPECT_EQ(boxes[0].rfind("帐套导入配置文件加载失败：", 0), 0u) << boxes[0];
  // The three tables from the last good load stay in the list.
  EXPECT_EQ(form.lbSelectTable->count(), 3);
}

}  // namespace
