// The server kind of progress: the sibling program qvUpdate shows it, and
// when it ends this program closes qvUpdate's window (Windows, same machine)
// or announces the end by broadcast, so a watcher elsewhere closes its
// display.
//
// The announcement is one datagram of ANSI text to UDP port 37096 (168168 in
// a 16-bit field): "Computer=" NAME CR LF "Position=-1", NAME the sender's
// computer name upper-cased.
#pragma once

#include <memory>
#include <string>

#include "qvUDPBroadcaster.h"

class TqvServerProgressor {
 public:
  static constexpr int kPort = 168168;

  // Announces for `computer` (kept as given).
  explicit TqvServerProgressor(const std::string& computer);
  // Announces the end (again, after Finish: watchers take the repeat as
  // confirmation, and a lost datagram is covered).
  ~TqvServerProgressor();
  TqvServerProgressor(const TqvServerProgressor&) = delete;
  TqvServerProgressor& operator=(const TqvServerProgressor&) = delete;

  bool SendValue(const std::string& name, const std::string& value);
  bool SendNumber(const std::string& name, int number);
  // Announces that the progress shown for this computer has ended.
  bool Finish();

  TqvUDPBroadcaster& Broadcaster() { return *FBroadcaster; }

 private:
  std::unique_ptr<TqvUDPBroadcaster> FBroadcaster;
  std::string FComputer;
  bool FRunning = true;
};

// The sibling progress program beside this one: qvUpdate (qvUpdate.exe on
// Windows).
std::string ServerProgressProgram();
// Starts the sibling program with "/ServerProgress" and the caption as its
// arguments; a failed start is ignored.
void StartServerProgress(const std::string& caption);
// Closes the sibling program's window when it runs here (Windows), otherwise
// announces the end twice; then brings this application to the front.
void CloseServerProgress();
