#include "qvApplication.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <csignal>
#include <cstring>

#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvIni.h"
#include "qvQtText.h"
#include "qvQtUserInterface.h"
#include "qvUtils.h"

#if defined(__linux__) || defined(__APPLE__)
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>
#define QV_POSIX_CRASH_REPORT 1
#endif

namespace {

bool HasHighByte(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return true;
  return false;
}

}  // namespace

std::string ErrorDisplayText(std::exception_ptr error) {
  static const std::string kUnknown = "发生未知错误"_ansi;
  if (!error) return kUnknown;
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
    return {};
  } catch (const std::exception& e) {
    std::string message;
    try {
      message = ExceptionMessage(e);
    } catch (...) {
      return kUnknown;
    }
    return HasHighByte(message) ? message : kUnknown;
  } catch (...) {
    return kUnknown;
  }
}

void HandleException(std::exception_ptr error) {
  const std::string text = ErrorDisplayText(error);
  if (text.empty()) return;
  try {
    ShowError(text, false);
  } catch (...) {
    // Showing the error failed as well; there is nothing left to tell.
  }
}

TqvApplication::TqvApplication(int& argc, char** argv) : QApplication(argc, argv) {
  InstallQtUserInterface();
  InstallCrashReport(QFileInfo(QString::fromLocal8Bit(argv[0])).completeBaseName());
}

bool TqvApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    HandleException(std::current_exception());
  }
  return false;
}

// ---- Crash report

QString CrashReportFileName(const QString& programName) {
  // Beside the settings: the folder of the program-wide store.
  QString folder = QFileInfo(StoreLocation()).absolutePath();
#ifdef Q_OS_WIN
  if (SettingsDirectory().isEmpty())
    folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
#endif
  return QDir(folder).filePath(programName + QStringLiteral("-crash.log"));
}

namespace {

// Filled before any signal arrives: the handler may not allocate.
char gReportFile[4096];
char gPendingFile[4096];
char gProgram[256];

void WriteText(int fd, const char* text) {
  if (fd < 0) return;
#ifdef QV_POSIX_CRASH_REPORT
  ssize_t unused = write(fd, text, strlen(text));
  (void)unused;
#endif
}

void CopyTo(char* dst, size_t size, const QByteArray& src) {
  const size_t n = std::min(size - 1, static_cast<size_t>(src.size()));
  memcpy(dst, src.constData(), n);
  dst[n] = '\0';
}

#ifdef QV_POSIX_CRASH_REPORT
const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV (invalid memory access)";
    case SIGABRT: return "SIGABRT (abort)";
    case SIGFPE: return "SIGFPE (arithmetic error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGBUS: return "SIGBUS (bus error)";
    default: return "fatal signal";
  }
}

void CrashHandler(int sig) {
  int fd = open(gReportFile, O_WRONLY | O_CREAT | O_APPEND, 0600);
  WriteText(fd, "==== ");
  WriteText(fd, gProgram);
  WriteText(fd, " crashed: ");
  WriteText(fd, SignalName(sig));
  WriteText(fd, "\n");
  void* frames[64];
  const int count = backtrace(frames, 64);
  if (fd >= 0) backtrace_symbols_fd(frames, count, fd);
  WriteText(fd, "\n");
  if (fd >= 0) close(fd);
  int pending = open(gPendingFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  WriteText(pending, gReportFile);
  if (pending >= 0) close(pending);
  WriteText(2, gProgram);
  WriteText(2, ": crashed; the report is in ");
  WriteText(2, gReportFile);
  WriteText(2, "\n");
  // Die of the same signal, so the exit status and core dump stay right.
  signal(sig, SIG_DFL);
  raise(sig);
}
#endif

void ShowPendingCrashNotice() {
  QFile pending(QString::fromLocal8Bit(gPendingFile));
  if (!pending.exists()) return;
  QString report;
  if (pending.open(QIODevice::ReadOnly)) report = QString::fromLocal8Bit(pending.readAll());
  pending.close();
  pending.remove();
  if (report.isEmpty()) return;
  ShowInfo(Format("程序上次异常终止，错误报告保存在：\r%s"_ansi, QStringToAnsi(QDir::toNativeSeparators(report))));
}

}  // namespace

void InstallCrashReport(const QString& programName) {
  const QString report = CrashReportFileName(programName);
  QDir().mkpath(QFileInfo(report).absolutePath());
  CopyTo(gReportFile, sizeof gReportFile, QFile::encodeName(report));
  CopyTo(gPendingFile, sizeof gPendingFile, QFile::encodeName(report + QStringLiteral(".pending")));
  CopyTo(gProgram, sizeof gProgram, programName.toLocal8Bit());
#ifdef QV_POSIX_CRASH_REPORT
  // Load the unwinder now: backtrace() may allocate on its first call.
  void* warm[1];
  backtrace(warm, 1);
  for (int sig : {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS}) signal(sig, CrashHandler);
#endif
  ShowPendingCrashNotice();
}
