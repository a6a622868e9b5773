#include "qvStartWizardAction.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextEdit>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>

#include "fuExcelError.h"
#include "qvCheckBox.h"
#include "qvCodePage.h"
#include "qvDualProgressor.h"
#include "qvButton.h"
#include "qvErrors.h"
#include "qvExcelIO.h"
#include "qvIni.h"
#include "qvProfile.h"
#include "qvProfileValidation.h"
#include "qvProfileValidationConfig.h"
#include "qvQtText.h"
#include "qvRunReport.h"
#include "qvSecrets.h"
#include "qvUtils.h"
#include "qvWizardLook.h"
#include "qvWizardPages.h"

QV_IMPLEMENT_ABSTRACT_CLASS(TqvStartWizardAction, TqvWizardAction)

namespace {

TqvStartWizardAction::TickSource gTickSource;

uint32_t SystemTickCount() {
  // Milliseconds of a clock that never goes back, cut to 32 bits as the
  // system's tick counter is.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<uint32_t>(ms.count());
}

// The database of the run as a URL of the command line (no password).
std::string DatabaseDescription(const TfmProfileImport& wizard) {
  const TqvProfile& p = *wizard.FProfile;
  switch (wizard.DatabaseType()) {
    case dtSqlite: return "sqlite:" + p.DatabaseName;
    case dtPostgres: return "postgresql://" + p.DatabaseUserName + "@" + p.DatabaseServerName + "/" + p.DatabaseName;
    case dtMssql: return "mssql://" + p.DatabaseUserName + "@" + p.DatabaseServerName + "/" + p.DatabaseName;
    case dtOdbc: return MaskConnectionText("odbc:" + p.DatabaseServerName);
    default: return std::string(DatabaseTypeName(wizard.DatabaseType())) + ":" + p.DatabaseName;
  }
}

// Writes the report of a run that has ended. A report that cannot be
// written is told, but changes nothing of what the run did.
void WriteWizardReport(TfmProfileImport& wizard, std::time_t started, const TqvExeclImport* run, bool dryRun,
                       const std::string& failure) {
  TqvRunReportInfo info;
  info.Program = "qvProfileImport";
  info.Version = QV_FILE_VERSION_TEXT;
  info.Profile = wizard.FProfileFileName;
  info.Workbook = wizard.FDataFileName;
  info.Database = DatabaseDescription(wizard);
  info.Started = started;
  info.Finished = std::time(nullptr);
  info.DryRun = dryRun;
  info.Failure = failure;
  try {
    const std::string fileName = RunReportFileName(wizard.FProfileFileName);
    QDir().mkpath(QFileInfo(AnsiToQString(fileName)).absolutePath());
    WriteRunReport(fileName, info, run);
    Settings().WriteString(wizard.ProfileSection(), "LastRunReport", fileName);
  } catch (const std::exception& e) {
    ShowError("运行报告没有写入：\r"_ansi + ExceptionMessage(e));
  }
}

// What the report names as the failure of a run that raised: nothing when
// a line failed (the run keeps the line and its message itself).
std::string FailureOf(const TqvExeclImport* run, const std::exception& e) {
  if (run && run->RefusedLine() > 0) return {};
  const std::string message = ExceptionMessage(e);
  return message.empty() ? "导入被中止"_ansi : message;
}

// The import of the chosen tables with a progress window, real or trial;
// the report is written however it ends. A failure is raised with the
// run's own words in front.
std::unique_ptr<TqvExeclImport> RunImport(TfmProfileImport& wizard, bool dryRun) {
  IqvDualProgressorPtr progressor = std::make_shared<TqvDualProgressor>();
  const std::time_t started = std::time(nullptr);
  std::unique_ptr<TqvExeclImport> run;
  try {
    run = std::make_unique<TqvExeclImport>(wizard.FProfileFileName, false, "", wizard.FConnectionPool.get(),
                                           wizard.FImportTables, wizard.FDataFileName);
    run->SetDryRun(dryRun);
    run->SetProgressor(progressor);
    progressor.reset();  // the run holds the window now
    run->Execute();
  } catch (const std::exception& e) {
    WriteWizardReport(wizard, started, run.get(), dryRun, FailureOf(run.get(), e));
    const std::string message = ExceptionMessage(e);
    if (dynamic_cast<const EAbort*>(&e) || message.empty()) throw;
    throw EqvError((dryRun ? "试运行失败：\r"_ansi : "数据导入失败：\r"_ansi) + message);
  }
  WriteWizardReport(wizard, started, run.get(), dryRun, std::string());
  return run;
}

}  // namespace

