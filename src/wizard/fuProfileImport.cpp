/*
 * Builds and drives a frameless four-page wizard that imports a data file into a database
 * according to a chosen profile, and holds the process-wide helpers it relies on: an overridable
 * program folder, an error hook that RunHandler consults, and a connection-profile factory that
 * serves the window's in-memory profile. The constructor lays out the frame and pages, names the
 * controls, and then FormCreate installs the error hook, creates the profile, the connection pool
 * and one action per page. Each button press runs through RunHandler, so errors are shown rather
 * than leaving the Qt slot. Next applies the current page's action under RunLocked before moving
 * on, and UpdatePage then calls the new page's Enter and chooses which of Prior, Next and Start
 * are visible. A close request goes through closeEvent and FormCloseQuery, which asks for
 * confirmation unless FinishWizard has run, and then lets every action run Closing.
 */
#include "fuProfileImport.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTextEdit>
#include <algorithm>
#include <iterator>

#include "qvApplication.h"
#include "qvButton.h"
#include "qvCheckBox.h"
#include "qvCheckListBox.h"
#include "qvCodePage.h"
#include "qvDBUrl.h"
#include "qvErrors.h"
#include "qvGroupBox.h"
#include "qvHelpUtils.h"
#include "qvIni.h"
#include "qvLabel.h"
#include "qvLabeledEdit.h"
#include "qvListBox.h"
#include "qvProfile.h"
#include "qvQtText.h"
#include "qvSpeedButton.h"
#include "qvStartWizardAction.h"
#include "qvUtils.h"
#include "qvVersionInfo.h"
#include "qvWizardLook.h"
#include "qvWizardPages.h"

QV_IMPLEMENT_ABSTRACT_CLASS(TqvWizardAction, TqvObject)
QV_IMPLEMENT_CLASS(TqvWizardActionList, TqvObjectList)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvMemProfileFactory, TqvDBProfileFactory)

// ---- Program folder

namespace {
// Program folder set by SetWizardAppPath. Empty means WizardAppPath falls back on GetAppPath.
std::string gAppPath;
// When this is null, RunHandler shows every non-abort error with HandleException alone.
TqvErrorHook gErrorHook = nullptr;
}  // namespace

// A folder set here always ends in a separator, so callers append file names directly:
// SetWizardAppPath("/opt/qv") stores "/opt/qv/", and HelpTopic then builds
// "/opt/qv/qvProfileImport.chm".
std::string WizardAppPath() { return gAppPath.empty() ? GetAppPath() : gAppPath; }

void SetWizardAppPath(const std::string& folder) {
  gAppPath = folder;
  // A '/' is added only when the folder ends in neither '/' nor '\'. An empty folder stays empty,
  // which restores the GetAppPath fallback.
  if (!gAppPath.empty() && gAppPath.back() != '/' && gAppPath.back() != '\\') gAppPath += '/';
}

// ---- Error display

TqvErrorHook SetErrorHook(TqvErrorHook hook) {
  // The previous hook is returned so that a caller can put it back. ErrorHook reads the current
  // one.
  TqvErrorHook old = gErrorHook;
  gErrorHook = hook;
  return old;
}

TqvErrorHook ErrorHook() { return gErrorHook; }

// Keeps exceptions from leaving a Qt slot. EAbort is dropped. Any other error is offered to the
// hook with step 0 and show set to true; the hook may clear show to take over the display. If the
// hook itself throws, show is forced back to true and HandleException displays the original error.
void RunHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const EAbort&) {
    // The silent abort: the handler has told the user already.
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    bool show = true;
    if (gErrorHook) {
      try {
        gErrorHook(error, 0, show);
      } catch (...) {
        show = true;  // the hook failed: fall back on the plain display
      }
    }
    if (show) HandleException(error);
  }
}

// Answers only step 0, which is the step RunHandler passes. Clearing show stops RunHandler from
// also calling HandleException, so the error appears once through ShowError.
void TfmProfileImport::ErrorMessageHook(std::exception_ptr error, int step, bool& show) {
  if (step != 0) return;
  show = false;
  const std::string text = ErrorDisplayText(error);
  if (text.empty()) return;  // the silent abort never reaches a reporter
  ShowError(text, false);
}

