// The workbook model of an .xls file, read in one pass over its workbook
// stream: the workbook globals, every sheet's cells in compact sorted
// arrays with one shared string table, and every record the reader does not
// interpret, kept in order so a writer can regenerate the stream without
// losing fonts, formats, names, widths, merged cells, drawings or other
// sheets.
//
// BIFF8 (Excel 97 and later) and BIFF5/7 (Excel 5/95, strings in the
// workbook's CODEPAGE) are read from the "Workbook" or "Book" stream of a
// compound file; a bare BIFF3/4 worksheet file is read as a workbook of one
// sheet. Strings become ANSI text once per distinct string. An encrypted
// workbook (FILEPASS) is refused. Every failure raises EqvXlsFormatError
// whose message names what is malformed.
//
// Reading never allocates more than a small multiple of the file's size:
// every count the file declares is checked against the bytes that hold it.
// The model is not thread-safe; after loading it is only read.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qvBiffRecords.h"
#include "qvCompoundFile.h"

// Records kept as they were read: types and bytes in one buffer.
class TqvBiffRecordList {
 public:
  void Add(uint16_t type, const uint8_t* data, size_t size);
  size_t Count() const { return FItems.size(); }
  uint16_t Type(size_t index) const { return FItems[index].Type; }
  std::span<const uint8_t> Data(size_t index) const {
    return {FBytes.data() + FItems[index].Offset, FItems[index].Size};
  }

 private:
  struct Item {
    uint16_t Type;
    uint16_t Size;
    uint32_t Offset;
  };
  std::vector<Item> FItems;
  std::vector<uint8_t> FBytes;
};

// The kind of a cell's value; a formula cell holds its cached result.
// Four bytes wide so that it packs with the row in one unit under every
// compiler's bit-field rules.
enum class TqvCellKind : uint32_t { Blank, Number, String, Boolean, Error };

enum TqvCellFlag : uint8_t {
  cfFormula = 1,  // the value is a formula's cached result (see TqvBiffSheet::Formulas)
};

// Rows up to 1,048,576 and columns up to 16,384 (the limits of .xlsx; .xls
// stays below 65,536 rows and 256 columns) in 16 bytes a cell.
struct TqvBiffCell {
  static constexpr uint32_t MaxRows = 1u << 20;
  static constexpr uint32_t MaxCols = 1u << 14;
  uint32_t Row : 21 = 0;
  TqvCellKind Kind : 3 = TqvCellKind::Blank;
  uint32_t Flags : 8 = 0;
  uint16_t Col = 0;
  uint16_t XF = 0;  // index into the workbook's XF records (.xlsx: cellXfs), as stored
  union {
    double Number;         // Kind Number
    uint32_t StringIndex;  // Kind String: index into TqvBiffWorkbook::Strings
    uint8_t Code;          // Kind Boolean (0/1) or Error (BIFF error code)
  };
  TqvBiffCell() : Number(0) {}
};
static_assert(sizeof(TqvBiffCell) == 16);

// A formula: its FORMULA record and the records that belong to it
// (SHRFMLA, ARRAY, TABLE, STRING with its CONTINUEs), as they were.
struct TqvBiffFormula {
  uint16_t Row = 0, Col = 0;
  uint32_t FirstRecord = 0, RecordCount = 0;  // in TqvBiffSheet::FormulaRecords
};

struct TqvBiffRange {
  uint16_t FirstRow = 0, LastRow = 0, FirstCol = 0, LastCol = 0;
};

struct TqvBiffColumnInfo {
  uint16_t FirstCol = 0, LastCol = 0;
  uint16_t Width = 0;  // in 1/256 of the width of the zero character
  uint16_t XF = 0;
  uint16_t Options = 0;  // hidden, outline level, collapsed
};

// BOUNDSHEET sheet types.
enum class TqvSheetType : uint8_t { Worksheet = 0, MacroSheet = 1, Chart = 2, VBModule = 6 };

class TqvBiffSheet {
 public:
  std::string Name;  // ANSI
  TqvSheetType Type = TqvSheetType::Worksheet;
  uint8_t Visibility = 0;     // 0 visible, 1 hidden, 2 very hidden
  uint32_t StreamOffset = 0;  // of its BOF in the workbook stream, as read

