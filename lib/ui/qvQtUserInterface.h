// The user-interface service of the Qt windows: message boxes as QMessageBox
// (Chinese buttons, modal to the application), the busy and hourglass
// cursors as the application's override cursor, the system clipboard, and
// help in the program's own help window (qvHelpUtils).
//
// A box responder turns on the test mode: each box is built as it would be
// shown, handed to the responder instead of running its modal loop, and
// recorded. Screenshots use the same hook to grab the box.
#pragma once

#include <QMessageBox>
#include <functional>
#include <memory>
#include <vector>

#include "qvUserInterface.h"

// The box the service shows for `box` (not yet shown). Lines break at "\r",
// "\n" and "\r\n"; an empty caption stays empty.
std::unique_ptr<QMessageBox> CreateMessageBox(const TqvMessageBox& box, QWidget* parent = nullptr);
// The answer a box gives for the button that closed it (`clicked` may be
// null when it was closed otherwise: Cancel, else No, else its only button).
TqvMsgResult MessageBoxResult(const QMessageBox& box, const TqvMessageBox& request);

class TqvQtUserInterface : public IqvUserInterface {
 public:
  // Answers a built box in place of the person; its answer is returned.
  using BoxResponder = std::function<TqvMsgResult(QMessageBox& box, const TqvMessageBox& request)>;

  TqvQtUserInterface() = default;
  ~TqvQtUserInterface() override;

  TqvMsgResult ShowMessageBox(const TqvMessageBox& box) override;
  void SetCursor(TqvCursor cursor) override;
  void SetClipboardText(const std::string& text) override;
  std::string ClipboardText() override;
  void ShowHelp(void* owner, const std::string& fileName) override;
  std::string ApplicationTitle() override { return FTitle; }
  void SetApplicationTitle(const std::string& title) override { FTitle = title; }

  // Test mode: boxes go to `responder` (empty: shown to the person again).
  void SetBoxResponder(BoxResponder responder) { FResponder = std::move(responder); }
  // The boxes shown so far, oldest first.
  const std::vector<TqvMessageBox>& Boxes() const { return FBoxes; }
  void ClearBoxes() { FBoxes.clear(); }
  // The cursor last set through the service.
  TqvCursor Cursor() const { return FCursor; }

 private:
  std::string FTitle;
  BoxResponder FResponder;
  std::vector<TqvMessageBox> FBoxes;
  TqvCursor FCursor = TqvCursor::Default;
  bool FOverride = false;  // an override cursor of ours is on
};

// The program's service, installed on the first call.
TqvQtUserInterface& InstallQtUserInterface();
