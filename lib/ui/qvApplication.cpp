#include "qvApplication.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTranslator>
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
#ifdef _WIN32
#include <windows.h>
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

bool LoadQtTranslations() {
  // The toolkit's own texts (the file dialog's buttons, the edits' menus)
  // in Chinese like the rest of the program: from the program's folder
  // first (as shipped on Windows), then the system's translations.
  auto* translator = new QTranslator(qApp);
  const QLocale chinese(QLocale::Chinese, QLocale::China);
  for (const QString& folder : {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
                                QLibraryInfo::path(QLibraryInfo::TranslationsPath)})
    if (translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
      QCoreApplication::installTranslator(translator);
      return true;
    }
  delete translator;
  return false;
}

TqvApplication::TqvApplication(int& argc, char** argv) : QApplication(argc, argv) {
  LoadQtTranslations();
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
  if (SettingsDirectory().isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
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

#ifdef _WIN32
// The same report on Windows, from the unhandled-exception filter: the
// exception and, for each frame, its module and the offset in it (a map file
// or addr2line on the build's program gives the function). The names are
// kept as UTF-16 so that a Chinese user folder is reached.
wchar_t gReportFileW[4096];
wchar_t gPendingFileW[4096];

void WriteWin(HANDLE h, const char* text) {
  DWORD written = 0;
  if (h != INVALID_HANDLE_VALUE) WriteFile(h, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
}

void WriteHex(HANDLE h, unsigned long long value) {
  char buf[19] = "0x";
  for (int i = 0; i < 16; ++i) buf[2 + i] = "0123456789abcdef"[(value >> (60 - 4 * i)) & 0xF];
  buf[18] = '\0';
  WriteWin(h, buf);
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* info) {
  HANDLE fd = CreateFileW(gReportFileW, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
  WriteWin(fd, "==== ");
  WriteWin(fd, gProgram);
  WriteWin(fd, " crashed: exception ");
  WriteHex(fd, info->ExceptionRecord->ExceptionCode);
  WriteWin(fd, " at ");
  WriteHex(fd, reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress));
  WriteWin(fd, "\n");
  void* frames[64];
  const USHORT count = CaptureStackBackTrace(0, 64, frames, nullptr);
  for (USHORT i = 0; i < count; ++i) {
    HMODULE module = nullptr;
    char name[MAX_PATH] = "?";
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(frames[i]), &module))
      GetModuleFileNameA(module, name, MAX_PATH);
    const char* base = strrchr(name, '\\');
    WriteWin(fd, base ? base + 1 : name);
    WriteWin(fd, "+");
    WriteHex(fd, reinterpret_cast<uintptr_t>(frames[i]) - reinterpret_cast<uintptr_t>(module));
    WriteWin(fd, "\n");
  }
  WriteWin(fd, "\n");
  if (fd != INVALID_HANDLE_VALUE) CloseHandle(fd);
  HANDLE pending = CreateFileW(gPendingFileW, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  WriteWin(pending, gReportFile);
  if (pending != INVALID_HANDLE_VALUE) CloseHandle(pending);
  // Windows goes on to end the program (and to its own error reporting).
  return EXCEPTION_CONTINUE_SEARCH;
}
#endif

void ShowPendingCrashNotice() {
#ifdef _WIN32
  QFile pending(QString::fromWCharArray(gPendingFileW));
#else
  QFile pending(QString::fromLocal8Bit(gPendingFile));
#endif
  if (!pending.exists()) return;
  QString report;
#ifdef _WIN32
  if (pending.open(QIODevice::ReadOnly)) report = QString::fromUtf8(pending.readAll());
#else
  if (pending.open(QIODevice::ReadOnly)) report = QString::fromLocal8Bit(pending.readAll());
#endif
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
#ifdef _WIN32
  const std::wstring reportW = QDir::toNativeSeparators(report).toStdWString();
  const std::wstring pendingW = QDir::toNativeSeparators(report + QStringLiteral(".pending")).toStdWString();
  wcsncpy(gReportFileW, reportW.c_str(), std::size(gReportFileW) - 1);
  wcsncpy(gPendingFileW, pendingW.c_str(), std::size(gPendingFileW) - 1);
  // The pending file holds the report's name in UTF-8, as read back below.
  CopyTo(gReportFile, sizeof gReportFile, report.toUtf8());
  SetUnhandledExceptionFilter(CrashFilter);
#endif
  ShowPendingCrashNotice();
}
