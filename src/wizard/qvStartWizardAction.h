// The wizard's last page: the summary of every choice, the agreement, and
// the run itself: the data file is checked against the profile's rules, the
// correction window shows the errors found, the chosen tables are imported,
// and the wizard ends with the time the import took.
#pragma once

#include <cstdint>
#include <functional>

#include "fuProfileImport.h"

class TqvStartWizardAction : public TqvWizardAction {
  QV_ABSTRACT_CLASS(TqvStartWizardAction, TqvWizardAction)
 public:
  using TqvWizardAction::TqvWizardAction;

  void Init() override;
  void Enter() override;
  void Apply() override;

  // The millisecond counter the import is timed with (milliseconds since the
  // system started, wrapping at 2^32). Tests replace it; empty restores it.
  using TickSource = std::function<uint32_t()>;
  static void SetTickSource(TickSource source);
  static uint32_t TickCount();
};

// Seconds between two readings of the millisecond counter, across a wrap.
double ElapsedSeconds(uint32_t startTicks, uint32_t nowTicks);
// The message after a successful import: tables, rows and seconds.
std::string SuccessText(int tables, int64_t rows, double seconds);
