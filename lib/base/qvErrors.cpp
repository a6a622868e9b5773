/*
 * Stores each EqvError's ANSI message with a UTF-8 form made once; ExceptionMessage converts
 * what() only for other exceptions.
 */
#include "qvErrors.h"

#include "qvCodePage.h"

EqvError::EqvError(std::string ansiMessage) : FMessage(std::move(ansiMessage)), FUtf8(AnsiToUtf8Lossy(FMessage)) {}

EqvError::~EqvError() = default;

void Abort() { throw EAbort("Operation aborted"); }

std::string ExceptionMessage(const std::exception& e) {
  if (auto* qe = dynamic_cast<const EqvError*>(&e)) return qe->Message();
  return Utf8ToAnsiLossy(e.what());
}
