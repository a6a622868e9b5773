/*
 * Splits SQL text into literal chunks and parameter references, and reads a statement's leading
 * words. All of this steps over quoted runs and comments through one shared skipper.
 * ParseSQLParams builds a TqvSQLText whose Chunks and Refs interleave, and Render later writes
 * each reference through the caller's marker. TSqlScanner is a cursor over the text that
 * LeadingKeyword and ParseSelectTable use. Characters are stepped by AnsiCharLength, so a byte
 * inside a multibyte character is not taken for a quote.
 */
#include "qvSqlText.h"

#include <algorithm>

#include "qvDBText.h"

std::string TqvSQLText::Render(const std::function<std::string(int, int)>& marker) const {
  std::string out = Chunks[0];
  for (size_t i = 0; i < Refs.size(); ++i) {
    int param = Refs[i];
    // The occurrence is how many earlier refs name the same parameter. Refs {0, 1, 0} give
    // occurrences 0, 0 and 1.
    int occurrence = static_cast<int>(std::count(Refs.begin(), Refs.begin() + static_cast<ptrdiff_t>(i), param));
    out += marker(param, occurrence);
    // This needs Chunks to have exactly one more entry than Refs.
    out += Chunks[i + 1];
  }
  return out;
}

namespace {

bool IsNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// Skips a quoted run or a comment starting at `i`; returns the index after
// it, or `i` when nothing starts there.
size_t SkipQuotedOrComment(std::string_view s, size_t i) {
  const char* base = s.data();
  const char* end = base + s.size();
  char c = s[i];
  char close = 0;
  // A quote counts as closing only when it is a one-byte character. A doubled quote is treated as
  // part of the text, and an unclosed quote runs to the end.
  if (c == '\'' || c == '"' || c == '`') close = c;
  else if (c == '[') close = ']';
  if (close) {
    size_t j = i + 1;
    while (j < s.size()) {
      size_t n = AnsiCharLength(base + j, end);
      if (n == 1 && s[j] == close) {
        if (j + 1 < s.size() && s[j + 1] == close) {  // doubled quote
          j += 2;
          continue;
        }
        return j + 1;
      }
      j += n;
    }
    return s.size();
  }
  if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
    size_t j = s.find('\n', i);
    // A line comment ends after its newline, or at the end of the text.
    return j == std::string_view::npos ? s.size() : j + 1;
  }
  if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
    size_t j = s.find("*/", i + 2);
    return j == std::string_view::npos ? s.size() : j + 2;
  }
  return i;
}

}  // namespace

TqvSQLText ParseSQLParams(std::string_view sql, std::vector<std::string>& names) {
  TqvSQLText out;
  names.clear();
  const char* end = sql.data() + sql.size();
  size_t i = 0;
  size_t chunkStart = 0;
  while (i < sql.size()) {
    size_t skipped = SkipQuotedOrComment(sql, i);
    if (skipped != i) {
      i = skipped;
      continue;
    }
    if (sql[i] == ':') {
      // "::" is stepped over as a pair, so in ":::x" the third colon, which follows a colon, is
      // not a reference either.
      if (i + 1 < sql.size() && (sql[i + 1] == ':' || sql[i + 1] == '=')) {
        i += 2;
        continue;
      }
      size_t j = i + 1;
      while (j < sql.size() && IsNameByte(static_cast<unsigned char>(sql[j]))) j += AnsiCharLength(sql.data() + j, end);
      // A lone ":" with no name after it is ordinary text.
      if (j > i + 1 && !(i > 0 && sql[i - 1] == ':')) {
        std::string name(sql.substr(i + 1, j - i - 1));
        out.Chunks.back().append(sql.substr(chunkStart, i - chunkStart));
        int index = -1;
        for (size_t k = 0; k < names.size(); ++k)
          if (SameAnsiText(names[k], name)) index = static_cast<int>(k);
        if (index < 0) {
          index = static_cast<int>(names.size());
          names.push_back(name);
        }
        out.Refs.push_back(index);
        out.Chunks.emplace_back();
        chunkStart = i = j;
        continue;
      }
    }
    i += AnsiCharLength(sql.data() + i, end);
  }
  // The text after the last reference fills the final chunk, which may be empty.
  out.Chunks.back().append(sql.substr(chunkStart));
  return out;
}

