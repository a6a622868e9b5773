// Number formats of the workbook model: which show dates, and the texts of
// error values.
#include <cstring>

#include "qvBiffWorkbook.h"

bool BiffErrorCode(std::string_view text, uint8_t& code) {
  static constexpr uint8_t kCodes[] = {0x00, 0x07, 0x0F, 0x17, 0x1D, 0x24, 0x2A, 0x2B};
  for (uint8_t c : kCodes) {
    if (text == BiffErrorText(c)) {
      code = c;
      return true;
    }
  }
  return false;
}

bool IsDateFormat(uint16_t formatIndex, std::string_view code) {
  // 27-36 and 50-58 are the dates and times of the East Asian built-in
  // formats (the year-month-day and hour-minute forms of a Chinese Excel).
  if ((formatIndex >= 14 && formatIndex <= 22) || (formatIndex >= 45 && formatIndex <= 47) ||
      (formatIndex >= 27 && formatIndex <= 36) || (formatIndex >= 50 && formatIndex <= 58))
    return true;
  if (formatIndex < 164 && code.empty()) return false;
  for (size_t i = 0; i < code.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(code[i]);
    if (c >= 0x80) {
      // A GB18030 character: its trail bytes may look like letters.
      i += (i + 1 < code.size() && code[i + 1] >= '0' && code[i + 1] <= '9') ? 3 : 1;
      continue;
    }
    switch (c) {
      case '"': {
        size_t close = code.find('"', i + 1);
        if (close == std::string_view::npos) return false;
        i = close;
        break;
      }
      case '\\':
      case '_':
      case '*': ++i; break;
      case '[': {
        size_t close = code.find(']', i + 1);
        if (close == std::string_view::npos) return false;
        // Elapsed time ([h], [mm], [ss]) is a time; colours, conditions
        // and locales are not.
        std::string_view inner = code.substr(i + 1, close - i - 1);
        if (!inner.empty() && inner.find_first_not_of(inner[0]) == std::string_view::npos &&
            std::strchr("hHmMsS", inner[0]))
          return true;
        i = close;
        break;
      }
      default:
        if (std::strchr("dDmMyYhHsS", static_cast<char>(c)) && c != 0) return true;
    }
  }
  return false;
}

void TqvBiffWorkbook::MarkDateFormats() {
  DateXFs.assign(XFs.size(), 0);
  for (size_t i = 0; i < XFs.size(); ++i) {
    uint16_t f = XFs[i].Format;
    std::string_view code;
    for (const auto& [index, text] : Formats)
      if (index == f) code = text;
    DateXFs[i] = IsDateFormat(f, code);
  }
}
