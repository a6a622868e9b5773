// qvProfileImport: the data import wizard.
#include <exception>

#include "fuProfileImport.h"
#include "qvApplication.h"
#include "qvCodePage.h"
#include "qvQtUserInterface.h"
#include "qvUtils.h"
#include "qvWizardLook.h"

int main(int argc, char** argv) {
  TqvApplication app(argc, argv);
  QApplication::setFont(WizardFont());
  UserInterface().SetApplicationTitle("数据导入向导"_ansi);
  try {
    TfmProfileImport form;
    form.show();
    return QApplication::exec();
  } catch (...) {
    // The window could not be built (a damaged version block, say).
    HandleException(std::current_exception());
    return 1;
  }
}
