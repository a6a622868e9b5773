// An .xlsx/.xlsm workbook as a workbook document. Saving rewrites only the
// parts the edits concern and copies every other part of the package as it
// is stored:
// - the worksheets with edited cells or deleted rows (and any sheet whose
//   formulas refer to rows deleted elsewhere): rows and cells move up,
//   merged ranges, hyperlinks, data validations, conditional formats,
//   auto-filters, page breaks and the sheet's tables follow, and formulas
//   are adjusted (references to deleted cells become #REF!); a formula
//   whose meaning changed loses its cached value;
// - sharedStrings, when a typed text is not in it yet;
// - styles, when a typed date needs a date format;
// - the workbook part: defined names (print areas among them) adjusted,
//   and Excel told to calculate everything on opening; the calculation
//   chain, which lists formula cells by position, is left out (Excel
//   rebuilds it) together with its relationship and content type.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvOverlayDocument.h"
#include "qvXlsxRefs.h"
#include "qvXlsxWorkbook.h"
#include "qvXmlScan.h"
#include "qvZipArchive.h"
#include "qvZipWriter.h"

#include <zlib.h>

namespace {

// Part passes this to ReadAll as the limit for every part it reads into memory, whether the part
// is a sheet, a table, the shared strings, the styles or the workbook.
constexpr size_t kPartLimit = size_t(1) << 31;  // 2 GiB: larger parts are not rewritten

using Kind = TqvXmlScan::Kind;

// ---------------------------------------------------------------------------
// XML text helpers.

void EscapeAppend(std::string& out, std::string_view text, bool attribute) {
  // &, < and > are always escaped. A double quote, tab or newline is escaped only in attribute
  // values, where the quote would end the value and a parser would turn the raw white space into
  // spaces. A carriage return always becomes a character reference, because XML parsers turn a raw
  // CR into a newline.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribute) out += "&quot;";
        else out += c;
        break;
      case '\r': out += "&#13;"; break;
      case '\t':
        if (attribute) out += "&#9;";
        else out += c;
        break;
      case '\n':
        if (attribute) out += "&#10;";
        else out += c;
        break;
      default: out += c;
    }
  }
}