std::string ImportModeText(const TqvProfileTable& table) {
  try {
    switch (table.Mode()) {
      case TqvProfileTable::imAppend: return "追加"_ansi;
      case TqvProfileTable::imUpdate: return table.SkipUnmatched() ? "更新（跳过没有匹配的行）"_ansi : "更新"_ansi;
      case TqvProfileTable::imMerge: return "更新或追加"_ansi;
    }
  } catch (const EqvError&) {
    // The run refuses it with its own message; the summary shows the text.
  }
  return Format("“%s”无效"_ansi, table.ImportMode());
}

std::string ImportModesText(const std::string& profileFileName, const std::vector<std::string>& sheets) {
  TqvProfileValidationConfig profile;
  try {
    profile.LoadFromFile(profileFileName);
  } catch (const std::exception&) {
    return {};
  }
  TqvProfileTables* tables = profile.Tables();
  std::vector<const TqvProfileTable*> chosen;
  for (int i = 0; i < tables->TableCount(); ++i)
    for (const std::string& sheet : sheets)
      if (SameAnsiText(tables->Tables(i)->Source(), sheet)) {
        chosen.push_back(tables->Tables(i));
        break;
      }
  std::string text;
  for (const TqvProfileTable* table : chosen) {
    // A sheet that fills several tables names each by its target.
    const bool shared = std::count_if(chosen.begin(), chosen.end(), [&](const TqvProfileTable* t) {
                          return SameAnsiText(t->Source(), table->Source());
                        }) > 1;
    if (!text.empty()) text += "，"_ansi;
    text += table->Source() + (shared ? "（"_ansi + table->Target() + "）"_ansi : std::string()) + "："_ansi +
            ImportModeText(*table);
  }
  return text;
}

std::string TrialRunText(const TqvExeclImport& run) {
  std::string text = "试运行，数据库没有改变："_ansi;
  for (const TqvTableCounts& c : run.TableCounts())
    text += Format("\r%s：新增 %d 行，更新 %d 行，跳过 %d 行"_ansi, c.Target, static_cast<long long>(c.Inserted),
                   static_cast<long long>(c.Updated), static_cast<long long>(c.Skipped));
  if (run.TableCounts().empty()) text += "\r没有要导入的表"_ansi;
  if (run.RefusedLine() > 0) text += "\r\r"_ansi + run.RefusedMessage();
  return text;
}

std::string RunReportFileName(const std::string& profileFileName) {
  QString folder;
#ifdef Q_OS_WIN
  // Settings in the registry: the same layout under the user's folder.
  if (SettingsDirectory().isEmpty())
    folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Tarvo");
#endif
  if (folder.isEmpty()) folder = QFileInfo(StoreLocation()).absolutePath();
  const QString stem = QFileInfo(AnsiToQString(profileFileName)).completeBaseName();
  return QStringToAnsi(QDir(folder).filePath(QStringLiteral("ProfileImport/") + stem + QStringLiteral(".report.json")));
}

void TqvStartWizardAction::SetTickSource(TickSource source) { gTickSource = std::move(source); }

uint32_t TqvStartWizardAction::TickCount() { return gTickSource ? gTickSource() : SystemTickCount(); }

double ElapsedSeconds(uint32_t startTicks, uint32_t nowTicks) {
  // Unsigned subtraction is taken modulo 2^32: a wrap in between still
  // gives the true difference.
  return static_cast<double>(static_cast<uint32_t>(nowTicks - startTicks)) / 1000.0;
}

