// New workbooks: the records Excel itself writes for an empty workbook,
// with a Chinese default font (宋体 12pt), a date and a date-time format
// and a bold header format, so that values written through the document
// show as a user expects.
#include "qvBiffBuild.h"
#include "qvBiffWriter.h"
#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvExcel.h"
#include "qvFormat.h"
#include "qvXlsEdit.h"
#include "qvXlsEditor.h"

namespace {

using Bytes = TqvBytes;

// Record numbers of the records only new workbooks need.
enum : uint16_t {
  brINTERFACEHDR = 0x00E1,
  brMMS = 0x00C1,
  brINTERFACEEND = 0x00E2,
  brDSF = 0x0161,
  brTABID = 0x013D,
  brFNGROUPCOUNT = 0x009C,
  brPROT4REV = 0x01AF,
  brPROT4REVPASS = 0x01BC,
  brBACKUP = 0x0040,
  brHIDEOBJ = 0x008D,
  brREFRESHALL = 0x01B7,
  brBOOKBOOL = 0x00DA,
  brUSESELFS = 0x0160,
  brCALCMODE = 0x000D,
  brREFMODE = 0x000F,
  brITERATION = 0x0011,
  brDELTA = 0x0010,
  brSAVERECALC = 0x005F,
  brPRINTHEADERS = 0x002A,
  brPRINTGRIDLINES = 0x002B,
  brGRIDSET = 0x0082,
  brGUTS = 0x0080,
  brWSBOOL = 0x0081,
  brHCENTER = 0x0083,
  brVCENTER = 0x0084,
};

constexpr uint16_t kDateFormat = 164, kDateTimeFormat = 165;
constexpr uint16_t kRowHeight = 285;   // twips: 14.25 points, the row of a 12-point 宋体 line
constexpr uint16_t kFontHeight = 240;  // twips: 12 points
constexpr uint8_t kGb2312Charset = 134;

void Add(TqvBiffRecordList& list, uint16_t type, const Bytes& data) { list.Add(type, data.data(), data.size()); }
void Add16(TqvBiffRecordList& list, uint16_t type, uint32_t v) {
  Bytes b;
  Put16(b, v);
  Add(list, type, b);
}

Bytes Font(bool bold) {
  Bytes b;
  Put16(b, kFontHeight);
  Put16(b, 0);       // options
  Put16(b, 0x7FFF);  // automatic colour
  Put16(b, bold ? 700 : 400);
  Put16(b, 0);     // escapement
  b.push_back(0);  // underline
  b.push_back(0);  // family
  b.push_back(kGb2312Charset);
  b.push_back(0);
  PutBiff8String(b, u"宋体", 1);
  return b;
}

Bytes FormatRecord(uint16_t index, const std::u16string& text) {
  Bytes b;
  Put16(b, index);
  PutBiff8String(b, text, 2);
  return b;
}

// An XF: style XFs have no parent; cell XFs have the Normal style (XF 0)
// as parent and flag the attributes they set themselves.
Bytes Xf(uint16_t font, uint16_t format, bool style, uint8_t usedAttributes) {
  Bytes b;
  Put16(b, font);
  Put16(b, format);
  Put16(b, style ? 0xFFF5 : 0x0001);  // locked; style XFs: parent 0xFFF
  b.push_back(0x20);                  // bottom-aligned
  b.push_back(0);                     // rotation
  b.push_back(0);                     // indent
  b.push_back(usedAttributes);
  Put32(b, 0);  // borders
  Put32(b, 0);
  Put16(b, 0x20C0);  // default pattern colours
  return b;
}

}  // namespace