// A cell text as Office writes it: control characters XML cannot hold as
// "_xHHHH_", and an underscore that would read as such an escape as "_x005F_".
std::string OfficeEscape(std::string_view utf8) {
  // For example, byte 0x01 becomes "_x0001_". The literal text "_x0041_" becomes "_x005F_x0041_",
  // so a reader that decodes these escapes gets back "_x0041_" rather than "A". Bytes from 0x80
  // up, which are parts of UTF-8 sequences, pass unchanged.
  std::string out;
  // c | 0x20 folds ASCII capitals to lower case, so both 'A'-'F' and 'a'-'f' count as hex digits.
  auto hex = [](char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); };
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    // Tab, newline and CR are legal XML characters and stay as they are. Every other C0 control
    // character is not allowed in XML 1.0, so it must be written as an escape.
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "_x%04X_", c);
      out += buf;
    } else if (c == '_' && i + 6 < utf8.size() && utf8[i + 1] == 'x' && hex(utf8[i + 2]) && hex(utf8[i + 3]) &&
               hex(utf8[i + 4]) && hex(utf8[i + 5]) && utf8[i + 6] == '_') {
      out += "_x005F_";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Collects XmlDecodeAppend's output for one raw text token into a new string. Formula text is
// compared and adjusted in this form, then written back through EscapeAppend.
std::string Decoded(std::string_view raw) {
  std::string out;
  XmlDecodeAppend(raw, out);
  return out;
}

// Where an attribute stands in a raw start tag: the white space before it,
// its value and the value's closing quote. False when the tag lacks it.
bool FindAttr(std::string_view tag, std::string_view name, size_t& spaceAt, size_t& valueAt, size_t& valueEnd) {
  // For example, with tag <row r="5" spans="1:3"> and name "spans", the first pass reads r and
  // moves past its closing quote at 9. The second pass sets spaceAt 10, valueAt 18 and valueEnd
  // 21, and returns true.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  // Attributes follow white space; the element name is the first word.
  size_t i = 1;
  while (i < tag.size() && !space(tag[i]) && tag[i] != '/' && tag[i] != '>') ++i;
  // Each pass reads one name="value" pair. spaceAt records where the white space before that pair
  // begins, so RemoveAttr can cut the space along with the attribute.
  while (i < tag.size()) {
    spaceAt = i;
    while (i < tag.size() && space(tag[i])) ++i;
    size_t nameAt = i;
    while (i < tag.size() && tag[i] != '=' && !space(tag[i]) && tag[i] != '/' && tag[i] != '>') ++i;
    std::string_view attr = tag.substr(nameAt, i - nameAt);
    while (i < tag.size() && (space(tag[i]) || tag[i] == '=')) ++i;
    // Reaching the closing '>' or "/>", or finding a name with no quoted value, ends the search
    // with false.
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return false;
    valueAt = i + 1;
    // The value ends at the next quote of the same kind it opened with, so a value in single
    // quotes may contain double quotes.
    valueEnd = tag.find(tag[i], valueAt);
    if (valueEnd == std::string_view::npos) return false;
    // The whole raw name is compared, prefix included, so "x:r" does not match "r".
    if (attr == name) return true;
    i = valueEnd + 1;
  }
  return false;
}

// The raw start tag with one attribute set (added before the end when it
// is missing).
std::string SetAttr(std::string_view tag, std::string_view name, std::string_view value) {
  // The value is escaped as an attribute because the result is always written between double
  // quotes. This holds even when the tag first used single quotes.
  std::string escaped;
  EscapeAppend(escaped, value, true);
  size_t spaceAt, valueAt, valueEnd;
  if (FindAttr(tag, name, spaceAt, valueAt, valueEnd))
    return std::string(tag.substr(0, valueAt - 1)) + '"' + escaped + '"' + std::string(tag.substr(valueEnd + 1));
  // A missing attribute goes before '>' or before "/>". For example, <c r="A1"/> with s=3 becomes
  // <c r="A1" s="3"/>, because end steps back from '>' onto the '/'.
  size_t end = tag.size() - 1;
  if (end > 0 && tag[end - 1] == '/') --end;
  return std::string(tag.substr(0, end)) + ' ' + std::string(name) + "=\"" + escaped + '"' +
         std::string(tag.substr(end));
}

// The raw start tag without one attribute.
std::string RemoveAttr(std::string_view tag, std::string_view name) {
  size_t spaceAt, valueAt, valueEnd;
  if (!FindAttr(tag, name, spaceAt, valueAt, valueEnd)) return std::string(tag);
  // The cut runs from the white space before the attribute to just past its closing quote. For
  // example, <row r="5" spans="1:3"> becomes <row r="5">, with no stray space left behind.
  return std::string(tag.substr(0, spaceAt)) + std::string(tag.substr(valueEnd + 1));
}

// "<x:row ...>" -> "x:"
std::string PrefixOf(std::string_view tag, std::string_view localName) {
  // The first occurrence of localName anywhere in the tag is taken, and the text between index 1
  // and it is returned. Index 0 is skipped as the '<', or as the '/' when a caller passes a
  // closing tag without its '<'. A match at index 0 or no match gives an empty prefix.
  size_t at = tag.find(localName);
  return at == std::string_view::npos || at < 1 ? std::string() : std::string(tag.substr(1, at - 1));
}

// A missing attribute and an empty one both give "". Every caller treats the two alike, for
// example a row without r.
std::string Attr(const TqvXmlScan& scan, std::string_view name) {
  std::string_view raw;
  return scan.Attr(name, raw) ? XmlAttrValue(raw) : std::string();
}

// The whole text must be decimal digits. An empty text, a sign, a space or a value above
// UINT32_MAX fails.
bool ParseUnsigned(std::string_view text, uint32_t& value) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// "B12" -> column 1, row 11.
bool ParseCell(std::string_view ref, uint32_t& col, uint32_t& row) {
  // Column letters are read case-insensitively as bijective base 26, at most four of them. For
  // example, "AB" gives 1*26+2 = 28, which is column 27. A reference starting with '$' or a digit
  // fails because i stays 0.
  size_t i = 0;
  uint32_t c = 0;
  while (i < ref.size() && i < 4 && ((ref[i] | 0x20) >= 'a' && (ref[i] | 0x20) <= 'z'))
    c = c * 26 + static_cast<uint32_t>((ref[i++] | 0x20) - 'a' + 1);
  uint32_t r = 0;
  // A row of 0 is rejected because rows in the text count from 1. Anything after the digits fails
  // ParseUnsigned.
  if (i == 0 || !ParseUnsigned(ref.substr(i), r) || r == 0) return false;
  col = c - 1;
  row = r - 1;
  return true;
}

// The inverse of ParseCell for the rows and columns this file writes: column 1 and row 11 give
// XlsxColumnName's letters followed by "12".
std::string CellName(uint32_t col, uint32_t row) { return XlsxColumnName(col) + std::to_string(row + 1); }

// With no format given, to_chars writes the shortest text that reads back as the same double, such
// as "0.1" or "1e+21". 32 bytes hold the longest such text.
std::string NumberXml(double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Scans a whole part, giving each token with its raw text.
class TqvPartScan {
 public:
  // FAt starts at the beginning of the part, so the first token's Raw begins at the part's first
  // byte.
  explicit TqvPartScan(std::string_view part) : FScan(part.data(), part.data() + part.size(), true), FAt(part.data()) {}
  // Each token starts where the previous one ended. Appending every Raw in turn therefore
  // reproduces the part byte for byte, and the rewriters rely on this to copy untouched tokens
  // verbatim.
  Kind Next() {
    FStart = FAt;
    Kind k = FScan.Next();
    FAt = FScan.Position();
    return k;
  }
  std::string_view Raw() const { return {FStart, static_cast<size_t>(FAt - FStart)}; }
  const char* Start() const { return FStart; }
  const char* At() const { return FAt; }
  TqvXmlScan& Scan() { return FScan; }
  // After a Start that is not self-closing: on to its matching End.
  void SkipElement() {
    int depth = 1;
    while (depth > 0) {
      Kind k = Next();
      if (k == Kind::Eof) return;
      if (k == Kind::Start && !FScan.SelfClosing()) ++depth;
      else if (k == Kind::End) --depth;
    }
  }

 private:
  TqvXmlScan FScan;
  const char* FAt;
  const char* FStart = nullptr;
};

// A UTF-8 byte order mark is stripped so that scanning starts at markup. SaveToBytes measures the
// stripped length to put the same prefix back on rewritten sheets.
std::string_view PartText(const std::string& bytes) {
  std::string_view v(bytes);
  if (v.size() >= 3 && v.substr(0, 3) == "\xEF\xBB\xBF") v.remove_prefix(3);
  return v;
}

// ---------------------------------------------------------------------------

class TqvXlsxDocument : public TqvOverlayDocument {
 public:
  // Two readers each take a vector of their own: one to parse the model and one kept in FZip to
  // read parts at save. Parsing comes before any member changes, so if LoadXlsxWorkbook throws,
  // the document keeps its previous archive, parts and model.
  void Load(std::vector<uint8_t> bytes) {
    std::vector<uint8_t> copy(bytes);
    TqvXlsxParts parts;
    auto book = LoadXlsxWorkbook(TqvFileBytes::FromVector(std::move(copy)), &parts);
    FZip = std::make_unique<TqvZipArchive>(TqvFileBytes::FromVector(std::move(bytes)));
    FParts = std::move(parts);
    Attach(std::move(book));
  }

 protected:
  std::vector<uint8_t> SaveToBytes() override;
  // Reloads from the bytes just written, replacing archive, parts and model. Later edits and saves
  // are then measured against that package.
  void Rebase(std::vector<uint8_t> saved) override { Load(std::move(saved)); }

 private:
  struct Saving;
  // A missing part goes to ZipFail instead of giving an empty text.
  std::string Part(const std::string& name) const {
    const TqvZipEntry* e = FZip->Find(name);
    if (!e) ZipFail(name, "部件缺失");
    return FZip->ReadAll(*e, kPartLimit);
  }
  // The replaced and dropped sets are keyed by the name the archive's entry itself holds. When
  // Find fails, the given name is used.
  std::string StoredName(const std::string& part) const {
    const TqvZipEntry* e = FZip->Find(part);
    return e ? e->Name : part;
  }

  std::unique_ptr<TqvZipArchive> FZip;
  TqvXlsxParts FParts;
};

// What one save needs beyond the document.
struct TqvXlsxDocument::Saving {
  TqvXlsxDocument& Doc;
  TqvRefContext Deletions;              // every sheet's deleted rows, by UTF-8 name
  std::vector<std::string> SheetNames;  // UTF-8, by model sheet
  // True when any sheet has deleted rows. Every worksheet must then be scanned, since its formulas
  // may refer to those rows.
  bool AnyDeletion = false;

  // Shared strings: the index of each text (ANSI) in the table as read,
  // and texts to append.
  std::unordered_map<std::string, uint32_t> StringIndex;
  std::vector<std::string> NewStrings;  // UTF-8
  // The number of strings as read. New strings take indices from here on, in the order they are
  // first used.
  uint32_t SstCount = 0;
  bool HasSst = false;
  // Date formats to add to the cell formats: the index each gets.
  int DateXf = -1, DateTimeXf = -1;
  uint32_t XfCount = 0;

  // Deletions only points at edit maps, which are members of the document. Saving exists only
  // within SaveToBytes. Text goes inline unless the package both names a shared strings part and
  // actually holds it.
  explicit Saving(TqvXlsxDocument& doc) : Doc(doc) {
    const TqvBiffWorkbook& book = *doc.FBook;
    for (size_t i = 0; i < book.Sheets.size(); ++i) {
      SheetNames.push_back(AnsiToUtf8(book.Sheets[i]->Name));
      if (!doc.FEdits[i].Rows.Empty()) {
        Deletions.Sheets.emplace_back(SheetNames.back(), &doc.FEdits[i].Rows);
        AnyDeletion = true;
      }
    }
    HasSst = !doc.FParts.SharedStrings.empty() && doc.FZip->Find(doc.FParts.SharedStrings);
    SstCount = book.SstCount;
    XfCount = static_cast<uint32_t>(book.XFs.size());
  }

  // The attributes and content of a new cell holding a text.
  std::string TextCell(const std::string& prefix, const std::string& ansi) {
    std::string utf8 = AnsiToUtf8(ansi);
    if (HasSst) {
      // After the first call the map is non-empty, so the table is indexed once per save; with
      // SstCount 0 nothing is loaded. Duplicate texts keep their first index, since emplace does
      // not overwrite.
      if (StringIndex.empty() && SstCount > 0) {
        const TqvBiffWorkbook& book = *Doc.FBook;
        // The loop is bounded by both counts in case the model holds fewer strings than SstCount.
        for (uint32_t i = 0; i < SstCount && i < book.Strings.size(); ++i)
          StringIndex.emplace(std::string(book.Strings[i]), i);
      }
      // For example, with SstCount 10, a new "abc" gets 10 and then "def" gets 11. A later "abc"
      // reuses 10 and adds nothing.
      auto [it, added] = StringIndex.emplace(ansi, SstCount + static_cast<uint32_t>(NewStrings.size()));
      if (added) NewStrings.push_back(utf8);
      return " t=\"s\"><" + prefix + "v>" + std::to_string(it->second) + "</" + prefix + "v>";
    }
    // xml:space="preserve" keeps leading and trailing spaces. OfficeEscape runs first so that its
    // escapes, which contain no XML-special characters, are then XML-escaped along with the rest.
    std::string out = " t=\"inlineStr\"><" + prefix + "is><" + prefix + "t xml:space=\"preserve\">";
    EscapeAppend(out, OfficeEscape(utf8), false);
    return out + "</" + prefix + "t></" + prefix + "is>";
  }

  // Kind 2 takes the date-time XF; any other nonzero kind takes the date XF. Each is given an
  // index once per save. For example, with XfCount 20, a date first gets 20 and a date-time 21,
  // leaving XfCount at 22.
  int DateStyle(uint8_t kind) {
    int& xf = kind == 2 ? DateTimeXf : DateXf;
    if (xf < 0) xf = static_cast<int>(XfCount++);
    return xf;
  }

  // A whole <c> element for an edit; "" when the cell is to go.
  std::string EditedCell(const std::string& prefix, uint32_t col, uint32_t row, const std::string& style,
                         const TqvEdit& edit) {
    // A typed date's XF replaces the cell's style. Otherwise the style passed in is kept, which is
    // empty for cells the file has no element for.
    std::string s = edit.DateStyle ? std::to_string(DateStyle(edit.DateStyle)) : style;
    std::string out = "<" + prefix + "c r=\"" + CellName(col, row) + "\"";
    if (!s.empty()) out += " s=\"" + s + "\"";
    switch (edit.Kind) {
      case TqvCellKind::Number:
        return out + "><" + prefix + "v>" + NumberXml(edit.Number) + "</" + prefix + "v></" + prefix + "c>";
      case TqvCellKind::Boolean:
        return out + " t=\"b\"><" + prefix + "v>" + (edit.Number != 0 ? "1" : "0") + "</" + prefix + "v></" + prefix +
               "c>";
      case TqvCellKind::String: return out + TextCell(prefix, edit.Text) + "</" + prefix + "c>";
      // A cleared cell disappears unless it has a style, in which case an empty styled cell
      // remains. For example, clearing B2 with s="3" gives <c r="B2" s="3"/>, while a new cell
      // with no style writes nothing.
      default: return s.empty() ? std::string() : out + "/>";
    }
  }

  std::string Sheet(size_t model, const std::string& xml, bool& changed);
  std::string Formula(const std::string& text, const TqvRefContext& context) const {
    return XlsxAdjustFormula(text, context);
  }
};

// Two passes over the part: the first collects shared-formula masters, the second rewrites. The
// second merges the edits into the stream, assuming edits.Cells iterates by row and then by
// column. Each edit is written once, where the walk passes its position.
std::string TqvXlsxDocument::Saving::Sheet(size_t model, const std::string& xml, bool& changed) {
  const TqvSheetEdits& edits = Doc.FEdits[model];
  const TqvRowDeletionMap& del = edits.Rows;
  // True when this sheet itself has edited cells or deleted rows. Otherwise the sheet is rewritten
  // only where its formulas meet deletions on other sheets.
  const bool own = !del.Empty() || !edits.Cells.empty();
  TqvRefContext context = Deletions;
  context.Own = del.Empty() ? nullptr : &del;
  const std::string_view text = PartText(xml);

  // Shared formulas: each group's master, by its index. In a sheet that
  // changes every group becomes formulas of their own (rows moving apart
  // change what a shared formula means); elsewhere only the groups that
  // refer to deleted rows.
  struct Master {
    // Row and column of the cell holding the master, as read, and its decoded formula text.
    uint32_t Row = 0, Col = 0;
    std::string Text;
  };
  std::map<std::string, Master> masters;
  {
    TqvPartScan scan(text);
    // Starting at UINT32_MAX makes the first row or cell without an r attribute wrap to 0, because
    // UINT32_MAX + 1 is 0 in unsigned arithmetic.
    uint32_t row = UINT32_MAX, col = UINT32_MAX;
    bool inCell = false;
    std::string si;
    bool inShared = false;
    for (Kind k; (k = scan.Next()) != Kind::Eof;) {
      if (k == Kind::Start) {
        std::string_view name = scan.Scan().Name();
        if (name == "row") {
          uint32_t r;
          std::string v = Attr(scan.Scan(), "r");
          // r counts from 1. A row without r takes the previous row plus one, and every row
          // restarts the column count.
          row = !v.empty() && ParseUnsigned(v, r) && r > 0 ? r - 1 : row + 1;
          col = UINT32_MAX;
        } else if (name == "c") {
          uint32_t c, r;
          std::string v = Attr(scan.Scan(), "r");
          col = !v.empty() && ParseCell(v, c, r) ? c : col + 1;
          inCell = !scan.Scan().SelfClosing();
        } else if (name == "f" && inCell && Attr(scan.Scan(), "t") == "shared" && !Attr(scan.Scan(), "ref").empty()) {
          si = Attr(scan.Scan(), "si");
          inShared = !scan.Scan().SelfClosing();
          // A self-closing master is registered with empty text and is then passed over when
          // groups to unshare are chosen.
          masters[si] = {row, col, {}};
        }
      } else if (k == Kind::Text && inShared) {
        // Formula text may come as several text and CDATA tokens, so each is appended.
        if (scan.Scan().IsCData()) XmlCDataAppend(scan.Scan().RawText(), masters[si].Text);
        else XmlDecodeAppend(scan.Scan().RawText(), masters[si].Text);
      } else if (k == Kind::End) {
        if (scan.Scan().Name() == "f") inShared = false;
        if (scan.Scan().Name() == "c") inCell = false;
      }
    }
  }
  std::set<std::string> unshare;
  for (const auto& [si, m] : masters) {
    // A master with no text cannot give members their own formulas, so its members keep pointing
    // at the group.
    if (m.Text.empty()) continue;  // nothing to re-base from: the group stays as written
    if (own) {
      unshare.insert(si);
      continue;
    }
    // A group whose master, moved anywhere, meets deleted rows: the
    // formula refers to a sheet with deletions.
    TqvRefContext probe = context;
    probe.ShiftRows = 0;
    // The first test catches the master's own references. The second is a plain substring search
    // for the name of a sheet with deletions, because members shifted off the master may reach
    // rows the master does not. The search can pick a group that does not refer to that sheet; its
    // members then get their own formula text.
    if (XlsxAdjustFormula(m.Text, probe) != m.Text) unshare.insert(si);
    else
      for (const auto& [name, map] : Deletions.Sheets)
        if (m.Text.find(name) != std::string::npos) unshare.insert(si);
  }

  std::string out;
  // The output is sized at the input plus a sixteenth, for added attributes and cells.
  out.reserve(text.size() + text.size() / 16 + 256);
  TqvPartScan scan(text);
  std::string prefix;
  auto nextEdit = edits.Cells.begin();
  const auto editsEnd = edits.Cells.end();
  // New rows for the edits in rows before `row` that the file has no
  // element for.
  auto newRowsBefore = [&](uint64_t row) {
    while (nextEdit != editsEnd && KeyRow(nextEdit->first) < row) {
      uint32_t r = KeyRow(nextEdit->first);
      std::string cells;
      for (; nextEdit != editsEnd && KeyRow(nextEdit->first) == r; ++nextEdit)
        cells += EditedCell(prefix, KeyCol(nextEdit->first), del.Map(r), std::string(), nextEdit->second);
      if (!cells.empty())
        out += "<" + prefix + "row r=\"" + std::to_string(del.Map(r) + 1) + "\">" + cells + "</" + prefix + "row>";
      changed = true;
    }
  };
  // 0-based, before deleted rows are mapped out.
  uint32_t row = UINT32_MAX;  // the current row (as read)
  uint32_t col = UINT32_MAX;
  bool inSheetData = false;
  // Containers whose children may all go: where each began in `out`, and
  // how many children it kept.
  struct Container {
    std::string Name;
    size_t At;
    int Kept;
  };
  std::vector<Container> containers;
  // Set by a formula, formula1 or formula2 start tag outside cells; its text token is adjusted
  // below.
  std::string textOf;  // the element whose text is a formula (formula, formula1, formula2)

  for (Kind k; (k = scan.Next()) != Kind::Eof;) {
    TqvXmlScan& x = scan.Scan();
    std::string_view raw = scan.Raw();
    if (k == Kind::Text) {
      // Only changed text is re-escaped, so an unchanged formula stays byte-identical. CDATA is
      // copied as read.
      if (!textOf.empty() && !x.IsCData()) {
        std::string f = Decoded(x.RawText());
        std::string adjusted = Formula(f, context);
        if (adjusted != f) {
          EscapeAppend(out, adjusted, false);
          changed = true;
          continue;
        }
      }
      out.append(raw);
      continue;
    }
    if (k == Kind::End) {
      std::string_view name = x.Name();
      if (name == textOf) textOf.clear();
      // Edits in this row whose columns lie past its last cell.
      if (inSheetData && name == "row") {
        // Edits after the row's last cell.
        for (; nextEdit != editsEnd && KeyRow(nextEdit->first) == row; ++nextEdit) {
          out += EditedCell(prefix, KeyCol(nextEdit->first), del.Map(row), std::string(), nextEdit->second);
          changed = true;
        }
      } else if (inSheetData && name == "sheetData") {
        newRowsBefore(UINT64_MAX);
        inSheetData = false;
      } else if (!containers.empty() && name == containers.back().Name) {
        Container c = containers.back();
        containers.pop_back();
        if (c.Kept == 0) {
          out.resize(c.At);
          changed = true;
          continue;
        }
      }
      out.append(raw);
      continue;
    }
    if (k != Kind::Start) {
      out.append(raw);
      continue;
    }
    const std::string_view name = x.Name();
    const bool self = x.SelfClosing();
    // The prefix found on sheetData is used for every element written into the sheet. A
    // self-closing sheetData, as in a new workbook, is opened up only when there are edits to
    // write.
    if (name == "sheetData") {
      prefix = PrefixOf(raw, "sheetData");
      if (self) {
        if (nextEdit != editsEnd) {
          out += "<" + prefix + "sheetData>";
          newRowsBefore(UINT64_MAX);
          out += "</" + prefix + "sheetData>";
        } else {
          out.append(raw);
        }
        continue;
      }
      inSheetData = true;
      out.append(raw);
      continue;
    }
    if (inSheetData && name == "row") {
      uint32_t r;
      std::string v = Attr(x, "r");
      row = !v.empty() && ParseUnsigned(v, r) && r > 0 ? r - 1 : row + 1;
      col = UINT32_MAX;
      // Rows the file lacks, for earlier edits, are written before this row.
      newRowsBefore(row);
      if (del.IsDeleted(row)) {
        // The row's cells go with it.
        if (!self) scan.SkipElement();
        changed = true;
        continue;
      }
      std::string tag(raw);
      // r is also written when it was absent, because a row without r counts from the previous
      // element, and inserted or dropped rows would change that count.
      if (del.Map(row) != row || v.empty()) {
        tag = SetAttr(tag, "r", std::to_string(del.Map(row) + 1));
        changed = true;
      }
      bool hasEdits = nextEdit != editsEnd && KeyRow(nextEdit->first) == row;
      // The row's column span is a hint that new cells may exceed.
      if (hasEdits) tag = RemoveAttr(tag, "spans");
      if (self && hasEdits) {
        // The '/' of the trailing "/>" is removed. SetAttr and RemoveAttr keep "/>" at the end, so
        // for example <row r="3"/> becomes <row r="3">.
        tag.erase(tag.size() - 2, 1);  // "/>" -> ">"
        out += tag;
        for (; nextEdit != editsEnd && KeyRow(nextEdit->first) == row; ++nextEdit)
          out += EditedCell(prefix, KeyCol(nextEdit->first), del.Map(row), std::string(), nextEdit->second);
        out += "</" + prefix + "row>";
        changed = true;
        continue;
      }
      out += tag;
      continue;
    }
    if (inSheetData && name == "c") {
      uint32_t c, r;
      std::string v = Attr(x, "r");
      col = !v.empty() && ParseCell(v, c, r) ? c : col + 1;
      const uint32_t newRow = del.Map(row);
      // Edits before this cell.
      for (; nextEdit != editsEnd && KeyRow(nextEdit->first) == row && KeyCol(nextEdit->first) < col; ++nextEdit) {
        out += EditedCell(prefix, KeyCol(nextEdit->first), newRow, std::string(), nextEdit->second);
        changed = true;
      }
      // The whole element is read to record where <f> and <v> begin and end. The pointers are
      // positions in the part's text, so untouched pieces can be copied between them.
      const char* cellStart = scan.Start();
      std::string startTag(raw);
      // The element's parts: the formula and the cached value.
      const char *fBegin = nullptr, *fEnd = nullptr, *vBegin = nullptr, *vEnd = nullptr;
      std::string fTag, fText;
      if (!self) {
        // Depth 1 is inside <c>, so only <f> and <v> that are direct children count. A
        // self-closing child's end is the position right after its tag. fText gathers text only
        // from inside <f>, at depth 2.
        int depth = 1;
        while (depth > 0) {
          const char* tokenAt = scan.At();
          Kind t = scan.Next();
          if (t == Kind::Eof) break;
          if (t == Kind::Start) {
            if (depth == 1 && x.Name() == "f") {
              fBegin = tokenAt;
              fTag = std::string(scan.Raw());
              if (x.SelfClosing()) fEnd = scan.At();
            } else if (depth == 1 && x.Name() == "v") {
              vBegin = tokenAt;
              if (x.SelfClosing()) vEnd = scan.At();
            }
            if (!x.SelfClosing()) ++depth;
          } else if (t == Kind::End) {
            --depth;
            if (depth == 1 && x.Name() == "f") fEnd = scan.At();
            if (depth == 1 && x.Name() == "v") vEnd = scan.At();
          } else if (t == Kind::Text && depth == 2 && fBegin && !fEnd) {
            if (x.IsCData()) XmlCDataAppend(x.RawText(), fText);
            else XmlDecodeAppend(x.RawText(), fText);
          }
        }
      }
      const char* cellEnd = scan.At();
      std::string_view cellRaw(cellStart, static_cast<size_t>(cellEnd - cellStart));
      // An edited cell replaces the whole element. The style is read by scanning the saved start
      // tag again, because x has already moved past the cell.
      if (nextEdit != editsEnd && nextEdit->first == Key(row, col)) {
        // The cell keeps its style as read.
        TqvXmlScan again(startTag.data(), startTag.data() + startTag.size(), true);
        again.Next();
        std::string style = Attr(again, "s");
        out += EditedCell(prefix, col, newRow, style, nextEdit->second);
        ++nextEdit;
        changed = true;
        continue;
      }
      // A cell without r gets one, for the same reason as rows: its position counts from the
      // previous cell.
      bool moved = newRow != row || v.empty();
      // A cell that neither moves nor holds a formula is copied byte for byte.
      if (!moved && !fBegin) {
        out.append(cellRaw);
        continue;
      }
      std::string tag = moved ? SetAttr(startTag, "r", CellName(col, newRow)) : startTag;
      if (!fBegin || !fEnd) {
        out += tag;
        // The saved start tag has its raw length, so copying resumes exactly after it.
        out.append(cellStart + startTag.size(), cellEnd);
        changed |= moved;
        continue;
      }
      // The formula: re-based from its group's master when it is shared,
      // then adjusted to the deletions.
      std::string newF;
      bool meaningChanged = false;
      bool rewrite = false;
      TqvXmlScan fScan(fTag.data(), fTag.data() + fTag.size(), true);
      fScan.Next();
      const std::string type = Attr(fScan, "t");
      const std::string fPrefix = PrefixOf(fTag, "f");
      // Members of an unshared group take the master's text shifted by their offset from it. For a
      // member at B5 of a group whose master is B2, ShiftRows is 3 and ShiftCols 0. The new <f>
      // has no t, si or ref, so every cell, the master included, stands alone. Members of groups
      // kept shared match neither branch and are copied as read.
      if (type == "shared" && unshare.count(Attr(fScan, "si"))) {
        const Master& m = masters[Attr(fScan, "si")];
        TqvRefContext base;
        base.ShiftRows = static_cast<int>(row) - static_cast<int>(m.Row);
        base.ShiftCols = static_cast<int>(col) - static_cast<int>(m.Col);
        // same is the text with the shift alone. Comparing it with the text that also follows the
        // deletions tells whether the deletions changed what the cell computes.
        std::string same = XlsxAdjustFormula(m.Text, base);
        TqvRefContext shifted = context;
        shifted.ShiftRows = base.ShiftRows;
        shifted.ShiftCols = base.ShiftCols;
        std::string f = XlsxAdjustFormula(m.Text, shifted);
        meaningChanged = f != same;
        newF = "<" + fPrefix + "f>";
        EscapeAppend(newF, f, false);
        newF += "</" + fPrefix + "f>";
        rewrite = true;
      } else if (type != "shared" && type != "dataTable" && !fText.empty()) {
        std::string f = Formula(fText, context);
        std::string ftag = fTag;
        // An array formula's range follows the deletions too. When XlsxAdjustRange gives an empty
        // result, the ref stays as read.
        if (type == "array") {
          std::string ref = Attr(fScan, "ref");
          std::string newRef = XlsxAdjustRange(ref, del);
          if (!newRef.empty() && newRef != ref) {
            ftag = SetAttr(ftag, "ref", newRef);
            rewrite = true;
          }
        }
        if (f != fText || rewrite) {
          // meaningChanged reflects only the formula text. A moved array range alone keeps the
          // cached value.
          meaningChanged = f != fText;
          newF = ftag;
          EscapeAppend(newF, f, false);
          newF += "</" + fPrefix + "f>";
          rewrite = true;
        }
      }
      if (!rewrite) {
        out += tag;
        out.append(cellStart + startTag.size(), cellEnd);
        changed |= moved;
        continue;
      }
      // The cached value of a formula whose meaning changed goes, with the
      // type it had, so Excel calculates it.
      if (meaningChanged) tag = RemoveAttr(tag, "t");
      out += tag;
      out.append(cellStart + startTag.size(), fBegin);
      out += newF;
      // The value is cut only when it follows the formula. What lies between the end of </f> and
      // <v>, and after </v>, is kept.
      if (meaningChanged && vBegin && vEnd && vBegin >= fEnd) {
        out.append(fEnd, vBegin);
        out.append(vEnd, cellEnd);
      } else {
        out.append(fEnd, cellEnd);
      }
      changed = true;
      continue;
    }

    // Outside the cells: what names cells of this sheet.
    if (name == "formula" || name == "formula1" || name == "formula2") {
      if (!self) textOf = std::string(name);
      out.append(raw);
      continue;
    }
    // Cells and formulas are already handled. Everything below names rows of this sheet, so a
    // sheet without deleted rows is copied as it is from here.
    if (del.Empty()) {
      out.append(raw);
      continue;
    }
    auto keepChild = [&]() {
      if (!containers.empty()) ++containers.back().Kept;
    };
    auto drop = [&]() {
      if (!self) scan.SkipElement();
      changed = true;
    };
    // An element without the attribute is kept unchanged. One whose range vanishes is dropped with
    // its children. With singleCellGoes, one whose range comes back as a single cell, without ':',
    // is dropped too, which is how a merge shrunk to one cell goes.
    auto withRef = [&](std::string_view attr, bool list, bool singleCellGoes) -> bool {
      std::string ref = Attr(x, attr);
      if (ref.empty()) {
        out.append(raw);
        keepChild();
        return true;
      }
      std::string adjusted = list ? XlsxAdjustSqref(ref, del) : XlsxAdjustRange(ref, del);
      if (adjusted.empty() || (singleCellGoes && adjusted.find(':') == std::string::npos)) {
        drop();
        return false;
      }
      keepChild();
      if (adjusted == ref) {
        out.append(raw);
      } else {
        out += SetAttr(raw, attr, adjusted);
        changed = true;
      }
      return true;
    };
    if (name == "mergeCells" || name == "hyperlinks" || name == "dataValidations" || name == "rowBreaks" ||
        name == "ignoredErrors" || name == "protectedRanges") {
      if (self) {
        out.append(raw);
        continue;
      }
      // count and manualBreakCount are removed rather than recomputed, because the number of kept
      // children is known only at the end tag, after the start tag has been written.
      containers.push_back({std::string(name), out.size(), 0});
      std::string tag = RemoveAttr(RemoveAttr(raw, "count"), "manualBreakCount");
      out += tag;
      continue;
    }
    if (name == "mergeCell") {
      withRef("ref", false, true);
    } else if (name == "hyperlink") {
      withRef("ref", false, false);
    } else if (name == "dataValidation" || name == "conditionalFormatting" || name == "ignoredError" ||
               name == "protectedRange") {
      withRef("sqref", true, false);
    } else if (name == "autoFilter" || name == "sortState" || name == "sortCondition") {
      withRef("ref", false, false);
    } else if (name == "dimension") {
      std::string ref = Attr(x, "ref");
      std::string adjusted = XlsxAdjustRange(ref, del);
      // When every row of the used range is deleted, A1 is written.
      out += SetAttr(raw, "ref", adjusted.empty() ? "A1" : adjusted);
      changed = true;
    } else if (name == "brk" && !containers.empty() && containers.back().Name == "rowBreaks") {
      uint32_t id;
      std::string v = Attr(x, "id");
      if (ParseUnsigned(v, id) && id > 0) {
        // A break above row `id` (0-based): it stays while that row does.
        if (del.IsDeleted(id)) {
          drop();
          continue;
        }
        keepChild();
        // The kept break takes the row its id maps to after the deletions.
        out += SetAttr(raw, "id", std::to_string(del.Map(id)));
        changed = true;
      } else {
        keepChild();
        out.append(raw);
      }
    } else if (name == "selection") {
      // An active cell or a selection lying wholly in deleted rows falls back to A1.
      std::string tag(raw);
      std::string active = Attr(x, "activeCell"), sqref = Attr(x, "sqref");
      if (!active.empty()) {
        std::string a = XlsxAdjustRange(active, del);
        tag = SetAttr(tag, "activeCell", a.empty() ? "A1" : a);
      }
      if (!sqref.empty()) {
        std::string s = XlsxAdjustSqref(sqref, del);
        tag = SetAttr(tag, "sqref", s.empty() ? "A1" : s);
      }
      out += tag;
    } else {
      out.append(raw);
    }
  }
  return out;
}

std::vector<uint8_t> TqvXlsxDocument::SaveToBytes() {
  // Order matters: sheets are rewritten first, because writing them is what collects new strings
  // and date XFs. The shared strings and styles, the workbook and the calculation chain follow.
  Saving saving(*this);
  std::map<std::string, std::string> replaced;
  std::set<std::string> dropped;
  bool anyChange = false;
  for (size_t m = 0; m < FBook->Sheets.size(); ++m) {
    // Only worksheets with a part of their own are rewritten.
    if (FBook->Sheets[m]->Type != TqvSheetType::Worksheet || m >= FParts.Sheets.size() || FParts.Sheets[m].empty())
      continue;
    const bool own = !FEdits[m].Rows.Empty() || !FEdits[m].Cells.empty();
    // A sheet without edits is scanned only when some sheet has deleted rows, since its formulas
    // may refer to them.
    if (!own && !saving.AnyDeletion) continue;
    std::string xml = Part(FParts.Sheets[m]);
    bool changed = false;
    std::string rewritten = saving.Sheet(m, xml, changed);
    // Unchanged output is discarded, so the stored part is copied as it is.
    if (!changed) continue;
    anyChange = true;
    // The byte order mark that PartText skipped is put back before the rewritten text.
    size_t bom = PartText(xml).data() - xml.data();
    replaced[StoredName(FParts.Sheets[m])] = xml.substr(0, bom) + rewritten;
    // The sheet's tables span rows too.
    if (FEdits[m].Rows.Empty()) continue;
    for (const TqvXlsxRelationship& rel : XlsxRelationships(*FZip, FParts.Sheets[m])) {
      if (rel.Type != "table" || !FZip->Find(rel.Target)) continue;
      std::string table = Part(rel.Target);
      std::string out;
      TqvPartScan scan(PartText(table));
      bool tableChanged = false;
      for (Kind k; (k = scan.Next()) != Kind::Eof;) {
        std::string_view name = scan.Scan().Name();
        // The ref attributes on table, autoFilter and sortState follow this sheet's deleted rows;
        // every other token is copied.
        if (k == Kind::Start && (name == "table" || name == "autoFilter" || name == "sortState")) {
          std::string ref = Attr(scan.Scan(), "ref");
          std::string adjusted = ref.empty() ? ref : XlsxAdjustRange(ref, FEdits[m].Rows);
          if (!adjusted.empty() && adjusted != ref) {
            out += SetAttr(scan.Raw(), "ref", adjusted);
            tableChanged = true;
            continue;
          }
        }
        out.append(scan.Raw());
      }
      if (tableChanged) replaced[StoredName(rel.Target)] = out;
    }
  }
  // Every EditedCell call happens where changed is set, so when nothing changed no strings or date
  // XFs were added either. The archive's bytes are returned untouched.
  if (!anyChange) return std::vector<uint8_t>(FZip->Bytes().Data(), FZip->Bytes().Data() + FZip->Bytes().Size());

  // New shared strings go at the end of the table.
  if (!saving.NewStrings.empty()) {
    std::string sst = Part(FParts.SharedStrings);
    // The last "</" is the closing sst tag, and the new si elements go right before it.
    size_t end = sst.rfind("</");
    if (end == std::string::npos) ZipFail(FParts.SharedStrings, "格式错误");
    // The substring starts at the '/' of the end tag, which PrefixOf skips as it would a '<'.
    std::string prefix = PrefixOf(std::string_view(sst).substr(end + 1), "sst");
    std::string added;
    for (const std::string& s : saving.NewStrings) {
      added += "<" + prefix + "si><" + prefix + "t xml:space=\"preserve\">";
      EscapeAppend(added, OfficeEscape(s), false);
      added += "</" + prefix + "t></" + prefix + "si>";
    }
    sst.insert(end, added);
    // The counts in the start tag: uniqueCount is exact, count a lower bound.
    size_t tagAt = sst.find("sst");
    if (tagAt != std::string::npos) {
      size_t open = sst.rfind('<', tagAt), close = sst.find('>', tagAt);
      std::string tag = sst.substr(open, close + 1 - open);
      TqvXmlScan scan(tag.data(), tag.data() + tag.size(), true);
      scan.Next();
      std::string newTag = tag;
      uint32_t unique = 0, count = 0;
      std::string u = Attr(scan, "uniqueCount"), c = Attr(scan, "count");
      if (!u.empty() && ParseUnsigned(u, unique))
        newTag = SetAttr(newTag, "uniqueCount", std::to_string(unique + saving.NewStrings.size()));
      if (!c.empty() && ParseUnsigned(c, count))
        newTag = SetAttr(newTag, "count", std::to_string(count + saving.NewStrings.size()));
      sst.replace(open, tag.size(), newTag);
    }
    replaced[StoredName(FParts.SharedStrings)] = sst;
  }
  // Date formats for typed dates: built-in 14 (a date) and 22 (date and time).
  if (saving.DateXf >= 0 || saving.DateTimeXf >= 0) {
    if (FParts.Styles.empty()) ZipFail("xl/styles.xml", "部件缺失，无法加入日期格式");
    std::string styles = Part(FParts.Styles);
    // The first "cellXfs" is in the start tag and the second in the end tag. close is the '<' of
    // </cellXfs>, where the new xf elements go.
    size_t at = styles.find("cellXfs");
    size_t end = at == std::string::npos ? at : styles.find("cellXfs", at + 7);
    if (end == std::string::npos) ZipFail(FParts.Styles, "没有单元格格式列表");
    size_t close = styles.rfind('<', end);
    std::string prefix = PrefixOf(std::string_view(styles).substr(close + 1), "cellXfs");
    std::vector<std::pair<int, int>> added;
    if (saving.DateXf >= 0) added.emplace_back(saving.DateXf, 14);
    if (saving.DateTimeXf >= 0) added.emplace_back(saving.DateTimeXf, 22);
    // Sorting by index writes the elements in the order their indices were given out. For example,
    // a date-time XF given 20 and a date XF given 21 are written with formats 22 and then 14.
    std::sort(added.begin(), added.end());
    std::string xfs;
    for (const auto& [index, format] : added)
      xfs += "<" + prefix + "xf numFmtId=\"" + std::to_string(format) +
             "\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>";
    styles.insert(close, xfs);
    // The insertion lies after the start tag, so at still points into it. The count set is
    // XfCount, the total after the additions.
    size_t open = styles.rfind('<', at);
    size_t tagEnd = styles.find('>', at);
    std::string tag = styles.substr(open, tagEnd + 1 - open);
    styles.replace(open, tag.size(), SetAttr(tag, "count", std::to_string(saving.XfCount)));
    replaced[StoredName(FParts.Styles)] = styles;
  }
  // The workbook: defined names follow deleted rows; everything is
  // calculated again on opening, since cells under formulas changed.
  {
    std::string workbook = Part(FParts.Workbook);
    std::string_view text = PartText(workbook);
    // Any byte order mark is copied to the front first.
    std::string out(workbook.data(), static_cast<size_t>(text.data() - workbook.data()));
    TqvPartScan scan(text);
    bool inName = false, calcDone = false;
    std::string after;  // where a missing calcPr goes: after the last of these
    size_t insertAt = std::string::npos;
    std::string prefix;
    for (Kind k; (k = scan.Next()) != Kind::Eof;) {
      TqvXmlScan& x = scan.Scan();
      if (k == Kind::Start && x.Name() == "workbook") prefix = PrefixOf(scan.Raw(), "workbook");
      if (k == Kind::Start && x.Name() == "definedName" && !x.SelfClosing()) inName = true;
      else if (k == Kind::End && x.Name() == "definedName") inName = false;
      if (k == Kind::Text && inName && !x.IsCData()) {
        std::string f = Decoded(x.RawText());
        // Defined names are adjusted with every sheet's deletions and no sheet of their own.
        std::string adjusted = XlsxAdjustFormula(f, saving.Deletions);
        if (adjusted != f) {
          EscapeAppend(out, adjusted, false);
          continue;
        }
      }
      if (k == Kind::Start && x.Name() == "calcPr") {
        out += SetAttr(scan.Raw(), "fullCalcOnLoad", "1");
        calcDone = true;
        continue;
      }
      out.append(scan.Raw());
      // Each end of these elements, or each self-closing one, moves the insertion point, so the
      // last of them wins. This follows the schema order in which calcPr comes after them.
      if ((k == Kind::End || (k == Kind::Start && x.SelfClosing())) &&
          (x.Name() == "sheets" || x.Name() == "functionGroups" || x.Name() == "externalReferences" ||
           x.Name() == "definedNames"))
        insertAt = out.size();
    }
    // A workbook with none of these elements gets no calcPr.
    if (!calcDone && insertAt != std::string::npos)
      out.insert(insertAt, "<" + prefix + "calcPr fullCalcOnLoad=\"1\"/>");
    replaced[StoredName(FParts.Workbook)] = out;
  }
  // The calculation chain names formula cells by position: it goes, and
  // Excel builds it again.
  for (const TqvXlsxRelationship& rel : XlsxRelationships(*FZip, FParts.Workbook)) {
    if (rel.Type != "calcChain" || !FZip->Find(rel.Target)) continue;
    dropped.insert(StoredName(rel.Target));
    // For example, xl/workbook.xml gives folder "xl/" and "xl/_rels/workbook.xml.rels".
    std::string folder = FParts.Workbook.substr(0, FParts.Workbook.rfind('/') + 1);
    std::string relsName = folder + "_rels/" + FParts.Workbook.substr(folder.size()) + ".rels";
    // Removes every element named `element` whose tag holds `mark`.
    auto removeElement = [](std::string& xml, std::string_view element, const std::string& mark) {
      size_t at = 0;
      while ((at = xml.find(mark, at)) != std::string::npos) {
        size_t open = xml.rfind('<', at), close = xml.find('>', at);
        if (open == std::string::npos || close == std::string::npos) return;
        size_t nameEnd = xml.find_first_of(" \t\r\n/>", open + 1);
        std::string_view tagName(xml.data() + open + 1, nameEnd - open - 1);
        size_t colon = tagName.find(':');
        if (colon != std::string_view::npos) tagName.remove_prefix(colon + 1);
        if (tagName == element) {
          xml.erase(open, close + 1 - open);
          at = open;
        } else {
          at = close;
        }
      }
    };
    if (FZip->Find(relsName)) {
      std::string rels = Part(relsName);
      // The relationship's Type ends in "/calcChain", so that text with its closing quote marks
      // it.
      removeElement(rels, "Relationship", std::string("/calcChain\""));
      replaced[StoredName(relsName)] = rels;
    }
    if (FZip->Find("[Content_Types].xml")) {
      std::string types = Part("[Content_Types].xml");
      // PartName is the target's package path with a leading '/'.
      removeElement(types, "Override", "/" + rel.Target + "\"");
      replaced[StoredName("[Content_Types].xml")] = types;
    }
  }
  return RewriteZip(*FZip, replaced, dropped);
}

}  // namespace

// The second argument is not used.
std::unique_ptr<TqvOverlayDocument> OpenXlsxDocument(std::vector<uint8_t> bytes, const std::string&) {
  auto doc = std::make_unique<TqvXlsxDocument>();
  doc->Load(std::move(bytes));
  return doc;
}

namespace {

// A zip package of stored (uncompressed) entries: the frame a new
// workbook starts from; the save deflates the parts it writes.
std::vector<uint8_t> StoredZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<uint8_t> out, directory;
  // Writes value in little-endian order, using the low bytes count.
  auto put = [](std::vector<uint8_t>& to, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) to.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  for (const auto& entry : entries) {
    // named, not bound: a structured binding cannot be captured by clang 14
    const auto& name = entry.first;
    const auto& data = entry.second;
    // zlib's crc32 over the stored data, starting from the value crc32 gives for no data.
    const uint32_t crc = static_cast<uint32_t>(
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // The local header's offset, which the directory entry records.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t size = static_cast<uint32_t>(data.size());
    // What the local header and the directory entry share: version 2.0
    // needed, flags (UTF-8 names), stored, no time, crc, sizes, name
    // length, no extra field.
    auto common = [&](std::vector<uint8_t>& to) {
      // Version 20, flag bit 11 (0x0800) for UTF-8 names, method 0 for stored data and a zero time
      // and date. Then the crc, the same size twice because stored data is not compressed, the
      // name length and no extra field.
      put(to, 20, 2);
      put(to, 0x0800, 2);
      put(to, 0, 2);
      put(to, 0, 4);
      put(to, crc, 4);
      put(to, size, 4);
      put(to, size, 4);
      put(to, static_cast<uint32_t>(name.size()), 2);
      put(to, 0, 2);
    };
    // The local file header signature, then the entry's name and its raw data.
    put(out, 0x04034b50, 4);
    common(out);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), data.begin(), data.end());
    // The central directory entry, gathered separately and appended after all the data.
    put(directory, 0x02014b50, 4);
    put(directory, 20, 2);  // made by
    common(directory);
    put(directory, 0, 2);  // comment
    put(directory, 0, 2);  // disk
    put(directory, 0, 2);  // internal attributes
    put(directory, 0, 4);  // external attributes
    put(directory, offset, 4);
    directory.insert(directory.end(), name.begin(), name.end());
  }
  // The end-of-directory record: disk numbers 0, the entry count for this disk and in total, the
  // directory's size and its offset, and no comment.
  const uint32_t at = static_cast<uint32_t>(out.size());
  out.insert(out.end(), directory.begin(), directory.end());
  put(out, 0x06054b50, 4);
  put(out, 0, 2);
  put(out, 0, 2);
  put(out, static_cast<uint32_t>(entries.size()), 2);
  put(out, static_cast<uint32_t>(entries.size()), 2);
  put(out, static_cast<uint32_t>(directory.size()), 4);
  put(out, at, 4);
  put(out, 0, 2);
  return out;
}

}  // namespace