std::string SuccessText(int tables, int64_t rows, double seconds) {
  // What was done, as the command line says it; a short run in tenths, so
  // that 0.4 seconds does not read "0 秒".
  return Format("数据导入成功：%d 个表，%0.0n 行，费时 "_ansi, tables, static_cast<double>(rows)) +
         Format(seconds < 9.95 ? "%0.1n 秒"_ansi : "%0.0n 秒"_ansi, seconds);
}

void TqvStartWizardAction::Init() {
  SetupIntroMemo(Wizard->mlStart, Wizard->cbStart);
  Wizard->mlStart->clear();
  QObject::connect(Wizard->btnTrial, &QPushButton::clicked, Wizard, [this] {
    RunHandler([this] { Wizard->RunLocked(Wizard->btnTrial, [this] { btnTrialClick(); }); });
  });
}

void TqvStartWizardAction::Enter() {
  const TqvProfile& profile = *Wizard->FProfile;
  QStringList lines;
  lines << QStringLiteral(u"摘要 ->") << QStringLiteral(u"　　　　导入配置: ") + AnsiToQString(Wizard->FProfileFileName)
        << QStringLiteral(u"　　　　导入文件: ") + AnsiToQString(Wizard->FDataFileName)
        << QStringLiteral(u"　　　　　导入表: ") + AnsiToQString(CommaText(Wizard->FImportTables));
  const std::string modes = ImportModesText(Wizard->FProfileFileName, Wizard->FImportTables);
  if (!modes.empty()) lines << QStringLiteral(u"　　　　导入方式: ") + AnsiToQString(modes);
  lines << QString();
  if (Wizard->DatabaseType() == dtSqlite) {
    // A database file has no server and no account to show.
    lines << QStringLiteral(u"　　　数据库文件: ") + AnsiToQString(profile.DatabaseName) << QString() << QString();
  } else {
    // An ODBC data source is named by its connection string (the first
    // page refuses one holding a password).
    lines << (Wizard->DatabaseType() == dtOdbc ? QStringLiteral(u"　　　连接字符串: ")
                                               : QStringLiteral(u"　数据库服务器名: ")) +
                 AnsiToQString(profile.DatabaseServerName)
          << QStringLiteral(u"　　　　数据库名: ") + AnsiToQString(profile.DatabaseName)
          << QStringLiteral(u"　　数据库用帐号: ") + AnsiToQString(profile.DatabaseUserName) +
                 QStringLiteral("/********");
  }
  lines << QString() << QString() << QStringLiteral(u"数据导入将清除已有数据，如果会因此造成损失，请先自行备份！");
  SetMemoLines(Wizard->mlStart, lines, 16);
}

void TqvStartWizardAction::Apply() {
  if (!Wizard->cbStart->isChecked()) {
    Wizard->cbStart->setFocus(Qt::OtherFocusReason);
    InfoAbort("请先"_ansi + StripAccelerator(QStringToAnsi(Wizard->cbStart->text())));
  }
  if (!Confirm("导入"_ansi, "数据导入可能需要几分钟时间，导入过程不能被中断，\r您确定继续吗？"_ansi)) return;

  // The check, with the correction window when it found errors. The
  // validation object takes its progress window with it.
  {
    TqvProfileExcelFileValidation validation(Wizard->FProfileFileName, Wizard->FConnectionPool.get(),
                                             std::make_shared<TqvDualProgressor>(), Wizard->FImportTables,
                                             Wizard->FDataFileName);
    validation.Execute();
    if (validation.HasErrors()) TfmExcelError::ShowErrors(validation);
  }

  // The import.
  const uint32_t started = TickCount();
  const std::unique_ptr<TqvExeclImport> import = RunImport(*Wizard, false);
  const double elapsed = ElapsedSeconds(started, TickCount());
  ShowInfo(SuccessText(import->ImportedTableCount(), import->ImportedRowCount(), elapsed));
  Wizard->FinishWizard();
}

void TqvStartWizardAction::btnTrialClick() {
  const std::unique_ptr<TqvExeclImport> trial = RunImport(*Wizard, true);
  // A refused line is what the person has to act on: shown as an error.
  if (trial->RefusedLine() > 0) ShowError(TrialRunText(*trial));
  else ShowInfo(TrialRunText(*trial));
}
