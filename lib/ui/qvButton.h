// TqvButton: the program's push button.
//
// A button can take a stock caption and bitmap by kind (ResourceKind): the
// kind sets the caption ("保存(&S)") and the bitmap name (rbSave); Loaded()
// then takes the bitmap from the button bitmap library (qvResource).
// Enter on a focused button presses it, as everywhere on the desktop; the
// shared Enter behaviour applies only through OnEnterPress.
#pragma once

#include <QPushButton>

#include "qvEnterKey.h"

enum class TResourceKind {
  rkNone,
  rkOk,
  rkCancel,
  rkClose,
  rkQuery,
  rkRefresh,
  rkOpen,
  rkSelect,
  rkPreview,
  rkPrint,
  rkAppend,
  rkModify,
  rkDelete,
  rkConfig,
  rkSave,
  rkApply
};

// The caption a kind gives a button (empty for rkNone) and its bitmap name
// (the kind's name with "rk" replaced by "rb"; empty for rkNone).
QString ResourceKindCaption(TResourceKind kind);
QString ResourceKindBitmapName(TResourceKind kind);

class TqvButton : public TqvEnterKeyControl<QPushButton> {
 public:
  explicit TqvButton(QWidget* parent = nullptr);
  TqvButton(const QString& caption, QWidget* parent = nullptr);

  TResourceKind ResourceKind() const { return FResourceKind; }
  void SetResourceKind(TResourceKind kind);
  QString ResourceBitmapName() const { return FResourceBitmapName; }
  void SetResourceBitmapName(const QString& name) { FResourceBitmapName = name; }

  // Call once the window has set the button up: a button with a bitmap name
  // takes its glyph from the bitmap library, raising when the library is
  // missing.
  void Loaded();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TResourceKind FResourceKind = TResourceKind::rkNone;
  QString FResourceBitmapName;
};