// Called from FormCreate. The hook it replaces is not kept.
void TfmProfileImport::InstallErrorHook() { SetErrorHook(&TfmProfileImport::ErrorMessageHook); }

// ---- Page actions

namespace {

// Moves the focus on from an explanatory memo to the page's first input.
class TqvIntroMemoFilter : public QObject {
 public:
  // Parented to the memo, so the filter is deleted together with it.
  TqvIntroMemoFilter(QObject* memo, QWidget* focusControl) : QObject(memo), FFocusControl(focusControl) {}

 protected:
  // On focus-in the memo hands the focus to its control, unless that control is null or disabled,
  // in which case the memo keeps it. The base result is returned, so the event is not consumed.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusIn && FFocusControl && FFocusControl->isEnabled())
      FFocusControl->setFocus(Qt::OtherFocusReason);
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* FFocusControl;
};

}  // namespace

// The "Tag" property set here is what FocusPage reads to find a page's first input. The memo is
// made read-only and non-interactive so that it only explains.
void TqvWizardAction::SetupIntroMemo(QTextEdit* memo, QWidget* focusControl) {
  memo->setReadOnly(true);
  memo->setFrameShape(QFrame::NoFrame);
  memo->viewport()->setCursor(Qt::ArrowCursor);
  memo->setTextInteractionFlags(Qt::NoTextInteraction);
  memo->setProperty("Tag", QVariant::fromValue(static_cast<QObject*>(focusControl)));
  memo->installEventFilter(new TqvIntroMemoFilter(memo, focusControl));
}

// Done runs on each action when the list is destroyed, so resetting FActions in the window's
// destructor triggers it.
TqvWizardActionList::~TqvWizardActionList() {
  for (int i = 0; i < Count(); ++i) Items(i)->Done();
}

// Runs Closing on each action in page order. An exception from one action stops the loop and
// reaches the caller.
void TqvWizardActionList::CloseAll() {
  for (int i = 0; i < Count(); ++i) Items(i)->Closing();
}

// ---- Connection profile

TqvMemProfileFactory::TqvMemProfileFactory(TqvProfile& profile, TDatabaseType databaseType)
    : FProfile(profile), FDatabaseType(databaseType) {}

// Reads the window's profile at the moment of each call, so connections use the fields as they
// stand at that time, not as they stood when the pool was created.
void TqvMemProfileFactory::DoGetProfile(TqvDBProfile& profile) {
  profile.DatabaseType = FDatabaseType;
  profile.DatabaseServerName = FProfile.DatabaseServerName;
  profile.DatabaseName = FProfile.DatabaseName;
  profile.DatabaseUserName = FProfile.DatabaseUserName;
  profile.DatabasePassword = FProfile.GetPassword();
  // Only SQL Server reads the driver and options. For other types DatabaseDriver and
  // DatabaseOptions are left as they were.
  if (FDatabaseType == dtMssql) {
    // The driver and connection options of the program's settings; a value
    // the binding does not accept fails the connect with its message.
    TqvIni ini;
    profile.DatabaseDriver = ini.ReadString("Database", "Driver", "");
    // Cleared first, so repeated calls do not pile up options.
    profile.DatabaseOptions.clear();
    static const std::pair<const char*, const char*> kOptions[] = {
        {"TdsVersion", "tds_version"},
        {"Encrypt", "encrypt"},
        {"TrustServerCertificate", "trust_server_certificate"},
        {"LoginTimeout", "login_timeout"}};
    // Only non-empty settings are added, each as "key=value;": with TdsVersion=7.4 and
    // Encrypt=yes, the result is "tds_version=7.4;encrypt=yes;".
    for (const auto& [name, key] : kOptions) {
      std::string value = ini.ReadString("Database", name, "");
      if (!value.empty()) profile.DatabaseOptions += std::string(key) + "=" + value + ";";
    }
  }
}

void TqvMemProfileFactory::DoGetProfileNames(std::vector<std::string>&) {
  // This factory serves a single in-memory profile, so asking it for a list of names raises.
  throw EqvError("TqvMemProfileFactory.DoGetProfileNames 没有实现"_ansi);
}

