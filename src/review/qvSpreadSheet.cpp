#include "qvSpreadSheet.h"

#include <QAbstractTableModel>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <set>

#include "qvApplication.h"
#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvQtText.h"
#include "qvWorkbookDocument.h"

namespace {

// Room for typing new lines and columns beyond the used range.
constexpr int kSpareRows = 50;
constexpr int kSpareCols = 10;
// The limits of a worksheet (an .xls document refuses cells beyond its own,
// smaller ones when they are typed).
constexpr int kMaxRows = 1048576;
constexpr int kMaxCols = 16384;
// Row header width in pixels.
constexpr int kRowHeaderWidth = 40;
// Column widths fitted to the texts stay within these.
constexpr int kMinColumnWidth = 72;
constexpr int kMaxColumnWidth = 240;
// A view property: the current cell is to be scrolled into view once the
// view is shown.
const char kScrollPending[] = "qvScrollPending";

// "A", "B", ... "Z", "AA", ...
QString ColumnName(int col) {
  QString name;
  for (int n = col + 1; n > 0; n = (n - 1) / 26) name.prepend(QChar(u'A' + (n - 1) % 26));
  return name;
}

// The column header of a sheet view, taller by the height of the sheet's
// first row: the frozen row is laid over that lower part, so the view's
// own rows start below it and none of them is ever hidden behind it.
class TqvFrozenRowHeader : public QHeaderView {
 public:
  explicit TqvFrozenRowHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}
  void SetRowHeight(int height) {
    FRowHeight = height;
    updateGeometry();
  }
  int RowHeight() const { return FRowHeight; }
  QSize sizeHint() const override {
    QSize size = QHeaderView::sizeHint();
    size.setHeight(size.height() + FRowHeight);
    return size;
  }

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
    QHeaderView::paintSection(painter, rect.adjusted(0, 0, 0, -FRowHeight), logicalIndex);
  }

 private:
  int FRowHeight = 0;
};

}  // namespace

// One worksheet as a table model: the used range and some spare cells. The
// shown row and column counts are kept here and changed only together with
// the signals that tell the view, so the view and the model always agree.
class TqvSheetModel : public QAbstractTableModel {
 public:
  TqvSheetModel(TqvWorkbookDocument& doc, int page, QObject* parent)
      : QAbstractTableModel(parent), FDoc(doc), FPage(page) {
    Measure();
  }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : FRows; }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : FCols; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole))
      return QVariant();
    if (index.row() >= FDoc.RowCount(FPage) || index.column() >= FDoc.ColCount(FPage)) return QVariant();
    const std::string text = FDoc.DisplayText(FPage, index.row(), index.column());
    return text.empty() ? QVariant() : QVariant(AnsiToQString(text));
  }
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (!index.isValid() || role != Qt::EditRole) return false;
    try {
      SetInput(index.row(), index.column(), QStringToAnsi(value.toString()));
    } catch (...) {
      // An edit comes from an event: the user sees why it was refused.
      HandleException(std::current_exception());
      return false;
    }
    return true;
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable : Qt::NoItemFlags;
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignCenter);
    if (role != Qt::DisplayRole) return QVariant();
    if (orientation == Qt::Vertical) return QString::number(section + 1);
    return ColumnName(section);
  }

  void SetInput(int row, int col, const std::string& text) {
    FDoc.SetInput(FPage, row, col, text);
    Grow();
    const QModelIndex changed = index(row, col);
    emit dataChanged(changed, changed);
  }
  void DeleteRows(int first, int count) {
    if (first < 0 || count < 1 || first >= FRows) return;
    count = std::min(count, FRows - first);
    beginRemoveRows(QModelIndex(), first, first + count - 1);
    FDoc.DeleteRows(FPage, first, count);
    FRows -= count;
    endRemoveRows();
    Grow();
  }

 private:
  void Measure() {
    FRows = std::min(FDoc.RowCount(FPage) + kSpareRows, kMaxRows);
    FCols = std::min(FDoc.ColCount(FPage) + kSpareCols, kMaxCols);
  }
  // Keeps the spare rows and columns after the used range has grown.
  void Grow() {
    const int rows = std::min(FDoc.RowCount(FPage) + kSpareRows, kMaxRows);
    if (rows > FRows) {
      beginInsertRows(QModelIndex(), FRows, rows - 1);
      FRows = rows;
      endInsertRows();
    }
    const int cols = std::min(FDoc.ColCount(FPage) + kSpareCols, kMaxCols);
    if (cols > FCols) {
      beginInsertColumns(QModelIndex(), FCols, cols - 1);
      FCols = cols;
      endInsertColumns();
    }
  }

  TqvWorkbookDocument& FDoc;
  int FPage;
  int FRows = 0, FCols = 0;
};

