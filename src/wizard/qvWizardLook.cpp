/*
 * Sets up the wizard's look, shared by its pages and frame. It picks a Chinese font and lays out
 * read-only memo text at a fixed line pitch. The title label drags the borderless window, rule
 * labels draw one-pixel edges, and a push button paints its glyph after its text. A picture of a
 * worksheet flowing into a database is painted in code rather than loaded.
 */
#include "qvWizardLook.h"

#include <QFontDatabase>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QWindow>

QFont WizardFont() {
  // SimSun first; then the Song (serif) faces closest to it, then any other
  // Chinese face the system has.
  static const QStringList kFamilies = {QStringLiteral(u"宋体"),
                                        QStringLiteral("SimSun"),
                                        QStringLiteral("NSimSun"),
                                        QStringLiteral("Noto Serif CJK SC"),
                                        QStringLiteral("Source Han Serif SC"),
                                        QStringLiteral("AR PL UMing CN"),
                                        QStringLiteral("Noto Sans CJK SC"),
                                        QStringLiteral("WenQuanYi Zen Hei"),
                                        QStringLiteral("Droid Sans Fallback")};
  // Only families the system has are kept, in the order of preference above; when none is found,
  // the font keeps the default family.
  QStringList available;
  const QStringList installed = QFontDatabase::families();
  for (const QString& family : kFamilies)
    if (installed.contains(family, Qt::CaseInsensitive)) available << family;
  QFont font;
  if (!available.isEmpty()) font.setFamilies(available);
  font.setPixelSize(12);
  return font;
}

void SetMemoLines(QTextEdit* memo, const QStringList& lines, int pitch) {
  memo->setAcceptRichText(false);
  // Each line becomes one text block, so MemoLines returns the same list; plain text keeps markup
  // characters literal.
  memo->setPlainText(lines.join(QLatin1Char('\n')));
  memo->document()->setDocumentMargin(0);
  QTextCursor cursor(memo->document());
  cursor.select(QTextCursor::Document);
  QTextBlockFormat format;
  // Every line is exactly `pitch` pixels high whatever the font (the start page passes 16), so the
  // summary lines stay aligned.
  format.setLineHeight(pitch, QTextBlockFormat::FixedHeight);
  cursor.mergeBlockFormat(format);
}

void MakeIntroMemo(QTextEdit* memo) {
  // With no wrapping and no scroll bars, the text has to fit the memo as laid out.
  memo->setLineWrapMode(QTextEdit::NoWrap);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

QStringList MemoLines(const QTextEdit* memo) {
  QStringList lines;
  for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next()) lines << b.text();
  return lines;
}

// ---- Title bar

void TqvTitleLabel::mousePressEvent(QMouseEvent* event) {
  QWidget* window = this->window();
  // The window system moves the window when it can (any button, as a
  // caption drag); elsewhere the label follows the mouse itself.
  if (event->button() == Qt::LeftButton && window->windowHandle() && window->windowHandle()->startSystemMove()) {
    event->accept();
    return;
  }
  FDragging = true;
  // For example, a cursor at (500,300) over a frame at (400,280) gives an offset of (100,20),
  // which each move subtracts to keep the grab point under the cursor.
  FGrabOffset = event->globalPosition().toPoint() - window->frameGeometry().topLeft();
  // Grabbing keeps move events coming while the cursor is outside the label.
  grabMouse();
  event->accept();
}

void TqvTitleLabel::mouseMoveEvent(QMouseEvent* event) {
  if (!FDragging) return TqvLabel::mouseMoveEvent(event);
  window()->move(event->globalPosition().toPoint() - FGrabOffset);
  event->accept();
}

void TqvTitleLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (!FDragging) return TqvLabel::mouseReleaseEvent(event);
  // The drag ends only when no button is still held down.
  if (event->buttons() == Qt::NoButton) {
    FDragging = false;
    releaseMouse();
  }
  event->accept();
}

// ---- Rules

const QColor TqvRuleLabel::kColor(48, 57, 157);

TqvRuleLabel::TqvRuleLabel(TEdge edge, QWidget* parent) : TqvLabel(parent), FEdge(edge) {
  SetAutoSize(false);
  SetTransparent(true);
}

void TqvRuleLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(kColor);
  // The line runs along the last pixel row or column, so the rule lies on the label's bottom or
  // right edge.
  if (FEdge == Bottom) p.drawLine(0, height() - 1, width() - 1, height() - 1);
  else p.drawLine(width() - 1, 0, width() - 1, height() - 1);
}

