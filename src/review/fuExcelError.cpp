#include "fuExcelError.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <filesystem>

#include "qvCodePage.h"
#include "qvDuplicateRows.h"
#include "qvErrors.h"
#include "qvHelpUtils.h"
#include "qvObjectListDataSource.h"
#include "qvProfileValidation.h"
#include "qvQtText.h"
#include "qvSpreadSheet.h"
#include "qvUserInterface.h"
#include "qvUtils.h"

namespace {

// The grid's columns, in the order of the data source's property names.
const char kPropertyNames[] = "_RecNo,TableName,LineNo,Error,RefLineNo,Checked,DeleteDuplicateRec";
enum { dbgcNo, dbgcTableName, dbgcLineNo, dbgcError, dbgcRefLineNo, dbgcChecked, dngcDeleteDuplicateRec };

struct TGridColumn {
  const char16_t* Caption;
  int Width;  // 0: hidden
};
const TGridColumn kColumns[] = {
    {u"序号", 32},   {u"工作表", 60}, {u"行号", 37},      {u"错误信息", 192},
    {u"关联行", 42}, {u"已修正", 42}, {u"删除重复行", 0},
};
constexpr int kMaxErrorColumnWidth = 420;

// The row indicator at the grid's left: a triangle beside the focused row.
class TqvIndicatorHeader : public QHeaderView {
 public:
  explicit TqvIndicatorHeader(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {
    setSectionResizeMode(QHeaderView::Fixed);
    setDefaultSectionSize(18);
    setFixedWidth(12);
  }
  QSize sizeHint() const override { return QSize(12, QHeaderView::sizeHint().height()); }

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
    painter->save();
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.rect = rect;
    option.section = logicalIndex;
    style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
    const QTableView* view = qobject_cast<const QTableView*>(parentWidget());
    if (view && view->currentIndex().isValid() && view->currentIndex().row() == logicalIndex) {
      const QPoint c = rect.center();
      const QPoint tri[3] = {QPoint(c.x() - 2, c.y() - 4), QPoint(c.x() + 2, c.y()), QPoint(c.x() - 2, c.y() + 4)};
      painter->setRenderHint(QPainter::Antialiasing);
      painter->setPen(Qt::NoPen);
      painter->setBrush(palette().color(QPalette::WindowText));
      painter->drawPolygon(tri, 3);
    }
    painter->restore();
  }
};

// Runs `f` when the scope ends, however it ends.
template <class F>
class TFinally {
 public:
  explicit TFinally(F f) : FF(std::move(f)) {}
  ~TFinally() { FF(); }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  F FF;
};

QFont SongTiFont() {
  QFont font;
  font.setFamilies({QStringLiteral(u"SimSun"), QStringLiteral(u"宋体"), QStringLiteral(u"NSimSun"),
                    QStringLiteral(u"Noto Serif CJK SC"), QStringLiteral(u"Noto Sans CJK SC")});
  font.setPointSize(9);
  return font;
}

}  // namespace

// ---- Showing the window

void TfmExcelError::ShowErrors(TqvProfileExcelFileValidation& validation) {
  std::string stopText;
  {
    TfmExcelError form(validation, QApplication::activeWindow());
    form.setWindowState(form.windowState() | Qt::WindowMaximized);
    form.exec();
    form.hide();
    stopText = form.StopText();
  }
  if (!stopText.empty()) ErrorAbort(stopText);
}

