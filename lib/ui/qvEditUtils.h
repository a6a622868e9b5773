// Keyboard navigation for data entry, and the required-text check.
//
// Every input control of the program calls HandleEnterKey from its key
// handling (and the edits HandleArrowKey too): Enter moves the focus to the
// next control in tab order, and in edits Up and Down move to the previous
// and next control. Editors that an item view opened inside its cells are
// left alone, so Enter and the arrows keep their meaning there.
#pragma once

#include <functional>

class QWidget;
class TqvLabeledEdit;

// Called with the control in which Enter was pressed.
using TqvNotifyEvent = std::function<void(QWidget* sender)>;

// Moves the focus from `control` to the next / previous control of its window
// that takes focus by Tab (visible, enabled, in tab order), wrapping around.
void SelectNextControl(QWidget* control);
void SelectPreviousControl(QWidget* control);

// True when `control` is an editor an item view opened inside its cells.
bool IsInGrid(const QWidget* control);

// Enter handling of every control. `key` is a Qt key code; it is set to 0 when
// the key has been consumed. Returns true when the key was consumed: Enter
// with `tabOnEnter` (outside a grid) moves the focus on, and `onEnterPress`,
// when set, is called.
bool HandleEnterKey(QWidget* control, int& key, bool tabOnEnter, const TqvNotifyEvent& onEnterPress);

// Arrow handling of the edits: with `tabOnEnter` (outside a grid) Up moves to
// the previous control and Down to the next. Returns whether the key was
// consumed (and so set to 0).
bool HandleArrowKey(QWidget* edit, bool tabOnEnter, int& key);

// The required-text check of the entry pages: trims the edit's text and
// writes it back; when nothing is left, tells the user "请输入<label>" (the
// edit's label without its accelerator), puts the focus on the edit and
// answers false. The caller then raises the silent abort.
bool RequireText(TqvLabeledEdit* edit);