// ---- Version label

std::string VersionCaption() {
  // The version comes from the FileVersion value of the running module's version information, and
  // is appended as " (v<FileVersion>)".
  const TqvVersionInfo info(GetModuleName());
  return "墨川软件"_ansi + " (v" + info.GetValue("FileVersion") + ")";
}

// ---- The window

TfmProfileImport::TfmProfileImport(QWidget* parent) : QWidget(parent) {
  // The size is fixed, so the hard-coded geometry below always holds.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setWindowTitle(QStringLiteral(u"数据导入向导"));
  setFixedSize(kClientWidth, kClientHeight);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
  setFont(WizardFont());
  // The order matters: CreatePages places controls on the pages CreateFrame made, NameControls
  // needs every pointer, and FormCreate uses the finished layout.
  CreateFrame();
  CreatePages();
  NameControls();
  FormCreate();
  // Centred on the screen.
  if (QScreen* screen = this->screen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - rect().center());
  }
}

TfmProfileImport::~TfmProfileImport() {
  // The pool goes first because its profile factory holds a reference to *FProfile. The actions go
  // last, and their Done runs in the list's destructor.
  FConnectionPool.reset();
  FProfile.reset();
  FImportTables.clear();
  FActions.reset();  // the actions run Done
}

void TfmProfileImport::CreateFrame() {
  lblTitle = new TqvTitleLabel(this);
  lblTitle->SetAutoSize(false);
  lblTitle->setGeometry(0, 0, kClientWidth, 25);
  lblTitle->SetCaption(QStringLiteral(u"墨川 数 据 导 入 工 具"));
  lblTitle->setAlignment(Qt::AlignCenter);
  {
    QFont font = WizardFont();
    font.setPixelSize(16);
    font.setBold(true);
    lblTitle->setFont(font);
    QPalette palette = lblTitle->palette();
    palette.setColor(QPalette::Window, QColor(0, 135, 245));
    palette.setColor(QPalette::WindowText, Qt::white);
    lblTitle->setPalette(palette);
    lblTitle->SetTransparent(false);
  }

  Image1 = new TqvWizardPicture(this);
  // The picture fills the left column, 172 px wide, and pMain starts at x = 172 beside it.
  Image1->setGeometry(0, 25, 172, 312);

  pMain = new QWidget(this);
  pMain->setGeometry(172, 25, kClientWidth - 172, kClientHeight - 25);

  pcMain = new QStackedWidget(pMain);
  pcMain->setGeometry(16, 8, 417, 249);
  tsConfig = new QWidget;
  tsDBServer = new QWidget;
  tsSelectTable = new QWidget;
  tsStart = new QWidget;
  // Stack order is page index order: 0 config, 1 server, 2 tables, 3 start. FActions and the help
  // topics are indexed the same way.
  for (QWidget* page : {tsConfig, tsDBServer, tsSelectTable, tsStart}) pcMain->addWidget(page);

  Panel2 = new QWidget(pMain);
  Panel2->setGeometry(0, pMain->height() - 45, pMain->width(), 45);
  // Reparents each button to Panel2 and places it on the row at y = 10, 25 px high.
  auto button = [this](TqvButton* b, const QString& caption, int left, int width) {
    b->setParent(Panel2);
    b->setText(caption);
    b->setGeometry(left, 10, width, 25);
    return b;
  };
  btnPrior = button(new TqvButton, QStringLiteral(u"上一步(&B)"), 48, 89);
  btnPrior->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
  btnNext = button(new TqvGlyphRightButton, QStringLiteral(u"下一步(&N)"), 152, 89);
  btnNext->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
  // Placed at 0 for now; FormCreate moves it onto btnNext's x. UpdatePage never shows both buttons
  // at once.
  btnStart = button(new TqvButton, QStringLiteral(u"开始(&S)"), 0, 81);
  btnHelp = button(new TqvButton, QStringLiteral(u"帮助(&H)"), 264, 73);
  btnClose = button(new TqvButton, QStringLiteral(u"退出(&X)"), 344, 73);

  lbBottom = new TqvRuleLabel(TqvRuleLabel::Bottom, pMain);
  lbRight = new TqvRuleLabel(TqvRuleLabel::Right, pMain);

  lbVersion = new TqvLabel(this);
  lbVersion->move(3, 320);
  {
    QPalette palette = lbVersion->palette();
    palette.setColor(QPalette::WindowText, QColor(102, 186, 255));
    lbVersion->setPalette(palette);
    lbVersion->SetTransparent(true);
  }

  // F1 anywhere in the window opens help for the current page, the same as the Help button.
  acHelp = new QAction(this);
  acHelp->setShortcut(QKeySequence(Qt::Key_F1));
  acHelp->setShortcutContext(Qt::WindowShortcut);
  addAction(acHelp);
  QObject::connect(acHelp, &QAction::triggered, this, [this] { RunHandler([this] { acHelpExecute(acHelp); }); });
  QObject::connect(btnHelp, &QPushButton::clicked, this, [this] { RunHandler([this] { btnHelpClick(btnHelp); }); });
}

