#include "qvVersionInfo.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>

#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvFormat.h"
#include "qvUtils.h"

#ifdef _WIN32
#include <windows.h>
#endif

// ---------------------------------------------------------------------------
// The version block layout. Every structure starts on a 4-byte boundary and
// has the header
//   WORD wLength       bytes of the structure, its children included
//   WORD wValueLength  text values: UTF-16 units with the final zero;
//                      binary values: bytes
//   WORD wType         1 text, 0 binary
//   WCHAR szKey[]      zero-terminated UTF-16 key
// then padding to 4 bytes, the value, padding to 4 bytes, and the children.
// The root's key is "VS_VERSION_INFO" and its value the fixed file info; its
// children are "StringFileInfo" (one string table per translation, keyed by
// eight hexadecimal digits, holding the entries) and "VarFileInfo" (holding
// "Translation", an array of language / code page word pairs).
// ---------------------------------------------------------------------------

namespace {

constexpr uint16_t kTypeBinary = 0;
constexpr uint16_t kTypeText = 1;
constexpr size_t kNodeHeaderSize = 6;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr uint32_t kFixedInfoStructVersion = 0x00010000;
constexpr uint32_t kFixedInfoFlagsMask = 0x3F;     // VS_FFI_FILEFLAGSMASK
constexpr uint32_t kFileOsWindows32 = 0x00040004;  // VOS_NT_WINDOWS32
constexpr uint32_t kFileTypeApp = 1;               // VFT_APP
constexpr size_t kFixedInfoSize = 13 * 4;
// wLength is 16 bits: no block is larger.
constexpr size_t kMaxBlockSize = 0xFFFF;

size_t Align4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

uint16_t U16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// ---- Writing

void PutU16(std::string& b, uint16_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>(v >> 8);
}
void PutU32(std::string& b, uint32_t v) {
  PutU16(b, static_cast<uint16_t>(v & 0xFFFF));
  PutU16(b, static_cast<uint16_t>(v >> 16));
}
void PadTo4(std::string& b) { b.resize(Align4(b.size()), '\0'); }
void PutText(std::string& b, const std::u16string& s) {
  for (char16_t c : s) PutU16(b, c);
  PutU16(b, 0);
}

// Writes a node's header and key; returns its start for EndNode.
size_t BeginNode(std::string& b, uint16_t valueLength, uint16_t type, const std::u16string& key) {
  PadTo4(b);
  size_t start = b.size();
  PutU16(b, 0);  // wLength, patched by EndNode
  PutU16(b, valueLength);
  PutU16(b, type);
  PutText(b, key);
  PadTo4(b);
  return start;
}

void EndNode(std::string& b, size_t start) {
  size_t length = b.size() - start;
  if (length > kMaxBlockSize) throw EqvError("Version block too large");
  b[start] = static_cast<char>(length & 0xFF);
  b[start + 1] = static_cast<char>(length >> 8);
}

uint32_t High(const std::array<uint16_t, 4>& v) { return static_cast<uint32_t>(v[0]) << 16 | v[1]; }
uint32_t Low(const std::array<uint16_t, 4>& v) { return static_cast<uint32_t>(v[2]) << 16 | v[3]; }

// ---- Reading

struct Node {
  size_t End = 0;  // one past the node's last byte
  uint16_t ValueLength = 0;
  uint16_t Type = 0;
  std::u16string Key;
  size_t ValueStart = 0;
  size_t ValueEnd = 0;  // clamped to the node
  size_t ChildrenStart = 0;
};

// Reads the node at `at`, which must end by `limit`. False when the bytes
// do not form a node.
bool ParseNode(const std::string& b, size_t at, size_t limit, Node& n) {
  if (at + kNodeHeaderSize > limit) return false;
  size_t length = U16(b, at);
  if (length < kNodeHeaderSize || at + length > limit) return false;
  n.End = at + length;
  n.ValueLength = U16(b, at + 2);
  n.Type = U16(b, at + 4);
  n.Key.clear();
  size_t p = at + kNodeHeaderSize;
  for (;;) {
    if (p + 2 > n.End) return false;  // key without its zero
    char16_t c = U16(b, p);
    p += 2;
    if (c == 0) break;
    n.Key += c;
  }
  n.ValueStart = std::min(Align4(p), n.End);
  // Text lengths count UTF-16 units; some writers count bytes instead, so the
  // text is read only up to its zero and never past the node.
  size_t valueBytes = n.Type == kTypeText ? size_t{n.ValueLength} * 2 : n.ValueLength;
  n.ValueEnd = std::min(n.ValueStart + valueBytes, n.End);
  n.ChildrenStart = std::min(Align4(n.ValueEnd), n.End);
  return true;
}

bool KeyEquals(const std::u16string& key, const std::u16string& wanted) {
  if (key.size() != wanted.size()) return false;
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  for (size_t i = 0; i < key.size(); ++i)
    if (lower(key[i]) != lower(wanted[i])) return false;
  return true;
}

std::optional<Node> FindChild(const std::string& b, const Node& parent, const std::u16string& key) {
  size_t at = parent.ChildrenStart;
  while (at < parent.End) {
    Node child;
    if (!ParseNode(b, at, parent.End, child)) break;
    if (KeyEquals(child.Key, key)) return child;
    at = Align4(child.End);
  }
  return std::nullopt;
}

// The node at a path of keys separated by "\" below the root (the root's
// own key is not part of the path), as the system's version query names it.
std::optional<Node> Query(const std::string& b, const std::u16string& path) {
  Node node;
  if (!ParseNode(b, 0, b.size(), node)) return std::nullopt;
  size_t p = 0;
  while (p < path.size()) {
    size_t q = path.find(u'\\', p);
    if (q == std::u16string::npos) q = path.size();
    if (q > p) {
      auto child = FindChild(b, node, path.substr(p, q - p));
      if (!child) return std::nullopt;
      node = *child;
    }
    p = q + 1;
  }
  return node;
}

std::string NodeText(const std::string& b, const Node& n) {
  std::u16string text;
  for (size_t p = n.ValueStart; p + 2 <= n.ValueEnd; p += 2) {
    char16_t c = U16(b, p);
    if (c == 0) break;
    text += c;
  }
  // Unpaired surrogates have no text form.
  for (size_t i = 0; i < text.size(); ++i) {
    bool high = text[i] >= 0xD800 && text[i] <= 0xDBFF, low = text[i] >= 0xDC00 && text[i] <= 0xDFFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (high || low) {
      text[i] = u'?';
    }
  }
  return Utf16ToAnsi(text);
}

std::u16string AsciiToUtf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The run-time's delimited-text split with "." as delimiter: blanks (bytes
// 1..32) also separate parts, a part in double quotes is taken whole (a
// doubled quote inside stands for one), empty parts between delimiters count,
// and a delimiter at the very end adds an empty part.
std::vector<std::string> SplitVersion(const std::string& s) {
  std::vector<std::string> parts;
  auto blank = [&](size_t i) { return i < s.size() && s[i] >= 1 && s[i] <= ' '; };
  size_t p = 0;
  while (blank(p)) ++p;
  while (p < s.size() && s[p] != '\0') {
    std::string part;
    if (s[p] == '"') {
      ++p;
      while (p < s.size()) {
        if (s[p] == '"') {
          if (p + 1 < s.size() && s[p + 1] == '"') {
            part += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        part += s[p++];
      }
    } else {
      size_t start = p;
      while (p < s.size() && static_cast<unsigned char>(s[p]) > ' ' && s[p] != '.') ++p;
      part = s.substr(start, p - start);
    }
    parts.push_back(part);
    while (blank(p)) ++p;
    if (p < s.size() && s[p] == '.') {
      if (p + 1 == s.size()) parts.emplace_back();
      do ++p;
      while (blank(p));
    }
  }
  return parts;
}

// ---- ELF section table

// Reads `size` bytes at `offset`; false when they are not all there.
using ByteReader = std::function<bool(uint64_t offset, size_t size, std::string& out)>;

constexpr unsigned char kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr int kElfClass32 = 1, kElfClass64 = 2;
constexpr int kElfDataLittle = 1, kElfDataBig = 2;
constexpr uint32_t kShtNobits = 8;
constexpr uint16_t kShnXindex = 0xFFFF;
// No real file has more sections; it bounds the work on a damaged header.
constexpr uint64_t kMaxSections = 1u << 20;

struct ElfSection {
  uint32_t Name = 0;
  uint32_t Type = 0;
  uint64_t Offset = 0;
  uint64_t Size = 0;
  uint32_t Link = 0;
};

class ElfReader {
 public:
  explicit ElfReader(ByteReader read) : FRead(std::move(read)) {}

  std::string SectionBytes(const std::string& wanted) {
    std::string ident;
    if (!FRead(0, 16, ident) || !std::equal(kElfMagic, kElfMagic + 4, ident.begin())) return {};
    F64 = ident[4] == kElfClass64;
    if (!F64 && ident[4] != kElfClass32) return {};
    if (ident[5] != kElfDataLittle && ident[5] != kElfDataBig) return {};
    FBig = ident[5] == kElfDataBig;
    std::string h;
    if (!FRead(0, F64 ? 64 : 52, h)) return {};
    uint64_t shoff = F64 ? Num(h, 0x28, 8) : Num(h, 0x20, 4);
    uint64_t shentsize = Num(h, F64 ? 0x3A : 0x2E, 2);
    uint64_t shnum = Num(h, F64 ? 0x3C : 0x30, 2);
    uint32_t shstrndx = static_cast<uint32_t>(Num(h, F64 ? 0x3E : 0x32, 2));
    if (shoff == 0 || shentsize < (F64 ? 64u : 40u)) return {};
    FShoff = shoff;
    FShentsize = shentsize;
    if (shnum == 0 || shstrndx == kShnXindex) {  // extended numbering lives in section 0
      ElfSection first;
      if (!Section(0, first)) return {};
      if (shnum == 0) shnum = first.Size;
      if (shstrndx == kShnXindex) shstrndx = first.Link;
    }
    if (shnum > kMaxSections || shstrndx >= shnum) return {};
    ElfSection names;
    if (!Section(shstrndx, names) || names.Type == kShtNobits) return {};
    for (uint64_t i = 0; i < shnum; ++i) {
      ElfSection s;
      if (!Section(i, s)) return {};
      if (s.Name >= names.Size || names.Size - s.Name < wanted.size() + 1) continue;
      std::string name;
      if (!FRead(names.Offset + s.Name, wanted.size() + 1, name)) continue;
      if (name.compare(0, wanted.size(), wanted) != 0 || name.back() != '\0') continue;
      if (s.Type == kShtNobits) return {};
      std::string bytes;
      if (!FRead(s.Offset, static_cast<size_t>(std::min<uint64_t>(s.Size, kMaxBlockSize)), bytes)) return {};
      return bytes;
    }
    return {};
  }

 private:
  uint64_t Num(const std::string& b, size_t at, size_t width) const {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) {
      uint64_t byte = static_cast<unsigned char>(b[at + (FBig ? i : width - 1 - i)]);
      v = v << 8 | byte;
    }
    return v;
  }

  bool Section(uint64_t index, ElfSection& s) {
    if (index > (UINT64_MAX - FShoff) / FShentsize) return false;
    std::string e;
    if (!FRead(FShoff + index * FShentsize, F64 ? 64 : 40, e)) return false;
    s.Name = static_cast<uint32_t>(Num(e, 0, 4));
    s.Type = static_cast<uint32_t>(Num(e, 4, 4));
    s.Offset = F64 ? Num(e, 0x18, 8) : Num(e, 0x10, 4);
    s.Size = F64 ? Num(e, 0x20, 8) : Num(e, 0x14, 4);
    s.Link = static_cast<uint32_t>(F64 ? Num(e, 0x28, 4) : Num(e, 0x18, 4));
    return true;
  }

  ByteReader FRead;
  bool F64 = false;
  bool FBig = false;
  uint64_t FShoff = 0;
  uint64_t FShentsize = 0;
};

}  // namespace

// ---------------------------------------------------------------------------

std::string BuildVersionBlock(const TqvVersionBlockSpec& spec) {
  std::string b;
  size_t root = BeginNode(b, kFixedInfoSize, kTypeBinary, u"VS_VERSION_INFO");
  PutU32(b, kFixedInfoSignature);
  PutU32(b, kFixedInfoStructVersion);
  PutU32(b, High(spec.FileVersion));
  PutU32(b, Low(spec.FileVersion));
  PutU32(b, High(spec.ProductVersion));
  PutU32(b, Low(spec.ProductVersion));
  PutU32(b, kFixedInfoFlagsMask);
  PutU32(b, 0);  // file flags
  PutU32(b, kFileOsWindows32);
  PutU32(b, kFileTypeApp);
  PutU32(b, 0);  // subtype
  PutU32(b, 0);  // file date, high
  PutU32(b, 0);  // file date, low

  size_t stringInfo = BeginNode(b, 0, kTypeText, u"StringFileInfo");
  size_t table =
      BeginNode(b, 0, kTypeText, AsciiToUtf16(Format("%.4x%.4x", unsigned{spec.Language}, unsigned{spec.CodePage})));
  for (const auto& [name, value] : spec.Strings) {
    std::u16string text = AnsiToUtf16(value);
    size_t entry = BeginNode(b, static_cast<uint16_t>(text.size() + 1), kTypeText, AnsiToUtf16(name));
    PutText(b, text);
    EndNode(b, entry);
  }
  EndNode(b, table);
  EndNode(b, stringInfo);

  if (spec.WithTranslation) {
    size_t varInfo = BeginNode(b, 0, kTypeText, u"VarFileInfo");
    size_t translation = BeginNode(b, 4, kTypeBinary, u"Translation");
    PutU16(b, spec.Language);
    PutU16(b, spec.CodePage);
    EndNode(b, translation);
    EndNode(b, varInfo);
  }
  EndNode(b, root);
  return b;
}

std::array<uint16_t, 4> ParseFixedVersion(const std::string& text) {
  std::array<uint16_t, 4> v{};
  std::vector<std::string> parts = SplitVersion(text);
  for (size_t i = 0; i < v.size() && i < parts.size(); ++i) {
    int64_t n;
    if (TryStrToInt64(parts[i], n) && n >= 0 && n <= 0xFFFF) v[i] = static_cast<uint16_t>(n);
  }
  return v;
}

std::string ElfSectionBytes(const std::string& image, const std::string& sectionName) {
  ElfReader reader([&image](uint64_t offset, size_t size, std::string& out) {
    if (offset > image.size() || size > image.size() - offset) return false;
    out.assign(image, static_cast<size_t>(offset), size);
    return true;
  });
  return reader.SectionBytes(sectionName);
}

std::string ReadVersionBlock(const std::string& fileName) {
#ifdef _WIN32
  std::wstring path = AnsiToPath(fileName).wstring();
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (size == 0) return {};
  std::string block(size, '\0');
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return {};
  return block;
#else
  std::ifstream file(AnsiToPath(fileName), std::ios::binary);
  if (!file) return {};
  file.seekg(0, std::ios::end);
  std::streamoff end = file.tellg();
  if (end <= 0) return {};
  uint64_t fileSize = static_cast<uint64_t>(end);
  ElfReader reader([&](uint64_t offset, size_t size, std::string& out) {
    if (offset > fileSize || size > fileSize - offset) return false;
    out.resize(size);
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(file.read(out.data(), static_cast<std::streamsize>(size)));
  });
  return reader.SectionBytes(kVersionSectionName);
#endif
}

// ---------------------------------------------------------------------------

const char* const TqvVersionInfo::ItemNames[ItemCount] = {
    "CompanyName",     "FileDescription",  "FileVersion", "InternalName",   "LegalCopyright",
    "LegalTrademarks", "OriginalFilename", "ProductName", "ProductVersion", "Comments"};

TqvVersionInfo::TqvVersionInfo(const std::string& fileName) {
  Load(ReadVersionBlock(fileName.empty() ? GetModuleName() : fileName));
}

TqvVersionInfo::TqvVersionInfo(BlockTag, std::string block) { Load(std::move(block)); }

TqvVersionInfo TqvVersionInfo::FromBlock(std::string block) { return TqvVersionInfo(BlockTag{}, std::move(block)); }

void TqvVersionInfo::Load(std::string block) {
  FInfoBlock = std::move(block);
  auto translation = Query(FInfoBlock, u"\\VarFileInfo\\Translation");
  if (!translation || translation->ValueEnd - translation->ValueStart < 4) return;
  uint16_t language = U16(FInfoBlock, translation->ValueStart);
  uint16_t codePage = U16(FInfoBlock, translation->ValueStart + 2);
  FTranslation = Format("%.4x%.4x", unsigned{language}, unsigned{codePage});
  FHasInfo = true;
  for (int i = 0; i < ItemCount; ++i) FItems[static_cast<size_t>(i)] = GetValue(ItemNames[i]);
  const std::string& fileVersion = FItems[FileVersion];
  std::vector<std::string> parts = SplitVersion(fileVersion);
  if (parts.size() != 4) throw EqvError(Format("“%s”不是正确的版本号"_ansi, fileVersion));
  for (size_t i = 0; i < 4; ++i) {
    int64_t n;
    FVersion[i] = TryStrToInt64(parts[i], n) && n >= INT32_MIN && n <= INT32_MAX ? static_cast<int>(n) : 0;
  }
}

std::string TqvVersionInfo::GetValue(const std::string& name) const {
  if (!FHasInfo) return "N/A";
  std::u16string key;
  try {
    key = AnsiToUtf16(name);
  } catch (const EConvertError&) {
    return {};  // no entry can have a name that is no text
  }
  auto node = Query(FInfoBlock, u"\\StringFileInfo\\" + AsciiToUtf16(FTranslation) + u"\\" + key);
  return node ? NodeText(FInfoBlock, *node) : std::string();
}

std::string TqvVersionInfo::GetItem(int index) const {
  if (index < 0 || index >= ItemCount) throw EAssertionFailed("TqvVersionInfo.GetItem: index out of range");
  return FItems[static_cast<size_t>(index)];
}

std::string TqvVersionInfo::FileVersionText(const std::string& fileName) {
  return TqvVersionInfo(fileName).GetItem(FileVersion);
}
