#include "qvXlsxRefs.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kMaxRow = 1048576;  // rows and columns as written, 1-based
constexpr uint32_t kMaxCol = 16384;

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// A character that may continue a name, a sheet name or a reference.
bool IsNameChar(char c) {
  return IsLetter(c) || IsDigit(c) || c == '_' || c == '.' || c == '$' || c == '\\' || c == '?' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Sheet names match whatever the case of their ASCII letters (UTF-8: the
// bytes of other characters never look like letters).
bool SameSheetName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && !(IsLetter(a[i]) && (a[i] | 0x20) == (b[i] | 0x20))) return false;
  return true;
}

// One end of a reference: a column, a row or both, each maybe absolute.
struct RefEnd {
  bool HasCol = false, HasRow = false, AbsCol = false, AbsRow = false;
  uint32_t Col = 0, Row = 0;  // 0-based
};

// Reads "$A$1", "A1", "$A", "3" as the whole of `text`.
bool ParseEnd(std::string_view text, RefEnd& end) {
  size_t i = 0;
  end = RefEnd();
  bool dollar = i < text.size() && text[i] == '$';
  if (dollar) ++i;
  size_t letters = 0;
  uint32_t col = 0;
  while (i < text.size() && IsLetter(text[i])) {
    if (++letters > 3) return false;
    col = col * 26 + static_cast<uint32_t>((text[i] | 0x20) - 'a' + 1);
    ++i;
  }
  if (letters > 0) {
    if (col > kMaxCol) return false;
    end.HasCol = true;
    end.AbsCol = dollar;
    end.Col = col - 1;
    dollar = i < text.size() && text[i] == '$';
    if (dollar) ++i;
  }
  size_t digits = 0;
  uint64_t row = 0;
  while (i < text.size() && IsDigit(text[i])) {
    if (++digits > 7) return false;
    row = row * 10 + static_cast<uint32_t>(text[i] - '0');
    ++i;
  }
  if (digits > 0) {
    if (row < 1 || row > kMaxRow) return false;
    end.HasRow = true;
    end.AbsRow = dollar;
    end.Row = static_cast<uint32_t>(row - 1);
  } else if (dollar) {
    return false;
  }
  return i == text.size() && (end.HasCol || end.HasRow);
}

std::string EndText(const RefEnd& e) {
  std::string out;
  if (e.HasCol) {
    if (e.AbsCol) out += '$';
    out += XlsxColumnName(e.Col);
  }
  if (e.HasRow) {
    if (e.AbsRow) out += '$';
    out += std::to_string(e.Row + 1);
  }
  return out;
}

// Moves the relative parts; false when that leaves the sheet.
bool Shift(RefEnd& e, int rows, int cols) {
  if (e.HasRow && !e.AbsRow) {
    int64_t r = static_cast<int64_t>(e.Row) + rows;
    if (r < 0 || r >= kMaxRow) return false;
    e.Row = static_cast<uint32_t>(r);
  }
  if (e.HasCol && !e.AbsCol) {
    int64_t c = static_cast<int64_t>(e.Col) + cols;
    if (c < 0 || c >= kMaxCol) return false;
    e.Col = static_cast<uint32_t>(c);
  }
  return true;
}

// A cell or range ("A1", "A1:B2", "A:C", "2:5") adjusted; "" when gone.
// `whole` tells whether the text was a range of two ends.
std::string AdjustRef(RefEnd a, RefEnd* b, const TqvRowDeletionMap* del, int rows, int cols) {
  if (!Shift(a, rows, cols) || (b && !Shift(*b, rows, cols))) return std::string();
  if (del && !del->Empty()) {
    if (!b) {
      if (a.HasRow) {
        if (del->IsDeleted(a.Row)) return std::string();
        a.Row = del->Map(a.Row);
      }
    } else if (a.HasRow && b->HasRow) {
      uint32_t first = std::min(a.Row, b->Row), last = std::max(a.Row, b->Row);
      uint32_t nf, nl;
      if (!del->MapSpan(first, last, nf, nl)) return std::string();
      // A reference written bottom-up keeps its order.
      if (a.Row <= b->Row) {
        a.Row = nf;
        b->Row = nl;
      } else {
        a.Row = nl;
        b->Row = nf;
      }
    }
  }
  return b ? EndText(a) + ":" + EndText(*b) : EndText(a);
}

}  // namespace