namespace {
// The controls take the focus by Tab in this order.
void SetTabOrder(std::initializer_list<QWidget*> controls) {
  // Links each control to the one after it. A list of fewer than two controls sets nothing.
  QWidget* previous = nullptr;
  for (QWidget* control : controls) {
    if (previous) QWidget::setTabOrder(previous, control);
    previous = control;
  }
}
}  // namespace

void TfmProfileImport::CreatePages() {
  // Page 0: profile and data file.
  mlConfig = new QTextEdit(tsConfig);
  mlConfig->setGeometry(24, 24, 353, 49);
  MakeIntroMemo(mlConfig);
  SetMemoLines(mlConfig, {QStringLiteral(u"　　请选择导入配置，并选择导入文件名。"),
                          QStringLiteral(u"　　导入配置为XML文件，都在当前Exe文件所在目录。"),
                          QStringLiteral(u"　　导入文件目前只支持Excel和CSV文件。")});
  qvGroupBox1 = new TqvGroupBox(tsConfig);
  qvGroupBox1->setGeometry(48, 69, 297, 140);
  lbConfig = new TqvListBox(qvGroupBox1);
  lbConfig->setGeometry(84, 16, 201, 65);
  lbConfig->setUniformItemSizes(true);
  lblConfig = new TqvLabel(QStringLiteral(u"导入配置(&C)"), qvGroupBox1);
  lblConfig->setBuddy(lbConfig);
  // Right-aligns the label 3 px to the left of the list, which starts at x = 84.
  lblConfig->move(84 - 3 - lblConfig->width(), 18);
  edDataFileName = new TqvLabeledEdit(QStringLiteral(u"导入文件(&F)"), qvGroupBox1);
  edDataFileName->setGeometry(84, 88, 185, 21);
  btnOpen = new TqvSpeedButton(qvGroupBox1);
  btnOpen->setGeometry(270, 89, 19, 19);
  btnOpen->setAutoRaise(true);
  btnOpen->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  btnOpen->setToolTip(QStringLiteral(u"选择导入文件"));
  cbSaveIni = new TqvCheckBox(QStringLiteral(u"记住本次配置(&R)"), qvGroupBox1);
  cbSaveIni->move(84, 114);
  cbSaveIni->adjustSize();
  SetTabOrder({lbConfig, edDataFileName, btnOpen, cbSaveIni});

  // Page 1: database and login.
  mlDBServer = new QTextEdit(tsDBServer);
  mlDBServer->setGeometry(24, 16, 353, 57);
  MakeIntroMemo(mlDBServer);
  SetMemoLines(mlDBServer, {QStringLiteral(u"　　请输入目标数据库服务器的计算机名称或者IP地址，以及连接"),
                            QStringLiteral(u"到该服务器数据库需要的用户名、密码。"),
                            QStringLiteral(u"　　如果为空或者 localhost，则使用本机数据库服务器。"),
                            QStringLiteral(u"　　数据库名必须输入已经存在的数据库名。"), QString()});
  qvGroupBox3 = new TqvGroupBox(tsDBServer);
  qvGroupBox3->setGeometry(48, 80, 297, 158);
  // Row n sits at 12 + 23·n: the database name (row 2) at 58, the password confirmation (row 5) at
  // 127.
  constexpr int kEditLeft = 116, kEditWidth = 150, kRowTop = 12, kRowPitch = 23;
  cbDBType = new QComboBox(qvGroupBox3);
  cbDBType->setGeometry(kEditLeft, kRowTop, kEditWidth, 21);
  cbDBType->addItem(QStringLiteral("SQL Server"), static_cast<int>(dtMssql));
  cbDBType->addItem(QStringLiteral("PostgreSQL"), static_cast<int>(dtPostgres));
  cbDBType->addItem(QStringLiteral("SQLite"), static_cast<int>(dtSqlite));
  cbDBType->addItem(QStringLiteral("ODBC"), static_cast<int>(dtOdbc));
  lblDBType = new TqvLabel(QStringLiteral(u"数据库类型"), qvGroupBox3);
  lblDBType->setBuddy(cbDBType);
  lblDBType->move(kEditLeft - 3 - lblDBType->width(), kRowTop + (21 - lblDBType->height()) / 2);
  auto edit = [&](const QString& label, int row) {
    auto* e = new TqvLabeledEdit(label, qvGroupBox3);
    e->setGeometry(kEditLeft, kRowTop + row * kRowPitch, kEditWidth, 21);
    return e;
  };
  edDBServerName = edit(QStringLiteral(u"数据库服务器名(&D)"), 1);
  // Connection strings run long: the edit reaches the group's right edge.
  edDBConnectionString = edit(QStringLiteral(u"连接字符串(&D)"), 1);
  // Width = group width − 8 − 116; with the group's 297 px this gives 173 px.
  edDBConnectionString->resize(qvGroupBox3->width() - 8 - kEditLeft, edDBConnectionString->height());
  edDBConnectionString->hide();
  edDBName = edit(QStringLiteral(u"数据库名"), 2);
  btnDBFile = new TqvSpeedButton(qvGroupBox3);
  // Directly right of the database-name edit: x = 116 + 150 + 1 = 267, y = 58 + 1 = 59.
  btnDBFile->setGeometry(kEditLeft + kEditWidth + 1, kRowTop + 2 * kRowPitch + 1, 19, 19);
  btnDBFile->setAutoRaise(true);
  btnDBFile->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  btnDBFile->setToolTip(QStringLiteral(u"选择数据库文件"));
  edDBUserName = edit(QStringLiteral(u"用户名"), 3);
  edDBPassword = edit(QStringLiteral(u"密码"), 4);
  edDBPassword1 = edit(QStringLiteral(u"密码确认"), 5);
  edDBPassword->setEchoMode(QLineEdit::Password);
  edDBPassword1->setEchoMode(QLineEdit::Password);
  // The hidden connection-string edit stays in the chain; Qt's Tab skips hidden widgets.
  SetTabOrder(
      {cbDBType, edDBServerName, edDBConnectionString, edDBName, btnDBFile, edDBUserName, edDBPassword, edDBPassword1});

  // Page 2: tables.
  mlSelectTable = new QTextEdit(tsSelectTable);
  mlSelectTable->setGeometry(24, 24, 353, 17);
  MakeIntroMemo(mlSelectTable);
  SetMemoLines(mlSelectTable, {QStringLiteral(u"　　请选择要导入的表。")});
  lbSelectTable = new TqvCheckListBox(tsSelectTable);
  lbSelectTable->setGeometry(72, 48, 169, 153);
  // Alt+T reaches the list from anywhere on the page.
  lblSelectTable = new TqvLabel(QStringLiteral(u"导入表(&T)"), tsSelectTable);
  lblSelectTable->setBuddy(lbSelectTable);
  lblSelectTable->move(72 - 3 - lblSelectTable->width(), 50);

  // Page 3: summary and start.
  mlStart = new QTextEdit(tsStart);
  mlStart->setGeometry(16, 8, 369, 193);
  cbStart = new TqvCheckBox(QStringLiteral(u"同意以上配置和条款，开始数据导入(&G)"), tsStart);
  cbStart->move(16, 209);
  cbStart->adjustSize();
  // The trial needs no agreement: the database is the same afterwards.
  btnTrial = new TqvButton;
  btnTrial->setParent(tsStart);
  btnTrial->setText(QStringLiteral(u"试运行(&T)"));
  btnTrial->setGeometry(312, 205, 73, 25);
  btnTrial->setToolTip(
      QStringLiteral(u"在事务中完整运行一遍导入后回滚：显示每个表将新增、更新、跳过的行数，数据库不会改变"));
  SetTabOrder({cbStart, btnTrial});
}

