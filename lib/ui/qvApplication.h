// The application object of the windowed programs and the program-wide
// display of errors.
//
// An error that escapes an event handler is caught by TqvApplication and
// shown in an error box: its own message when that message holds Chinese
// text (some byte of 0x80 or above in its ANSI form), otherwise "发生未知错误"
// (an English system message means nothing to the user). The silent abort
// shows nothing. The program stays in its event loop.
//
// A crash (a fatal signal) writes a report with a backtrace to a log file in
// the settings folder and says where on the standard error; the next start
// of the program tells the user in a box.
#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <string>

// The text shown for an escaped error (ANSI); empty for the silent abort.
std::string ErrorDisplayText(std::exception_ptr error);
// Shows an escaped error by the rule above (error box, not logged).
void HandleException(std::exception_ptr error);

// Installs the toolkit's Chinese translations; false when none was found.
bool LoadQtTranslations();

class TqvApplication : public QApplication {
 public:
  // Installs the Qt user-interface service and the crash report.
  TqvApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;
};

// Crash reports of the program `programName` go to this file.
QString CrashReportFileName(const QString& programName);
// Writes a crash report for fatal signals from now on. Shows the notice of
// an earlier crash's report, when one is pending, through the service.
void InstallCrashReport(const QString& programName);
