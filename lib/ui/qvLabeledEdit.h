// TqvLabeledEdit: an edit with its own caption label beside it.
//
// The edit owns its label (EditLabel). The label lives on the edit's parent,
// follows the edit's place, visibility, enabled state and reading direction,
// and hands the focus to the edit for its accelerator ("导入文件(&F)": Alt+F).
#pragma once

#include <QPointer>

#include "qvEdit.h"
#include "qvLabel.h"

class TqvLabeledEdit;

enum class TLabelPosition { lpAbove, lpBelow, lpLeft, lpRight };

class TqvBoundLabel : public TqvLabel {
 public:
  explicit TqvBoundLabel(TqvLabeledEdit* edit);

 protected:
  void CaptionChanged() override;

 private:
  TqvLabeledEdit* FEdit;
};

class TqvLabeledEdit : public TqvEdit {
 public:
  explicit TqvLabeledEdit(QWidget* parent = nullptr);
  TqvLabeledEdit(const QString& labelCaption, QWidget* parent = nullptr);
  ~TqvLabeledEdit() override;

  TqvBoundLabel* EditLabel() const { return FEditLabel; }

  TLabelPosition LabelPosition() const { return FLabelPosition; }
  void SetLabelPosition(TLabelPosition value);
  int LabelSpacing() const { return FLabelSpacing; }
  void SetLabelSpacing(int value);

  // Puts the label where LabelPosition and LabelSpacing say, from the edit's
  // geometry and the label's size.
  void PlaceLabel();

 protected:
  bool event(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<TqvBoundLabel> FEditLabel;
  TLabelPosition FLabelPosition = TLabelPosition::lpLeft;
  int FLabelSpacing = 3;
};