void TfmProfileImport::NameControls() {
  // Each control's object name matches its member name.
  const std::pair<QObject*, const char*> names[] = {{lblTitle, "lblTitle"},
                                                    {Image1, "Image1"},
                                                    {lbVersion, "lbVersion"},
                                                    {pMain, "pMain"},
                                                    {pcMain, "pcMain"},
                                                    {tsConfig, "tsConfig"},
                                                    {tsDBServer, "tsDBServer"},
                                                    {tsSelectTable, "tsSelectTable"},
                                                    {tsStart, "tsStart"},
                                                    {Panel2, "Panel2"},
                                                    {btnPrior, "btnPrior"},
                                                    {btnNext, "btnNext"},
                                                    {btnStart, "btnStart"},
                                                    {btnHelp, "btnHelp"},
                                                    {btnClose, "btnClose"},
                                                    {lbBottom, "lbBottom"},
                                                    {lbRight, "lbRight"},
                                                    {acHelp, "acHelp"},
                                                    {mlConfig, "mlConfig"},
                                                    {qvGroupBox1, "qvGroupBox1"},
                                                    {lblConfig, "lblConfig"},
                                                    {lbConfig, "lbConfig"},
                                                    {edDataFileName, "edDataFileName"},
                                                    {btnOpen, "btnOpen"},
                                                    {cbSaveIni, "cbSaveIni"},
                                                    {mlDBServer, "mlDBServer"},
                                                    {qvGroupBox3, "qvGroupBox3"},
                                                    {lblDBType, "lblDBType"},
                                                    {cbDBType, "cbDBType"},
                                                    {edDBServerName, "edDBServerName"},
                                                    {edDBConnectionString, "edDBConnectionString"},
                                                    {edDBName, "edDBName"},
                                                    {btnDBFile, "btnDBFile"},
                                                    {edDBUserName, "edDBUserName"},
                                                    {edDBPassword, "edDBPassword"},
                                                    {edDBPassword1, "edDBPassword1"},
                                                    {mlSelectTable, "mlSelectTable"},
                                                    {lblSelectTable, "lblSelectTable"},
                                                    {lbSelectTable, "lbSelectTable"},
                                                    {mlStart, "mlStart"},
                                                    {cbStart, "cbStart"},
                                                    {btnTrial, "btnTrial"}};
  // QLatin1String is enough because all the names are ASCII.
  for (const auto& [object, name] : names) object->setObjectName(QLatin1String(name));
}