TfmExcelError::TfmExcelError(TqvProfileExcelFileValidation& validation, QWidget* parent)
    : QDialog(parent), FValidation(validation) {
  setObjectName(QStringLiteral("fmExcelError"));
  setWindowTitle(QStringLiteral(u"数据错误处理"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  setModal(true);
  setFont(SongTiFont());
  CreateControls();

  FDataSource = std::make_unique<TqvObjectListDataSource>(&FValidation.Errors());
  FDataSource->SetPropertyNamesCommaText(kPropertyNames);
  for (int i = 0; i <= dngcDeleteDuplicateRec; ++i) FDataSource->SetCaption(i, QString::fromUtf16(kColumns[i].Caption));
  FDataSource->SetCheckBox(dbgcChecked, true);
  FDataSource->SetCheckBox(dngcDeleteDuplicateRec, true);
  // Only the mark "已修正" may be changed.
  FDataSource->SetEditable(dbgcChecked, true);
  FErrorView->setModel(FDataSource.get());
  for (int i = 0; i <= dngcDeleteDuplicateRec; ++i) {
    if (kColumns[i].Width > 0) FErrorView->setColumnWidth(i, kColumns[i].Width);
    else FErrorView->setColumnHidden(i, true);
  }
  connect(FErrorView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { tvErrorFocusedRecordChanged(); });
  connect(FDataSource.get(), &QAbstractItemModel::modelReset, this, [this] { UpdateFooter(); });
  connect(FDataSource.get(), &QAbstractItemModel::rowsRemoved, this, [this] { UpdateFooter(); });

  BeginBusy();
  TFinally endBusy([] { EndBusy(); });
  // The error lines belong to the file the check read: another file put in
  // its place since must not get them.
  const TqvFileIdentity checked = FValidation.CheckedFile();
  FSheet->LoadFromFile(FValidation.ExcelFileName(), &checked);
  RefreshGrid();
  UpdateStatusBar(FSheet->ActivePage());
}

TfmExcelError::~TfmExcelError() {
  // The view goes before the data source it shows.
  delete FErrorView;
  FErrorView = nullptr;
}

QToolButton* TfmExcelError::AddButton(QToolBar* bar, const char* name, const QString& caption, int icon) {
  auto* button = new QToolButton(bar);
  button->setObjectName(QString::fromLatin1(name));
  button->setText(caption);  // "(&P)": Alt+P presses it
  if (icon >= 0) button->setIcon(style()->standardIcon(static_cast<QStyle::StandardPixmap>(icon)));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setAutoRaise(true);
  bar->addWidget(button);
  return button;
}

QToolButton* TfmExcelError::Button(const char* name) const {
  return FToolBar->findChild<QToolButton*>(QString::fromLatin1(name));
}

void TfmExcelError::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  FToolBar = new QToolBar(this);
  FToolBar->setObjectName(QStringLiteral("tbMain"));
  FToolBar->setIconSize(QSize(16, 16));
  layout->addWidget(FToolBar);
  QToolBar* bar = FToolBar;
  connect(AddButton(bar, "btnPrevError", QStringLiteral(u"上一错误(&P)"), QStyle::SP_ArrowUp), &QToolButton::clicked,
          this, [this] { btnPrevErrorClick(); });
  connect(AddButton(bar, "btnNextError", QStringLiteral(u"下一错误(&N)"), QStyle::SP_ArrowDown), &QToolButton::clicked,
          this, [this] { btnNextErrorClick(); });
  connect(AddButton(bar, "btnGotoErrorLine", QStringLiteral(u"到错误行(&E)"), QStyle::SP_ArrowRight),
          &QToolButton::clicked, this, [this] { btnGotoErrorLineClick(); });
  connect(AddButton(bar, "btnGotoRefLine", QStringLiteral(u"到关联行(&R)"), QStyle::SP_ArrowForward),
          &QToolButton::clicked, this, [this] { btnGotoRefLineClick(); });
  bar->addSeparator();
  connect(AddButton(bar, "btnSave", QStringLiteral(u"保存数据(&S)"), QStyle::SP_DialogSaveButton),
          &QToolButton::clicked, this, [this] { btnSaveClick(); });
  connect(AddButton(bar, "btnSaveThenValidate", QStringLiteral(u"保存并检查(&C)"), QStyle::SP_DialogApplyButton),
          &QToolButton::clicked, this, [this] { btnSaveThenValidateClick(); });
  QToolButton* del = AddButton(bar, "btnDelete", QStringLiteral(u"删除数据行(&D)"), QStyle::SP_TrashIcon);
  FDeleteMenu = new QMenu(del);
  FDeleteMenu->setObjectName(QStringLiteral("ppmDeleteRow"));
  FDeleteCurrent = FDeleteMenu->addAction(QStringLiteral(u"删除当前数据行(&C)"));
  FDeleteCurrent->setObjectName(QStringLiteral("pmiDeleteCurrentRow"));
  FDeleteDuplicate = FDeleteMenu->addAction(QStringLiteral(u"删除多余数据行(&F)"));
  FDeleteDuplicate->setObjectName(QStringLiteral("pmiDeleteDuplicateRow"));
  del->setMenu(FDeleteMenu);
  del->setPopupMode(QToolButton::MenuButtonPopup);
  connect(del, &QToolButton::clicked, this, [this] { pmiDeleteCurrentRowClick(); });
  connect(FDeleteCurrent, &QAction::triggered, this, [this] { pmiDeleteCurrentRowClick(); });
  connect(FDeleteDuplicate, &QAction::triggered, this, [this] { pmiDeleteDuplicateRowClick(); });
  connect(AddButton(bar, "btnRefresh", QStringLiteral(u"刷新数据(&Z)"), QStyle::SP_BrowserReload),
          &QToolButton::clicked, this, [this] { btnRefreshClick(); });
  bar->addSeparator();
  FHelp = new QAction(QStringLiteral(u"帮助(&H)"), this);
  FHelp->setObjectName(QStringLiteral("acHelp"));
  FHelp->setShortcut(QKeySequence(Qt::Key_F1));
  FHelp->setShortcutContext(Qt::WindowShortcut);
  addAction(FHelp);
  connect(FHelp, &QAction::triggered, this, [this] { acHelpExecute(); });
  connect(AddButton(bar, "btnHelp", FHelp->text(), QStyle::SP_DialogHelpButton), &QToolButton::clicked, FHelp,
          &QAction::trigger);
  connect(AddButton(bar, "btnClose", QStringLiteral(u"关闭(&X)"), QStyle::SP_DialogCloseButton), &QToolButton::clicked,
          this, [this] { close(); });

  FSplitter = new QSplitter(Qt::Horizontal, this);
  FSplitter->setObjectName(QStringLiteral("spMain"));
  layout->addWidget(FSplitter, 1);

  // Left: the error grid with its footer.
  auto* grid = new QWidget(FSplitter);
  grid->setObjectName(QStringLiteral("gError"));
  grid->setMinimumWidth(100);
  auto* gridLayout = new QVBoxLayout(grid);
  gridLayout->setContentsMargins(0, 0, 0, 0);
  gridLayout->setSpacing(0);
  FErrorView = new QTableView(grid);
  FErrorView->setObjectName(QStringLiteral("tvError"));
  FErrorView->setVerticalHeader(new TqvIndicatorHeader(FErrorView));
  FErrorView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FErrorView->setSelectionMode(QAbstractItemView::SingleSelection);
  FErrorView->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::SelectedClicked);
  FErrorView->setSortingEnabled(false);
  // Tab leaves the list for the sheet instead of walking its cells.
  FErrorView->setTabKeyNavigation(false);
  FErrorView->setWordWrap(false);
  FErrorView->horizontalHeader()->setHighlightSections(false);
  FErrorView->horizontalHeader()->setMinimumSectionSize(8);
  gridLayout->addWidget(FErrorView, 1);
  FFooterBar = new QWidget(grid);
  FFooterBar->setObjectName(QStringLiteral("gErrorFooter"));
  FFooterBar->setFixedHeight(fontMetrics().height() + 6);
  FFooterBar->setAutoFillBackground(true);
  FFooterBar->setBackgroundRole(QPalette::Button);
  FFooter = new QLabel(FFooterBar);
  FFooter->setObjectName(QStringLiteral("lblErrorCount"));
  gridLayout->addWidget(FFooterBar);
  connect(FErrorView->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { UpdateFooter(); });
  connect(FErrorView->horizontalHeader(), &QHeaderView::geometriesChanged, this, [this] { UpdateFooter(); });
  connect(FErrorView->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { UpdateFooter(); });

  // Right: the workbook and its status bar.
  auto* right = new QWidget(FSplitter);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->setSpacing(0);
  FSheet = new TqvSpreadSheet(right);
  FSheet->setObjectName(QStringLiteral("ssMain"));
  FSheet->setFont(SongTiFont());
  FSheet->OnActiveSheetChanging = [this](int page) { ssMainActiveSheetChanging(page); };
  rightLayout->addWidget(FSheet, 1);
  FStatusBar = new QStatusBar(right);
  FStatusBar->setObjectName(QStringLiteral("sbData"));
  FStatusBar->setSizeGripEnabled(false);
  FStatusPanel = new QLabel(FStatusBar);
  FStatusPanel->setObjectName(QStringLiteral("pnlDataRows"));
  FStatusPanel->setFixedWidth(200);
  FStatusBar->addWidget(FStatusPanel);
  FStatusNote = new QLabel(FStatusBar);
  FStatusBar->addWidget(FStatusNote, 1);
  rightLayout->addWidget(FStatusBar);

  // The splitter may make the grid narrower, never make it vanish.
  FSplitter->setCollapsible(0, false);
  FSplitter->setStretchFactor(0, 0);
  FSplitter->setStretchFactor(1, 1);
  int gridWidth = 12 + 20;  // indicator and scroll bar
  for (const TGridColumn& c : kColumns) gridWidth += c.Width;
  FSplitter->setSizes({gridWidth, 800});
}

