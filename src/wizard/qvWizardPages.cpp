#include "qvWizardPages.h"

#include <QComboBox>
#include <QFileDialog>
#include <QListWidget>
#include <QTextEdit>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <system_error>

#include "qvCheckBox.h"
#include "qvCheckListBox.h"
#include "qvCodePage.h"
#include "qvDBUtils.h"
#include "qvErrors.h"
#include "qvExcel.h"
#include "qvIni.h"
#include "qvLabeledEdit.h"
#include "qvListBox.h"
#include "qvProfile.h"
#include "qvProfileValidationConfig.h"
#include "qvProgressor.h"
#include "qvQtText.h"
#include "qvSecrets.h"
#include "qvSpeedButton.h"
#include "qvSqlDialect.h"
#include "qvUtils.h"
#include "qvWizardLook.h"

QV_IMPLEMENT_ABSTRACT_CLASS(TqvConfigWizardAction, TqvWizardAction)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvDBServerWizardAction, TqvWizardAction)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvSelectTableWizardAction, TqvWizardAction)

namespace {

const char* const kSection = "ProfileImport";
// The room the profile list has on page 0.
constexpr int kConfigListHeight = 65;

bool FileExists(const std::string& fileName) {
  std::error_code ec;
  return !fileName.empty() && std::filesystem::is_regular_file(AnsiToPath(fileName), ec);
}

QString Text(const QLineEdit* edit) { return edit->text(); }
std::string AnsiText(const QLineEdit* edit) { return QStringToAnsi(edit->text()); }

// The demo files beside the program belong to a profile by the two
// characters before the last of its caption: "销售订单导入" -> "订单".
std::string DemoFilePrefix(const std::string& caption) { return LeftText(RightText(caption, 6), 4); }

// The caption of the profile selected on page 0 (ANSI), empty when none.
std::string SelectedProfileCaption(const TfmProfileImport& wizard) {
  const QListWidgetItem* item = wizard.lbConfig->currentItem();
  return item ? QStringToAnsi(item->text()) : std::string();
}

}  // namespace

// ---- File dialogs

namespace {
TqvOpenDialog::Responder gDialogResponder;

// "Excel 文件 (*.xls)|*.xls|..." as the toolkit writes filters.
QString ToolkitFilter(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList result;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    result << (parts[i].contains(QLatin1Char('(')) ? parts[i] : parts[i] + QStringLiteral(" (") + patterns + u')');
  }
  return result.join(QStringLiteral(";;"));
}
}  // namespace

void TqvOpenDialog::SetResponder(Responder responder) { gDialogResponder = std::move(responder); }

void ConfigureOpenDialog(QFileDialog& dialog) {
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  // The buttons in the program's language, whatever translations the
  // machine has.
  dialog.setLabelText(QFileDialog::Accept, QStringLiteral(u"打开"));
  dialog.setLabelText(QFileDialog::Reject, QStringLiteral(u"取消"));
  dialog.setLabelText(QFileDialog::LookIn, QStringLiteral(u"查找范围："));
  dialog.setLabelText(QFileDialog::FileName, QStringLiteral(u"文件名："));
  dialog.setLabelText(QFileDialog::FileType, QStringLiteral(u"文件类型："));
}

void ChooseFile(QLineEdit* edit, const QString& title, const QString& filter, const QString& defaultExt) {
  TqvOpenDialog dialog;
  dialog.Title = title;
  dialog.Filter = filter;
  dialog.DefaultExt = defaultExt;
  dialog.InitialDir = AnsiToQString(WizardAppPath());
  if (dialog.Execute(edit->window())) edit->setText(dialog.FileName);
}

bool TqvOpenDialog::Execute(QWidget* parent) {
  QString chosen;
  if (gDialogResponder) {
    chosen = gDialogResponder(*this);
  } else {
    QFileDialog dialog(parent, Title, InitialDir, ToolkitFilter(Filter));
    ConfigureOpenDialog(dialog);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
      chosen = dialog.selectedFiles().front();
  }
  if (chosen.isEmpty()) return false;
  FileName = chosen;
  return true;
}

// ---- Comma text

std::string CommaText(const std::vector<std::string>& names) {
  std::string result;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) result += ',';
    const std::string& name = names[i];
    const bool quote = std::any_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ','; });
    if (!quote) {
      result += name;
      continue;
    }
    result += '"';
    for (char c : name) {
      if (c == '"') result += '"';
      result += c;
    }
    result += '"';
  }
  return result;
}

