/*
 * Shared logic of two-level progress reporters, built only on the abstract getters and setters of
 * the master and detail positions, maximums and visibility. It covers starting, stopping,
 * captioning, stepping and completing.
 */
#include "qvProgressorIntf.h"

#include <cstdint>

#include "qvErrors.h"

namespace {
// Positions are 32-bit and wrap like the counters they replace, instead of
// overflowing.
int Next(int value) { return static_cast<int>(static_cast<int64_t>(value) + 1); }
}  // namespace

void TqvAbstractDualProgressor::Start(const std::string& caption) {
  FActive = true;
  SetCaption(caption);
  // The cancel flag is cleared after the caption is set.
  FCancelled = false;
}

void TqvAbstractDualProgressor::Stop() {
  FActive = false;
  FCancelled = false;
}

void TqvAbstractDualProgressor::EndProgress() {
  FActive = false;
  FCancelled = false;
}

void TqvAbstractDualProgressor::ShowCaption(const std::string& caption) {
  // Showing a caption on an idle progressor starts it.
  if (IsActive()) SetCaption(caption);
  else Start(caption);
}

void TqvAbstractDualProgressor::ResetPositions() {
  ResetMaster();
  ResetDetail();
}

void TqvAbstractDualProgressor::CompleteMaster() {
  // Completing only moves forward; a position already at or past the maximum is left alone.
  if (GetMasterPosition() < GetMasterMax()) SetMasterPosition(GetMasterMax());
}

void TqvAbstractDualProgressor::CompleteDetail() {
  if (GetDetailPosition() < GetDetailMax()) SetDetailPosition(GetDetailMax());
}

void TqvAbstractDualProgressor::StepMaster() { SetMasterPosition(Next(GetMasterPosition())); }

void TqvAbstractDualProgressor::StepDetail() { SetDetailPosition(Next(GetDetailPosition())); }

void TqvAbstractDualProgressor::SetDetailSteps(int total, int stepSize) {
  if (stepSize == 0) throw EqvError("Division by zero");
  // INT_MIN / -1 is the one quotient that does not fit; it is no step count.
  int64_t steps = static_cast<int64_t>(total) / stepSize;
  if (steps > 0 && static_cast<int64_t>(total) % stepSize > 0) ++steps;
  SetDetailVisible(steps >= 3);
  if (GetDetailVisible()) SetDetailMax(static_cast<int>(steps));
}