void TfmExcelError::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  UpdateDuplicateMenuItem();
  UpdateFooter();
}

// ---- The grid

int TfmExcelError::FocusedRow() const {
  const QModelIndex current = FErrorView->currentIndex();
  return current.isValid() ? current.row() : -1;
}

void TfmExcelError::FocusRow(int row) {
  if (row < 0 || row >= FDataSource->RecordCount()) return;
  const int column = std::max(FErrorView->currentIndex().column(), 0);
  FErrorView->setCurrentIndex(FDataSource->index(row, column));
}

void TfmExcelError::UpdateFooter() {
  if (!FFooter) return;
  FFooter->setText(QStringLiteral(u"错误数: %1").arg(FDataSource ? FDataSource->RecordCount() : 0));
  QHeaderView* header = FErrorView->horizontalHeader();
  const int x =
      FErrorView->frameWidth() + FErrorView->verticalHeader()->width() + header->sectionViewportPosition(dbgcError);
  FFooter->setGeometry(std::max(x, 0), 0, std::max(header->sectionSize(dbgcError), FFooter->sizeHint().width()),
                       FFooterBar->height());
}

void TfmExcelError::RefreshGrid() {
  FDataSource->DataChanged();
  // Long messages: the column as wide as they are, within reason; the whole
  // text is in the cell's tooltip.
  FErrorView->resizeColumnToContents(dbgcError);
  FErrorView->setColumnWidth(
      dbgcError, std::clamp(FErrorView->columnWidth(dbgcError), kColumns[dbgcError].Width, kMaxErrorColumnWidth));
  const bool any = FDataSource->RecordCount() > 0;
  // Focusing the first row goes to its error line.
  if (any) FocusRow(0);
  Button("btnPrevError")->setEnabled(any);
  Button("btnNextError")->setEnabled(any);
  Button("btnGotoErrorLine")->setEnabled(any);
  const int row = FocusedRow();
  Button("btnGotoRefLine")->setEnabled(row >= 0 && FValidation.Errors().Items(row)->HasRefLineNo());
  UpdateFooter();
}