  // Every record of the sheet's substream, BOF to EOF, except the cell
  // records (LABELSST, LABEL, RSTRING, NUMBER, RK, MULRK, BOOLERR, BLANK,
  // MULBLANK) and the formulas with their records. ROW, DBCELL, INDEX,
  // DIMENSIONS, COLINFO, MERGEDCELLS, drawings and embedded charts stay here;
  // INDEX and DBCELL hold stream offsets that a writer recomputes.
  TqvBiffRecordList Records;
  // Position in Records where the cell table began (before the first ROW
  // or cell record).
  size_t CellsAt = 0;

  // The cells, sorted by row then column, one per position (a later record
  // for the same position replaces an earlier one). Blank cells carrying
  // only formatting (BLANK, MULBLANK) are cells too.
  std::vector<TqvBiffCell> Cells;
  std::vector<TqvBiffFormula> Formulas;  // sorted by row then column
  TqvBiffRecordList FormulaRecords;

  // Parsed views of MERGEDCELLS and COLINFO records (also kept in Records).
  std::vector<TqvBiffRange> MergedCells;
  std::vector<TqvBiffColumnInfo> Columns;

  // The cell at a position, or null.
  const TqvBiffCell* Find(uint32_t row, uint32_t col) const;
  // The cells of one row in column order.
  std::span<const TqvBiffCell> RowCells(uint32_t row) const;
  const TqvBiffFormula* FindFormula(uint32_t row, uint32_t col) const;

  // The used range from the cells present; all -1 when there is no cell.
  int FirstRow() const { return FFirstRow; }
  int LastRow() const { return FLastRow; }
  int FirstCol() const { return FFirstCol; }
  int LastCol() const { return FLastCol; }

  // Sorts and indexes the cells; called once after they are all added.
  void FinishCells();

 private:
  // The rows that hold cells, ascending, and the Cells index where each
  // starts (one more entry: the end). Indexed by row - FFirstRow when every
  // row in the range holds cells, searched otherwise; either way the index
  // is no larger than the cells themselves.
  // Builds the index; false (index unusable) when the cells are not in
  // order or a position repeats.
  bool IndexCells();
  std::vector<uint32_t> FRows;
  std::vector<uint32_t> FRowStart;
  bool FDenseRows = false;
  int FFirstRow = -1, FLastRow = -1, FFirstCol = -1, FLastCol = -1;
};

// The workbook's strings: ANSI texts held in a few large blocks, each
// entry a view into them. A table of hundreds of thousands of short strings
// costs one view per string and its bytes, not a string object each; views
// stay valid as long as the table, whatever is added later.
class TqvBiffStringTable {
 public:
  TqvBiffStringTable() = default;
  TqvBiffStringTable(TqvBiffStringTable&&) noexcept = default;
  TqvBiffStringTable& operator=(TqvBiffStringTable&&) noexcept = default;

  size_t size() const { return FItems.size(); }
  bool empty() const { return FItems.empty(); }
  std::string_view operator[](size_t index) const { return FItems[index]; }
  // Raises std::out_of_range for an index beyond the table.
  std::string_view at(size_t index) const { return FItems.at(index); }
  void reserve(size_t entries);
  // Room for about `bytes` bytes of text in one block, for a table about to
  // be filled with that much.
  void ReserveText(size_t bytes);

  // Hints for readers that walk cells line by line: fetch an entry, or the
  // text of an entry, into the cache ahead of its use.
  void PrefetchEntry(size_t index) const {
    if (index < FItems.size()) Prefetch(&FItems[index]);
  }
  void PrefetchText(size_t index) const {
    if (index < FItems.size()) Prefetch(FItems[index].data());
  }
  // Appends every entry of `other`, which is left empty.
  void Append(TqvBiffStringTable&& other);
  // Appends a copy of the text; returns its index.
  uint32_t Add(std::string_view text) { return Push(Keep(text)); }
  // A copy of the text in the table's own room (for Set and PushView).
  std::string_view Keep(std::string_view text);
  // Appends an entry whose text is given later with Set.
  uint32_t AddPending() { return Push({}); }
  // Room for `bytes` bytes of text owned by the table, for a text that is
  // built in place (then handed to Set or PushView).
  char* Allocate(size_t bytes);
  // Gives an entry its text, which must lie in the table's own room.
  void Set(uint32_t index, std::string_view ownText) { FItems[index] = ownText; }
  uint32_t PushView(std::string_view ownText) { return Push(ownText); }

