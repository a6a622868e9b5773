// The error grid's data source: a list of objects shown and edited in a Qt
// view directly, one object per row, without copying them into a table.
//
// Each column is bound to a published property of the objects (the property
// tables of qvXMLObject) by the name in PropertyNames; the pseudo-name
// "_RecNo" (any letter case) stands for the row's 1-based record number.
// Reads and writes go through the property by name, as variants of the
// property's kind. The owner tells the source when it changed the list
// (DataChanged), and every view rereads everything.
//
// The list is not owned and must outlive the source. GetValue and SetValue
// raise on failure; the Qt entry points (data, setData) never let an
// exception into Qt: a failed read shows its message in the cell, a failed
// write is shown through the program-wide error display. Window thread only.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <string>
#include <vector>

#include "qvClasses.h"
#include "qvVariant.h"

class TqvXMLElementObject;

class TqvObjectListDataSource : public QAbstractTableModel {
 public:
  // A null list is a programming error (EAssertionFailed).
  explicit TqvObjectListDataSource(TqvObjectList* list, QObject* parent = nullptr);
  ~TqvObjectListDataSource() override;

  TqvObjectList& List() const { return *FList; }
  // Entry i names the property of column i. Changing the entries resets
  // the views.
  const std::vector<std::string>& PropertyNames() const { return FPropertyNames; }
  void SetPropertyNames(std::vector<std::string> names);
  // Fills PropertyNames from comma text ("_RecNo,TableName,...").
  void SetPropertyNamesCommaText(const std::string& commaText);

  // ---- What a grid asks of it; positions are 0-based.
  int RecordCount() const { return FList->Count(); }
  // The record number for "_RecNo", else the property's value. A failure
  // raises "获取“%s.%s”失败：%s" (class, property, reason).
  TqvVariant GetValue(int record, int item) const;
  // Nothing for "_RecNo", else sets the property. A failure raises
  // "设置“%s.%s=%s”失败：%s" (class, property, value, reason).
  void SetValue(int record, int item, const TqvVariant& value);
  // The list deletes and frees the object, then the views are told.
  void DeleteRecord(int record);
  // Records are never created through the grid.
  void AppendRecord() {}
  void InsertRecord(int) {}
  // Called by the owner after it changed the list: the views read again.
  void DataChanged();
  // Around a change of the list that may let the event loop run (a check
  // with its progress window): the views ask nothing in between.
  void BeginUpdate();
  void EndUpdate();

  // ---- Column looks, set by the owner.
  void SetCaption(int item, const QString& caption);
  // A column shown (and edited) as a check box: Boolean values.
  void SetCheckBox(int item, bool checkBox);
  // The only columns the user may change; none by default.
  void SetEditable(int item, bool editable);
  bool IsRecNo(int item) const;

  // ---- QAbstractTableModel
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
  bool insertRows(int, int, const QModelIndex& = QModelIndex()) override { return false; }

 private:
  struct Column {
    QString Caption;
    bool CheckBox = false;
    bool Editable = false;
  };
  TqvXMLElementObject& Object(int record) const;
  Column& ColumnAt(int item);

  TqvObjectList* FList;
  std::vector<std::string> FPropertyNames;
  std::vector<Column> FColumns;
  int FUpdating = 0;
};

// The text a grid shows for a value: "" for Null and Unassigned, dates in the
// program's date format, everything else as the variant's text.
QString VariantDisplayText(const TqvVariant& value);