void TfmExcelError::tvErrorFocusedRecordChanged() {
  FErrorView->verticalHeader()->viewport()->update();
  GoToLine(false);
}

void TfmExcelError::GoToLine(bool refLine) {
  const int row = FocusedRow();
  if (row < 0 || FDataSource->RecordCount() == 0) return;
  const TqvProfileValidationError& error = *FValidation.Errors().Items(row);
  Button("btnGotoRefLine")->setEnabled(error.HasRefLineNo());
  for (int page = 0; page < FSheet->PageCount(); ++page)
    if (SameAnsiText(FSheet->PageCaption(page), error.TableName())) {
      FSheet->SetActivePage(page);
      break;
    }
  const int col = refLine ? 0 : ColumnOfField(error.ErrorField());
  const int line = refLine ? static_cast<int>(VarToIntDef(error.RefLineNo(), 0)) : error.LineNo();
  if (line < 1) return;  // no related line
  FSheet->SelectCell(col, line - 1);
  // The user chose the error to mend it: typing (or F2) now edits its cell.
  if (QTableView* view = FSheet->View(FSheet->ActivePage()); view && isVisible()) view->setFocus(Qt::OtherFocusReason);
}

int TfmExcelError::ColumnOfField(const std::string& field) const {
  const int page = FSheet->ActivePage();
  if (field.empty() || page < 0 || FSheet->RowCount(page) < 1) return 0;
  for (int col = 0; col < FSheet->ColumnCount(page); ++col)
    if (SameAnsiText(FSheet->CellText(page, col, 0), field)) return col;
  return 0;
}

