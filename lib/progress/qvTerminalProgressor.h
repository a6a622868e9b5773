// The two-level progress of the command-line tool: the caption, the master
// bar and (when shown) the detail bar drawn on a terminal, redrawn in place.
//
// It draws only on a terminal: CreateForStderr gives none when stderr is
// redirected, so logs and pipes never receive control sequences. Redrawing
// is limited to visible changes, at most every 50 ms between caption
// changes, so a run stepping its bars for every line costs next to nothing.
// Stop (and the destructor) erases what was drawn. One thread.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "qvProgressorIntf.h"

class TqvTerminalDualProgressor : public TqvAbstractDualProgressor {
 public:
  // Draws on `out`; `columns` is the terminal's width (0: ask the terminal,
  // 80 when it cannot say).
  explicit TqvTerminalDualProgressor(std::FILE* out, int columns = 0);
  ~TqvTerminalDualProgressor() override;

  // A progressor on stderr when stderr is a terminal; none otherwise.
  static IqvDualProgressorPtr CreateForStderr();

  void SetCaption(const std::string& value) override;
  void SetMasterMax(int value) override;
  void SetMasterPosition(int value) override;
  void SetDetailMax(int value) override;
  void SetDetailPosition(int value) override;
  void SetDetailVisible(bool value) override;
  void Start(const std::string& caption) override;
  void Stop() override;
  void EndProgress() override;

 private:
  // Redraws when what would be shown differs from what is shown; `now`
  // skips the time limit.
  void Draw(bool now);
  void Erase();
  std::string Bar(int position, int min, int max, bool showCount) const;

  std::FILE* FOut;
  int FColumns;
  int FLinesShown = 0;
  std::string FShown;
  std::chrono::steady_clock::time_point FLastDraw{};
};
