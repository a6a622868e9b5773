// libFuzzer target: any text through CreateExpression and every accessor of
// the tree it gives. Engine errors are expected; anything else (a crash, a
// leak, another exception type, a sanitizer report) is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qvExpressions.h"

namespace {

// Names resolve by their first letter, so the fuzzer reaches every kind of
// literal, the failure paths of the protocol and lists kept by the caller.
TqvExpressionPtr Resolve(const std::string& name, TqvParameterListPtr parameters) {
  switch (name[0]) {
    case 'S': return std::make_unique<TqvStringLiteral>(name);
    case 'I': return std::make_unique<TqvIntegerLiteral>(static_cast<int32_t>(name.size()) - 3);
    case 'F': return std::make_unique<TqvFloatLiteral>(static_cast<double>(name.size()) / 4);
    case 'B': return std::make_unique<TqvBooleanLiteral>(name.size() % 2 == 0);
    case 'N': return nullptr;
    case 'X': throw EqvError("resolver failed");
    case 'C':
      CheckParamCount(name, 1, parameters.get());
      return std::make_unique<TqvStringLiteral>(parameters->AsString(0));
    case 'K': {
      if (parameters && parameters->Count() > 0) {
        TqvExpressionPtr kept = parameters->Extract(0);
        if (kept) return kept;
      }
      return std::make_unique<TqvIntegerLiteral>(0);
    }
    default: return std::make_unique<TqvStringLiteral>("v");
  }
}

template <class F>
void Try(F f) {
  try {
    f();
  } catch (const EqvError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  TqvExpressionPtr e;
  try {
    e = CreateExpression(text, Resolve);
  } catch (const EqvError&) {
    return 0;
  }
  if (!e) return 0;
  Try([&] { e->ExprType(); });
  Try([&] { e->AsString(); });
  Try([&] { e->AsFloat(); });
  Try([&] { e->AsInteger(); });
  Try([&] { e->AsBoolean(); });
  Try([&] { ExpressionValue(*e); });
  return 0;
}
