#include "qvHelpUtils.h"

#include "qvUserInterface.h"

void ShowHelp(void* owner, const std::string& fileName) { UserInterface().ShowHelp(owner, fileName); }