void TfmProfileImport::FormCreate() {
  InstallErrorHook();
  // Cleared so that a close before FinishWizard asks the user for confirmation.
  FFinished = false;
  UserInterface().SetApplicationTitle(QStringToAnsi(windowTitle()));
  lbVersion->SetCaption(AnsiToQString(VersionCaption()));
  lbVersion->raise();

  // The rule lines are 3 px thick and sit 4 px inside the bottom and right edges of pMain's
  // contents.
  const QRect client = pMain->contentsRect();
  lbBottom->SetAutoSize(false);
  lbBottom->setGeometry(0, client.height() - 4, client.width() - 1, 3);
  lbRight->SetAutoSize(false);
  lbRight->setGeometry(client.width() - 4, 0, 3, client.height());

  pcMain->setCurrentIndex(0);  // a stacked widget shows no tabs

  // Escape clicks Close, so it takes the same path: RunHandler, close(), closeEvent.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  QObject::connect(escape, &QShortcut::activated, btnClose, &QAbstractButton::click);
  QObject::connect(btnClose, &QPushButton::clicked, this, [this] { RunHandler([this] { btnCloseClick(btnClose); }); });

  // The profile must exist before CreateConnectionPool, because the pool's factory keeps a
  // reference to it.
  FProfile = std::make_unique<TqvProfile>();
  CreateConnectionPool();
  FImportTables.clear();

  // One action per page, in stack order; CurrentAction indexes this list by PageIndex.
  FActions = std::make_unique<TqvWizardActionList>();
  FActions->Add(TqvWizardAction::Create<TqvConfigWizardAction>(this));
  FActions->Add(TqvWizardAction::Create<TqvDBServerWizardAction>(this));
  FActions->Add(TqvWizardAction::Create<TqvSelectTableWizardAction>(this));
  FActions->Add(TqvWizardAction::Create<TqvStartWizardAction>(this));

  // Runs the first page's Enter and shows only Next.
  UpdatePage();

  QObject::connect(btnPrior, &QPushButton::clicked, this, [this] { RunHandler([this] { btnPriorClick(btnPrior); }); });
  QObject::connect(btnNext, &QPushButton::clicked, this, [this] { RunHandler([this] { btnNextClick(btnNext); }); });
  QObject::connect(btnStart, &QPushButton::clicked, this, [this] { RunHandler([this] { btnNextClick(btnStart); }); });
  // Start takes Next's place; UpdatePage shows one or the other.
  btnStart->move(btnNext->x(), btnStart->y());

  edDataFileName->setFocus(Qt::OtherFocusReason);
}