// ---- Page 0: profile and data file

void TqvConfigWizardAction::Init() {
  FProfileFiles.clear();
  SetupIntroMemo(Wizard->mlConfig, Wizard->edDataFileName);
  Wizard->cbSaveIni->setChecked(true);
  Wizard->lbConfig->clear();
  QObject::connect(Wizard->btnOpen, &QToolButton::clicked, Wizard, [this] { RunHandler([this] { btnOpenClick(); }); });
  QObject::connect(Wizard->lbConfig, &QListWidget::itemClicked, Wizard,
                   [this] { RunHandler([this] { lbConfigClick(); }); });
  // Moving through the list with the keys chooses as a click does.
  QObject::connect(Wizard->lbConfig, &QListWidget::currentRowChanged, Wizard, [this](int row) {
    if (row >= 0 && !FScanning) RunHandler([this] { lbConfigClick(); });
  });
}

void TqvConfigWizardAction::Done() { FProfileFiles.clear(); }

void TqvConfigWizardAction::btnOpenClick() {
  ChooseFile(Wizard->edDataFileName, QStringLiteral(u"选择导入文件"),
             QStringLiteral(u"Excel 工作簿 (*.xls *.xlsx *.xlsm)|*.xls;*.xlsx;*.xlsm|CSV 文件 (*.csv)|*.csv"),
             QStringLiteral("*.xls"));
}

bool TqvConfigWizardAction::IsImportProfile(const std::string& fileName, std::string& caption) {
  const size_t slash = fileName.find_last_of("/\\");
  caption = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  std::ifstream in(AnsiToPath(fileName), std::ios::binary);
  if (!in) throw EqvError(Format("无法打开文件“%s”"_ansi, fileName));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw EqvError(Format("无法读取文件“%s”"_ansi, fileName));
  if (text.find("<?xml") == std::string::npos || text.find("ProfileImport") == std::string::npos) return false;
  static const std::string kMarker = "Desc=\"";
  const size_t at = text.find(kMarker);
  if (at != std::string::npos) {
    const size_t from = at + kMarker.size();
    const size_t to = text.find('"', from);
    caption = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
  }
  return true;
}

void TqvConfigWizardAction::Enter() {
  ShowHourglass();
  struct HourglassOff {
    ~HourglassOff() { HideHourglass(); }
  } hourglassOff;
  FScanning = true;
  struct ScanEnd {
    bool& Flag;
    ~ScanEnd() { Flag = false; }
  } scanEnd{FScanning};

  Wizard->lbConfig->clear();
  FProfileFiles.clear();
  // The profiles beside the program, by name (as the user sees the folder).
  std::vector<std::filesystem::path> candidates;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(AnsiToPath(WizardAppPath()), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (!SameAnsiText(path.extension().string(), ".xml")) continue;
    std::error_code typeError;
    // A folder named *.xml is no profile.
    if (!it->is_regular_file(typeError)) continue;
    candidates.push_back(path);
  }
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return QString::compare(AnsiToQString(PathToAnsi(a.filename())), AnsiToQString(PathToAnsi(b.filename())),
                            Qt::CaseInsensitive) < 0;
  });
  for (const auto& path : candidates) {
    const std::string fileName = PathToAnsi(path);
    std::string caption;
    bool isProfile = false;
    try {
      isProfile = IsImportProfile(fileName, caption);
    } catch (const EqvError&) {
      continue;  // unreadable (locked, no permission): not offered
    }
    if (!isProfile) continue;
    FProfileFiles.push_back(fileName);
    Wizard->lbConfig->addItem(AnsiToQString(caption));
  }

  if (QListWidget* list = Wizard->lbConfig; list->count() > 0) {
    // As many whole rows as the room holds: no row cut in half at the bottom.
    const int frame = 2 * list->frameWidth();
    const int row = std::max(list->sizeHintForRow(0), 1);
    list->setFixedHeight(std::max((kConfigListHeight - frame) / row, 1) * row + frame);
  }
  const std::string last = Settings().ReadString(kSection, "LastConfigFileName", "");
  int index = FProfileFiles.empty() ? -1 : 0;
  for (size_t i = 0; i < FProfileFiles.size(); ++i)
    if (SameAnsiText(FProfileFiles[i], last)) {
      index = static_cast<int>(i);
      break;
    }
  Wizard->lbConfig->setCurrentRow(index);
  FScanning = false;
  lbConfigClick();
}

