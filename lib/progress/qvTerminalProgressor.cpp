/*
 * Draws the caption, a master bar with a count and, when visible, a detail bar with a percentage
 * on a terminal stream, rewriting them in place. Each overridden setter stores the value through
 * the base class and then calls Draw. Draw builds the full text, skips it when unchanged or
 * throttled, and otherwise overwrites the lines it last wrote. FShown and FLinesShown record what
 * is on screen; Erase removes it on Stop, EndProgress and destruction.
 */
#include "qvTerminalProgressor.h"

#include <algorithm>
#include <cstdint>

#include "qvCodePage.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#define QV_ISATTY _isatty
#define QV_FILENO _fileno
#else
#include <sys/ioctl.h>
#include <unistd.h>
#define QV_ISATTY isatty
#define QV_FILENO fileno
#endif

namespace {

constexpr auto kMinInterval = std::chrono::milliseconds(50);
constexpr const char* kEraseLine = "\r\x1b[2K";
constexpr const char* kLineUp = "\x1b[1A";

// Width of the window showing `out`: on Windows the visible part of the console buffer, elsewhere
// the terminal's column count; 80 when the query fails or reports no width.
int TerminalColumns(std::FILE* out) {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(QV_FILENO(out)));
  if (GetConsoleScreenBufferInfo(console, &info) && info.srWindow.Right > info.srWindow.Left)
    return info.srWindow.Right - info.srWindow.Left + 1;
#else
  winsize size{};
  if (ioctl(QV_FILENO(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  return 80;
}

// The UTF-8 text cut to `columns` terminal cells, counting a character
// outside ASCII as two cells (the Chinese texts of the captions).
std::string FitColumns(const std::string& utf8, int columns) {
  // Walks whole UTF-8 characters, taking the byte count from the lead byte. With columns 5, "进度
  // ab" keeps 进 (2 cells), 度 (4) and the space (5), then stops at a, giving "进度 ".
  int used = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    auto c = static_cast<unsigned char>(utf8[i]);
    size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    int cells = c < 0x80 ? 1 : 2;
    if (used + cells > columns) break;
    used += cells;
    i += length;
  }
  // A lead byte can promise more bytes than remain, leaving i past the end; min keeps the cut
  // inside the string.
  return utf8.substr(0, std::min(i, utf8.size()));
}

}  // namespace

TqvTerminalDualProgressor::TqvTerminalDualProgressor(std::FILE* out, int columns)
    : FOut(out), FColumns(columns > 0 ? columns : TerminalColumns(out)) {}

TqvTerminalDualProgressor::~TqvTerminalDualProgressor() { Erase(); }

IqvDualProgressorPtr TqvTerminalDualProgressor::CreateForStderr() {
  // A redirected stderr gets no progressor, so callers must accept a null pointer.
  if (!QV_ISATTY(QV_FILENO(stderr))) return nullptr;
#ifdef _WIN32
  // The console moves the cursor and erases lines only when asked to read
  // control sequences; without them the bars would pile up.
  HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode) ||
      !SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT))
    return nullptr;
#endif
  return std::make_shared<TqvTerminalDualProgressor>(stderr);
}

// The bar is 10 to 40 cells wide, following the terminal. Width 40, position 3 in 0..12: 3*40/12 =
// 10 marks, then "3/12" or "25%". The arithmetic runs in 64 bits so a wide min..max cannot
// overflow, and the span is at least 1.
std::string TqvTerminalDualProgressor::Bar(int position, int min, int max, bool showCount) const {
  const int width = std::max(10, std::min(40, FColumns - 16));
  const int64_t span = std::max<int64_t>(1, static_cast<int64_t>(max) - min);
  const int64_t done = std::clamp<int64_t>(static_cast<int64_t>(position) - min, 0, span);
  const int filled = static_cast<int>(done * width / span);
  std::string bar = "[" + std::string(static_cast<size_t>(filled), '#') +
                    std::string(static_cast<size_t>(width - filled), '-') + "] ";
  if (showCount) bar += std::to_string(done) + "/" + std::to_string(span);
  else bar += std::to_string(done * 100 / span) + "%";
  return bar;
}

