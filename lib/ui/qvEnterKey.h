// The Enter-key behaviour the input controls share: TabOnEnter (on by
// default) moves the focus to the next control when Enter is pressed, and
// OnEnterPress, when set, is told of every Enter. A control passes the key to
// its own handling only when neither applies.
#pragma once

#include <QKeyEvent>

#include "qvEditUtils.h"

template <class TBase>
class TqvEnterKeyControl : public TBase {
 public:
  using TBase::TBase;

  bool TabOnEnter() const { return FTabOnEnter; }
  void SetTabOnEnter(bool value) { FTabOnEnter = value; }
  const TqvNotifyEvent& OnEnterPress() const { return FOnEnterPress; }
  void SetOnEnterPress(TqvNotifyEvent handler) { FOnEnterPress = std::move(handler); }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (EnterKeyHandled(event)) return;
    TBase::keyPressEvent(event);
  }

  // Runs the shared Enter handling; true when the event is consumed.
  bool EnterKeyHandled(QKeyEvent* event) {
    // Enter with Ctrl, Alt or Shift belongs to the control (a new line in a
    // memo, a shortcut); only a plain Enter moves on.
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    int key = event->key();
    if (!HandleEnterKey(this, key, FTabOnEnter, FOnEnterPress)) return false;
    event->accept();
    return true;
  }

 private:
  bool FTabOnEnter = true;
  TqvNotifyEvent FOnEnterPress;
};
