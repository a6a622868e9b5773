// TqvProgressor: the single progress window of short waits.
//
// Three kinds: ptProgress, a normal bar with Min, Max and Position; ptWait,
// an animated wait bar; ptServerProgress, progress shown by the sibling
// program qvUpdate (started with "/ServerProgress" and the caption) and
// closed through the progress broadcast when this progressor goes. The
// window (TfmProgressor) is borderless, 391 pixels wide and centred; with no
// bar shown it is just the caption line, which is what a new progressor
// shown with ptWait gives. The wait bar steps on a timer of the window
// thread, so it moves whenever the event loop runs.
#pragma once

#include <QTimer>
#include <memory>
#include <string>

#include "qvProgressForm.h"

enum class TProgressType { ptProgress, ptWait, ptServerProgress };

class TfmProgressor : public TqvProgressForm {
 public:
  TfmProgressor();

  // Fits the window's height to the bar shown, if any.
  void FitHeight();

  QProgressBar* pbMain;
  QProgressBar* pbWait;
};

class TqvProgressor;

// Steps the wait bar every 10 ms, wrapping at its maximum (60).
class TqvProgressThread {
 public:
  explicit TqvProgressThread(TqvProgressor* progressor);
  // Starts (or resumes) stepping / asks it to stop.
  void Resume();
  void Terminate();
  bool Running() const { return FTimer.isActive(); }
  void StepWaitBar();

 private:
  TqvProgressor* FProgressor;
  QTimer FTimer;
};

class TqvProgressor {
 public:
  TqvProgressor();
  ~TqvProgressor();
  TqvProgressor(const TqvProgressor&) = delete;
  TqvProgressor& operator=(const TqvProgressor&) = delete;

  // Shows the window with `caption` (kept when empty) as `kind`; begins the
  // busy cursor.
  void Show(const std::string& caption, TProgressType kind);
  // Hides the window, stops the animation and ends the busy cursor of Show.
  void Hide();

  TProgressType ProgressType() const { return FProgressType; }
  void SetProgressType(TProgressType value);
  std::string Caption() const { return FCaption; }
  void SetCaption(const std::string& value);
  int Min() const { return FMin; }
  void SetMin(int value);
  int Max() const { return FMax; }
  void SetMax(int value);
  int Position() const { return FPosition; }
  void SetPosition(int value);
  bool ProgressBarVisible() const { return FProgressBarVisible; }
  void SetProgressBarVisible(bool value) { FProgressBarVisible = value; }

  TfmProgressor* Form() const { return FForm.get(); }
  TqvProgressThread* Thread() const { return FThread.get(); }

 private:
  void SetAnimation(bool on);
  void StopAnimation();

  TProgressType FProgressType = TProgressType::ptProgress;
  std::string FCaption;
  int FMin = 0;
  int FMax = 100;
  int FPosition = 0;
  bool FProgressBarVisible = false;
  bool FBusy = false;  // Show began the busy cursor and Hide has not ended it
  std::unique_ptr<TfmProgressor> FForm;
  std::unique_ptr<TqvProgressThread> FThread;
};