void TfmExcelError::btnPrevErrorClick() {
  const int row = FocusedRow();
  FocusRow(row > 0 ? row - 1 : FDataSource->RecordCount() - 1);
}

void TfmExcelError::btnNextErrorClick() {
  const int row = FocusedRow();
  FocusRow(row < FDataSource->RecordCount() - 1 ? row + 1 : 0);
}

void TfmExcelError::UpdateDuplicateMenuItem() {
  FDeleteDuplicate->setEnabled(HasDeletableDuplicates(FValidation.Errors()));
}

void TfmExcelError::UpdateStatusBar(int page) {
  const int rows = page >= 0 ? FSheet->RowCount(page) : 0;
  FStatusPanel->setText(QStringLiteral(u"数据行: %1").arg(std::max(rows - 1, 0)));
}

void TfmExcelError::ssMainActiveSheetChanging(int newPage) { UpdateStatusBar(newPage); }

// ---- Saving and checking

void TfmExcelError::btnSaveClick() {
  QToolButton* save = Button("btnSave");
  BeginBusy();
  save->setEnabled(false);
  TFinally restore([save] {
    save->setEnabled(true);
    EndBusy();
  });
  // The file as it came is kept beside it before this session first writes
  // it over, so no edit or deletion is beyond recall.
  std::filesystem::path backup;
  if (!FBackedUp) backup = KeepBackup(FValidation.ExcelFileName());
  try {
    FSheet->SaveToFile(FValidation.ExcelFileName());
  } catch (...) {
    // The file is as it was: a backup of it would only push the next one
    // to another name.
    std::error_code ec;
    if (!backup.empty()) std::filesystem::remove(backup, ec);
    throw;
  }
  if (!backup.empty()) {
    FBackupName = PathToAnsi(backup);
    FBackedUp = true;
  }
  // Formulas the writer could not move with deleted rows keep their values:
  // the user should know the file changed that way.
  const int toValues = FSheet->LastSave().FormulasToValues;
  FStatusNote->setText(toValues > 0 ? QStringLiteral(u"%1 个公式无法随删除的行调整，已改为其计算结果").arg(toValues)
                                    : QString());
}

bool TfmExcelError::Recheck() {
  // The run rebuilds the list the grid shows and lets the event loop run for
  // its progress window: the grid asks nothing until it is over, and then
  // shows the list as the run left it, also after a failure.
  FDataSource->BeginUpdate();
  try {
    FValidation.Execute();
  } catch (...) {
    FDataSource->EndUpdate();
    RefreshGrid();
    UpdateDuplicateMenuItem();
    throw;
  }
  FDataSource->EndUpdate();
  RefreshGrid();
  UpdateDuplicateMenuItem();
  GoToLine(false);
  return !FValidation.HasErrors();
}

bool TfmExcelError::SaveAndRecheck() {
  btnSaveClick();
  return Recheck();
}

void TfmExcelError::SaveThenValidateAndOfferClose() {
  if (SaveAndRecheck() && ConfirmDefault("已经没有错误，是否现在关闭窗口？"_ansi)) close();
}

void TfmExcelError::btnSaveThenValidateClick() { SaveThenValidateAndOfferClose(); }

// ---- Deleting rows

void TfmExcelError::pmiDeleteCurrentRowClick() {
  const int page = FSheet->ActivePage();
  if (page < 0) return;
  const std::vector<int> rows = FSheet->SelectedRows();
  if (rows.empty()) return;
  if (!ConfirmFmt("您确定删除当前Excel工作表“%s”第 %d 行吗？"_ansi, FSheet->PageCaption(page), rows.front() + 1))
    return;
  // From the bottom up, so the rows still to go keep their places.
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) FSheet->DeleteRows(page, *row, 1);
  UpdateStatusBar(page);
  SaveThenValidateAndOfferClose();
  UpdateStatusBar(FSheet->ActivePage());
}

