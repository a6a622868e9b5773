/*
 * Implements the table model that shows an object list in Qt views, one list item per row and one
 * named property per column, with "_RecNo" giving the row number. Reads run data, then GetValue,
 * then the element's property, and the program's variant is converted to a QVariant. Edits run
 * setData, then FromQVariant, then SetValue, then the property table, and end with a dataChanged
 * for that cell. Column looks live in FColumns beside FPropertyNames. FUpdating nests BeginUpdate
 * and EndUpdate so that a batch of list changes gives the views one reset.
 */
#include "qvObjectListDataSource.h"

#include <exception>

#include "qvApplication.h"
#include "qvCodePage.h"
#include "qvDateTime.h"
#include "qvErrors.h"
#include "qvFormat.h"
#include "qvProfileConfig.h"
#include "qvQtText.h"
#include "qvXMLObject.h"

namespace {

// The pseudo-property that IsRecNo matches, ignoring case.
const char kRecNo[] = "_RecNo";

// Maps an edited QVariant onto the program's variant: invalid or null becomes Null, the integer
// kinds go through toLongLong into int64, the float kinds into double, and anything else into ANSI
// text.
TqvVariant FromQVariant(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return TqvVariant::Null();
  switch (value.typeId()) {
    case QMetaType::Bool: return TqvVariant(value.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return TqvVariant(static_cast<int64_t>(value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float: return TqvVariant(value.toDouble());
    default: return TqvVariant(QStringToAnsi(value.toString()));
  }
}

// The value handed out for EditRole. Numbers and Booleans keep their kind, so Qt's default
// delegate opens a matching editor; dates and strings pass through VariantDisplayText, so their
// editor receives text.
QVariant ToQVariant(const TqvVariant& value) {
  switch (value.Type()) {
    case TqvVarType::Unassigned:
    case TqvVarType::Null: return QVariant();
    case TqvVarType::Integer: return QVariant(static_cast<qlonglong>(value.AsInt64()));
    case TqvVarType::Float: return QVariant(value.AsFloat());
    case TqvVarType::Boolean: return QVariant(value.AsBoolean());
    default: return VariantDisplayText(value);
  }
}

}  // namespace

QString VariantDisplayText(const TqvVariant& value) {
  switch (value.Type()) {
    case TqvVarType::Unassigned:
    case TqvVarType::Null: return QString();
    case TqvVarType::DateTime: return AnsiToQString(DateTimeToStr(value.AsDateTime()));
    default: return AnsiToQString(value.AsString());
  }
}

// Only the list pointer is checked here; the other methods dereference FList without a further
// test.
TqvObjectListDataSource::TqvObjectListDataSource(TqvObjectList* list, QObject* parent)
    : QAbstractTableModel(parent), FList(list) {
  if (!list) throw EAssertionFailed("TqvObjectListDataSource: the object list must be given");
}

TqvObjectListDataSource::~TqvObjectListDataSource() = default;

// The column count changes, so the swap is wrapped in a reset. FColumns is resized to match: going
// from 3 names to 2 drops the third column's look, and new columns get default looks.
void TqvObjectListDataSource::SetPropertyNames(std::vector<std::string> names) {
  beginResetModel();
  FPropertyNames = std::move(names);
  FColumns.resize(FPropertyNames.size());
  endResetModel();
}

void TqvObjectListDataSource::SetPropertyNamesCommaText(const std::string& commaText) {
  SetPropertyNames(SplitCommaList(commaText));
}

// An index out of range gives false instead of raising, so flags and DeleteRecord may ask about
// any column.
bool TqvObjectListDataSource::IsRecNo(int item) const {
  return item >= 0 && item < static_cast<int>(FPropertyNames.size()) &&
         SameAnsiText(FPropertyNames[static_cast<size_t>(item)], kRecNo);
}

TqvXMLElementObject& TqvObjectListDataSource::Object(int record) const {
  TqvObject* object = FList->Items(record);
  if (!object || !object->InheritsFrom(TqvXMLElementObject::StaticClass()))
    throw EqvError("the object has no published properties");
  return static_cast<TqvXMLElementObject&>(*object);
}

// at() raises std::out_of_range for a bad column before the list is touched. "_RecNo" yields
// record+1 (record 0 shows 1) without reading the item.
TqvVariant TqvObjectListDataSource::GetValue(int record, int item) const {
  const std::string& name = FPropertyNames.at(static_cast<size_t>(item));
  if (IsRecNo(item)) return TqvVariant(record + 1);
  TqvObject* object = FList->Items(record);
  // GetProperty words its own failures as "获取“%s.%s”失败：%s".
  if (object && object->InheritsFrom(TqvXMLElementObject::StaticClass()))
    return static_cast<TqvXMLElementObject*>(object)->GetProperty(name);
  throw EqvError(Format("获取“%s.%s”失败：%s"_ansi, object ? object->ClassName() : std::string("nil"), name,
                        std::string("the object has no published properties")));
}

void TqvObjectListDataSource::SetValue(int record, int item, const TqvVariant& value) {
  if (IsRecNo(item)) return;
  const std::string& name = FPropertyNames.at(static_cast<size_t>(item));
  // The item is fetched outside the try so the rewrapped message can still name its class, or
  // "nil", when Object raises.
  TqvObject* object = FList->Items(record);
  try {
    TqvXMLElementObject& element = Object(record);
    const TqvPropertyInfo* property = element.Properties().Find(name);
    if (!property) throw EqvError(Format("Property %s does not exist", name));
    property->Set(element, value);
  } catch (const std::exception& e) {
    throw EqvError(Format("设置“%s.%s=%s”失败：%s"_ansi, object ? object->ClassName() : std::string("nil"), name,
                          value.IsNullOrUnassigned() ? std::string() : value.AsString(), ExceptionMessage(e)));
  }
  // Views are told only after the property accepted the value; a failure leaves them unsignalled.
  const QModelIndex changed = index(record, item);
  emit dataChanged(changed, changed);
}

void TqvObjectListDataSource::DeleteRecord(int record) {
  // Inside BeginUpdate the model is already in a reset, so row-removal signals must not be sent;
  // EndUpdate's reset covers the deletion.
  if (FUpdating > 0) {
    FList->Delete(record);
    return;
  }
  beginRemoveRows(QModelIndex(), record, record);
  FList->Delete(record);
  endRemoveRows();
  // The record numbers of the rows below have changed.
  if (record < RecordCount()) {
    for (int item = 0; item < columnCount(); ++item)
      if (IsRecNo(item)) emit dataChanged(index(record, item), index(RecordCount() - 1, item));
  }
}

// An empty reset pair makes every view drop its state and read everything again.
void TqvObjectListDataSource::DataChanged() {
  if (FUpdating > 0) return;  // EndUpdate resets the views
  beginResetModel();
  endResetModel();
}

void TqvObjectListDataSource::BeginUpdate() {
  // Only the outermost BeginUpdate starts a reset and only its matching EndUpdate ends it: Begin,
  // Begin, End, End gives one pair. An EndUpdate without a BeginUpdate is ignored.
  if (FUpdating++ == 0) beginResetModel();
}

void TqvObjectListDataSource::EndUpdate() {
  if (FUpdating > 0 && --FUpdating == 0) endResetModel();
}

// Grows FColumns on demand, so a look can be set for a column beyond the current names. A negative
// index is a programming error.
TqvObjectListDataSource::Column& TqvObjectListDataSource::ColumnAt(int item) {
  if (item < 0) throw EAssertionFailed("TqvObjectListDataSource: no such column");
  if (static_cast<size_t>(item) >= FColumns.size()) FColumns.resize(static_cast<size_t>(item) + 1);
  return FColumns[static_cast<size_t>(item)];
}

void TqvObjectListDataSource::SetCaption(int item, const QString& caption) {
  ColumnAt(item).Caption = caption;
  emit headerDataChanged(Qt::Horizontal, item, item);
}

void TqvObjectListDataSource::SetCheckBox(int item, bool checkBox) { ColumnAt(item).CheckBox = checkBox; }

void TqvObjectListDataSource::SetEditable(int item, bool editable) { ColumnAt(item).Editable = editable; }

int TqvObjectListDataSource::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : RecordCount(); }

int TqvObjectListDataSource::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FPropertyNames.size());
}