bool TqvRowDeletionMap::IsDeleted(uint32_t row) const {
  return std::binary_search(Deleted.begin(), Deleted.end(), row);
}

uint32_t TqvRowDeletionMap::Map(uint32_t row) const {
  return row - static_cast<uint32_t>(std::lower_bound(Deleted.begin(), Deleted.end(), row) - Deleted.begin());
}

bool TqvRowDeletionMap::MapSpan(uint32_t first, uint32_t last, uint32_t& newFirst, uint32_t& newLast) const {
  // Deleted rows inside the span, and how many of them.
  auto lo = std::lower_bound(Deleted.begin(), Deleted.end(), first);
  auto hi = std::upper_bound(Deleted.begin(), Deleted.end(), last);
  uint64_t gone = static_cast<uint64_t>(hi - lo);
  if (gone >= static_cast<uint64_t>(last) - first + 1) return false;
  newFirst = Map(first);  // a deleted first row: the next row that stays moves here
  newLast = static_cast<uint32_t>(newFirst + (last - first + 1 - gone) - 1);
  return true;
}

std::string XlsxColumnName(uint32_t col) {
  std::string name;
  for (uint32_t n = col + 1; n > 0; n = (n - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

std::string XlsxAdjustRange(std::string_view ref, const TqvRowDeletionMap& deletion) {
  size_t colon = ref.find(':');
  RefEnd a, b;
  if (colon == std::string_view::npos) {
    if (!ParseEnd(ref, a)) return std::string(ref);
    return AdjustRef(a, nullptr, &deletion, 0, 0);
  }
  if (!ParseEnd(ref.substr(0, colon), a) || !ParseEnd(ref.substr(colon + 1), b)) return std::string(ref);
  return AdjustRef(a, &b, &deletion, 0, 0);
}

std::string XlsxAdjustSqref(std::string_view sqref, const TqvRowDeletionMap& deletion) {
  std::string out;
  size_t i = 0;
  while (i < sqref.size()) {
    while (i < sqref.size() && sqref[i] == ' ') ++i;
    size_t j = sqref.find(' ', i);
    if (j == std::string_view::npos) j = sqref.size();
    if (j > i) {
      std::string one = XlsxAdjustRange(sqref.substr(i, j - i), deletion);
      if (!one.empty()) out += (out.empty() ? "" : " ") + one;
    }
    i = j;
  }
  return out;
}

std::string XlsxAdjustFormula(std::string_view f, const TqvRefContext& context) {
  std::string out;
  out.reserve(f.size() + 8);
  const size_t n = f.size();
  size_t i = 0;
  bool external = false;  // a "[1]" just passed: the next qualifier is another workbook's
  auto deletionOf = [&](std::string_view sheet, bool qualified) -> const TqvRowDeletionMap* {
    if (!qualified) return context.Own;
    for (const auto& [name, map] : context.Sheets)
      if (SameSheetName(name, sheet)) return map;
    return nullptr;
  };
  // The reference starting at i (after a qualifier, if any): copies or
  // rewrites it and returns true, or returns false with nothing consumed.
  auto reference = [&](std::string_view sheet, bool qualified, bool keep, size_t qualifierAt) -> bool {
    size_t j = i;
    while (j < n && IsNameChar(f[j])) ++j;
    size_t k = j;
    RefEnd a, b;
    if (!ParseEnd(f.substr(i, j - i), a)) return false;
    bool range = false;
    if (j < n && f[j] == ':') {
      size_t m = j + 1;
      while (m < n && IsNameChar(f[m])) ++m;
      if (m > j + 1 && ParseEnd(f.substr(j + 1, m - j - 1), b) && b.HasCol == a.HasCol && b.HasRow == a.HasRow) {
        range = true;
        k = m;
      }
    }
    if (!range && !(a.HasCol && a.HasRow)) return false;
    // A name or function that only starts like a reference ("A1B", "LOG10(").
    if (k < n && (f[k] == '(' || f[k] == '[' || f[k] == '!')) return false;
    if (keep) {
      out.append(f.substr(i, k - i));
    } else {
      std::string adjusted =
          AdjustRef(a, range ? &b : nullptr, deletionOf(sheet, qualified), context.ShiftRows, context.ShiftCols);
      if (adjusted.empty()) {
        out.resize(qualifierAt);  // the qualifier goes with the cells
        out += "#REF!";
      } else {
        out += adjusted;
      }
    }
    i = k;
    return true;
  };
  static constexpr const char* kErrors[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",
                                            "#NAME?", "#NUM!",   "#N/A",    "#GETTING_DATA"};
  while (i < n) {
    char c = f[i];
    if (c == '"') {  // a string constant, "" inside
      size_t j = i + 1;
      while (j < n) {
        if (f[j] == '"') {
          if (j + 1 < n && f[j + 1] == '"') {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      j = std::min(j + 1, n);
      out.append(f.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '#') {
      size_t len = 1;
      for (const char* e : kErrors)
        if (f.substr(i, std::strlen(e)) == e) len = std::strlen(e);
      out.append(f.substr(i, len));
      i += len;
      continue;
    }
    if (c == '[') {  // another workbook, or a structured reference
      int depth = 0;
      size_t j = i;
      for (; j < n; ++j) {
        if (f[j] == '[') ++depth;
        else if (f[j] == ']' && --depth == 0) break;
        else if (f[j] == '\'' && j + 1 < n) ++j;  // an escaped bracket in a column name
      }
      j = std::min(j + 1, n);
      out.append(f.substr(i, j - i));
      i = j;
      external = true;
      continue;
    }
    if (c == '\'') {  // a quoted sheet name: 'My Sheet'!A1
      size_t qualifierAt = out.size();
      std::string sheet;
      size_t j = i + 1;
      for (; j < n; ++j) {
        if (f[j] == '\'') {
          if (j + 1 < n && f[j + 1] == '\'') {
            sheet += '\'';
            ++j;
            continue;
          }
          break;
        }
        sheet += f[j];
      }
      j = std::min(j + 1, n);
      out.append(f.substr(i, j - i));
      i = j;
      bool keep = external || sheet.find(':') != std::string::npos || (!sheet.empty() && sheet[0] == '[');
      external = false;
      if (i < n && f[i] == '!') {
        out += '!';
        ++i;
        reference(sheet, true, keep, qualifierAt);
      }
      continue;
    }
    if (IsNameChar(c)) {
      size_t j = i;
      while (j < n && IsNameChar(f[j])) ++j;
      std::string_view run = f.substr(i, j - i);
      if (j < n && f[j] == '!') {  // Sheet1!A1
        size_t qualifierAt = out.size();
        out.append(run);
        out += '!';
        i = j + 1;
        bool keep = external;
        external = false;
        reference(run, true, keep, qualifierAt);
        continue;
      }
      if (j < n && f[j] == ':') {  // Sheet1:Sheet3!A1, a 3-D reference: left as written
        size_t m = j + 1;
        while (m < n && IsNameChar(f[m])) ++m;
        if (m < n && f[m] == '!' && !(IsDigit(run[0]) || run[0] == '$')) {
          RefEnd probe;
          if (!ParseEnd(run, probe)) {
            out.append(f.substr(i, m + 1 - i));
            i = m + 1;
            size_t end = i;
            while (end < n && (IsNameChar(f[end]) || f[end] == ':')) ++end;
            out.append(f.substr(i, end - i));
            i = end;
            continue;
          }
        }
      }
      external = false;
      if (reference({}, false, false, out.size())) continue;
      out.append(run);
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}
