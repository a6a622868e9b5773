/*
 * Gives push buttons stock captions and bitmap names by kind, looked up in a table indexed by
 * TResourceKind. The glyph is loaded only when Loaded is called. Enter on the focused button is
 * handled here rather than through the window's default button.
 */
#include "qvButton.h"

#include <array>

#include "qvResource.h"

namespace {

struct TKindInfo {
  const char16_t* Caption;
  const char16_t* Bitmap;
};

// In the order of TResourceKind.
constexpr std::array<TKindInfo, 16> kKinds = {{
    {u"", u""},
    {u"确定(&O)", u"rbOk"},
    {u"取消(&C)", u"rbCancel"},
    {u"关闭(&C)", u"rbClose"},
    {u"查询(&Q)", u"rbQuery"},
    {u"刷新(&R)", u"rbRefresh"},
    {u"打开(&O)", u"rbOpen"},
    {u"选中(&O)", u"rbSelect"},
    {u"预览(&V)", u"rbPreview"},
    {u"打印(&P)", u"rbPrint"},
    {u"添加(&A)", u"rbAppend"},
    {u"修改(&E)", u"rbModify"},
    {u"删除(&D)", u"rbDelete"},
    {u"设置(&S)", u"rbConfig"},
    {u"保存(&S)", u"rbSave"},
    {u"应用(&A)", u"rbApply"},
}};

// The table order must match the enum; at() throws std::out_of_range for a value outside its 16
// entries.
const TKindInfo& Info(TResourceKind kind) { return kKinds.at(static_cast<size_t>(kind)); }

}  // namespace

QString ResourceKindCaption(TResourceKind kind) { return QString::fromUtf16(Info(kind).Caption); }

QString ResourceKindBitmapName(TResourceKind kind) { return QString::fromUtf16(Info(kind).Bitmap); }

TqvButton::TqvButton(QWidget* parent) : TqvEnterKeyControl<QPushButton>(parent) {
  // Enter presses the focused button itself (keyPressEvent below), so no
  // button becomes a window's default just by having the focus.
  setAutoDefault(false);
}

TqvButton::TqvButton(const QString& caption, QWidget* parent) : TqvButton(parent) { setText(caption); }

void TqvButton::SetResourceKind(TResourceKind kind) {
  // Setting the same kind again returns early, so a bitmap name set directly afterwards survives.
  // rkNone keeps the current text but clears the bitmap name.
  if (kind == FResourceKind) return;
  FResourceKind = kind;
  if (kind != TResourceKind::rkNone) setText(ResourceKindCaption(kind));
  FResourceBitmapName = ResourceKindBitmapName(kind);
}

void TqvButton::Loaded() {
  if (FResourceBitmapName.isEmpty()) return;
  const QPixmap glyph = LoadResourceBitmap(FResourceBitmapName);
  if (!glyph.isNull()) {
    setIcon(QIcon(glyph));
    setIconSize(glyph.size());
  }
}

void TqvButton::keyPressEvent(QKeyEvent* event) {
  // The keypad modifier is ignored so keypad Enter counts too. Auto-repeat is skipped so a held
  // key clicks once. A disabled button is not clicked, yet OnEnterPress still runs.
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
    event->accept();
    if (isEnabled()) click();
    if (OnEnterPress()) OnEnterPress()(this);
    return;
  }
  TqvEnterKeyControl<QPushButton>::keyPressEvent(event);
}