std::unique_ptr<TqvWorkbookDocument> NewXlsxWorkbookDocument(const std::vector<std::string>& sheetNames) {
  static const char* const kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  static const char* const kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  // Each sheet N gets the part xl/worksheets/sheetN.xml and the relationship rIdN. Styles take rId
  // one past the last sheet, so the ids never collide.
  std::string types = head +
                      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                      "<Default Extension=\"rels\" ContentType=\"application/"
                      "vnd.openxmlformats-package.relationships+xml\"/>"
                      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                      "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
                      "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                      "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/"
                      "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
  std::string sheets,
      rels = head + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  std::vector<std::pair<std::string, std::string>> parts;
  for (size_t i = 0; i < sheetNames.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    types += "<Override PartName=\"/xl/worksheets/sheet" + n +
             ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    sheets += "<sheet name=\"";
    // Names are written with OfficeEscape and then attribute escaping, as cell text is.
    EscapeAppend(sheets, OfficeEscape(AnsiToUtf8(sheetNames[i])), true);
    sheets += "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + std::string(kRel) + "/worksheet\" Target=\"worksheets/sheet" +
            n + ".xml\"/>";
    parts.emplace_back("xl/worksheets/sheet" + n + ".xml",
                       head + "<worksheet xmlns=\"" + kMain + "\"><sheetData/></worksheet>");
  }
  rels += "<Relationship Id=\"rId" + std::to_string(sheetNames.size() + 1) + "\" Type=\"" + std::string(kRel) +
          "/styles\" Target=\"styles.xml\"/></Relationships>";
  parts.emplace_back("[Content_Types].xml", types + "</Types>");
  parts.emplace_back("_rels/.rels", head +
                                        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                                        "relationships\"><Relationship Id=\"rId1\" Type=\"" +
                                        std::string(kRel) +
                                        "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  parts.emplace_back("xl/workbook.xml", head + "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel + "\"><sheets>" +
                                            sheets + "</sheets></workbook>");
  parts.emplace_back("xl/_rels/workbook.xml.rels", rels);
  parts.emplace_back("xl/styles.xml",
                     head + "<styleSheet xmlns=\"" + kMain +
                         "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
                         "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
                         "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
                         "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
                         "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
                         "</cellStyleXfs><cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
                         "borderId=\"0\" xfId=\"0\"/></cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" "
                         "xfId=\"0\" builtinId=\"0\"/></cellStyles></styleSheet>");
  // The frame is opened like any file, so a new workbook loads, edits and saves through the same
  // path as an opened one.
  return OpenXlsxDocument(StoredZip(parts), std::string());
}