QVariant TqvObjectListDataSource::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= RecordCount() || index.column() >= columnCount()) return QVariant();
  const bool checkBox =
      static_cast<size_t>(index.column()) < FColumns.size() && FColumns[static_cast<size_t>(index.column())].CheckBox;
  // Only display, edit and tooltip roles are answered, plus the check state for check-box columns.
  if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole &&
      !(checkBox && role == Qt::CheckStateRole))
    return QVariant();
  TqvVariant value;
  try {
    value = GetValue(index.row(), index.column());
  } catch (const std::exception& e) {
    // A view paints from here: the failure is shown in the cell itself.
    return role == Qt::CheckStateRole ? QVariant() : AnsiToQString(ExceptionMessage(e));
  }
  // A check-box column shows no text, only its box; the value is given for EditRole alone.
  if (checkBox) {
    if (role == Qt::CheckStateRole) {
      bool on = false;
      // A value that cannot be read as Boolean shows unchecked instead of raising into Qt.
      try {
        on = !value.IsNullOrUnassigned() && value.AsBoolean();
      } catch (const std::exception&) {
      }
      return on ? Qt::Checked : Qt::Unchecked;
    }
    return role == Qt::EditRole ? ToQVariant(value) : QVariant();
  }
  if (role == Qt::EditRole) return ToQVariant(value);
  return VariantDisplayText(value);
}

