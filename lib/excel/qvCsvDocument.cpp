// A .csv file as a workbook document: one sheet of texts, saved as .csv in
// the encoding, separator and line ends it was read with.
#include <filesystem>

#include "qvCodePage.h"
#include "qvCsvWorkbook.h"
#include "qvOverlayDocument.h"
#include "qvUtils.h"

namespace {

class TqvCsvDocument : public TqvOverlayDocument {
 public:
  TqvCsvDocument(const std::string& fileName, char separator) : FSeparator(separator) {
    // The one sheet is named after the file, as the reader names it.
    std::filesystem::path name = AnsiToPath(fileName).stem();
    FSheetName = PathToAnsi(name);
    // Caps the rows at 1,048,576, the same count beyond which LoadCsvWorkbook refuses the file.
    FMaxRows = 1u << 20;
  }

  void Load(const std::vector<uint8_t>& bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    TqvCsvFormat format;
    // LoadCsvWorkbook fills `format` with the encoding and the separator, whether given or
    // detected, so SaveToBytes can write the file back the same way.
    Attach(LoadCsvWorkbook(text, FSheetName, FSeparator, &format));
    FFormat = format;
    // Line ends as the file has them: the first one decides.
    size_t lf = text.find('\n'), cr = text.find('\r');
    FLineEnd = lf == std::string_view::npos && cr == std::string_view::npos                    ? "\r\n"
               : cr != std::string_view::npos && (lf == std::string_view::npos || cr + 1 < lf) ? "\r"
               : cr != std::string_view::npos && cr + 1 == lf                                  ? "\r\n"
                                                                                               : "\n";
    // In UTF-16 the bytes of CR LF are "\r\0\n\0", so cr+1 never equals lf. The test above would
    // pick CR, so it is redone on the byte pairs.
    if (FFormat.Text == TqvCsvFormat::Encoding::Utf16Bom) {
      // Read in UTF-16 units: a line end is "\n\0".
      FLineEnd = text.find(std::string_view("\r\0\n\0", 4)) != std::string_view::npos ? "\r\n" : "\n";
    }
    // A UTF-16 file ending in LF ends with the bytes '\n', 0, so the last two bytes are checked as
    // well.
    FEndsWithLineEnd = !text.empty() && (text.back() == '\n' || text.back() == '\r' ||
                                         (text.size() >= 2 && text[text.size() - 2] == '\n' && text.back() == 0));
  }

 protected:
  bool TextsOnly() const override { return true; }

  std::vector<uint8_t> SaveToBytes() override {
    const char sep = FFormat.Separator;
    std::string ansi;
    const int rows = RowCount(0), cols = ColCount(0);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        if (c) ansi += sep;
        std::string field = CellText(0, r, c);
        // A field is quoted only when it holds the separator, a quote, CR or LF, with each quote
        // doubled, so a"b is written as "a""b". This matches what the reader accepts.
        if (field.find_first_of(std::string{sep, '"', '\r', '\n'}) == std::string::npos) {
          ansi += field;
        } else {
          ansi += '"';
          for (char ch : field) {
            if (ch == '"') ansi += '"';
            ansi += ch;
          }
          ansi += '"';
        }
      }
      // Rows are joined by the file's line end. A line end follows the last row only if the file
      // had one there.
      if (r + 1 < rows || FEndsWithLineEnd) ansi += FLineEnd;
    }
    std::string bytes;
    switch (FFormat.Text) {
      case TqvCsvFormat::Encoding::Gb18030: bytes = std::move(ansi); break;  // ANSI is GB18030
      case TqvCsvFormat::Encoding::Utf8: bytes = AnsiToUtf8(ansi); break;
      case TqvCsvFormat::Encoding::Utf8Bom: bytes = "\xEF\xBB\xBF" + AnsiToUtf8(ansi); break;
      // UTF-16 is written little-endian behind the FF FE mark, the only UTF-16 form ToAnsi
      // recognizes.
      case TqvCsvFormat::Encoding::Utf16Bom: {
        std::u16string wide = AnsiToUtf16(ansi);
        bytes = "\xFF\xFE";
        for (char16_t u : wide) {
          bytes += static_cast<char>(u & 0xFF);
          bytes += static_cast<char>(u >> 8);
        }
        break;
      }
    }
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }

  // Reloading the saved bytes derives the format and line ends again from what was written.
  void Rebase(std::vector<uint8_t> saved) override { Load(saved); }

 private:
  char FSeparator;
  std::string FSheetName;
  TqvCsvFormat FFormat;
  std::string FLineEnd = "\r\n";
  bool FEndsWithLineEnd = true;
};

}  // namespace

std::unique_ptr<TqvOverlayDocument> OpenCsvDocument(std::vector<uint8_t> bytes, const std::string& fileName,
                                                    char separator) {
  auto doc = std::make_unique<TqvCsvDocument>(fileName, separator);
  doc->Load(bytes);
  return doc;
}