void TfmProfileImport::CreateConnectionPool() {
  // The factory is handed the profile by reference and the current type, then moved into the
  // connection factory for that type.
  auto profiles = std::make_unique<TqvMemProfileFactory>(*FProfile, FDatabaseType);
  FConnectionPool = std::make_unique<TqvDBConnectionPool>(CreateConnectionFactory(FDatabaseType, std::move(profiles)));
}

void TfmProfileImport::SetDatabaseType(TDatabaseType type) {
  // An unchanged type with an existing pool keeps the pool and its connections.
  if (type == FDatabaseType && FConnectionPool) return;
  // Connections of one binding cannot serve another: a new pool.
  FConnectionPool.reset();
  FDatabaseType = type;
  CreateConnectionPool();
}

int TfmProfileImport::PageIndex() const { return pcMain->currentIndex(); }

// Assumes FActions holds an item at every page index.
TqvWizardAction* TfmProfileImport::CurrentAction() const { return FActions->Items(PageIndex()); }

// With four pages: index 0 shows only Next, indexes 1 and 2 show Prior and Next, and index 3 shows
// Prior and Start.
void TfmProfileImport::UpdatePage() {
  CurrentAction()->Enter();
  const int i = PageIndex();
  const int n = pcMain->count();
  btnPrior->setVisible(i > 0);
  btnNext->setVisible(i >= 0 && i <= n - 2);
  btnStart->setVisible(i == n - 1);
}

// Going back does not Apply the current page. On page 0 it only re-enters that page.
void TfmProfileImport::btnPriorClick(QObject*) {
  const int i = PageIndex();
  if (i > 0) pcMain->setCurrentIndex(i - 1);
  UpdatePage();
  FocusPage();
}

// While work runs, Prior, Help, Close, Trial and the pressed button are disabled, and FApplying
// makes closeEvent refuse to close. On an exception both are restored before it is rethrown to
// RunHandler.
void TfmProfileImport::RunLocked(QPushButton* button, const std::function<void()>& work) {
  auto enable = [&](bool on) {
    btnPrior->setEnabled(on);
    btnHelp->setEnabled(on);
    btnClose->setEnabled(on);
    btnTrial->setEnabled(on);
    button->setEnabled(on);
    // The progress windows of the action took the activation away.
    if (on && isVisible()) activateWindow();
  };
  enable(false);
  FApplying = true;
  try {
    work();
  } catch (...) {
    FApplying = false;
    enable(true);
    throw;
  }
  FApplying = false;
  enable(true);
}

