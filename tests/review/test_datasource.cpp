// The grid data source over an object list: values by record and column,
// "_RecNo", writes by property name, failures worded for the user, and views
// following the owner's changes.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QTableView>
#include <memory>

#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvObjectListDataSource.h"
#include "qvProfileValidation.h"
#include "qvQtText.h"

namespace {

void AddError(TqvObjectList& list, const std::string& sheet, int line, int ref = 0) {
  auto e = std::make_unique<TqvProfileValidationError>();
  e->SetTableName(sheet);
  e->SetLineNo(line);
  e->SetError("编码与第%d行重复"_ansi);
  if (ref) e->SetRefLineNo(TqvVariant(ref));
  list.Add(std::move(e));
}

class DataSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddError(List, "员工"_ansi, 3, 2);
    AddError(List, "部门"_ansi, 5);
    AddError(List, "Sheet1", 9, 4);
    Source.SetPropertyNamesCommaText("_RecNo,TableName,RefLineNo,Checked");
  }
  TqvObjectList List;
  TqvObjectListDataSource Source{&List};
};

TEST_F(DataSourceTest, RecordNumbersAndProperties) {
  QAbstractItemModelTester tester(&Source, QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_EQ(Source.RecordCount(), 3);
  ASSERT_EQ(Source.columnCount(), 4);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(Source.GetValue(r, 0).AsInt64(), r + 1);
  EXPECT_EQ(Source.GetValue(0, 1).AsString(), "员工"_ansi);
  EXPECT_EQ(Source.GetValue(2, 1).AsString(), "Sheet1");
  // The view's texts: numbers, names, and nothing for a null related line.
  EXPECT_EQ(Source.data(Source.index(1, 0)).toString(), QStringLiteral("2"));
  EXPECT_EQ(Source.data(Source.index(1, 1)).toString(), QStringLiteral(u"部门"));
  EXPECT_EQ(Source.data(Source.index(0, 2)).toString(), QStringLiteral("2"));
  EXPECT_TRUE(Source.GetValue(1, 2).IsNull());
  EXPECT_EQ(Source.data(Source.index(1, 2)).toString(), QString());
  // The pseudo-name in any letter case.
  Source.SetPropertyNamesCommaText("_recno,tablename");
  EXPECT_EQ(Source.GetValue(2, 0).AsInt64(), 3);
  EXPECT_EQ(Source.GetValue(2, 1).AsString(), "Sheet1");
}

TEST_F(DataSourceTest, WritesGoToTheObjectsExceptTheRecordNumber) {
  Source.SetValue(1, 0, TqvVariant(42));  // _RecNo: nothing happens
  EXPECT_EQ(Source.GetValue(1, 0).AsInt64(), 2);
  Source.SetValue(1, 3, TqvVariant(true));
  EXPECT_TRUE(List.ItemAs<TqvProfileValidationError>(1)->Checked());
  Source.SetValue(1, 2, TqvVariant(7));
  EXPECT_EQ(List.ItemAs<TqvProfileValidationError>(1)->RefLineNo().AsInt64(), 7);

  // Through the view: only columns made editable take edits; a check box
  // column takes its check state.
  Source.SetCheckBox(3, true);
  EXPECT_FALSE(Source.setData(Source.index(0, 3), Qt::Checked, Qt::CheckStateRole));
  Source.SetEditable(3, true);
  Source.SetEditable(0, true);
  EXPECT_TRUE(Source.flags(Source.index(0, 3)) & Qt::ItemIsUserCheckable);
  EXPECT_FALSE(Source.flags(Source.index(0, 0)) & Qt::ItemIsEditable);  // never the record number
  EXPECT_TRUE(Source.setData(Source.index(0, 3), Qt::Checked, Qt::CheckStateRole));
  EXPECT_TRUE(List.ItemAs<TqvProfileValidationError>(0)->Checked());
  EXPECT_EQ(Source.data(Source.index(0, 3), Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_FALSE(Source.flags(Source.index(0, 1)) & Qt::ItemIsEditable);
}

TEST_F(DataSourceTest, FailuresNameClassPropertyAndValue) {
  Source.SetPropertyNamesCommaText("_RecNo,Nope");
  try {
    Source.GetValue(0, 1);
    FAIL() << "no failure";
  } catch (const EqvError& e) {
    EXPECT_EQ(e.Message().rfind("获取“TqvProfileValidationError.Nope”失败："_ansi, 0), 0u) << e.what();
  }
  // Every read of that column fails; the view shows why in the cell.
  EXPECT_THROW(Source.GetValue(2, 1), EqvError);
  EXPECT_TRUE(Source.data(Source.index(2, 1)).toString().startsWith(QStringLiteral(u"获取“")));
  try {
    Source.SetValue(0, 1, TqvVariant(std::string("x")));
    FAIL() << "no failure";
  } catch (const EqvError& e) {
    EXPECT_EQ(e.Message().rfind("设置“TqvProfileValidationError.Nope=x”失败："_ansi, 0), 0u) << e.what();
  }
  // An object without published properties.
  TqvObjectList plain;
  plain.Add(std::make_unique<TqvObjectList>());
  TqvObjectListDataSource other(&plain);
  other.SetPropertyNamesCommaText("_RecNo,Count");
  EXPECT_EQ(other.GetValue(0, 0).AsInt64(), 1);
  try {
    other.GetValue(0, 1);
    FAIL() << "no failure";
  } catch (const EqvError& e) {
    EXPECT_EQ(e.Message().rfind("获取“TqvObjectList.Count”失败："_ansi, 0), 0u) << e.what();
  }
  EXPECT_THROW(TqvObjectListDataSource(nullptr), EAssertionFailed);
}

TEST_F(DataSourceTest, ViewsFollowTheOwnersChanges) {
  QTableView view;
  view.setModel(&Source);
  view.resize(400, 300);
  view.show();
  EXPECT_EQ(view.model()->rowCount(), 3);

  // The owner refills the list (as every check does) and says so.
  List.Clear();
  AddError(List, "新表"_ansi, 12);
  Source.DataChanged();
  EXPECT_EQ(view.model()->rowCount(), 1);
  EXPECT_EQ(view.model()->index(0, 1).data().toString(), QStringLiteral(u"新表"));

  // Deleting a record frees its object.
  AddError(List, "B", 13);
  Source.DataChanged();
  Source.DeleteRecord(0);
  ASSERT_EQ(List.Count(), 1);
  EXPECT_EQ(Source.GetValue(0, 1).AsString(), "B");
  EXPECT_EQ(view.model()->rowCount(), 1);
  // Nothing is ever appended or inserted through the grid.
  Source.AppendRecord();
  Source.InsertRecord(0);
  EXPECT_FALSE(Source.insertRows(0, 1));
  EXPECT_EQ(List.Count(), 1);

  // A change while the views wait (a check running) shows afterwards.
  Source.BeginUpdate();
  AddError(List, "C", 14);
  Source.DataChanged();
  Source.EndUpdate();
  EXPECT_EQ(view.model()->rowCount(), 2);
}

}  // namespace