// ---- Button with its glyph on the right

void TqvGlyphRightButton::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  const QIcon glyph = option.icon;
  const QSize glyphSize = option.iconSize;
  // The style paints only the frame; the text and glyph are placed by hand below.
  option.icon = QIcon();
  option.text.clear();
  p.drawControl(QStyle::CE_PushButton, option);

  const QRect content = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
  const int gap = 4;
  // The '&' markers are dropped so the width matches the drawn text, which shows the mnemonic as
  // an underline.
  const int textWidth = fontMetrics().horizontalAdvance(QString(text()).remove(QLatin1Char('&')));
  const int total = textWidth + (glyph.isNull() ? 0 : gap + glyphSize.width());
  // Text and glyph are centred as one group, for example content 80 wide with text 50, gap 4 and
  // glyph 16 starts 5 pixels in; a wider group starts at the content's left edge.
  const int left = content.left() + std::max(0, (content.width() - total) / 2);
  const QRect textRect(left, content.top(), textWidth, content.height());
  style()->drawItemText(&p, textRect, Qt::AlignCenter | Qt::TextShowMnemonic, palette(), isEnabled(), text(),
                        QPalette::ButtonText);
  if (!glyph.isNull()) {
    const QRect glyphRect(textRect.right() + 1 + gap, content.top() + (content.height() - glyphSize.height()) / 2,
                          glyphSize.width(), glyphSize.height());
    glyph.paint(&p, glyphRect, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
  }
}

// ---- Picture

void TqvWizardPicture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  QLinearGradient sky(r.topLeft(), r.bottomLeft());
  sky.setColorAt(0, QColor(0, 135, 245));
  sky.setColorAt(1, QColor(10, 40, 120));
  p.fillRect(r, sky);

  // A worksheet...
  const QRectF sheet(22, 52, 84, 100);
  p.setPen(QPen(QColor(255, 255, 255, 220), 1.2));
  p.setBrush(QColor(255, 255, 255, 40));
  p.drawRoundedRect(sheet, 3, 3);
  for (int row = 1; row < 6; ++row) {
    const qreal y = sheet.top() + row * sheet.height() / 6;
    p.drawLine(QPointF(sheet.left(), y), QPointF(sheet.right(), y));
  }
  for (int col = 1; col < 3; ++col) {
    const qreal x = sheet.left() + col * sheet.width() / 3;
    p.drawLine(QPointF(x, sheet.top()), QPointF(x, sheet.bottom()));
  }
  // The first of the six rows is tinted as a header row.
  p.fillRect(QRectF(sheet.left() + 1, sheet.top() + 1, sheet.width() - 2, sheet.height() / 6 - 1),
             QColor(102, 186, 255, 160));

  // ...flows...
  QPainterPath arrow;
  arrow.moveTo(64, 160);
  arrow.cubicTo(64, 185, 100, 175, 104, 198);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(102, 186, 255), 3, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(arrow);
  p.setBrush(QColor(102, 186, 255));
  p.setPen(Qt::NoPen);
  p.drawPolygon(QPolygonF({QPointF(96, 194), QPointF(112, 194), QPointF(104, 206)}));

  // ...into a database.
  const qreal cx = 104, top = 214, w = 56, h = 52, rim = 10;
  p.setPen(QPen(QColor(255, 255, 255, 230), 1.2));
  // Disks are drawn bottom first so each upper one overlaps the one below; alpha runs 90, 70, 50
  // from bottom to top.
  for (int disk = 2; disk >= 0; --disk) {
    const qreal y = top + disk * (h / 3);
    QPainterPath body;
    body.moveTo(cx - w / 2, y + rim / 2);
    body.lineTo(cx - w / 2, y + h / 3 + rim / 2);
    // The 180-degree sweep from 180 traces the lower half of the ellipse, the rounded bottom of
    // each disk.
    body.arcTo(QRectF(cx - w / 2, y + h / 3, w, rim), 180, 180);
    body.lineTo(cx + w / 2, y + rim / 2);
    p.setBrush(QColor(255, 255, 255, 50 + disk * 20));
    p.drawPath(body);
  }
  // The lid ellipse comes last so it covers the top disk's upper edge.
  p.setBrush(QColor(255, 255, 255, 120));
  p.drawEllipse(QRectF(cx - w / 2, top, w, rim));
}