TqvSpreadSheet::TqvSpreadSheet(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  // The current cell's whole text, however narrow its column; Enter puts
  // what was typed here into the cell.
  FCellEdit = new QLineEdit(this);
  FCellEdit->setObjectName(QStringLiteral("edCell"));
  layout->addWidget(FCellEdit);
  connect(FCellEdit, &QLineEdit::returnPressed, this, [this] {
    QTableView* view = View(ActivePage());
    if (!view || !view->currentIndex().isValid()) return;
    const QModelIndex cell = view->currentIndex();
    view->model()->setData(cell, FCellEdit->text(), Qt::EditRole);
    view->setFocus(Qt::OtherFocusReason);
  });
  FPages = new QTabWidget(this);
  FPages->setTabPosition(QTabWidget::South);
  FPages->setDocumentMode(true);
  layout->addWidget(FPages);
  connect(FPages, &QTabWidget::currentChanged, this, [this](int page) { CurrentChanged(page); });
}

TqvSpreadSheet::~TqvSpreadSheet() {
  // The views and their models go before the document they show.
  Clear();
}

void TqvSpreadSheet::Clear() {
  FLastPage = -1;
  // No placing of frozen rows for views on their way out.
  FPlaceFrozen.clear();
  FFrozen.clear();
  FPages->blockSignals(true);
  while (FPages->count() > 0) {
    QWidget* page = FPages->widget(0);
    FPages->removeTab(0);
    delete page;
  }
  FPages->blockSignals(false);
  FModels.clear();
}

void TqvSpreadSheet::LoadFromFile(const std::string& fileName, const TqvFileIdentity* checked) {
  std::unique_ptr<TqvWorkbookDocument> doc = OpenWorkbookDocument(fileName, checked);
  Clear();
  FDoc = std::move(doc);
  FFileName = fileName;
  FPages->blockSignals(true);
  for (int page = 0; page < FDoc->SheetCount(); ++page) {
    auto* view = new QTableView(FPages);
    auto* model = new TqvSheetModel(*FDoc, page, view);
    auto* header = new TqvFrozenRowHeader(view);
    view->setHorizontalHeader(header);
    view->setModel(model);
    SetUpSheetView(view);
    FPages->addTab(view, AnsiToQString(FDoc->SheetName(page)));
    FModels.push_back(model);
    // Columns as wide as their texts, within reason.
    view->resizeColumnsToContents();
    for (int col = 0; col < model->columnCount(); ++col)
      view->setColumnWidth(col, std::clamp(view->columnWidth(col), kMinColumnWidth, kMaxColumnWidth));
    FFrozen.push_back(CreateFrozenRow(view, header));
    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdateCellEdit(); });
    connect(model, &QAbstractItemModel::dataChanged, this, [this] { UpdateCellEdit(); });
  }
  FPages->blockSignals(false);
  if (PageCount() > 0) {
    FPages->setCurrentIndex(0);
    FLastPage = 0;
    View(0)->setCurrentIndex(FModels[0]->index(0, 0));
  }
}

void TqvSpreadSheet::SetUpSheetView(QTableView* view) {
  view->setFont(font());
  view->verticalHeader()->setFixedWidth(kRowHeaderWidth);
  view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
  view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view->horizontalHeader()->setDefaultSectionSize(72);
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view->setWordWrap(false);
  view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                        QAbstractItemView::AnyKeyPressed);
  view->installEventFilter(this);
}