void TqvTerminalDualProgressor::Draw(bool now) {
  if (!FActive) return;
  std::string lines = FitColumns(AnsiToUtf8Lossy(FCaption), FColumns - 1) + "\n" +
                      Bar(FMasterPosition, FMasterMin, FMasterMax, true) + "\n";
  if (FDetailVisible) lines += Bar(FDetailPosition, FDetailMin, FDetailMax, false) + "\n";
  if (lines == FShown) return;
  auto time = std::chrono::steady_clock::now();
  // Throttling applies only once something is shown; a skipped draw leaves FShown unchanged, so
  // the next call still sees the change.
  if (!now && FLinesShown > 0 && time - FLastDraw < kMinInterval) return;
  std::string out;
  // The cursor goes back to the top of the previous drawing, and each new line is erased before it
  // is written.
  for (int i = 0; i < FLinesShown; ++i) out += kLineUp;
  int count = 0;
  size_t start = 0;
  for (size_t end = lines.find('\n'); end != std::string::npos; start = end + 1, end = lines.find('\n', start)) {
    out += kEraseLine;
    out.append(lines, start, end - start + 1);
    ++count;
  }
  // Lines left over from a taller drawing (the detail bar was hidden).
  for (int i = count; i < FLinesShown; ++i) out += std::string(kEraseLine) + "\n";
  // Example: two lines after three means up three, write two, blank one, up one, so the cursor
  // ends below the new last line.
  for (int i = count; i < FLinesShown; ++i) out += kLineUp;
  std::fwrite(out.data(), 1, out.size(), FOut);
  std::fflush(FOut);
  FShown = std::move(lines);
  FLinesShown = count;
  FLastDraw = time;
}

void TqvTerminalDualProgressor::Erase() {
  // Leaves the cursor where the first drawn line was; clearing FShown makes the next Draw write
  // even an identical drawing.
  if (FLinesShown == 0) return;
  std::string out;
  for (int i = 0; i < FLinesShown; ++i) out += std::string(kLineUp) + kEraseLine;
  std::fwrite(out.data(), 1, out.size(), FOut);
  std::fflush(FOut);
  FLinesShown = 0;
  FShown.clear();
}

void TqvTerminalDualProgressor::SetCaption(const std::string& value) {
  TqvAbstractDualProgressor::SetCaption(value);
  // A caption change, like a visibility change below, draws at once, past the time limit.
  Draw(true);
}

void TqvTerminalDualProgressor::SetMasterMax(int value) {
  TqvAbstractDualProgressor::SetMasterMax(value);
  Draw(false);
}

void TqvTerminalDualProgressor::SetMasterPosition(int value) {
  TqvAbstractDualProgressor::SetMasterPosition(value);
  Draw(false);
}

void TqvTerminalDualProgressor::SetDetailMax(int value) {
  TqvAbstractDualProgressor::SetDetailMax(value);
  Draw(false);
}

void TqvTerminalDualProgressor::SetDetailPosition(int value) {
  TqvAbstractDualProgressor::SetDetailPosition(value);
  Draw(false);
}

void TqvTerminalDualProgressor::SetDetailVisible(bool value) {
  TqvAbstractDualProgressor::SetDetailVisible(value);
  Draw(true);
}

void TqvTerminalDualProgressor::Start(const std::string& caption) {
  TqvAbstractDualProgressor::Start(caption);
  // Positions return to zero before the new run's first drawing.
  ResetPositions();
  Draw(true);
}

void TqvTerminalDualProgressor::Stop() {
  TqvAbstractDualProgressor::Stop();
  Erase();
}

void TqvTerminalDualProgressor::EndProgress() {
  TqvAbstractDualProgressor::EndProgress();
  Erase();
}
