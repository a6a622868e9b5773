// Keyboard navigation, label placement, stock buttons and the required-text
// check of the input controls.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QWidget>

#include "qvButton.h"
#include "qvCheckBox.h"
#include "qvCheckListBox.h"
#include "qvCodePage.h"
#include "qvEditUtils.h"
#include "qvErrors.h"
#include "qvImageList.h"
#include "qvLabeledEdit.h"
#include "qvListBox.h"
#include "qvQtText.h"
#include "qvResource.h"
#include "qvUtils.h"
#include "ui_main.h"

namespace {

// A page like the wizard's first: data file, "save" tick, server, database.
struct TEntryPage {
  // Window is declared first so it already exists when the initializers below pass &Window as
  // parent. The controls are then Qt children and are deleted with it.
  QWidget Window;
  TqvLabeledEdit* edDataFileName = new TqvLabeledEdit(QStringLiteral(u"导入文件(&F)"), &Window);
  TqvCheckBox* cbSaveIni = new TqvCheckBox(&Window);
  TqvLabeledEdit* edDBServerName = new TqvLabeledEdit(QStringLiteral(u"服务器"), &Window);
  TqvLabeledEdit* edDBName = new TqvLabeledEdit(QStringLiteral(u"数据库名"), &Window);
  TqvListBox* lbTables = new TqvListBox(&Window);