void TqvConfigWizardAction::lbConfigClick() {
  const int index = Wizard->lbConfig->currentRow();
  if (index < 0 || index >= static_cast<int>(FProfileFiles.size())) return;
  Wizard->FProfileFileName = FProfileFiles[static_cast<size_t>(index)];
  // The remembered file belongs to the profile: read when another profile is
  // chosen, never over what the user typed for this one.
  if (Wizard->FProfileFileName == FRememberedFor) return;
  FRememberedFor = Wizard->FProfileFileName;
  std::string dataFile = Settings().ReadString(Wizard->ProfileSection(), "LastDataFileName", "");
  if (dataFile.empty()) {
    const std::string demo = WizardAppPath() + DemoFilePrefix(SelectedProfileCaption(*Wizard)) + "演示数据.xls"_ansi;
    if (FileExists(demo)) dataFile = demo;
  }
  Wizard->edDataFileName->setText(AnsiToQString(dataFile));
}

void TqvConfigWizardAction::Apply() {
  const int index = Wizard->lbConfig->currentRow();
  if (index < 0 || index >= static_cast<int>(FProfileFiles.size())) {
    Wizard->lbConfig->setFocus(Qt::OtherFocusReason);
    InfoAbort("请选择导入配置"_ansi);
  }
  Wizard->FProfileFileName = FProfileFiles[static_cast<size_t>(index)];
  Settings().WriteString(kSection, "LastConfigFileName", Wizard->FProfileFileName);
  if (!RequireText(Wizard->edDataFileName)) Abort();
  Wizard->FDataFileName = AnsiText(Wizard->edDataFileName);
  if (!FileExists(Wizard->FDataFileName)) {
    Wizard->edDataFileName->setFocus(Qt::OtherFocusReason);
    std::error_code ec;
    if (std::filesystem::is_directory(AnsiToPath(Wizard->FDataFileName), ec))
      InfoFmtAbort("“%s”是文件夹，不是Excel文件"_ansi, Wizard->FDataFileName);
    InfoFmtAbort("文件“%s”不存在"_ansi, Wizard->FDataFileName);
  }
  // A file the program cannot read is refused here, where it was chosen,
  // and not after the database pages.
  std::string reason;
  try {
    TqvExcelWorkBook book(Wizard->FDataFileName);
    book.Open();
  } catch (const std::exception& e) {
    reason = ExceptionMessage(e);
    if (reason.empty()) reason = "发生未知错误"_ansi;
  }
  if (!reason.empty()) {
    Wizard->edDataFileName->setFocus(Qt::OtherFocusReason);
    InfoAbort(Format("文件“%s”不是能读取的Excel工作簿：\r%s"_ansi, Wizard->FDataFileName, reason));
  }
}

void TqvConfigWizardAction::Closing() {
  // Without a profile there is no section to remember the data file in.
  if (Wizard->cbSaveIni->isChecked() && !Wizard->FProfileFileName.empty())
    Settings().WriteString(Wizard->ProfileSection(), "LastDataFileName", AnsiText(Wizard->edDataFileName));
}

// ---- Page 1: database and login

namespace {

bool IsServerType(TDatabaseType type) { return type != dtSqlite; }

TDatabaseType StoredDatabaseType(int value) {
  switch (value) {
    case dtPostgres: return dtPostgres;
    case dtSqlite: return dtSqlite;
    case dtOdbc: return dtOdbc;
    default: return dtMssql;
  }
}

}  // namespace

void TqvDBServerWizardAction::Init() {
  SetupIntroMemo(Wizard->mlDBServer, Wizard->edDBServerName);
  QObject::connect(Wizard->cbDBType, &QComboBox::currentIndexChanged, Wizard,
                   [this] { RunHandler([this] { UpdateDatabaseControls(); }); });
  QObject::connect(Wizard->btnDBFile, &QToolButton::clicked, Wizard,
                   [this] { RunHandler([this] { btnDBFileClick(); }); });
  UpdateDatabaseControls();
}

TDatabaseType TqvDBServerWizardAction::SelectedDatabaseType() const {
  return StoredDatabaseType(Wizard->cbDBType->currentData().toInt());
}

void TqvDBServerWizardAction::SelectDatabaseType(TDatabaseType type) {
  const int index = Wizard->cbDBType->findData(static_cast<int>(type));
  Wizard->cbDBType->setCurrentIndex(index < 0 ? 0 : index);
  UpdateDatabaseControls();
}

