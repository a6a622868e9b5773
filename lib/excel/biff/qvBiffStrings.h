// The workbook's string table being filled while a workbook loads: the
// reader's collector of UTF-16 and code-page strings. Private to the reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qvBiffWorkbook.h"
#include "qvCodePage.h"
#include "qvFormat.h"

[[noreturn]] inline void FailBiffText(const std::string& utf8Reason) { FailXlsFormat(utf8Reason); }

// Collects the workbook's strings and turns them into ANSI text, each
// distinct string once. Non-ASCII strings wait in a batch that is converted
// in one call: strings are joined with U+0000 (a byte 0 in the ANSI text,
// which no other character produces) and split again; the converted batch
// is copied into the table once and its entries point into it.
class TqvStringCollector {
 public:
  // Indices returned are `base` plus the position in `out`.
  explicit TqvStringCollector(TqvBiffStringTable& out, uint32_t base = 0) : FOut(out), FBase(base) {}
  // Sets `base` before the first string is added.
  void SetBase(uint32_t base) { FBase = base; }

  // A UTF-16 string; `unique` skips the look-up for strings known to be
  // distinct (the SST).
  uint32_t AddWide(std::u16string& s, bool unique) {
    if (!unique) {
      auto it = FWideIndex.find(s);
      if (it != FWideIndex.end()) return it->second;
    }
    bool ascii = true, zero = false;
    for (char16_t& c : s) {
      if (c >= 0x80) {
        ascii = false;
        // A lone surrogate cannot be converted; it shows as U+FFFD.
        if (c >= 0xD800 && c <= 0xDFFF) {
          size_t i = static_cast<size_t>(&c - s.data());
          bool pair = c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF;
          bool tail = c >= 0xDC00 && i > 0 && s[i - 1] >= 0xD800 && s[i - 1] <= 0xDBFF;
          if (!pair && !tail) c = 0xFFFD;
        }
      } else if (c == 0) {
        zero = true;
      }
    }
    uint32_t index;
    if (ascii) {
      char* p = FOut.Allocate(s.size());
      for (size_t i = 0; i < s.size(); ++i) p[i] = static_cast<char>(s[i]);
      index = FOut.PushView({p, s.size()});
    } else if (zero) {
      index = FOut.Add(WideToAnsiText(s));
    } else {
      index = FOut.AddPending();
      FWideBatch.append(s);
      FWideBatch.push_back(u'\0');
      FWideSlots.push_back(index);
      // Converting in batches of bounded size keeps the conversion's
      // buffers small next to the cells.
      if (FWideBatch.size() >= kBatchChars) FlushWide();
    }
    index += FBase;
    if (!unique) FWideIndex.emplace(s, index);
    return index;
  }

  // A string known to be ASCII, known to be distinct.
  uint32_t AddAscii(std::string_view s) { return FOut.Add(s) + FBase; }

  // Bytes in the workbook's code page (BIFF5/7).
  uint32_t AddNarrow(std::string_view s) {
    auto it = FNarrowIndex.find(std::string(s));
    if (it != FNarrowIndex.end()) return it->second;
    uint32_t index;
    if (IsAsciiText(s)) {
      index = FOut.Add(s);
    } else if (s.find('\0') != std::string_view::npos) {
      index = FOut.AddPending();
      FNarrowSingles.push_back({index, std::string(s)});  // converted in Finish
    } else {
      index = FOut.AddPending();
      FNarrowBatch.append(s);
      FNarrowBatch.push_back('\0');
      FNarrowSlots.push_back(index);
    }
    index += FBase;
    FNarrowIndex.emplace(std::string(s), index);
    return index;
  }

  void FlushWide() {
    if (!FWideSlots.empty()) Distribute(WideToAnsiText(FWideBatch), FWideSlots);
    FWideBatch.clear();
    FWideSlots.clear();
  }

  void Finish(int codePage) {
    FlushWide();
    if (!FNarrowSlots.empty() || !FNarrowSingles.empty()) {
      try {
        for (auto& [index, text] : FNarrowSingles) FOut.Set(index, FOut.Keep(CodePageToAnsi(codePage, text)));
        if (!FNarrowSlots.empty()) Distribute(CodePageToAnsi(codePage, FNarrowBatch), FNarrowSlots);
      } catch (const EConvertError& e) {
        FailBiffText(Format("工作簿的文字无法按代码页%d读取（%s）", codePage, e.what()));
      }
    }
    FWideBatch.clear();
    FNarrowBatch.clear();
    FWideSlots.clear();
    FNarrowSlots.clear();
    FNarrowSingles.clear();
  }

 private:
  // Text the code page has no place for refuses the workbook with the
  // reason, wherever it is converted: a string with NULs converts alone, and
  // a full batch converts while the strings are still being read.
  static std::string WideToAnsiText(std::u16string_view s) {
    try {
      return Utf16ToAnsi(s);
    } catch (const EConvertError& e) {
      FailBiffText(std::string("工作簿的文字无法转换（") + e.what() + "）");
    }
  }

  void Distribute(const std::string& joined, const std::vector<uint32_t>& slots) {
    std::string_view all = FOut.Keep(joined);
    size_t pos = 0;
    for (uint32_t slot : slots) {
      size_t end = all.find('\0', pos);
      if (end == std::string_view::npos) FailBiffText("工作簿的文字转换失败");
      FOut.Set(slot, all.substr(pos, end - pos));
      pos = end + 1;
    }
  }

  static constexpr size_t kBatchChars = 1 << 15;
  TqvBiffStringTable& FOut;
  uint32_t FBase;
  std::unordered_map<std::u16string, uint32_t> FWideIndex;
  std::unordered_map<std::string, uint32_t> FNarrowIndex;
  std::u16string FWideBatch;
  std::string FNarrowBatch;
  std::vector<uint32_t> FWideSlots, FNarrowSlots;
  std::vector<std::pair<uint32_t, std::string>> FNarrowSingles;
};
