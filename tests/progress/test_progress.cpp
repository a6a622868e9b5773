// The progress arithmetic every display shares.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "qvErrors.h"
#include "qvProgressorIntf.h"

namespace {

// Records the virtual calls the base makes, so a display overriding them is
// told of every change.
class TRecordingProgressor : public TqvAbstractDualProgressor {
 public:
  std::vector<std::string> Calls;
  void Start(const std::string& caption) override {
    Calls.push_back("Start:" + caption);
    TqvAbstractDualProgressor::Start(caption);
  }
  void SetCaption(const std::string& value) override {
    Calls.push_back("SetCaption:" + value);
    TqvAbstractDualProgressor::SetCaption(value);
  }
  void SetDetailVisible(bool value) override {
    Calls.push_back(std::string("SetDetailVisible:") + (value ? "1" : "0"));
    TqvAbstractDualProgressor::SetDetailVisible(value);
  }
  void SetDetailMax(int value) override {
    Calls.push_back("SetDetailMax:" + std::to_string(value));
    TqvAbstractDualProgressor::SetDetailMax(value);
  }
};

// A default-constructed progressor is inactive, uncancelled, and has empty texts and zero maxima;
// the setters below are what raise a maximum to at least 1.
TEST(DualProgressor, StartsEmpty) {
  TqvAbstractDualProgressor p;
  EXPECT_FALSE(p.IsActive());
  EXPECT_EQ(p.GetCaption(), "");
  EXPECT_EQ(p.GetMasterMax(), 0);
  EXPECT_EQ(p.GetDetailMax(), 0);
  EXPECT_FALSE(p.GetDetailVisible());
  EXPECT_FALSE(p.IsCancelled());
  EXPECT_EQ(p.GetExtraText(), "");
}

// Both setters clamp any value below 1 to 1, including INT_MIN, so later divisions by the maximum
// cannot see zero; 7 shows that valid values pass unchanged.
TEST(DualProgressor, MaximaNeverBelowOne) {
  struct Case {
    int in, out;
  };
  for (Case c : {Case{0, 1}, Case{-5, 1}, Case{INT_MIN, 1}, Case{1, 1}, Case{7, 7}}) {
    TqvAbstractDualProgressor p;
    p.SetMasterMax(c.in);
    p.SetDetailMax(c.in);
    EXPECT_EQ(p.GetMasterMax(), c.out) << c.in;
    EXPECT_EQ(p.GetDetailMax(), c.out) << c.in;
  }
}

// Per the table, the detail bar is shown only when total exceeds two steps, and its maximum is
// total divided by step rounded up: 250/100 gives 3 and 301/100 gives 4, while 200/100 hides it.
TEST(DualProgressor, DetailSteps) {
  struct Case {
    int total, step;
    bool visible;
    int max;
  };
  // The detail max stays at its previous value (5) when the bar is hidden.
  const Case cases[] = {
      {250, 100, true, 3}, {200, 100, false, 5}, {50, 100, false, 5},   {300, 100, true, 3},
      {301, 100, true, 4}, {0, 100, false, 5},   {-250, 100, false, 5}, {1000, 1, true, 1000},
  };
  for (const Case& c : cases) {
    TqvAbstractDualProgressor p;
    p.SetDetailMax(5);
    // Starting from the opposite visibility makes each case prove that SetDetailSteps sets the
    // flag, rather than leaving it at its default.
    p.SetDetailVisible(!c.visible);
    p.SetDetailSteps(c.total, c.step);
    EXPECT_EQ(p.GetDetailVisible(), c.visible) << c.total << "/" << c.step;
    EXPECT_EQ(p.GetDetailMax(), c.max) << c.total << "/" << c.step;
  }
}

TEST(DualProgressor, DetailStepsGoThroughTheVirtualSetters) {
  TRecordingProgressor p;
  p.SetDetailSteps(250, 100);
  // The two setters run in this order, visibility then maximum, and only when the bar is shown, so
  // an override sees both.
  EXPECT_EQ(p.Calls, (std::vector<std::string>{"SetDetailVisible:1", "SetDetailMax:3"}));
}

TEST(DualProgressor, DetailStepsOfZeroSizeRaise) {
  TqvAbstractDualProgressor p;
  // A step of zero would divide by zero, so it raises EqvError instead.
  EXPECT_THROW(p.SetDetailSteps(10, 0), EqvError);
}

// Complete only raises a position to its maximum; a position past it, such as 12 over 10, stays
// where it is.
TEST(DualProgressor, CompleteOnlyMovesForward) {
  TqvAbstractDualProgressor p;
  p.SetMasterMax(10);
  p.SetMasterPosition(4);
  p.CompleteMaster();
  EXPECT_EQ(p.GetMasterPosition(), 10);
  p.SetMasterPosition(12);
  p.CompleteMaster();
  EXPECT_EQ(p.GetMasterPosition(), 12);

  p.SetDetailMax(3);
  p.SetDetailPosition(3);
  p.CompleteDetail();
  EXPECT_EQ(p.GetDetailPosition(), 3);
  p.SetDetailPosition(1);
  p.CompleteDetail();
  EXPECT_EQ(p.GetDetailPosition(), 3);
}

// Stepping needs no maximum: positions simply count from 0 and are not clamped.
TEST(DualProgressor, StepsAndResets) {
  TqvAbstractDualProgressor p;
  p.StepMaster();
  p.StepMaster();
  p.StepDetail();
  EXPECT_EQ(p.GetMasterPosition(), 2);
  EXPECT_EQ(p.GetDetailPosition(), 1);
  p.ResetPositions();
  EXPECT_EQ(p.GetMasterPosition(), 0);
  EXPECT_EQ(p.GetDetailPosition(), 0);
  p.SetDetailPosition(INT_MAX);
  p.StepDetail();  // wraps instead of overflowing
  EXPECT_EQ(p.GetDetailPosition(), INT_MIN);
}

// Start itself passes its caption to SetCaption, so "a" is recorded twice; the second ShowCaption
// only sets the caption because the progressor is already active.
TEST(DualProgressor, ShowCaptionStartsOnlyWhenInactive) {
  TRecordingProgressor p;
  p.ShowCaption("a");
  EXPECT_TRUE(p.IsActive());
  p.ShowCaption("b");
  EXPECT_EQ(p.Calls, (std::vector<std::string>{"Start:a", "SetCaption:a", "SetCaption:b"}));
  EXPECT_EQ(p.GetCaption(), "b");
}

// Start, Stop and EndProgress each clear the cancel mark; Stop and EndProgress also end the active
// state.
TEST(DualProgressor, CancelMarkLastsUntilStartOrStop) {
  TqvAbstractDualProgressor p;
  p.Start("x");
  p.Cancel();
  EXPECT_TRUE(p.IsCancelled());
  p.Start("y");
  EXPECT_FALSE(p.IsCancelled());
  p.Cancel();
  p.Stop();
  EXPECT_FALSE(p.IsCancelled());
  EXPECT_FALSE(p.IsActive());
  p.Start("z");
  p.Cancel();
  p.EndProgress();
  EXPECT_FALSE(p.IsCancelled());
  EXPECT_FALSE(p.IsActive());
}

}  // namespace
