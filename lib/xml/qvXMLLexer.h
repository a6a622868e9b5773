// The byte lexer under the XML reader.
//
// TParser holds the whole input in memory and walks it one byte at a time,
// keeping the line and column of the byte it looks at (an LF starts a line;
// CR, TAB and each byte of a two-byte character count as one column). It
// never reads outside the input: past the end the current byte is 0 and the
// position stays at size + 1. Errors are raised as EParseException, whose
// message puts the position before the text: "(line:column): text".
//
// Every step-th advance (step = size / 100, at least 1) calls Progress, so a
// reader can report how far it got without a test per byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qvErrors.h"

class EParseException : public EqvError {
 public:
  EParseException(int64_t line, int64_t column, const std::string& text);
  int64_t Line() const { return FLine; }
  int64_t Column() const { return FColumn; }
  const char* ClassName() const noexcept override { return "EParseException"; }

 private:
  int64_t FLine, FColumn;
};

class TParser {
 public:
  TParser() = default;
  virtual ~TParser() = default;
  TParser(const TParser&) = delete;
  TParser& operator=(const TParser&) = delete;

  // Takes the input and moves to its first byte.
  void SetInput(std::string text);
  void Advance();
  // The byte `offset` places after the current one; 0 past the end.
  char Peek(int64_t offset) const {
    uint64_t p = static_cast<uint64_t>(FPosition) + static_cast<uint64_t>(offset);
    return p >= 1 && p <= FText.size() ? FText[p - 1] : '\0';
  }
  bool LookingAt(std::string_view text) const;
  bool Accept(std::string_view text);
  // Accept, or Error with "[number] Expected text".
  void Expect(int number, std::string_view text);
  void Mark() { FMarks.push_back(FPosition); }
  std::string TakeMarked();
  void DropMark() { FMarks.pop_back(); }
  void SkipWhitespace(bool acrossLines = true);
  bool AtEnd() const { return FPosition > static_cast<int64_t>(FText.size()); }
  [[noreturn]] void Error(const std::string& text) const;

  char Current() const { return FCurrent; }
  int64_t Position() const { return FPosition; }
  int64_t Size() const { return static_cast<int64_t>(FText.size()); }
  int64_t Line() const { return FLine; }
  int64_t Column() const { return FColumn; }

 protected:
  virtual bool IsWhitespace(char c) const { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
  virtual char ReadQuote();
  virtual bool SkipComment() { return false; }
  virtual void Progress() {}

  // The input from the current byte to its end.
  std::string_view Rest() const;
  // The input between two 1-based positions (end excluded).
  std::string_view Slice(int64_t from, int64_t to) const;
  // Moves forward to a 1-based position (at most size + 1) exactly as that
  // many Advance calls would, counting lines and progress in bulk.
  void AdvanceTo(int64_t position);

 private:
  std::string FText;
  int64_t FPosition = 0;
  char FCurrent = '\0';
  int64_t FLine = 1, FColumn = 1;
  std::vector<int64_t> FMarks;
  int64_t FStep = 1, FCountdown = 1;
};
