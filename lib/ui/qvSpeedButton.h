// TqvSpeedButton: a small tool button (the file button beside an edit, the
// tool bar buttons). Linked to an action it runs the action and, while it has
// no glyph of its own, shows the action's image.
#pragma once

#include <QToolButton>

class QAction;

class TqvSpeedButton : public QToolButton {
 public:
  using QToolButton::QToolButton;

  // Links the button to `action` (not owned). A glyph the button already has
  // is kept.
  void SetAction(QAction* action);

 protected:
  // A raised-on-hover button draws no frame at rest; with the focus it shows
  // the focus rectangle, so the keyboard user sees where Space will act.
  void paintEvent(QPaintEvent* event) override;
};
