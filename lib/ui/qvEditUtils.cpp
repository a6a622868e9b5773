/*
 * Implements the keyboard navigation the input controls share, plus the required-text check.
 * MoveFocus walks Qt's focus chain to the next control that Tab would reach. Both key handlers use
 * it only when the control is not an editor on an item view's viewport (IsInGrid), and they signal
 * that a key was consumed by setting the caller's key to 0. RequireText trims blanks from the edit
 * and writes the text back. When nothing is left, it names the label and refocuses the edit.
 */
#include "qvEditUtils.h"

#include <QAbstractItemView>
#include <QWidget>

#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvLabeledEdit.h"
#include "qvQtText.h"
#include "qvUtils.h"

namespace {

// A candidate must be in the same top-level window and accept Tab focus, and it is skipped when it
// has a focus proxy.
bool TakesTabFocus(QWidget* w, QWidget* window) {
  return w->window() == window && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isEnabled() &&
         w->isVisible() && !w->focusProxy();
}

// Walks Qt's focus chain the way Tab does, so the order is the window's tab
// order (QWidget::setTabOrder).
void MoveFocus(QWidget* control, bool forward) {
  if (!control) return;
  QWidget* window = control->window();
  QWidget* w = control;
  for (;;) {
    w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
    // The chain is circular, so coming back to the control means no other control takes focus, and
    // the focus stays where it is.
    if (!w || w == control) return;
    if (TakesTabFocus(w, window)) {
      w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return;
    }
  }
}

bool IsEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

// Blanks are the control characters and the space, as in the ANSI text the
// check reports on; a full-width space is text.
QString TrimBlanks(const QString& text) {
  // Example: for "\t ab \r" the first loop stops at index 2 and the second at 4, so mid(2, 2)
  // gives "ab"; an all-blank text gives first == last and an empty result.
  qsizetype first = 0, last = text.size();
  while (first < last && text[first].unicode() <= 0x20) ++first;
  while (last > first && text[last - 1].unicode() <= 0x20) --last;
  return text.mid(first, last - first);
}

}  // namespace

void SelectNextControl(QWidget* control) { MoveFocus(control, true); }

void SelectPreviousControl(QWidget* control) { MoveFocus(control, false); }

bool IsInGrid(const QWidget* control) {
  // Item views open their editors on their viewport.
  const QWidget* site = control ? control->parentWidget() : nullptr;
  // The editor's parent must be the very viewport of the view that is its grandparent; a control
  // merely placed inside a view's other children fails the comparison.
  const auto* view = site ? qobject_cast<const QAbstractItemView*>(site->parentWidget()) : nullptr;
  return view && view->viewport() == site;
}

bool HandleEnterKey(QWidget* control, int& key, bool tabOnEnter, const TqvNotifyEvent& onEnterPress) {
  if (!IsEnter(key)) return false;
  const bool move = tabOnEnter && !IsInGrid(control);
  // With neither a move nor a handler, Enter is not consumed and the key is left unchanged, so the
  // control's own handling runs.
  if (!move && !onEnterPress) return false;
  if (move) SelectNextControl(control);
  if (onEnterPress) onEnterPress(control);
  key = 0;
  return true;
}

bool HandleArrowKey(QWidget* edit, bool tabOnEnter, int& key) {
  if (tabOnEnter && !IsInGrid(edit)) {
    if (key == Qt::Key_Up) {
      SelectPreviousControl(edit);
      key = 0;
    } else if (key == Qt::Key_Down) {
      SelectNextControl(edit);
      key = 0;
    }
  }
  // Any other key, or any key when navigation is off, comes back unchanged and unconsumed; a key
  // already 0 on entry also reads as consumed.
  return key == 0;
}

bool RequireText(TqvLabeledEdit* edit) {
  if (!edit || !edit->EditLabel()) throw EAssertionFailed("RequireText: edit without its label");
  const QString text = TrimBlanks(edit->text());
  // The trimmed text is written back even when non-empty, so the caller reads the trimmed value.
  edit->setText(text);
  if (!text.isEmpty()) return true;
  const std::string caption = StripAccelerator(QStringToAnsi(edit->EditLabel()->text()));
  ShowInfo("请输入"_ansi + caption);
  edit->setFocus(Qt::OtherFocusReason);
  return false;
}
