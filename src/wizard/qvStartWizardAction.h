// The wizard's last page: the summary of every choice, the agreement, and
// the run itself: the data file is checked against the profile's rules, the
// correction window shows the errors found, the chosen tables are imported,
// and the wizard ends with the time the import took. A trial run beside it
// imports everything inside a transaction that is rolled back and tells
// what each table would get. After every run, real or trial, the run's
// report is written beside the settings (RunReportFileName).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fuProfileImport.h"

class TqvStartWizardAction : public TqvWizardAction {
  QV_ABSTRACT_CLASS(TqvStartWizardAction, TqvWizardAction)
 public:
  using TqvWizardAction::TqvWizardAction;

  void Init() override;
  void Enter() override;
  void Apply() override;
  // The trial run of the button beside the agreement.
  void btnTrialClick();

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

class TqvExeclImport;
class TqvProfileTable;
// How a Table treats lines whose unique value is stored already, in words:
// "追加", "更新", "更新（跳过没有匹配的行）", "更新或追加".
std::string ImportModeText(const TqvProfileTable& table);
// The summary's mode line for the chosen sheets of a profile file: every
// Table of those sheets with its mode. Empty when the profile cannot be read.
std::string ImportModesText(const std::string& profileFileName, const std::vector<std::string>& sheets);
// The message box after a trial run: per table the rows it would insert,
// update and skip, then the line the database would refuse.
std::string TrialRunText(const TqvExeclImport& run);
// Where the wizard keeps the report of the last run with a profile: beside
// the settings store, in a folder ProfileImport, named after the profile
// file ("demo.xml" -> ".../ProfileImport/demo.report.json").
std::string RunReportFileName(const std::string& profileFileName);