void TqvDBServerWizardAction::UpdateIntro() {
  const TDatabaseType type = SelectedDatabaseType();
  if (type == dtOdbc) {
    SetMemoLines(Wizard->mlDBServer,
                 {QStringLiteral(u"　　请输入ODBC连接字符串，如 DSN=数据源名，或者"),
                  QStringLiteral(u"Driver={驱动名};Server=服务器;Database=数据库名。"),
                  QStringLiteral(u"　　用户名、密码输入在下面；密码不要写在连接字符串中。"), QString()});
  } else if (IsServerType(type)) {
    SetMemoLines(Wizard->mlDBServer, {QStringLiteral(u"　　请输入目标数据库服务器的计算机名称或者IP地址，以及连接"),
                                      QStringLiteral(u"到该服务器数据库需要的用户名、密码。"),
                                      QStringLiteral(u"　　如果为空或者 localhost，则使用本机数据库服务器。"),
                                      QStringLiteral(u"　　数据库名必须输入已经存在的数据库名。"), QString()});
  } else {
    SetMemoLines(Wizard->mlDBServer, {QStringLiteral(u"　　请选择要导入数据的SQLite数据库文件。"),
                                      QStringLiteral(u"　　数据库文件必须已经存在，并且已经建好要导入的表；"),
                                      QStringLiteral(u"SQLite数据库不需要服务器、用户名和密码。"), QString()});
  }
}

void TqvDBServerWizardAction::UpdateDatabaseControls() {
  UpdateIntro();
  const TDatabaseType type = SelectedDatabaseType();
  const bool server = IsServerType(type);
  for (TqvLabeledEdit* edit :
       {Wizard->edDBServerName, Wizard->edDBUserName, Wizard->edDBPassword, Wizard->edDBPassword1})
    edit->setEnabled(server);
  // An ODBC connection string takes the server's place and names the
  // database itself.
  Wizard->edDBServerName->setVisible(type != dtOdbc);
  Wizard->edDBConnectionString->setVisible(type == dtOdbc);
  Wizard->edDBName->setEnabled(type != dtOdbc);
  Wizard->btnDBFile->setVisible(!server);
  Wizard->edDBName->resize(
      server ? Wizard->edDBServerName->width() : Wizard->btnDBFile->x() - 1 - Wizard->edDBName->x(),
      Wizard->edDBName->height());
  if (!server && Wizard->edDBName->text().isEmpty() && !Wizard->FProfileFileName.empty()) {
    // A database beside the program named after the profile (demo.xml:
    // demo.db) is proposed, as the demo data file is.
    const std::string database = WizardAppPath() + PathToAnsi(AnsiToPath(Wizard->FProfileFileName).stem()) + ".db";
    if (FileExists(database)) Wizard->edDBName->setText(AnsiToQString(database));
  }
}

void TqvDBServerWizardAction::btnDBFileClick() {
  ChooseFile(Wizard->edDBName, QStringLiteral(u"选择数据库文件"),
             QStringLiteral(u"SQLite 数据库 (*.db;*.sqlite;*.sqlite3)|*.db;*.sqlite;*.sqlite3|所有文件 (*.*)|*"),
             QStringLiteral("*.db"));
}

void TqvDBServerWizardAction::Enter() {
  UpdateIntro();
  TqvIni& ini = Settings();
  const std::string section = Wizard->ProfileSection();
  // What the user typed stays when the page is visited again; another
  // profile brings its own remembered values.
  if (section == FRememberedFor) return;
  FRememberedFor = section;
  Wizard->edDBServerName->setText(AnsiToQString(ini.ReadString(section, "LastDBServerName", "localhost")));
  Wizard->edDBConnectionString->setText(AnsiToQString(ini.ReadString(section, "LastDBConnectionString", "")));
  Wizard->edDBName->setText(AnsiToQString(ini.ReadString(section, "LastDBName", "")));
  Wizard->edDBUserName->setText(AnsiToQString(ini.ReadString(section, "LastDBUserName", "sa")));
  std::string password;
  try {
    password = ini.ReadEncryptedString(section, "LastDBPassword", "");
  } catch (const EqvError&) {
    password.clear();  // a damaged stored password is asked for again
  }
  Wizard->edDBPassword->setText(AnsiToQString(password));
  Wizard->edDBPassword1->setText(Wizard->edDBPassword->text());
  SelectDatabaseType(StoredDatabaseType(ini.ReadInteger(section, "LastDBType", dtMssql)));
}

