// The one exception family of the system.
//
// Every failure is an EqvError carrying its message as ANSI text (GB18030
// bytes), because that is the text the system builds, wraps and shows.
// what() gives the same message as UTF-8 for logs, terminals and tests.
// Subsystems derive their own kinds (EExpression, SAXParseException, ...);
// EAbort is the silent abort signal that the program-wide handler ignores.
#pragma once

#include <exception>
#include <string>
#include <string_view>

class EqvError : public std::exception {
 public:
  explicit EqvError(std::string ansiMessage);
  ~EqvError() override;

  // The message as ANSI text.
  const std::string& Message() const noexcept { return FMessage; }
  // The message as UTF-8 (bytes that are not valid GB18030 show as U+FFFD).
  const char* what() const noexcept override { return FUtf8.c_str(); }
  // The kind's name, for logs and diagnostics.
  virtual const char* ClassName() const noexcept { return "EqvError"; }

 private:
  std::string FMessage;
  std::string FUtf8;
};

// Declares a kind of EqvError with its own class name.
#define QV_DECLARE_ERROR(Name, Base)                                  \
  class Name : public Base {                                          \
   public:                                                            \
    using Base::Base;                                                 \
    const char* ClassName() const noexcept override { return #Name; } \
  }

// The silent abort: unwinds the current handler and shows nothing.
QV_DECLARE_ERROR(EAbort, EqvError);
// A value or text that cannot be converted (formats, numbers, variants).
QV_DECLARE_ERROR(EConvertError, EqvError);
// A broken internal precondition.
QV_DECLARE_ERROR(EAssertionFailed, EqvError);

// Raises the silent abort signal.
[[noreturn]] void Abort();

// The ANSI message of any exception: EqvError's own message, otherwise the
// UTF-8 what() converted to ANSI.
std::string ExceptionMessage(const std::exception& e);