namespace {

// A small tokenizer for the leading words of a statement.
class TSqlScanner {
 public:
  explicit TSqlScanner(std::string_view s) : FS(s) {}
  void SkipBlanks() {
    while (FPos < FS.size()) {
      unsigned char c = static_cast<unsigned char>(FS[FPos]);
      // Every control byte and the space count as blanks.
      if (c <= ' ') {
        ++FPos;
        continue;
      }
      if ((c == '-' && Peek(1) == '-') || (c == '/' && Peek(1) == '*')) {
        FPos = SkipQuotedOrComment(FS, FPos);
        continue;
      }
      break;
    }
  }
  bool AtEnd() const { return FPos >= FS.size(); }
  char Current() const { return FS[FPos]; }
  char Peek(size_t ahead) const { return FPos + ahead < FS.size() ? FS[FPos + ahead] : '\0'; }
  size_t Pos() const { return FPos; }
  void SetPos(size_t p) { FPos = p; }
  // A bare word (letters, digits, _, $, #, @, multibyte) at the position.
  std::string_view Word() {
    size_t start = FPos;
    const char* end = FS.data() + FS.size();
    while (FPos < FS.size()) {
      unsigned char c = static_cast<unsigned char>(FS[FPos]);
      // Unlike a parameter name, a word here may also hold "$", "#" and "@".
      if (!(IsNameByte(c) || c == '$' || c == '#' || c == '@')) break;
      FPos += AnsiCharLength(FS.data() + FPos, end);
    }
    return FS.substr(start, FPos - start);
  }
  std::string_view Text() const { return FS; }

 private:
  std::string_view FS;
  size_t FPos = 0;
};

}  // namespace

std::string LeadingKeyword(std::string_view sql) {
  TSqlScanner sc(sql);
  for (;;) {
    sc.SkipBlanks();
    // Opening parentheses are stepped over, so "((select 1))" gives "select". An empty or
    // blank-only statement gives an empty string.
    if (!sc.AtEnd() && sc.Current() == '(') {
      sc.SetPos(sc.Pos() + 1);
      continue;
    }
    break;
  }
  return sc.AtEnd() ? std::string() : AnsiLowerCase(sc.Word());
}

std::string ParseSelectTable(std::string_view sql) {
  TSqlScanner sc(sql);
  sc.SkipBlanks();
  if (AnsiLowerCase(sc.Word()) != "select") return {};
  int depth = 0;
  for (;;) {
    sc.SkipBlanks();
    if (sc.AtEnd()) return {};
    char c = sc.Current();
    // Quoted runs are stepped over before words are read, so a quoted "from" does not end the
    // scan.
    size_t skipped = SkipQuotedOrComment(sc.Text(), sc.Pos());
    if (skipped != sc.Pos()) {
      sc.SetPos(skipped);
      continue;
    }
    // The depth keeps the "from" of a subquery from matching. "select (select x from y) from t"
    // gives "t".
    if (c == '(') {
      ++depth;
      sc.SetPos(sc.Pos() + 1);
      continue;
    }
    if (c == ')') {
      --depth;
      sc.SetPos(sc.Pos() + 1);
      continue;
    }
    std::string_view w = sc.Word();
    if (w.empty()) {
      // A character that is neither a word nor a quote, such as "*" or ",", is stepped over.
      sc.SetPos(sc.Pos() + AnsiCharLength(sc.Text().data() + sc.Pos(), sc.Text().data() + sc.Text().size()));
      continue;
    }
    if (depth == 0 && AnsiLowerCase(w) == "from") break;
  }
  sc.SkipBlanks();
  size_t start = sc.Pos();
  // The name is read part by part, each part quoted or bare, and joined by "." without blanks.
  // "dbo.[My T] where" gives "dbo.[My T]", while a blank ends the name.
  for (;;) {
    if (sc.AtEnd()) break;
    char c = sc.Current();
    if (c == '"' || c == '[' || c == '`') {
      sc.SetPos(SkipQuotedOrComment(sc.Text(), sc.Pos()));
    } else if (sc.Word().empty()) {
      break;
    }
    if (!sc.AtEnd() && sc.Current() == '.') {
      sc.SetPos(sc.Pos() + 1);
      continue;
    }
    break;
  }
  return std::string(sql.substr(start, sc.Pos() - start));
}