void TfmExcelError::pmiDeleteDuplicateRowClick() {
  if (!ConfirmDefault("您确定删除当前Excel工作表多余的重复行吗？"_ansi)) return;
  const int page = FSheet->ActivePage();
  if (page < 0) return;
  const std::vector<TqvDuplicateLine> lines = DuplicateLinesToDelete(FValidation.Errors(), FSheet->PageCaption(page));
  DeleteDuplicateLines(lines, [&](int row, const TqvDuplicateLine& line) {
    FSheet->SelectCell(ColumnOfField(line.ErrorField), row);
    FSheet->DeleteRows(page, row, 1);
  });
  UpdateStatusBar(page);
  SaveThenValidateAndOfferClose();
  UpdateStatusBar(FSheet->ActivePage());
}

// ---- Reloading, help, closing

void TfmExcelError::btnRefreshClick() {
  if (!ConfirmFmt("您确定放弃当前变动从文件“%s”重新加载数据吗？"_ansi, FValidation.ExcelFileName())) return;
  // The file may have been changed outside on purpose: it is checked again
  // first, and what is loaded must be the file that check read. A check
  // that fails still drops the edits, as the user asked.
  std::exception_ptr failure;
  try {
    Recheck();
  } catch (...) {
    failure = std::current_exception();
  }
  {
    BeginBusy();
    TFinally endBusy([] { EndBusy(); });
    const TqvFileIdentity checked = FValidation.CheckedFile();
    FSheet->LoadFromFile(FValidation.ExcelFileName(), checked.Exists ? &checked : nullptr);
    UpdateStatusBar(FSheet->ActivePage());
  }
  RefreshGrid();
  if (failure) std::rethrow_exception(failure);
}

void TfmExcelError::acHelpExecute() { ShowHelp(this, GetAppPath() + "qvProfileImport.chm::/excelError.htm"); }

bool TfmExcelError::FormCloseQuery() {
  // Unsaved edits are the user's to keep or drop; nothing is written
  // without asking.
  bool save = false;
  if (FSheet->Modified()) {
    const TqvMessageBox box{"系统提示"_ansi,
                            Format("是否保存对“%s”的修改？"_ansi, FValidation.ExcelFileName()),
                            {TqvMsgButtons::YesNoCancel, TqvMsgIcon::Question, 0},
                            {"保存(&S)"_ansi, "不保存(&N)"_ansi, "取消"_ansi}};
    const TqvMsgResult answer = UserInterface().ShowMessageBox(box);
    if (answer != TqvMsgResult::Yes && answer != TqvMsgResult::No) return false;
    save = answer == TqvMsgResult::Yes;
  }
  if (!save && !FValidation.HasErrors()) return true;
  // Checked again (after the save) as the file now stands; a save or a check
  // that fails must not hold the user in the window.
  std::string failure;
  try {
    if (save ? SaveAndRecheck() : Recheck()) return true;
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    failure = ExceptionMessage(e);
    if (failure.empty()) failure = "发生未知错误"_ansi;
  }
  if (!failure.empty()) {
    if (!AppAskOkCancel(failure + "\r\r点“确定”将关闭并停止导入，点“取消”继续修改"_ansi)) return false;
    FStopText = "数据没有通过检查，不能继续导入"_ansi;
    return true;
  }
  const std::string text = Format("数据还有 %d 个错误，"_ansi, FValidation.ErrorCount());
  if (!AppAskOkCancel(text + "点“确定”将关闭，点“取消”继续修改"_ansi)) return false;
  FStopText = text + "不能继续导入"_ansi;
  return true;
}

void TfmExcelError::closeEvent(QCloseEvent* event) {
  // A query that raises (a failing save) keeps the window open; its message
  // reaches the user through the program-wide error display.
  if (FClosing) return;  // asked again while the query runs
  bool close = false;
  FClosing = true;
  try {
    close = FormCloseQuery();
  } catch (...) {
    FClosing = false;
    event->ignore();
    throw;
  }
  FClosing = false;
  if (!close) {
    event->ignore();
    return;
  }
  event->accept();
  FAccepted = true;
  QDialog::reject();  // ends the modal loop
  FAccepted = false;
}

void TfmExcelError::reject() {
  // Esc goes the way of the close button, through the query.
  if (FAccepted) QDialog::reject();
  else close();
}
