#include "qvUserInterface.h"

namespace {

TqvHeadlessUserInterface& HeadlessDefault() {
  static TqvHeadlessUserInterface ui;
  return ui;
}

IqvUserInterface* gInstalled = nullptr;

}  // namespace

std::vector<TqvMsgResult> MsgButtonResults(TqvMsgButtons buttons) {
  using R = TqvMsgResult;
  switch (buttons) {
    case TqvMsgButtons::Ok: return {R::Ok};
    case TqvMsgButtons::OkCancel: return {R::Ok, R::Cancel};
    case TqvMsgButtons::AbortRetryIgnore: return {R::Abort, R::Retry, R::Ignore};
    case TqvMsgButtons::YesNoCancel: return {R::Yes, R::No, R::Cancel};
    case TqvMsgButtons::YesNo: return {R::Yes, R::No};
    case TqvMsgButtons::RetryCancel: return {R::Retry, R::Cancel};
  }
  return {R::Ok};
}

TqvMsgResult MsgDefaultResult(const TqvMsgFlags& flags) {
  std::vector<TqvMsgResult> results = MsgButtonResults(flags.Buttons);
  if (flags.DefaultButton < 0 || flags.DefaultButton >= static_cast<int>(results.size())) return results.front();
  return results[static_cast<size_t>(flags.DefaultButton)];
}

IqvUserInterface& UserInterface() { return gInstalled ? *gInstalled : HeadlessDefault(); }

IqvUserInterface* SetUserInterface(IqvUserInterface* ui) {
  IqvUserInterface* previous = gInstalled;
  gInstalled = ui;
  return previous;
}

TqvMsgResult TqvHeadlessUserInterface::ShowMessageBox(const TqvMessageBox& box) {
  FBoxes.push_back(box);
  return Answer(box);
}

void TqvHeadlessUserInterface::SetCursor(TqvCursor cursor) {
  FCursor = cursor;
  FCursorChanges.push_back(cursor);
}

void TqvHeadlessUserInterface::ClearRecords() {
  FBoxes.clear();
  FCursorChanges.clear();
  FHelpRequests.clear();
}

TqvMsgResult TqvScriptedUserInterface::Answer(const TqvMessageBox& box) {
  if (!FAnswers.empty()) {
    TqvMsgResult answer = FAnswers.front();
    FAnswers.pop_front();
    return answer;
  }
  if (FResponder) return FResponder(box);
  return TqvHeadlessUserInterface::Answer(box);
}