void TfmProfileImport::btnNextClick(QObject* sender) {
  auto* button = qobject_cast<QPushButton*>(sender);
  if (!button) throw EAssertionFailed("btnNextClick: the sender is no button");
  // If Apply raises, the page does not advance and the focus is not moved.
  RunLocked(button, [this] { CurrentAction()->Apply(); });
  const int i = PageIndex();
  // With four actions, page 2 moves to 3. On page 3 (Start) the page stays and UpdatePage only
  // re-enters it.
  if (i <= FActions->Count() - 2) pcMain->setCurrentIndex(i + 1);
  UpdatePage();
  // The next page's first control, so that the keys act on the page (Space
  // ticks a table rather than pressing Next again).
  FocusPage();
}

// The Tag of an intro memo gives the page's first input; when several memos carry one, the last
// one found wins.
void TfmProfileImport::FocusPage() {
  QWidget* page = pcMain->currentWidget();
  QWidget* control = nullptr;
  for (auto* memo : page->findChildren<QTextEdit*>())
    if (auto* tag = qobject_cast<QWidget*>(memo->property("Tag").value<QObject*>())) control = tag;
  // A control the page has disabled (the server of a database file): the
  // next one that takes the focus.
  for (QWidget* start = control; control && !(control->isEnabled() && control->isVisibleTo(page));) {
    control = control->nextInFocusChain();
    if (control == start || !page->isAncestorOf(control)) control = nullptr;
  }
  if (control) control->setFocus(Qt::TabFocusReason);
}

void TfmProfileImport::btnCloseClick(QObject*) { close(); }

// On page 1 this gives the folder + "qvProfileImport.chm::/dbServer.htm". An index outside the
// table gives the help file alone.
std::string TfmProfileImport::HelpTopic() const {
  // The page the user asks about.
  static const char* const kTopics[] = {"config.htm", "dbServer.htm", "selectTable.htm", "start.htm"};
  const int i = PageIndex();
  return WizardAppPath() + "qvProfileImport.chm" +
         (i >= 0 && i < static_cast<int>(std::size(kTopics)) ? std::string("::/") + kTopics[i] : std::string());
}

void TfmProfileImport::btnHelpClick(QObject*) { ShowHelp(nullptr, HelpTopic()); }

void TfmProfileImport::acHelpExecute(QObject*) { ShowHelp(nullptr, HelpTopic()); }

void TfmProfileImport::FinishWizard() {
  // Set before close(), so closeEvent accepts even while a run has FApplying set, and
  // FormCloseQuery skips the confirmation. Every action gets Finished first.
  FFinished = true;
  for (int i = 0; i < FActions->Count(); ++i) FActions->Items(i)->Finished();
  close();
}

void TfmProfileImport::FormCloseQuery(bool& canClose) {
  if (!FFinished) {
    const std::string caption = QStringToAnsi(windowTitle());
    // The window title is used both as the dialog caption and inside the question.
    canClose = Confirm(caption, "您确定退出 "_ansi + caption + " 吗？"_ansi);
  } else {
    canClose = true;
  }
  // Closing runs only after a yes, and it may raise, which closeEvent turns into a refusal.
  if (canClose) FActions->CloseAll();
}

std::string TfmProfileImport::ProfileSection() const {
  // Keeps only the file name: "/cfg/orders.xml" gives "ProfileImport\orders.xml". A name without
  // separators is used whole.
  const size_t slash = FProfileFileName.find_last_of("/\\");
  return "ProfileImport\\" + (slash == std::string::npos ? FProfileFileName : FProfileFileName.substr(slash + 1));
}

void TfmProfileImport::closeEvent(QCloseEvent* event) {
  // A run lets the event loop turn inside its progress windows; the window
  // may not go away under it, unless the run itself finished the wizard.
  bool canClose = false;
  bool answered = false;  // FormCloseQuery completed (Closing may raise)
  // During an unfinished run the close is ignored without asking.
  if (!FApplying || FFinished)
    RunHandler([&] {
      FormCloseQuery(canClose);
      answered = true;
    });
  // When FormCloseQuery or Closing raised, RunHandler showed the error, answered stayed false, and
  // the close is refused.
  if (answered && canClose) event->accept();
  else event->ignore();
}