bool TqvObjectListDataSource::setData(const QModelIndex& index, const QVariant& value, int role) {
  // flags sets the editable bits only for columns below FColumns.size(), so this test also guards
  // the direct FColumns index on the next line.
  if (!index.isValid() || !(flags(index) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable))) return false;
  const bool checkBox = FColumns[static_cast<size_t>(index.column())].CheckBox;
  TqvVariant v;
  // Any check state other than Checked, including PartiallyChecked, is stored as false.
  if (checkBox && role == Qt::CheckStateRole) v = TqvVariant(value.toInt() == Qt::Checked);
  else if (role == Qt::EditRole) v = FromQVariant(value);
  else return false;
  try {
    // catch (...) also takes exceptions that are not std::exception. Returning false makes the
    // view keep the old value.
    SetValue(index.row(), index.column(), v);
  } catch (...) {
    // An edit comes from an event: the user sees why it was refused.
    HandleException(std::current_exception());
    return false;
  }
  return true;
}

Qt::ItemFlags TqvObjectListDataSource::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (static_cast<size_t>(index.column()) < FColumns.size()) {
    const Column& c = FColumns[static_cast<size_t>(index.column())];
    // "_RecNo" is never editable, even when marked Editable. A check-box column becomes
    // user-checkable instead of editable, so no text editor opens on it.
    if (c.Editable && !IsRecNo(index.column())) f |= c.CheckBox ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable;
  }
  return f;
}

QVariant TqvObjectListDataSource::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return QVariant();
  // Rows get no header; a column shows its caption, or its property name when the caption is
  // empty.
  if (orientation == Qt::Vertical) return QVariant();
  if (section < 0 || section >= columnCount()) return QVariant();
  if (static_cast<size_t>(section) < FColumns.size() && !FColumns[static_cast<size_t>(section)].Caption.isEmpty())
    return FColumns[static_cast<size_t>(section)].Caption;
  return AnsiToQString(FPropertyNames[static_cast<size_t>(section)]);
}

bool TqvObjectListDataSource::removeRows(int row, int count, const QModelIndex& parent) {
  // The whole range is checked before anything is deleted.
  if (parent.isValid() || row < 0 || count < 1 || row + count > RecordCount()) return false;
  // Each deletion moves the rest up, so the same index is deleted count times: row 1 with count 2
  // removes the items first at 1 and 2.
  for (int i = 0; i < count; ++i) DeleteRecord(row);
  return true;
}
