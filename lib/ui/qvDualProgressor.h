// TqvDualProgressor: the two-level progress shown in a small window.
//
// The window (TfmDualProgressor) is borderless, 391 pixels wide, 80 %
// opaque and centred: a caption line, the master bar and, when asked for,
// the detail bar. It appears on the first Start, is brought to the front by
// later ones and goes on Stop or when the last reference is dropped. The busy
// cursor is on while the window shows. Runs block the window thread, so each
// visible change lets the event loop run once: the window repaints and the
// rest of the program stays responsive (callers guard against re-entry).
#pragma once

#include <memory>

#include "qvProgressForm.h"
#include "qvProgressorIntf.h"

class TfmDualProgressor : public TqvProgressForm {
 public:
  TfmDualProgressor();

  // Fits the window's height to the bars shown.
  void FitHeight();

  QProgressBar* pbMaster;
  QProgressBar* pbDetail;
};

class TqvDualProgressor : public TqvAbstractDualProgressor {
 public:
  TqvDualProgressor();
  ~TqvDualProgressor() override;

  void SetCaption(const std::string& value) override;
  void SetMasterMin(int value) override;
  void SetMasterMax(int value) override;
  void SetMasterPosition(int value) override;
  void SetDetailMin(int value) override;
  void SetDetailMax(int value) override;
  void SetDetailPosition(int value) override;
  bool GetDetailVisible() override;
  void SetDetailVisible(bool value) override;
  void Start(const std::string& caption) override;
  void Stop() override;

  TfmDualProgressor* Form() const { return FForm.get(); }

 private:
  std::unique_ptr<TfmDualProgressor> FForm;
};

// A new window-backed progress, as the runs take it.
IqvDualProgressorPtr CreateDualProgressor();

// Lets the event loop run once, so a window blocked by a run repaints.
void ProcessMessages();