// The sheet's first row (its field names) as a view of its own, laid over
// the lower part of the column header so it stays in sight however far the
// sheet scrolls down. It shares the model and the selection with the sheet
// view, whose own first row is hidden; the keys move between the two.
QTableView* TqvSpreadSheet::CreateFrozenRow(QTableView* view, QHeaderView* header) {
  auto* frozen = new QTableView(view);
  frozen->setObjectName(QStringLiteral("tvFrozenRow"));
  frozen->setModel(view->model());
  frozen->setSelectionModel(view->selectionModel());
  SetUpSheetView(frozen);
  frozen->horizontalHeader()->hide();
  frozen->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  frozen->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  frozen->setFrameShape(QFrame::NoFrame);
  // Reached by a click or from the sheet's first row, not by Tab.
  frozen->setFocusPolicy(Qt::ClickFocus);
  frozen->setTabKeyNavigation(false);
  for (int col = 0; col < view->model()->columnCount(); ++col) frozen->setColumnWidth(col, view->columnWidth(col));
  static_cast<TqvFrozenRowHeader*>(header)->SetRowHeight(view->verticalHeader()->defaultSectionSize());
  view->setRowHidden(0, true);

  connect(header, &QHeaderView::sectionResized, frozen,
          [frozen](int col, int, int width) { frozen->setColumnWidth(col, width); });
  connect(view->model(), &QAbstractItemModel::columnsInserted, frozen,
          [view, frozen](const QModelIndex&, int a, int b) {
            for (int col = a; col <= b; ++col) frozen->setColumnWidth(col, view->columnWidth(col));
          });
  // Deleting the first line brings another one up: it is still hidden in
  // the sheet view and shown above.
  connect(view->model(), &QAbstractItemModel::rowsRemoved, view, [view] { view->setRowHidden(0, true); });
  connect(view->horizontalScrollBar(), &QScrollBar::valueChanged, frozen->horizontalScrollBar(), &QScrollBar::setValue);
  connect(frozen->horizontalScrollBar(), &QScrollBar::valueChanged, view->horizontalScrollBar(), &QScrollBar::setValue);
  connect(frozen->verticalScrollBar(), &QScrollBar::valueChanged, frozen->verticalScrollBar(), [frozen](int value) {
    if (value != 0) frozen->verticalScrollBar()->setValue(0);
  });
  auto place = [view, header, frozen] {
    const QRect h = header->geometry();
    const int rowHeight = static_cast<TqvFrozenRowHeader*>(header)->RowHeight();
    frozen->setGeometry(view->frameWidth(), h.bottom() + 1 - rowHeight,
                        view->verticalHeader()->width() + view->viewport()->width(), rowHeight);
    frozen->raise();
  };
  connect(header, &QHeaderView::geometriesChanged, frozen, place);
  // Moved along with the header and the viewport whenever they move.
  for (QObject* watched : {static_cast<QObject*>(header), static_cast<QObject*>(view->viewport())}) {
    FPlaceFrozen[watched] = place;
    watched->installEventFilter(this);
  }
  // The keys follow the current cell from one view to the other.
  connect(view->selectionModel(), &QItemSelectionModel::currentChanged, frozen,
          [view, frozen](const QModelIndex& current) {
            if (!current.isValid()) return;
            if (current.row() == 0 && view->hasFocus()) frozen->setFocus(Qt::OtherFocusReason);
            else if (current.row() > 0 && frozen->hasFocus()) {
              view->setFocus(Qt::OtherFocusReason);
              view->scrollTo(current);
            }
          });
  frozen->installEventFilter(this);
  place();
  return frozen;
}

void TqvSpreadSheet::SaveToFile(const std::string& fileName) {
  if (!FDoc) return;
  FLastSave = fileName == FDoc->FileName() ? FDoc->Save() : FDoc->SaveAs(fileName);
  FFileName = fileName;
}

bool TqvSpreadSheet::Modified() const { return FDoc && FDoc->Modified(); }

int TqvSpreadSheet::PageCount() const { return static_cast<int>(FModels.size()); }

std::string TqvSpreadSheet::PageCaption(int page) const { return FDoc->SheetName(page); }

int TqvSpreadSheet::ActivePage() const { return FPages->currentIndex(); }

void TqvSpreadSheet::SetActivePage(int page) {
  if (page >= 0 && page < PageCount()) FPages->setCurrentIndex(page);
}

void TqvSpreadSheet::UpdateCellEdit() {
  QTableView* view = View(ActivePage());
  const QModelIndex cell = view ? view->currentIndex() : QModelIndex();
  FCellEdit->setText(cell.isValid() ? cell.data(Qt::EditRole).toString() : QString());
  FCellEdit->setCursorPosition(0);
}

void TqvSpreadSheet::CurrentChanged(int page) {
  UpdateCellEdit();
  if (page == FLastPage) return;
  FLastPage = page;
  if (OnActiveSheetChanging) OnActiveSheetChanging(page);
}

QTableView* TqvSpreadSheet::View(int page) const {
  return page >= 0 && page < PageCount() ? static_cast<QTableView*>(FPages->widget(page)) : nullptr;
}

int TqvSpreadSheet::RowCount(int page) const { return FDoc->RowCount(page); }

int TqvSpreadSheet::ColumnCount(int page) const { return FDoc->ColCount(page); }

std::string TqvSpreadSheet::CellText(int page, int col, int row) const { return FDoc->DisplayText(page, row, col); }

void TqvSpreadSheet::SetCellText(int page, int col, int row, const std::string& text) {
  FModels.at(static_cast<size_t>(page))->SetInput(row, col, text);
}

void TqvSpreadSheet::DeleteRows(int page, int firstRow, int count) {
  FModels.at(static_cast<size_t>(page))->DeleteRows(firstRow, count);
}

