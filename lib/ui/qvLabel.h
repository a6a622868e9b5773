// TqvLabel: the program's label. It sizes itself to its text and can be
// transparent (the parent shows through) or fill its own background.
#pragma once

#include <QLabel>

class TqvLabel : public QLabel {
 public:
  explicit TqvLabel(QWidget* parent = nullptr);
  TqvLabel(const QString& caption, QWidget* parent = nullptr);

  // Sets the text; an auto-sized label then fits it.
  void SetCaption(const QString& caption);
  QString Caption() const { return text(); }

  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool value);

  // Transparent labels (the default) draw no background of their own.
  bool Transparent() const { return !autoFillBackground(); }
  void SetTransparent(bool value) { setAutoFillBackground(!value); }

 protected:
  // Called after the text or the font changed the label's size.
  virtual void CaptionChanged() {}
  void changeEvent(QEvent* event) override;

 private:
  void Fit();
  bool FAutoSize = true;
};