void TqvDBServerWizardAction::Apply() {
  if (!CheckInput()) Abort();
  if (Wizard->cbSaveIni->isChecked()) {
    TqvIni& ini = Settings();
    const std::string section = Wizard->ProfileSection();
    ini.WriteInteger(section, "LastDBType", static_cast<int>(SelectedDatabaseType()));
    ini.WriteString(section, "LastDBServerName", AnsiText(Wizard->edDBServerName));
    // Never holds a password: CheckConnectionString refused it.
    ini.WriteString(section, "LastDBConnectionString", AnsiText(Wizard->edDBConnectionString));
    ini.WriteString(section, "LastDBName", AnsiText(Wizard->edDBName));
    ini.WriteString(section, "LastDBUserName", AnsiText(Wizard->edDBUserName));
    ini.WriteEncryptedString(section, "LastDBPassword", AnsiText(Wizard->edDBPassword));
  }
}

bool TqvDBServerWizardAction::CheckInput() {
  if (SelectedDatabaseType() == dtOdbc) {
    // The user name may come from the string or the data source.
    if (!RequireText(Wizard->edDBConnectionString)) return false;
    return CheckConnectionString() && CheckPasswords() && TestConnection();
  }
  const bool server = IsServerType(SelectedDatabaseType());
  if (!RequireText(Wizard->edDBName)) return false;
  if (!ValidateDatabaseName()) return false;
  if (server && !RequireText(Wizard->edDBUserName)) return false;
  if (server && !CheckPasswords()) return false;
  return TestConnection();
}

bool TqvDBServerWizardAction::ValidateDatabaseName() {
  const std::string name = AnsiText(Wizard->edDBName);
  try {
    std::string checked = name;
    if (IsServerType(SelectedDatabaseType())) {
      CheckDatabaseName(name, true);
    } else {
      // A database file is refused by its name, whatever its folder and extension.
      checked = PathToAnsi(AnsiToPath(name).stem());
    }
    if (SameAnsiText(checked, "tarvoPlatform")) throw EqvError("不允许导入数据到开发帐套"_ansi);
  } catch (const std::exception& e) {
    ShowInfo(ExceptionMessage(e));
    Wizard->edDBName->setFocus(Qt::OtherFocusReason);
    return false;
  }
  return true;
}

bool TqvDBServerWizardAction::CheckConnectionString() {
  // The keywords are read from the UTF-8 text: a GBK character's second
  // byte may be a brace.
  const std::string text = Wizard->edDBConnectionString->text().toStdString();
  std::string why;
  for (const auto& [key, value] : SplitOdbcConnectionString(text)) {
    if (IsPasswordKeyword(key)) {
      // As on the command line: the settings store would keep it in the
      // clear, so the password goes into the password edits.
      why = Format("连接字符串“%s”无效：密码不能写在连接字符串中，请输入在“密码”框中"_ansi,
                   QStringToAnsi(QString::fromStdString(MaskConnectionText(text))));
      break;
    }
    if (SameAnsiText(key, "Database") && SameAnsiText(TrimBlanks(value), "tarvoPlatform")) {
      why = "不允许导入数据到开发帐套"_ansi;
      break;
    }
  }
  if (why.empty()) return true;
  ShowInfo(why);
  Wizard->edDBConnectionString->setFocus(Qt::OtherFocusReason);
  return false;
}

bool TqvDBServerWizardAction::CheckPasswords() {
  if (Text(Wizard->edDBPassword) != Text(Wizard->edDBPassword1)) {
    ShowInfo("两次输入的密码必须相同"_ansi);
    Wizard->edDBPassword->setFocus(Qt::OtherFocusReason);
    return false;
  }
  return true;
}

