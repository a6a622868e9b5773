/*
 * Sends server-progress announcements as UDP broadcasts and starts or closes the sibling progress
 * program. CloseServerProgress closes that program's window directly when it finds it; otherwise
 * it broadcasts the end through a short-lived TqvServerProgressor.
 */
#include "qvServerProgressor.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QWidget>

#include "qvNetUtils.h"
#include "qvQtText.h"
#include "qvUtils.h"

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

TqvServerProgressor::TqvServerProgressor(const std::string& computer)
    : FBroadcaster(std::make_unique<TqvUDPBroadcaster>(kPort)), FComputer(computer) {}

TqvServerProgressor::~TqvServerProgressor() {
  // FRunning is never cleared, so every destruction sends Position=-1, including one after an
  // explicit Finish.
  if (FRunning) Finish();
}

bool TqvServerProgressor::SendValue(const std::string& name, const std::string& value) {
  // For computer "WS7", Finish sends "Computer=WS7\r\nPosition=-1". The result is what the
  // broadcaster's Send reports.
  return FBroadcaster->Send("Computer=" + FComputer + "\r\n" + name + "=" + value);
}

bool TqvServerProgressor::SendNumber(const std::string& name, int number) {
  return SendValue(name, std::to_string(number));
}

bool TqvServerProgressor::Finish() { return SendNumber("Position", -1); }

std::string ServerProgressProgram() {
#ifdef Q_OS_WIN
  return GetAppPath() + "qvUpdate.exe";
#else
  return GetAppPath() + "qvUpdate";
#endif
}

void StartServerProgress(const std::string& caption) {
  // The caption travels as one argument, never through a shell.
  QProcess::startDetached(AnsiToQString(ServerProgressProgram()),
                          {QStringLiteral("/ServerProgress"), AnsiToQString(caption)});
}

namespace {

bool CloseServerProgressWindow() {
#ifdef Q_OS_WIN
  if (HWND window = FindWindowW(L"TfmServerProgress", nullptr)) {
    // Posting returns at once; the window closes when the other program handles the message.
    PostMessageW(window, WM_CLOSE, 0, 0);
    return true;
  }
#endif
  return false;  // no window classes to look for here
}

void BringApplicationToFront() {
  // This acts only in a widget application with no active window. It raises the first visible
  // top-level window that is neither a tool window nor a popup.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || QApplication::activeWindow()) return;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && !(w->windowFlags() & Qt::Tool) && w->windowType() != Qt::Popup) {
      w->raise();
      w->activateWindow();
      return;
    }
  }
}

}  // namespace

void CloseServerProgress() {
  if (!CloseServerProgressWindow()) {
    TqvServerProgressor progressor(ComputerName());
    progressor.Finish();
  }
  BringApplicationToFront();
}
