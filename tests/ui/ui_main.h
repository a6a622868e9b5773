// Shared set-up of the window tests: the application runs on the offscreen
// platform, the settings live in a private folder, and progress broadcasts
// go to the loopback address only.
#pragma once

#include <QString>

#include "qvQtUserInterface.h"

// The private folder of this test run (settings, crash reports).
QString TestDir();
// The program's service, in test mode for the current test: boxes are
// answered by `Responder` of the fixture below and recorded.
TqvQtUserInterface& TestUI();