std::unique_ptr<TqvXlsDocument> TqvXlsDocument::CreateNew(const std::vector<std::string>& sheetNames) {
  if (sheetNames.empty()) throw EqvError("新工作簿至少要有一个工作表"_ansi);
  std::unique_ptr<TqvXlsDocument> doc(new TqvXlsDocument());
  doc->FNew = true;
  doc->FBook = std::make_unique<TqvBiffWorkbook>();
  TqvBiffWorkbook& book = *doc->FBook;
  book.BiffVersion = 8;
  book.CodePage = 1200;

  TqvBiffRecordList& g = book.Globals;
  Add(g, brBOF, Biff8Bof(bsGlobals));
  Add16(g, brINTERFACEHDR, 1200);
  Add16(g, brMMS, 0);
  Add(g, brINTERFACEEND, {});
  Add16(g, brCODEPAGE, 1200);
  Add16(g, brDSF, 0);
  Bytes tabs;
  for (size_t i = 0; i < sheetNames.size(); ++i) Put16(tabs, static_cast<uint32_t>(i + 1));
  Add(g, brTABID, tabs);
  Add16(g, brFNGROUPCOUNT, 14);
  for (uint16_t t : std::initializer_list<uint16_t>{brWINDOWPROTECT, brPROTECT, brPASSWORD, brPROT4REV, brPROT4REVPASS})
    Add16(g, t, 0);
  Bytes window;
  for (uint32_t v : {0u, 0u, 0x4000u, 0x2000u, 0x0038u, 0u, 0u, 1u, 0x0258u}) Put16(window, v);
  Add(g, brWINDOW1, window);
  Add16(g, brBACKUP, 0);
  Add16(g, brHIDEOBJ, 0);
  Add16(g, brDATEMODE, 0);
  Add16(g, brPRECISION, 1);
  Add16(g, brREFRESHALL, 0);
  Add16(g, brBOOKBOOL, 0);
  // Fonts 0-3, then 5 (there is no font 4): the bold header font.
  for (int i = 0; i < 4; ++i) Add(g, brFONT, Font(false));
  Add(g, brFONT, Font(true));
  Add(g, brFORMAT, FormatRecord(kDateFormat, u"yyyy-mm-dd"));
  Add(g, brFORMAT, FormatRecord(kDateTimeFormat, u"yyyy-mm-dd hh:mm:ss"));
  book.Formats.push_back({kDateFormat, "yyyy-mm-dd"});
  book.Formats.push_back({kDateTimeFormat, "yyyy-mm-dd hh:mm:ss"});
  auto addXf = [&](uint16_t font, uint16_t format, bool style, uint8_t used) {
    Add(g, brXF, Xf(font, format, style, used));
    book.XFs.push_back({font, format});
  };
  addXf(0, 0, true, 0);                                  // XF 0: the Normal style
  for (int i = 1; i < 15; ++i) addXf(0, 0, true, 0xF4);  // the outline styles
  addXf(0, 0, false, 0);                                 // XF 15: cells
  addXf(0, kDateFormat, false, 0x04);                    // 16: dates
  addXf(0, kDateTimeFormat, false, 0x04);                // 17: date and time
  addXf(5, 0, false, 0x08);                              // 18: header
  Bytes style;
  Put16(style, 0x8000);  // built-in style on XF 0
  style.push_back(0);    // Normal
  style.push_back(0xFF);
  Add(g, brSTYLE, style);
  Add16(g, brUSESELFS, 1);
  for (const std::string& name : sheetNames) {
    std::u16string wide = AnsiToUtf16(name);
    if (wide.empty() || wide.size() > 31) throw EqvError(Format("工作表名称“%s”为空或太长"_ansi, name));
    Bytes b;
    Put32(b, 0);     // stream offset, set by the writer
    b.push_back(0);  // visible
    b.push_back(0);  // worksheet
    PutBiff8String(b, wide, 1);
    Add(g, brBOUNDSHEET, b);
  }
  Bytes country;
  Put16(country, 86);
  Put16(country, 86);
  Add(g, brCOUNTRY, country);
  book.SstAt = g.Count();  // the shared strings go before the end
  Add(g, brEOF, {});

  for (size_t i = 0; i < sheetNames.size(); ++i) {
    auto sheet = std::make_unique<TqvBiffSheet>();
    sheet->Name = sheetNames[i];
    TqvBiffRecordList& r = sheet->Records;
    Add(r, brBOF, Biff8Bof(bsWorksheet));
    Add(r, brINDEX, Bytes(16, 0));
    Add16(r, brCALCMODE, 1);
    Add16(r, brCALCCOUNT, 100);
    Add16(r, brREFMODE, 1);
    Add16(r, brITERATION, 0);
    Bytes delta{0xFC, 0xA9, 0xF1, 0xD2, 0x4D, 0x62, 0x50, 0x3F};  // 0.001
    Add(r, brDELTA, delta);
    Add16(r, brSAVERECALC, 1);
    Add16(r, brPRINTHEADERS, 0);
    Add16(r, brPRINTGRIDLINES, 0);
    Add16(r, brGRIDSET, 1);
    Add(r, brGUTS, Bytes(8, 0));
    Bytes height;
    Put16(height, 0);
    Put16(height, kRowHeight);
    Add(r, brDEFAULTROWHEIGHT, height);
    Add16(r, brWSBOOL, 0x04C1);
    Add(r, brHEADER, {});
    Add(r, brFOOTER, {});
    Add16(r, brHCENTER, 0);
    Add16(r, brVCENTER, 0);
    Add16(r, brDEFCOLWIDTH, 8);
    Add(r, brDIMENSIONS, Bytes(14, 0));
    sheet->CellsAt = r.Count();
    Bytes w2;
    Put16(w2, i == 0 ? 0x06B6 : 0x00B6);  // grid, headers, zeros, outline; the first sheet selected
    Put16(w2, 0);
    Put16(w2, 0);
    Put16(w2, 0x40);
    Put16(w2, 0);
    Put16(w2, 0);
    Put16(w2, 0);
    Put32(w2, 0);
    Add(r, brWINDOW2, w2);
    Add(r, brEOF, {});
    sheet->FinishCells();
    book.Sheets.push_back(std::move(sheet));
    doc->FPages.push_back(i);
  }
  doc->FDirty.assign(book.Sheets.size(), 0);
  doc->FTables.resize(book.Sheets.size());
  return doc;
}
