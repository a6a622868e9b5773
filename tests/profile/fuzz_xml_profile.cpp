// Fuzz target: the XML reader and the profile binding over arbitrary bytes.
// A load may fail, but only with the system's own error; a profile that loads
// must write back to text that loads into the same tree.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "qvProfileValidationConfig.h"

namespace {

// Writing turns a lone LF into CR LF; everything else reads back as written.
std::string AsWritten(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\n' && (i == 0 || value[i - 1] != '\r')) out += '\r';
    out += value[i];
  }
  return out;
}

void Dump(const TqvXMLElementObject& e, std::string& out, bool normalise) {
  out += e.ClassName() + " " + e.ElementName() + "\n";
  for (const TqvPropertyInfo* p : e.Properties().All()) {
    TqvVariant v = p->Get(e);
    out += p->Name + "=" + (v.IsUnassigned() ? "~" : normalise ? AsWritten(v.AsString()) : v.AsString()) + "\n";
  }
  for (int i = 0; i < e.ChildCount(); ++i) Dump(*e.Child(i), out, normalise);
  out += "/\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  TqvProfileValidationConfig config;
  try {
    config.LoadFromText(text);
  } catch (const EqvError& e) {
    if (e.Message().empty()) __builtin_trap();
    return 0;
  }
  try {
    std::vector<std::string> names;
    config.GetSourceNames(names);
    for (const std::string& n : names) config.FindTableByTarget(n);
  } catch (const EqvError&) {
  }
  std::ostringstream written;
  config.SaveToStream(written);
  TqvProfileValidationConfig again;
  again.LoadFromText(written.str());  // must not fail
  std::string before, after;
  Dump(*config.Root(), before, true);
  Dump(*again.Root(), after, false);
  if (before != after) __builtin_trap();
  return 0;
}