 private:
  uint32_t Push(std::string_view view);
  std::vector<std::string_view> FItems;
  static void Prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
  }
  // Blocks are allocated with the alignment they were asked for.
  struct FreeBlock {
    std::align_val_t Alignment;
    void operator()(char* p) const;
  };
  using Block = std::unique_ptr<char, FreeBlock>;
  static Block NewBlock(size_t bytes);
  std::vector<Block> FBlocks;
  char* FFree = nullptr;  // unused room at the end of the current block
  size_t FFreeSize = 0;
};

struct TqvBiffXF {
  uint16_t Font = 0;
  uint16_t Format = 0;
};

// The kind of file a workbook model was read from.
enum class TqvBookFormat : uint8_t { Xls, Xlsx, Csv };

class TqvBiffWorkbook {
 public:
  // Reads a workbook from the bytes of an .xls file (a compound file, or a
  // bare BIFF3/4 worksheet stream). Raises EqvXlsFormatError. Afterwards the
  // model holds no reference to the bytes: the file may be replaced.
  static std::unique_ptr<TqvBiffWorkbook> Load(std::unique_ptr<TqvFileBytes> fileBytes);
  static std::unique_ptr<TqvBiffWorkbook> Load(std::vector<uint8_t> fileBytes) {
    return Load(TqvFileBytes::FromVector(std::move(fileBytes)));
  }
  // Reads the file at a (UTF-8) path; a file that cannot be read raises
  // EqvError with the system's reason.
  static std::unique_ptr<TqvBiffWorkbook> LoadFile(const std::string& utf8Path) {
    return Load(TqvFileBytes::FromFile(utf8Path));
  }

  TqvBookFormat SourceFormat = TqvBookFormat::Xls;
  int BiffVersion = 8;       // 8, 5 (also BIFF7), 4 or 3; 0 for .xlsx and .csv
  uint16_t CodePage = 1200;  // as the CODEPAGE record says (1200 = UTF-16)
  bool Date1904 = false;

  // Every record of the globals substream, BOF to EOF, except the SST with
  // its CONTINUEs and EXTSST, which a writer regenerates from Strings; the
  // BOUNDSHEETs stay (their offsets are recomputed on writing).
  TqvBiffRecordList Globals;
  size_t SstAt = 0;  // position in Globals where the SST stood

  // The shared string table: entries [0, SstCount) are the SST in order,
  // the rest other distinct cell and formula strings. ANSI text.
  TqvBiffStringTable Strings;
  uint32_t SstCount = 0;

  std::vector<TqvBiffXF> XFs;                             // .xlsx: cellXfs, Format being the numFmtId
  std::vector<std::pair<uint16_t, std::string>> Formats;  // FORMAT records (.xlsx: numFmts): index, ANSI text

  // Per XF: 1 when its number format shows dates or times (see
  // IsDateFormat), filled by MarkDateFormats from XFs and Formats.
  std::vector<uint8_t> DateXFs;
  void MarkDateFormats();
  // A number cell shown as a date or time: its number is a serial date in
  // the workbook's date system (Date1904).
  bool IsDateCell(const TqvBiffCell& c) const {
    return c.Kind == TqvCellKind::Number && c.XF < DateXFs.size() && DateXFs[c.XF];
  }

  // Every sheet the workbook lists (BOUNDSHEET), in workbook order: charts
  // and macro sheets too, so a writer keeps them.
  std::vector<std::unique_ptr<TqvBiffSheet>> Sheets;

  // The container and the index of the workbook stream in it; null for a
  // bare BIFF stream file. Its other streams (held in memory) are what a
  // writer copies; the workbook stream itself is regenerated from the model.
  const TqvCompoundFile* File() const { return FFile.get(); }
  int WorkbookStream() const { return FWorkbookStream; }

 private:
  friend class TqvBiffLoader;
  std::unique_ptr<TqvCompoundFile> FFile;
  int FWorkbookStream = -1;
};

// The text Excel shows for a BIFF error code (#DIV/0!, #N/A, ...).
const char* BiffErrorText(uint8_t code);
// The BIFF error code of such a text; false for any other text.
bool BiffErrorCode(std::string_view text, uint8_t& code);

// Whether a number format shows dates or times: the built-in formats 14-22
// and 45-47, or a format code (ANSI) with d, m, y, h or s outside quoted
// text, brackets and escaped characters ("[h]:mm" counts, "[Red]0" not).
bool IsDateFormat(uint16_t formatIndex, std::string_view ansiCode);
