/*
 * Implements the lexer's cursor: a 1-based position into the held text, the current byte, the line
 * and column, a stack of marks and a progress countdown. SetInput resets all of them and steps
 * onto the first byte. Advance and AdvanceTo are the only ways forward, and both keep line, column
 * and countdown in step, so bulk scans report the same positions as stepping byte by byte. Rest
 * and Slice give views of the text without copying. Error raises at the current line and column.
 */
#include "qvXMLLexer.h"

#include <algorithm>
#include <cstring>

#include "qvFormat.h"

EParseException::EParseException(int64_t line, int64_t column, const std::string& text)
    : EqvError(Format("(%d:%d): %s", line, column, text)), FLine(line), FColumn(column) {}

void TParser::SetInput(std::string text) {
  FText = std::move(text);
  FPosition = 0;
  FCurrent = '\0';
  FLine = 1;
  FColumn = 1;
  FMarks.clear();
  // For example, 250 bytes give a step of 2, and 50 bytes give a step of 1.
  FStep = std::max<int64_t>(1, Size() / 100);
  FCountdown = FStep;
  // Moves from position 0 to 1 without counting a column, so the first byte is at 1:1.
  Advance();
}

void TParser::Advance() {
  if (AtEnd()) return;  // stays at size + 1: nothing ever reads past the input
  // Line and column follow the byte being left: after an LF the new byte opens the next line at
  // column 1.
  if (FPosition > 0) {
    if (FCurrent == '\n') {
      ++FLine;
      FColumn = 1;
    } else {
      ++FColumn;
    }
  }
  ++FPosition;
  FCurrent = FPosition <= Size() ? FText[static_cast<size_t>(FPosition - 1)] : '\0';
  // The first Advance from SetInput also counts, so Progress fires when the position reaches each
  // multiple of the step.
  if (--FCountdown == 0) {
    Progress();
    FCountdown = FStep;
  }
}

void TParser::AdvanceTo(int64_t position) {
  position = std::min(position, Size() + 1);
  if (position <= FPosition) return;
  // The first step is taken by Advance so that position 0 to 1 is not counted as a column.
  if (FPosition == 0) Advance();
  while (FPosition < position) {
    // Move in pieces that end where the countdown runs out, so Progress sees
    // the same positions as with single steps.
    int64_t target = std::min(position, FPosition + FCountdown);
    // Bytes stepped over: positions FPosition .. target-1 (1-based).
    const char* from = FText.data() + (FPosition - 1);
    // `to` is the byte at the target, so only the bytes that are left behind are checked for LFs.
    const char* to = FText.data() + (target - 1);
    const char* lastLf = nullptr;
    for (const char* p = from; p < to;) {
      const void* hit = std::memchr(p, '\n', static_cast<size_t>(to - p));
      if (!hit) break;
      lastLf = static_cast<const char*>(hit);
      ++FLine;
      p = lastLf + 1;
    }
    int64_t moved = target - FPosition;
    // After the last LF, the column is one plus the bytes skipped after it. Stepping from 'a' over
    // "ab\ncd" lands at column 3 of the next line.
    if (lastLf) FColumn = 1 + (to - lastLf - 1);
    else FColumn += moved;
    FCountdown -= moved;
    FPosition = target;
    FCurrent = FPosition <= Size() ? FText[static_cast<size_t>(FPosition - 1)] : '\0';
    // Pieces end exactly where the countdown expires, so it reaches zero here and never goes below
    // it.
    if (FCountdown == 0) {
      Progress();
      FCountdown = FStep;
    }
  }
}

std::string_view TParser::Rest() const {
  // Before SetInput or past the end, Rest is empty.
  if (FPosition < 1 || AtEnd()) return {};
  return std::string_view(FText).substr(static_cast<size_t>(FPosition - 1));
}

std::string_view TParser::Slice(int64_t from, int64_t to) const {
  // Both bounds are clamped into the text, and `to` is never less than `from`, so any pair of
  // numbers gives a valid, possibly empty, view.
  from = std::clamp<int64_t>(from, 1, Size() + 1);
  to = std::clamp<int64_t>(to, from, Size() + 1);
  return std::string_view(FText).substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from));
}

bool TParser::LookingAt(std::string_view text) const {
  std::string_view rest = Rest();
  return rest.size() >= text.size() && rest.compare(0, text.size(), text) == 0;
}

bool TParser::Accept(std::string_view text) {
  if (!LookingAt(text)) return false;
  AdvanceTo(FPosition + static_cast<int64_t>(text.size()));
  return true;
}

void TParser::Expect(int number, std::string_view text) {
  // The number and text go into the message, as in "[25] Expected =".
  if (!Accept(text)) Error(Format("[%d] Expected %s", number, text));
}

// Takes the text from the most recent Mark up to the current byte and pops that mark; marks nest
// as a stack.
std::string TParser::TakeMarked() {
  int64_t from = FMarks.back();
  FMarks.pop_back();
  return std::string(Slice(from, FPosition));
}

void TParser::SkipWhitespace(bool acrossLines) {
  std::string_view rest = Rest();
  size_t n = 0;
  while (n < rest.size() && IsWhitespace(rest[n])) {
    // With acrossLines false, the scan stops before CR or LF, so a line end is left unread.
    if (!acrossLines && (rest[n] == '\r' || rest[n] == '\n')) break;
    ++n;
  }
  if (n > 0) AdvanceTo(FPosition + static_cast<int64_t>(n));
}

void TParser::Error(const std::string& text) const { throw EParseException(FLine, FColumn, text); }

// Only ' or " opens a quoted value. The caller must match the same byte when it closes.
char TParser::ReadQuote() {
  char q = FCurrent;
  if (q != '"' && q != '\'') Error("[9] ', or \" expected");
  Advance();
  return q;
}