bool TqvDBServerWizardAction::TestConnection() {
  const TDatabaseType type = SelectedDatabaseType();
  TqvProfile& profile = *Wizard->FProfile;
  profile.DatabaseServerName = AnsiText(Wizard->edDBServerName);
  profile.DatabaseName = AnsiText(Wizard->edDBName);
  profile.DatabaseUserName = AnsiText(Wizard->edDBUserName);
  profile.SetPassword(AnsiText(Wizard->edDBPassword));
  if (type == dtOdbc) {
    // The binding takes the whole string from the server's place and adds
    // the user (unless the string names one) and the password.
    profile.DatabaseServerName = AnsiText(Wizard->edDBConnectionString);
    profile.DatabaseName.clear();
  }
  if (!IsServerType(type)) {
    // An embedded database has no server and no login.
    profile.DatabaseServerName.clear();
    profile.DatabaseUserName.clear();
    profile.SetPassword("");
  }
  std::string failure;
  if (!IsServerType(type) && !FileExists(profile.DatabaseName)) {
    // Opening would make a new, empty database of the misspelt name.
    ShowInfo(Format("数据库文件“%s”不存在"_ansi, profile.DatabaseName));
    Wizard->edDBName->setFocus(Qt::OtherFocusReason);
    return false;
  }
  try {
    Wizard->SetDatabaseType(type);
    // The window shows before the connection is opened: opening is the wait.
    auto progressor = std::make_unique<TqvProgressor>();
    progressor->Show("正在测试数据库连接，可能持续一两分钟时间 ..."_ansi, TProgressType::ptWait);
    TqvDBConnectionPool& pool = *Wizard->FConnectionPool;
    // Leased unconnected and connected here, so that a connection that
    // fails to open is still in hand to be given back to the pool.
    TqvDBConnectionAdapter* connection = pool.Lease("", false);
    std::exception_ptr error;
    try {
      connection->SetConnected(true);
    } catch (const std::exception& e) {
      error = std::make_exception_ptr(
          EqvError(Format("连接到数据库“%s”失败：%s"_ansi,
                          type == dtOdbc ? profile.DatabaseServerName : profile.DatabaseName, ExceptionMessage(e))));
    } catch (...) {
      error = std::current_exception();
    }
    progressor.reset();
    try {
      connection->SetConnected(false);
    } catch (...) {
      if (!error) error = std::current_exception();
    }
    pool.Release(connection, false);
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    failure = ExceptionMessage(e);
    if (failure.empty()) failure = "发生未知错误"_ansi;
  }
  if (failure.empty()) return true;
  ShowError("连接失败，出现以下错误：\r"_ansi + failure, true);
  (type == dtOdbc       ? Wizard->edDBConnectionString
   : IsServerType(type) ? Wizard->edDBServerName
                        : Wizard->edDBName)
      ->setFocus(Qt::OtherFocusReason);
  return false;
}

// ---- Page 2: tables

void TqvSelectTableWizardAction::Init() {
  Settings();
  SetupIntroMemo(Wizard->mlSelectTable, Wizard->lbSelectTable);
}

void TqvSelectTableWizardAction::Enter() {
  std::vector<std::string> names;
  {
    auto profile = std::make_unique<TqvProfileValidationConfig>();
    profile->LoadFromFile(Wizard->FProfileFileName);
    profile->GetSourceNames(names);
  }
  TqvCheckListBox* list = Wizard->lbSelectTable;
  // The ticks the user set stay when the page is visited again; the
  // remembered ones are read for a profile's tables the list did not show.
  std::map<std::string, bool> shown;
  if (Wizard->FProfileFileName == FRememberedFor)
    for (int i = 0; i < list->count(); ++i) shown[QStringToAnsi(list->item(i)->text())] = list->Checked(i);
  list->clear();
  const std::string section = Wizard->ProfileSection();
  for (const std::string& name : names) {
    const auto found = shown.find(name);
    list->AddItem(AnsiToQString(name),
                  found != shown.end() ? found->second : Settings().ReadBool(section, "ImportTable_" + name, true));
  }
  if (list->count() > 0) list->setCurrentRow(0);
  FRememberedFor = Wizard->FProfileFileName;
}

void TqvSelectTableWizardAction::Apply() {
  Wizard->FImportTables.clear();
  TqvCheckListBox* list = Wizard->lbSelectTable;
  const std::string section = Wizard->ProfileSection();
  for (int i = 0; i < list->count(); ++i) {
    const std::string name = QStringToAnsi(list->item(i)->text());
    const bool checked = list->Checked(i);
    Settings().WriteBool(section, "ImportTable_" + name, checked);
    if (checked) Wizard->FImportTables.push_back(name);
  }
  // Nothing to import would still empty nothing and run the profile's SQL,
  // and then report success.
  if (Wizard->FImportTables.empty()) {
    list->setFocus(Qt::OtherFocusReason);
    InfoAbort("请选择要导入的表"_ansi);
  }
}
