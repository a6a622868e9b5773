// The two-level progress the long runs report through.
//
// IqvDualProgressor is what validation and import hold while they work: a
// caption, a master bar (sheets or tables) and a detail bar (rows within
// one). The program gives a run a window-backed implementation (lib/ui's
// TqvDualProgressor), the command-line tool a terminal one, tests a plain
// TqvAbstractDualProgressor. Implementations live by reference count
// (std::shared_ptr): dropping the last reference stops the progress and
// closes whatever shows it.
//
// All operations are called on one thread (the window thread in the wizard).
#pragma once

#include <memory>
#include <string>

class IqvDualProgressor {
 public:
  virtual ~IqvDualProgressor() = default;

  virtual bool IsActive() = 0;
  virtual std::string GetCaption() = 0;
  virtual int GetMasterMin() = 0;
  virtual int GetMasterMax() = 0;
  virtual int GetMasterPosition() = 0;
  virtual int GetDetailMax() = 0;
  virtual int GetDetailMin() = 0;
  virtual int GetDetailPosition() = 0;
  virtual bool GetDetailVisible() = 0;
  virtual void SetCaption(const std::string& value) = 0;
  virtual void SetMasterMin(int value) = 0;
  virtual void SetMasterMax(int value) = 0;
  virtual void SetMasterPosition(int value) = 0;
  virtual void SetDetailMin(int value) = 0;
  virtual void SetDetailMax(int value) = 0;
  virtual void SetDetailPosition(int value) = 0;
  virtual void SetDetailVisible(bool value) = 0;
  virtual std::string GetExtraText() = 0;
  // Marks the progress active, shows `caption` and clears the cancel mark.
  virtual void Start(const std::string& caption) = 0;
  virtual void Stop() = 0;
  virtual void EndProgress() = 0;
  // Sets the caption of an active progress, starts an inactive one.
  virtual void ShowCaption(const std::string& caption) = 0;
  virtual void ResetPositions() = 0;
  virtual void ResetMaster() = 0;
  virtual void ResetDetail() = 0;
  // Splits `total` rows into blocks of `stepSize` (rounding up) and shows the
  // detail bar with that many steps when there are at least three. A step
  // size of 0 raises EqvError ("Division by zero").
  virtual void SetDetailSteps(int total, int stepSize) = 0;
  virtual void CompleteMaster() = 0;
  virtual void CompleteDetail() = 0;
  virtual void StepMaster() = 0;
  virtual void StepDetail() = 0;
  // Marks the progress cancelled until the next Start, Stop or EndProgress.
  virtual void Cancel() = 0;
};

using IqvDualProgressorPtr = std::shared_ptr<IqvDualProgressor>;

// The progress state without any display: the base of every implementation
// and, used directly, a silent progress for headless runs and tests.
// Maxima are never below 1, so a bar's fraction is always defined.
class TqvAbstractDualProgressor : public IqvDualProgressor {
 public:
  TqvAbstractDualProgressor() = default;
  TqvAbstractDualProgressor(const TqvAbstractDualProgressor&) = delete;
  TqvAbstractDualProgressor& operator=(const TqvAbstractDualProgressor&) = delete;

  bool IsActive() override { return FActive; }
  std::string GetCaption() override { return FCaption; }
  int GetMasterMin() override { return FMasterMin; }
  int GetMasterMax() override { return FMasterMax; }
  int GetMasterPosition() override { return FMasterPosition; }
  int GetDetailMax() override { return FDetailMax; }
  int GetDetailMin() override { return FDetailMin; }
  int GetDetailPosition() override { return FDetailPosition; }
  bool GetDetailVisible() override { return FDetailVisible; }
  std::string GetExtraText() override { return {}; }
  void SetCaption(const std::string& value) override { FCaption = value; }
  void SetMasterMin(int value) override { FMasterMin = value; }
  void SetMasterMax(int value) override { FMasterMax = value > 0 ? value : 1; }
  void SetMasterPosition(int value) override { FMasterPosition = value; }
  void SetDetailMin(int value) override { FDetailMin = value; }
  void SetDetailMax(int value) override { FDetailMax = value > 0 ? value : 1; }
  void SetDetailPosition(int value) override { FDetailPosition = value; }
  void SetDetailVisible(bool value) override { FDetailVisible = value; }
  void Start(const std::string& caption) override;
  void Stop() override;
  void EndProgress() override;
  void ResetPositions() override;
  void ResetMaster() override { SetMasterPosition(0); }
  void ResetDetail() override { SetDetailPosition(0); }
  void CompleteMaster() override;
  void CompleteDetail() override;
  void StepMaster() override;
  void StepDetail() override;

  void ShowCaption(const std::string& caption) final;
  void SetDetailSteps(int total, int stepSize) final;
  void Cancel() final { FCancelled = true; }

  // Whether Cancel was called since the last Start, Stop or EndProgress.
  bool IsCancelled() const { return FCancelled; }

 protected:
  bool FActive = false;
  std::string FCaption;
  int FMasterMin = 0;
  int FMasterMax = 0;
  int FMasterPosition = 0;
  int FDetailMin = 0;
  int FDetailMax = 0;
  int FDetailPosition = 0;
  bool FDetailVisible = false;
  bool FCancelled = false;
};
