// Fuzzes the version-block reader and the ELF section-table reader: any
// bytes give a block or none, information or none, or the version-number
// error, and never a read outside the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qvErrors.h"
#include "qvVersionInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const std::string& block : {bytes, ElfSectionBytes(bytes, kVersionSectionName)}) {
    try {
      TqvVersionInfo info = TqvVersionInfo::FromBlock(block);
      for (int i = 0; i < TqvVersionInfo::ItemCount; ++i) info.GetItem(i);
      info.GetValue("FileVersion");
    } catch (const EqvError&) {
    }
  }
  return 0;
}
