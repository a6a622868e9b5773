// The user-interface service: the one way the program below the windows
// reaches the person in front of it.
//
// Message boxes, the screen cursor, the clipboard, help files and the
// application title go through the installed IqvUserInterface. The helpers of
// qvUtils (ShowInfo, Confirm, BeginBusy, CopyToClipboard, ...) call it; the
// engine never talks to a window system itself, so it runs in the command-line
// tool and in tests without a display.
//
// Until an application installs its own (the Qt windows do), a headless
// default serves: every box is recorded and answered with its default button,
// cursors are remembered, the clipboard is kept in memory, help requests are
// recorded. Tests install a TqvScriptedUserInterface to queue the answers and
// read back what was shown.
//
// All text is ANSI (GB18030 bytes), like every other text of the system; an
// implementation converts at its edge. The service is used from the window
// thread only; installing is not synchronised with use.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

// The buttons of a box, in the order they appear.
enum class TqvMsgButtons { Ok, OkCancel, AbortRetryIgnore, YesNoCancel, YesNo, RetryCancel };

enum class TqvMsgIcon { None, Error, Question, Warning, Information };

// The button pressed. The values are the standard dialog-box command ids, so
// a native implementation can pass them through unchanged.
enum class TqvMsgResult { None = 0, Ok = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 };

// What a box looks like, apart from its caption and text.
struct TqvMsgFlags {
  TqvMsgButtons Buttons = TqvMsgButtons::Ok;
  TqvMsgIcon Icon = TqvMsgIcon::None;
  // 0-based index into Buttons of the button that has the focus and answers
  // Enter (and the headless default); out of range means the first.
  int DefaultButton = 0;
};

struct TqvMessageBox {
  std::string Caption;  // ANSI
  std::string Text;     // ANSI; "\r" and "\n" break lines
  TqvMsgFlags Flags;
  // Captions of the buttons (ANSI), in the order of Flags.Buttons, for a
  // question whose answers read better as verbs ("保存"/"不保存"/"取消") than
  // as 是/否; a missing or empty one keeps the button's own caption. The
  // result is still the button's TqvMsgResult.
  std::vector<std::string> ButtonCaptions = {};
};

// The buttons of `buttons`, in order ({Yes, No} for YesNo).
std::vector<TqvMsgResult> MsgButtonResults(TqvMsgButtons buttons);
// The result of the box's default button.
TqvMsgResult MsgDefaultResult(const TqvMsgFlags& flags);

enum class TqvCursor {
  Default,    // the normal arrow
  Hourglass,  // the system's wait cursor
  Busy,       // the program's animated busy cursor (BusyCursorFileName());
              // an implementation that cannot load it shows the hourglass
};

class IqvUserInterface {
 public:
  virtual ~IqvUserInterface() = default;

  // Shows a box modal to the application and returns the button pressed
  // (named ShowMessageBox because windows.h makes MessageBox a macro)
  // (one of the box's buttons; when the box is closed otherwise, Cancel, or
  // No when there is no Cancel, or Ok for a box with Ok alone).
  virtual TqvMsgResult ShowMessageBox(const TqvMessageBox& box) = 0;
  // Changes the screen cursor for the whole application.
  virtual void SetCursor(TqvCursor cursor) = 0;
  // Puts text on the clipboard / reads it back.
  virtual void SetClipboardText(const std::string& text) = 0;
  virtual std::string ClipboardText() = 0;
  // Shows a help file; the name may carry a topic after "::", as in
  // "qvProfileImport.chm::/excelError.htm". `owner` is the owning window of
  // the implementation (a QWidget* for the Qt windows) or null. Failures to
  // show help raise EqvError with a message for the user.
  virtual void ShowHelp(void* owner, const std::string& fileName) = 0;
  // The application title: the caption of most boxes.
  virtual std::string ApplicationTitle() = 0;
  virtual void SetApplicationTitle(const std::string& title) = 0;
};

// The installed service; the headless default when none is installed.
IqvUserInterface& UserInterface();
// Installs `ui` (not owned; null restores the headless default) and returns
// the one installed before.
IqvUserInterface* SetUserInterface(IqvUserInterface* ui);

// Installs a service for the lifetime of the scope and restores the previous
// one on leaving it.
class TqvUserInterfaceScope {
 public:
  explicit TqvUserInterfaceScope(IqvUserInterface& ui) : FPrevious(SetUserInterface(&ui)) {}
  ~TqvUserInterfaceScope() { SetUserInterface(FPrevious); }
  TqvUserInterfaceScope(const TqvUserInterfaceScope&) = delete;
  TqvUserInterfaceScope& operator=(const TqvUserInterfaceScope&) = delete;

 private:
  IqvUserInterface* FPrevious;
};

// The headless service: boxes are recorded and answer their default button,
// the cursor and the clipboard are remembered, help requests are recorded.
class TqvHeadlessUserInterface : public IqvUserInterface {
 public:
  TqvMsgResult ShowMessageBox(const TqvMessageBox& box) override;
  void SetCursor(TqvCursor cursor) override;
  void SetClipboardText(const std::string& text) override { FClipboard = text; }
  std::string ClipboardText() override { return FClipboard; }
  void ShowHelp(void* owner, const std::string& fileName) override { FHelpRequests.push_back(fileName); }
  std::string ApplicationTitle() override { return FTitle; }
  void SetApplicationTitle(const std::string& title) override { FTitle = title; }

  // What was shown, oldest first.
  const std::vector<TqvMessageBox>& Boxes() const { return FBoxes; }
  const std::vector<TqvCursor>& CursorChanges() const { return FCursorChanges; }
  TqvCursor Cursor() const { return FCursor; }
  const std::vector<std::string>& HelpRequests() const { return FHelpRequests; }
  void ClearRecords();

 protected:
  // The answer to a box that has just been recorded.
  virtual TqvMsgResult Answer(const TqvMessageBox& box) { return MsgDefaultResult(box.Flags); }

 private:
  std::vector<TqvMessageBox> FBoxes;
  std::vector<TqvCursor> FCursorChanges;
  TqvCursor FCursor = TqvCursor::Default;
  std::string FClipboard;
  std::vector<std::string> FHelpRequests;
  std::string FTitle;
};

// The test double: answers boxes from a queue (then from a responder
// function, then with the default button) and records everything like the
// headless service.
class TqvScriptedUserInterface : public TqvHeadlessUserInterface {
 public:
  using Responder = std::function<TqvMsgResult(const TqvMessageBox&)>;

  // The answer to the next box not yet answered.
  void QueueAnswer(TqvMsgResult answer) { FAnswers.push_back(answer); }
  // Answers the boxes the queue does not cover.
  void SetResponder(Responder responder) { FResponder = std::move(responder); }
  int PendingAnswers() const { return static_cast<int>(FAnswers.size()); }

 protected:
  TqvMsgResult Answer(const TqvMessageBox& box) override;

 private:
  std::deque<TqvMsgResult> FAnswers;
  Responder FResponder;
};