int TqvSpreadSheet::ActiveRow() const {
  QTableView* view = View(ActivePage());
  return view && view->currentIndex().isValid() ? view->currentIndex().row() : -1;
}

int TqvSpreadSheet::ActiveCol() const {
  QTableView* view = View(ActivePage());
  return view && view->currentIndex().isValid() ? view->currentIndex().column() : -1;
}

std::vector<int> TqvSpreadSheet::SelectedRows() const {
  QTableView* view = View(ActivePage());
  if (!view) return {};
  std::set<int> rows;
  for (const QItemSelectionRange& range : view->selectionModel()->selection())
    for (int row = range.top(); row <= range.bottom(); ++row) rows.insert(row);
  if (rows.empty() && view->currentIndex().isValid()) rows.insert(view->currentIndex().row());
  return std::vector<int>(rows.begin(), rows.end());
}

void TqvSpreadSheet::SelectCell(int col, int row) {
  QTableView* view = View(ActivePage());
  if (!view) return;
  const QModelIndex cell = view->model()->index(row, col);
  if (!cell.isValid()) return;
  // The view would scroll to every new current cell by itself; here it
  // scrolls only when the row is out of sight, and not before it has its
  // real size (a view not yet shown would scroll for a tiny viewport).
  view->setAutoScroll(false);
  view->selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect);
  view->setAutoScroll(true);
  if (!view->isVisible()) {
    view->setProperty(kScrollPending, true);
    return;
  }
  ScrollIntoView(view);
}

void TqvSpreadSheet::ScrollIntoView(QTableView* view) {
  const QModelIndex cell = view->currentIndex();
  if (!cell.isValid()) return;
  const int top = std::max(view->rowAt(0), 0);
  const int bottom = LastWholeRow(view);
  if (cell.row() < top || cell.row() > bottom) view->scrollTo(cell, QAbstractItemView::EnsureVisible);
}

QTableView* TqvSpreadSheet::FrozenRow(int page) const {
  return page >= 0 && page < static_cast<int>(FFrozen.size()) ? FFrozen[static_cast<size_t>(page)] : nullptr;
}

bool TqvSpreadSheet::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize || event->type() == QEvent::Move) {
    if (auto place = FPlaceFrozen.find(watched); place != FPlaceFrozen.end()) {
      // after the widget itself has taken the new geometry
      QTimer::singleShot(0, this, [this, watched] {
        if (auto again = FPlaceFrozen.find(watched); again != FPlaceFrozen.end()) again->second();
      });
      return QWidget::eventFilter(watched, event);
    }
  }
  auto* view = qobject_cast<QTableView*>(watched);
  const int page = ActivePage();
  QTableView* main = View(page);
  QTableView* frozen = FrozenRow(page);
  if (view && main && frozen && (view == main || view == frozen)) {
    const QModelIndex current = main->currentIndex();
    if (event->type() == QEvent::FocusIn && view == main && current.isValid() && current.row() == 0) {
      // The first row is shown above: the keys go where it is.
      frozen->setFocus(Qt::OtherFocusReason);
    } else if (event->type() == QEvent::KeyPress && view == main && current.isValid() && current.row() == 1) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Up || key == Qt::Key_PageUp) {
        main->selectionModel()->setCurrentIndex(current.siblingAtRow(0), QItemSelectionModel::ClearAndSelect);
        return true;
      }
    } else if (event->type() == QEvent::KeyPress && view == frozen && current.isValid()) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Down || key == Qt::Key_PageDown) {
        main->selectionModel()->setCurrentIndex(current.siblingAtRow(1), QItemSelectionModel::ClearAndSelect);
        return true;
      }
    }
  }
  if (event->type() == QEvent::Show) {
    if (view && view->property(kScrollPending).toBool()) {
      view->setProperty(kScrollPending, false);
      // Once the layouts around it have given the view its size.
      QTimer::singleShot(0, view, [view] { ScrollIntoView(view); });
    }
  }
  return QWidget::eventFilter(watched, event);
}

int TqvSpreadSheet::TopRow() const {
  QTableView* view = View(ActivePage());
  if (!view) return -1;
  return std::max(view->rowAt(0), 0);
}

int TqvSpreadSheet::BottomRow() const {
  QTableView* view = View(ActivePage());
  return view ? LastWholeRow(view) : -1;
}

int TqvSpreadSheet::LastWholeRow(const QTableView* view) {
  const int height = view->viewport()->height();
  int row = view->rowAt(height - 1);
  if (row < 0) return view->model()->rowCount() - 1;
  // The last row only partly shown does not count.
  if (view->rowViewportPosition(row) + view->rowHeight(row) > height && row > std::max(view->rowAt(0), 0)) --row;
  return row;
}