  // The tests below expect focus to move through the controls in declaration order, and to wrap
  // from lbTables back to edDataFileName.
  TEntryPage() {
    Window.resize(400, 300);
    edDataFileName->setGeometry(100, 10, 200, 21);
    cbSaveIni->setGeometry(100, 40, 200, 21);
    edDBServerName->setGeometry(100, 70, 200, 21);
    edDBName->setGeometry(100, 100, 200, 21);
    lbTables->setGeometry(100, 130, 200, 100);
    Window.show();
    Window.activateWindow();
    // This uses EXPECT, because a fatal assertion cannot be used in a constructor. Key clicks and
    // focusWidget checks need the window to be active.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&Window));
  }
  QWidget* Focused() const { return Window.focusWidget(); }
};

// Return on an edit moves focus forward. It leaves the text unchanged and emits no returnPressed,
// so anything connected to that signal does not run.
TEST(Controls, EnterMovesToTheNextControlAndTypesNothing) {
  TEntryPage page;
  page.edDataFileName->setFocus();
  page.edDataFileName->setText(QStringLiteral("a.xls"));
  QSignalSpy returned(page.edDataFileName, &QLineEdit::returnPressed);
  QTest::keyClick(page.edDataFileName, Qt::Key_Return);
  EXPECT_EQ(page.Focused(), page.cbSaveIni);
  EXPECT_EQ(page.edDataFileName->text(), QStringLiteral("a.xls"));
  EXPECT_EQ(returned.count(), 0);
  // The keypad's Enter does the same, from a check box and a list box too.
  QTest::keyClick(page.cbSaveIni, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(page.Focused(), page.edDBServerName);
  page.lbTables->setFocus();
  QTest::keyClick(page.lbTables, Qt::Key_Return);
  // lbTables is last in the chain, so moving forward from it wraps to the first edit.
  EXPECT_EQ(page.Focused(), page.edDataFileName);  // wraps around
}

TEST(Controls, ArrowsMoveBetweenEdits) {
  TEntryPage page;
  page.edDBServerName->setFocus();
  QTest::keyClick(page.edDBServerName, Qt::Key_Down);
  EXPECT_EQ(page.Focused(), page.edDBName);
  QTest::keyClick(page.edDBName, Qt::Key_Up);
  EXPECT_EQ(page.Focused(), page.edDBServerName);
  // Hidden and disabled controls are skipped.
  page.edDBName->setEnabled(false);
  QTest::keyClick(page.edDBServerName, Qt::Key_Down);
  EXPECT_EQ(page.Focused(), page.lbTables);
}

// When tab-on-enter is off and a handler is set, Enter goes to the handler with the edit as
// argument, and focus stays put.
TEST(Controls, EnterWithoutTabOnEnter) {
  TEntryPage page;
  QWidget* sender = nullptr;
  page.edDataFileName->SetTabOnEnter(false);
  page.edDataFileName->SetOnEnterPress([&](QWidget* w) { sender = w; });
  page.edDataFileName->setFocus();
  QTest::keyClick(page.edDataFileName, Qt::Key_Return);
  EXPECT_EQ(sender, page.edDataFileName);
  EXPECT_EQ(page.Focused(), page.edDataFileName);
  // Neither moving nor a handler: the edit handles Enter itself.
  page.edDataFileName->SetOnEnterPress({});
  QSignalSpy returned(page.edDataFileName, &QLineEdit::returnPressed);
  QTest::keyClick(page.edDataFileName, Qt::Key_Return);
  EXPECT_EQ(returned.count(), 1);
  // Arrows stay in the edit as well.
  QTest::keyClick(page.edDataFileName, Qt::Key_Down);
  EXPECT_EQ(page.Focused(), page.edDataFileName);
}

// IsInGrid is true for an edit built on an item view's viewport. It is false for a standalone edit
// and for the view itself.
TEST(Controls, EditorsInsideItemViewsAreLeftAlone) {
  QTableWidget grid(2, 2);
  TqvEdit editor(grid.viewport());
  TqvEdit outside;
  EXPECT_TRUE(IsInGrid(&editor));
  EXPECT_FALSE(IsInGrid(&outside));
  EXPECT_FALSE(IsInGrid(&grid));
  // The key is passed by reference. It is left as it was when the helper declines, and set to 0
  // when the helper consumes it.
  int key = Qt::Key_Return;
  // In a grid with no handler, Enter is declined, so the view keeps the key for its own editing.
  EXPECT_FALSE(HandleEnterKey(&editor, key, true, {}));
  EXPECT_EQ(key, Qt::Key_Return);
  key = Qt::Key_Down;
  EXPECT_FALSE(HandleArrowKey(&editor, true, key));
  EXPECT_EQ(key, Qt::Key_Down);
  // A handler still hears Enter in a grid, and the key is consumed.
  bool called = false;
  key = Qt::Key_Return;
  // A handler overrides the grid exception: it is called and the key is zeroed.
  EXPECT_TRUE(HandleEnterKey(&editor, key, true, [&](QWidget*) { called = true; }));
  EXPECT_TRUE(called);
  EXPECT_EQ(key, 0);
  key = Qt::Key_A;
  // Keys other than Enter are declined even when a handler is present.
  EXPECT_FALSE(HandleEnterKey(&outside, key, true, [&](QWidget*) {}));
}

// Enter clicks a focused TqvButton exactly once. After disabling, the count must stay at 1.
TEST(Controls, EnterPressesAFocusedButton) {
  TEntryPage page;
  TqvButton button(QStringLiteral(u"下一步(&N)"), &page.Window);
  button.show();
  int clicks = 0;
  QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
  button.setFocus();
  QTest::keyClick(&button, Qt::Key_Return);
  EXPECT_EQ(clicks, 1);
  button.setEnabled(false);
  QTest::keyClick(&button, Qt::Key_Return);
  EXPECT_EQ(clicks, 1);
}

// Example for the left case: x = 100 - 40 - 3 = 57, and y = 50 + (21 - 12) / 2 = 54.
TEST(Controls, LabelPlacement) {
  struct Case {
    TLabelPosition pos;
    QPoint expected;
  };
  // Edit at (100, 50), 120 x 21; label 40 x 12; spacing 3.
  const Case cases[] = {
      {TLabelPosition::lpAbove, {100, 50 - 12 - 3}},
      {TLabelPosition::lpBelow, {100, 50 + 21 + 3}},
      {TLabelPosition::lpLeft, {100 - 40 - 3, 50 + 4}},  // (21 - 12) div 2
      {TLabelPosition::lpRight, {100 + 120 + 3, 50 + 4}},
  };
  QWidget parent;
  TqvLabeledEdit edit(&parent);
  // Auto size is turned off so the fixed 40 x 12 label size holds and the expected positions can
  // be worked out.
  edit.EditLabel()->SetAutoSize(false);
  edit.EditLabel()->resize(40, 12);
  edit.setGeometry(100, 50, 120, 21);
  parent.show();
  // The defaults are a label on the left with a spacing of 3 pixels.
  EXPECT_EQ(edit.LabelPosition(), TLabelPosition::lpLeft);
  EXPECT_EQ(edit.LabelSpacing(), 3);
  for (const Case& c : cases) {
    edit.SetLabelPosition(c.pos);
    EXPECT_EQ(edit.EditLabel()->pos(), c.expected) << static_cast<int>(c.pos);
  }
  // The label follows the edit's moves, spacing, visibility and state.
  edit.SetLabelPosition(TLabelPosition::lpLeft);
  edit.SetLabelSpacing(10);
  edit.move(200, 80);
  // After moving to (200, 80) with spacing 10, x = 200 - 40 - 10 = 150 and y = 80 + (21 - 12) / 2
  // = 84.
  EXPECT_EQ(edit.EditLabel()->pos(), QPoint(200 - 40 - 10, 84));
  // The label is a sibling in the edit's parent, not a child of the edit. The following checks
  // confirm it still follows the edit through hide, show and disable.
  EXPECT_EQ(edit.EditLabel()->parentWidget(), &parent);
  EXPECT_TRUE(edit.EditLabel()->isVisible());
  edit.hide();
  EXPECT_FALSE(edit.EditLabel()->isVisible());
  edit.show();
  EXPECT_TRUE(edit.EditLabel()->isVisible());
  edit.setEnabled(false);
  EXPECT_FALSE(edit.EditLabel()->isEnabled());
  // An odd difference in height divides toward zero: (10 - 13) div 2 = -1.
  edit.EditLabel()->resize(40, 13);
  edit.setGeometry(100, 50, 120, 10);
  // y = 50 + (10 - 13) / 2. C++ integer division truncates toward zero, so -3 / 2 is -1 and y is
  // 49, not 48.
  EXPECT_EQ(edit.EditLabel()->y(), 49);
}

// Reparenting the edit also moves its label and keeps the edit as the label's buddy. Destroying
// the edit destroys the label, which the QPointer reports as null.
TEST(Controls, LabelMovesWithTheEditToAnotherParent) {
  QWidget a, b;
  auto edit = std::make_unique<TqvLabeledEdit>(QStringLiteral(u"用户名"), &a);
  QPointer<TqvBoundLabel> label = edit->EditLabel();
  edit->setParent(&b);
  EXPECT_EQ(label->parentWidget(), &b);
  EXPECT_EQ(label->buddy(), edit.get());
  edit.reset();
  EXPECT_TRUE(label.isNull());  // the edit owns its label
}

// Setting a kind sets both the caption and the bitmap name. Setting rkNone clears only the bitmap
// name and leaves the caption as it was.
TEST(Controls, ResourceKinds) {
  TqvButton button(QStringLiteral("x"));
  button.SetResourceKind(TResourceKind::rkSave);
  EXPECT_EQ(button.text(), QStringLiteral(u"保存(&S)"));
  EXPECT_EQ(button.ResourceBitmapName(), QStringLiteral("rbSave"));
  button.SetResourceKind(TResourceKind::rkNone);
  EXPECT_EQ(button.text(), QStringLiteral(u"保存(&S)"));
  EXPECT_EQ(button.ResourceBitmapName(), QString());
  EXPECT_EQ(ResourceKindBitmapName(TResourceKind::rkApply), QStringLiteral("rbApply"));
  EXPECT_EQ(ResourceKindCaption(TResourceKind::rkPreview), QStringLiteral(u"预览(&V)"));
  // A button without a bitmap never opens the library.
  SetResourceFileName(TestDir() + QStringLiteral("/missing/qvResource.rcc"));
  button.Loaded();
  EXPECT_TRUE(button.icon().isNull());
  // The path is reset to empty so later tests do not inherit it.
  SetResourceFileName({});
}

// For a kind that has a bitmap, Loaded throws EqvError when the library file is missing.
TEST(Controls, BitmapsComeFromTheLibraryBesideTheProgram) {
  TqvButton button;
  button.SetResourceKind(TResourceKind::rkOk);
  SetResourceFileName(TestDir() + QStringLiteral("/missing/qvResource.rcc"));
  try {
    button.Loaded();
    FAIL() << "a missing library must raise";
  } catch (const EqvError& e) {
    const std::string text = AnsiToUtf8(e.Message());
    // rfind(prefix, 0) == 0 is a starts-with check. The message must begin with the load prefix
    // and later name the file followed by the failure word.
    EXPECT_EQ(text.rfind("装载 ", 0), 0u) << text;
    EXPECT_NE(text.find("qvResource.rcc 失败"), std::string::npos) << text;
  }
  SetResourceFileName(QStringLiteral(QV_BINARY_DIR "/bin/qvResource.rcc"));
  button.Loaded();
  EXPECT_FALSE(button.icon().isNull());
  // Every kind value from 1 through rkApply must load a non-null bitmap from the real library.
  for (int k = 1; k <= static_cast<int>(TResourceKind::rkApply); ++k)
    EXPECT_FALSE(LoadResourceBitmap(ResourceKindBitmapName(static_cast<TResourceKind>(k))).isNull()) << k;
  // An unknown bitmap name yields a null pixmap rather than an exception.
  EXPECT_TRUE(LoadResourceBitmap(QStringLiteral("rbNothing")).isNull());
  SetResourceFileName({});
}

class RequireTextTest : public ::testing::Test {
 protected:
  // Boxes recorded by the test UI are cleared, so each test counts only its own.
  void SetUp() override { TestUI().ClearBoxes(); }
};

// For a whitespace-only entry, RequireText returns false, empties the text, and focuses the edit.
// It records one information box whose text is built from the label caption with its (&F) mnemonic
// dropped.
TEST_F(RequireTextTest, BlankEntryIsReportedWithTheLabelAndFocused) {
  TEntryPage page;
  page.edDBName->setFocus();
  page.edDataFileName->setText(QStringLiteral("  \t "));
  EXPECT_FALSE(RequireText(page.edDataFileName));
  EXPECT_EQ(page.edDataFileName->text(), QString());
  EXPECT_EQ(page.Focused(), page.edDataFileName);
  ASSERT_EQ(TestUI().Boxes().size(), 1u);
  EXPECT_EQ(AnsiToUtf8(TestUI().Boxes()[0].Text), "请输入导入文件");
  EXPECT_EQ(TestUI().Boxes()[0].Flags.Icon, TqvMsgIcon::Information);

  // An empty entry fails in the same way, and the box names edDBName's caption.
  page.edDBName->setText({});
  EXPECT_FALSE(RequireText(page.edDBName));
  EXPECT_EQ(AnsiToUtf8(TestUI().Boxes().back().Text), "请输入数据库名");
}

// Surrounding spaces are trimmed in place, the check passes, and no box is recorded.
TEST_F(RequireTextTest, EntryIsTrimmedAndPasses) {
  TEntryPage page;
  page.edDataFileName->setText(QStringLiteral(u"  数据.xls "));
  EXPECT_TRUE(RequireText(page.edDataFileName));
  EXPECT_EQ(page.edDataFileName->text(), QStringLiteral(u"数据.xls"));
  EXPECT_TRUE(TestUI().Boxes().empty());
}

// After unticking row 0, only "c" stays ticked. Asking about index 7, which is out of range,
// reports unchecked instead of failing.
TEST(Controls, CheckListBox) {
  TqvCheckListBox list;
  list.AddItem(QStringLiteral("a"), true);
  list.AddItem(QStringLiteral("b"));
  list.AddItem(QStringLiteral("c"), true);
  list.SetChecked(0, false);
  EXPECT_EQ(list.CheckedItems(), QStringList{QStringLiteral("c")});
  EXPECT_FALSE(list.Checked(7));
  // Space toggles the current item's tick.
  list.show();
  list.setCurrentRow(1);
  list.setFocus();
  // Row 1 is "b", which was added unticked, so Space ticks it.
  QTest::keyClick(&list, Qt::Key_Space);
  EXPECT_TRUE(list.Checked(1));
}

// DefaultImageList returns the first TqvImageList constructed while one exists, and returns null
// again once both are destroyed.
TEST(Controls, ImageListByNameAndDefault) {
  EXPECT_EQ(DefaultImageList(), nullptr);
  {
    TqvImageList first;
    // A 32 x 32 pixmap added to this 8 x 8 list comes back scaled to 8 x 8.
    TqvImageList second(QSize(8, 8));
    EXPECT_EQ(DefaultImageList(), &first);
    QPixmap big(32, 32);
    big.fill(Qt::red);
    const int i = second.Add(big, QStringLiteral("zeta"));
    second.Add(big, QStringLiteral("alpha"));
    EXPECT_EQ(second.Image(i).size(), QSize(8, 8));
    // Indices follow insertion order: zeta is 0 and alpha is 1.
    EXPECT_EQ(second.IndexOf(QStringLiteral("alpha")), 1);
    EXPECT_EQ(second.IndexOf(QStringLiteral("none")), -1);
    // An out-of-range index gives a null image.
    EXPECT_TRUE(second.Image(5).isNull());
    ASSERT_EQ(second.Names().size(), 2u);
    // alpha comes first although it was added second, so Names() is not in insertion order.
    EXPECT_EQ(second.Names()[0], QStringLiteral("alpha"));
  }
  EXPECT_EQ(DefaultImageList(), nullptr);
}

}  // namespace
