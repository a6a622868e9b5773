#include "qvStartWizardAction.h"

#include <QTextEdit>
#include <chrono>

#include "fuExcelError.h"
#include "qvCheckBox.h"
#include "qvCodePage.h"
#include "qvDualProgressor.h"
#include "qvErrors.h"
#include "qvExcelIO.h"
#include "qvProfile.h"
#include "qvProfileValidation.h"
#include "qvQtText.h"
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

}  // namespace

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
}

void TqvStartWizardAction::Enter() {
  const TqvProfile& profile = *Wizard->FProfile;
  QStringList lines;
  lines << QStringLiteral(u"摘要 ->") << QStringLiteral(u"　　　　导入配置: ") + AnsiToQString(Wizard->FProfileFileName)
        << QStringLiteral(u"　　　　导入文件: ") + AnsiToQString(Wizard->FDataFileName)
        << QStringLiteral(u"　　　　　导入表: ") + AnsiToQString(CommaText(Wizard->FImportTables)) << QString();
  if (Wizard->DatabaseType() == dtSqlite) {
    // A database file has no server and no account to show.
    lines << QStringLiteral(u"　　　数据库文件: ") + AnsiToQString(profile.DatabaseName) << QString() << QString();
  } else {
    lines << QStringLiteral(u"　数据库服务器名: ") + AnsiToQString(profile.DatabaseServerName)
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
  IqvDualProgressorPtr progressor = std::make_shared<TqvDualProgressor>();
  const uint32_t started = TickCount();
  int tables = 0;
  int64_t rows = 0;
  try {
    TqvExeclImport import(Wizard->FProfileFileName, false, "", Wizard->FConnectionPool.get(), Wizard->FImportTables,
                          Wizard->FDataFileName);
    import.SetProgressor(progressor);
    progressor.reset();  // the run holds the window now
    import.Execute();
    tables = import.ImportedTableCount();
    rows = import.ImportedRowCount();
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    const std::string message = ExceptionMessage(e);
    if (message.empty()) throw;
    throw EqvError("数据导入失败：\r"_ansi + message);
  }
  const double elapsed = ElapsedSeconds(started, TickCount());
  ShowInfo(SuccessText(tables, rows, elapsed));
  Wizard->FinishWizard();
}
