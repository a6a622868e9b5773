#include "qvQtUserInterface.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <algorithm>

#include "qvHelpViewer.h"
#include "qvQtText.h"

namespace {

QMessageBox::Icon ToQtIcon(TqvMsgIcon icon) {
  switch (icon) {
    case TqvMsgIcon::Error: return QMessageBox::Critical;
    case TqvMsgIcon::Question: return QMessageBox::Question;
    case TqvMsgIcon::Warning: return QMessageBox::Warning;
    case TqvMsgIcon::Information: return QMessageBox::Information;
    case TqvMsgIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

struct TButtonInfo {
  TqvMsgResult Result;
  QMessageBox::StandardButton Standard;
  const char16_t* Text;
};

// The texts of the system's own boxes on a Chinese desktop.
constexpr TButtonInfo kButtons[] = {
    {TqvMsgResult::Ok, QMessageBox::Ok, u"确定"},
    {TqvMsgResult::Cancel, QMessageBox::Cancel, u"取消"},
    {TqvMsgResult::Abort, QMessageBox::Abort, u"中止(&A)"},
    {TqvMsgResult::Retry, QMessageBox::Retry, u"重试(&R)"},
    {TqvMsgResult::Ignore, QMessageBox::Ignore, u"忽略(&I)"},
    {TqvMsgResult::Yes, QMessageBox::Yes, u"是(&Y)"},
    {TqvMsgResult::No, QMessageBox::No, u"否(&N)"},
};

const TButtonInfo& Button(TqvMsgResult result) {
  for (const TButtonInfo& b : kButtons)
    if (b.Result == result) return b;
  return kButtons[0];
}

QString BoxText(const std::string& text) {
  QString s = AnsiToQString(text);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return s;
}

// What closing the box without a button means: Cancel, else No, else the
// box's only button.
TqvMsgResult EscapeResult(TqvMsgButtons buttons) {
  const std::vector<TqvMsgResult> results = MsgButtonResults(buttons);
  for (TqvMsgResult r : {TqvMsgResult::Cancel, TqvMsgResult::No})
    for (TqvMsgResult have : results)
      if (have == r) return r;
  return results.size() == 1 ? results.front() : TqvMsgResult::Cancel;
}

}  // namespace

std::unique_ptr<QMessageBox> CreateMessageBox(const TqvMessageBox& request, QWidget* parent) {
  auto box = std::make_unique<QMessageBox>(parent);
  box->setWindowModality(Qt::ApplicationModal);
  box->setWindowTitle(AnsiToQString(request.Caption));
  box->setTextFormat(Qt::PlainText);
  box->setText(BoxText(request.Text));
  box->setIcon(ToQtIcon(request.Flags.Icon));
  // A box is as wide as its text; a short text under a long caption would
  // cut the caption off in the title bar. Only then is the text given more
  // room: a minimum width on the text replaces the width the box measures
  // its text with, and a longer text would be cut off instead.
  const int captionWidth = box->fontMetrics().horizontalAdvance(box->windowTitle()) + 120;
  int textWidth = 0;
  for (const QString& line : box->text().split(QLatin1Char('\n')))
    textWidth = std::max(textWidth, box->fontMetrics().horizontalAdvance(line));
  if (textWidth < captionWidth - 80)
    box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_label { min-width: %1px; }").arg(captionWidth - 80));
  const std::vector<TqvMsgResult> results = MsgButtonResults(request.Flags.Buttons);
  const TqvMsgResult def = MsgDefaultResult(request.Flags);
  const TqvMsgResult esc = EscapeResult(request.Flags.Buttons);
  for (size_t i = 0; i < results.size(); ++i) {
    const TqvMsgResult r = results[i];
    const TButtonInfo& info = Button(r);
    QPushButton* b = box->addButton(info.Standard);
    const bool own = i < request.ButtonCaptions.size() && !request.ButtonCaptions[i].empty();
    b->setText(own ? AnsiToQString(request.ButtonCaptions[i]) : QString::fromUtf16(info.Text));
    if (r == def) box->setDefaultButton(b);
    if (r == esc) box->setEscapeButton(b);
  }
  return box;
}

TqvMsgResult MessageBoxResult(const QMessageBox& box, const TqvMessageBox& request) {
  if (QAbstractButton* clicked = box.clickedButton()) {
    const QMessageBox::StandardButton standard = box.standardButton(clicked);
    for (const TButtonInfo& b : kButtons)
      if (b.Standard == standard) return b.Result;
  }
  return EscapeResult(request.Flags.Buttons);
}

TqvQtUserInterface::~TqvQtUserInterface() {
  if (FOverride && qGuiApp) QGuiApplication::restoreOverrideCursor();
}

TqvMsgResult TqvQtUserInterface::ShowMessageBox(const TqvMessageBox& request) {
  FBoxes.push_back(request);
  QWidget* parent = qobject_cast<QApplication*>(QCoreApplication::instance()) ? QApplication::activeWindow() : nullptr;
  std::unique_ptr<QMessageBox> box = CreateMessageBox(request, parent);
  if (FResponder) return FResponder(*box, request);
  // A box over a busy cursor must still be answerable with the mouse.
  const bool busy = FOverride;
  if (busy) QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
  box->exec();
  if (busy) QGuiApplication::restoreOverrideCursor();
  return MessageBoxResult(*box, request);
}

void TqvQtUserInterface::SetCursor(TqvCursor cursor) {
  FCursor = cursor;
  if (!qGuiApp) return;
  if (cursor == TqvCursor::Default) {
    if (FOverride) QGuiApplication::restoreOverrideCursor();
    FOverride = false;
    return;
  }
  // The animated busy cursor of the original desktop has no portable form;
  // both kinds show the system's wait cursor.
  const QCursor shape(Qt::WaitCursor);
  if (FOverride) QGuiApplication::changeOverrideCursor(shape);
  else QGuiApplication::setOverrideCursor(shape);
  FOverride = true;
}

void TqvQtUserInterface::SetClipboardText(const std::string& text) {
  if (qGuiApp) QGuiApplication::clipboard()->setText(AnsiToQString(text));
}

std::string TqvQtUserInterface::ClipboardText() {
  return qGuiApp ? QStringToAnsi(QGuiApplication::clipboard()->text()) : std::string();
}

void TqvQtUserInterface::ShowHelp(void* owner, const std::string& fileName) {
  ShowHelpWindow(static_cast<QWidget*>(owner), fileName);
}

TqvQtUserInterface& InstallQtUserInterface() {
  static TqvQtUserInterface ui;
  if (&UserInterface() != &ui) SetUserInterface(&ui);
  return ui;
}
