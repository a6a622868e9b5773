#include "qvXlsxWorkbook.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "qvCodePage.h"
#include "qvFormat.h"
#include "qvXlsBytes.h"
#include "qvXmlScan.h"
#include "qvZipArchive.h"

namespace {

[[noreturn]] void Fail(const std::string& utf8Reason) { FailXlsFormat(utf8Reason); }

// Parts read whole (relationships, the workbook, styles) are small in any
// real file; a larger one is refused rather than held in memory.
constexpr size_t kWholePartLimit = 64u << 20;

// The UTF-8 texts of a workbook as ANSI entries of the string table. ASCII
// texts are copied as they are; the others wait in a batch converted in one
// call (joined with U+0000, which becomes byte 0 and nothing else does).
class TqvUtf8Collector {
 public:
  explicit TqvUtf8Collector(TqvBiffStringTable& out) : FOut(out) {}
  uint32_t Add(std::string_view utf8) {
    if (IsAsciiText(utf8)) {
      char* p = FOut.Allocate(utf8.size());
      if (!utf8.empty()) std::memcpy(p, utf8.data(), utf8.size());
      return FOut.PushView({p, utf8.size()});
    }
    if (utf8.find('\0') != std::string_view::npos) return FOut.Add(Convert(utf8));
    uint32_t index = FOut.AddPending();
    FBatch.append(utf8);
    FBatch.push_back('\0');
    FSlots.push_back(index);
    if (FBatch.size() >= kBatchBytes) Flush();
    return index;
  }
  // The same for cell texts written in the sheet (inline and formula
  // strings), where the same short text recurs down a column: a text seen
  // lately shares its entry instead of being kept again. The cache is
  // direct-mapped and of fixed size, so memory does not grow with the file.
  uint32_t AddRepeated(std::string_view utf8) {
    if (utf8.size() > kRecentKey) return Add(utf8);
    if (FRecent.empty()) FRecent.resize(kRecentSlots);
    Recent& slot = FRecent[RecentHash(utf8) & (kRecentSlots - 1)];
    if (slot.Size == utf8.size() && SameBytes(slot.Key, utf8.data(), utf8.size())) return slot.Index;
    uint32_t index = Add(utf8);
    slot.Index = index;
    slot.Size = static_cast<uint8_t>(utf8.size());
    if (!utf8.empty()) std::memcpy(slot.Key, utf8.data(), utf8.size());
    return index;
  }
  void Flush() {
    if (FSlots.empty()) return;
    std::string converted = Convert(FBatch);
    std::string_view all = FOut.Keep(converted);
    size_t pos = 0;
    for (uint32_t slot : FSlots) {
      size_t end = all.find('\0', pos);
      if (end == std::string_view::npos) Fail("工作簿的文字转换失败");
      FOut.Set(slot, all.substr(pos, end - pos));
      pos = end + 1;
    }
    FBatch.clear();
    FSlots.clear();
  }

 private:
  static std::string Convert(std::string_view utf8) {
    try {
      return Utf8ToAnsi(utf8);
    } catch (const EConvertError&) {
      Fail("工作簿中的文字不是有效的 UTF-8");
    }
  }
  static uint32_t RecentHash(std::string_view s) {
    uint64_t a = 0, b = 0;
    if (s.size() >= 8) {
      std::memcpy(&a, s.data(), 8);
      std::memcpy(&b, s.data() + s.size() - 8, 8);
    } else {
      for (char c : s) a = (a << 8) | static_cast<uint8_t>(c);
    }
    uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b + s.size()) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<uint32_t>(h >> 32);
  }
  static constexpr size_t kBatchBytes = 1 << 16;
  static constexpr size_t kRecentKey = 27, kRecentSlots = 1 << 12;
  struct Recent {
    uint32_t Index = 0;
    uint8_t Size = 0xFF;  // none yet
    char Key[kRecentKey];
  };
  std::vector<Recent> FRecent;
  TqvBiffStringTable& FOut;
  std::string FBatch;
  std::vector<uint32_t> FSlots;
};

std::string ToAnsi(std::string_view utf8) {
  try {
    return Utf8ToAnsi(utf8);
  } catch (const EConvertError&) {
    Fail("工作簿中的文字不是有效的 UTF-8");
  }
}

// An entry inflated by a second thread a few pieces ahead of the reader,
// so inflating and scanning a large part overlap; memory holds at most
// kAhead pieces waiting, and the reader's pieces come back to be filled
// again (fresh pieces would cost the system's page clearing each time).
// Each piece has room in front of its bytes, where the reader puts the
// unfinished token of the piece before, so it scans the bytes where they
// were inflated. Errors of the inflating thread are raised by Take.
class TqvInflateAhead {
 public:
  static constexpr size_t kHead = 64 << 10, kPiece = 1 << 20;
  struct Piece {
    std::unique_ptr<char[]> Memory;  // kHead bytes of room, then the bytes
    size_t Size = 0;
    char* Data() const { return Memory.get() + kHead; }
  };

  TqvInflateAhead(const TqvZipArchive& zip, const TqvZipEntry& entry) : FReader(zip, entry) {
    FThread = std::thread([this] { Produce(); });
  }
  ~TqvInflateAhead() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FStop = true;
    }
    FChanged.notify_all();
    FThread.join();
  }
  // The next piece; one of Size 0 at the end of the entry.
  Piece Take() {
    std::unique_lock<std::mutex> lock(FMutex);
    FChanged.wait(lock, [this] { return !FReady.empty() || FEnded; });
    if (FReady.empty()) {
      if (FError) std::rethrow_exception(FError);
      return {};
    }
    Piece piece = std::move(FReady.front());
    FReady.pop_front();
    lock.unlock();
    FChanged.notify_all();
    return piece;
  }
  // A piece the reader is done with, to be filled again. All are kept: a
  // new piece is made only when none is free, so there are never more than
  // the few in flight, and none is given back to the system and asked for
  // again (each time costing the clearing of its pages).
  void Recycle(Piece&& piece) {
    if (!piece.Memory) return;
    std::lock_guard<std::mutex> lock(FMutex);
    FFree.push_back(std::move(piece.Memory));
  }

 private:
  static constexpr size_t kAhead = 4;
  void Produce() {
    try {
      while (true) {
        Piece piece;
        {
          std::lock_guard<std::mutex> lock(FMutex);
          if (!FFree.empty()) {
            piece.Memory = std::move(FFree.back());
            FFree.pop_back();
          }
        }
        if (!piece.Memory) piece.Memory.reset(new char[kHead + kPiece]);
        while (piece.Size < kPiece) {
          size_t got = FReader.Read(piece.Data() + piece.Size, kPiece - piece.Size);
          if (got == 0) break;
          piece.Size += got;
        }
        std::unique_lock<std::mutex> lock(FMutex);
        FChanged.wait(lock, [this] { return FReady.size() < kAhead || FStop; });
        if (FStop) return;
        if (piece.Size == 0) break;
        FReady.push_back(std::move(piece));
        lock.unlock();
        FChanged.notify_all();
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(FMutex);
      FError = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FEnded = true;
    }
    FChanged.notify_all();
  }
  TqvZipArchive::Reader FReader;
  std::thread FThread;
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<Piece> FReady;
  std::vector<std::unique_ptr<char[]>> FFree;
  bool FStop = false, FEnded = false;
  std::exception_ptr FError;
};

// A part read in pieces: the scanner runs over what is there, and what a
// token cut off at the end left is moved to the front before more is read.
// Large parts are inflated ahead by a second thread.
class TqvPartStream {
 public:
  TqvPartStream(const TqvZipArchive& zip, const TqvZipEntry& entry) : FReader(zip, entry), FSize(entry.Size) {
    if (entry.Method == 8 && entry.Size >= kAheadFrom && std::thread::hardware_concurrency() > 1)
      FAhead = std::make_unique<TqvInflateAhead>(zip, entry);
  }

  // Calls `token(scan, kind)` for every token of the part, in order.
  template <class F>
  void Scan(F&& token) {
    if (FAhead) return ScanAhead(token);
    FBuf.resize(std::min<uint64_t>(kPiece, FSize + 1));
    size_t have = 0;
    bool final = false;
    bool first = true;
    while (true) {
      while (!final && have < FBuf.size()) {
        size_t n = FReader.Read(FBuf.data() + have, FBuf.size() - have);
        if (n == 0) final = true;
        have += n;
      }
      size_t skip = first ? Preamble(FBuf.data(), have) : 0;
      first = false;
      TqvXmlScan scan(FBuf.data() + skip, FBuf.data() + have, final);
      TqvXmlScan::Kind kind;
      while ((kind = scan.Next()) != TqvXmlScan::Kind::Incomplete && kind != TqvXmlScan::Kind::Eof) token(scan, kind);
      if (kind == TqvXmlScan::Kind::Eof) return;
      size_t used = static_cast<size_t>(scan.Position() - FBuf.data());
      if (used == 0 && have == FBuf.size()) {
        // One token larger than the buffer (a very long text): more room,
        // never more than the part itself.
        FBuf.resize(FBuf.size() * 2);
      } else {
        std::memmove(FBuf.data(), FBuf.data() + used, have - used);
        have -= used;
      }
    }
  }

 private:
  // The bytes a part's first piece begins with before its XML: a UTF-8
  // byte-order mark is passed over, UTF-16 is refused.
  size_t Preamble(const char* p, size_t have) const {
    if (have >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) return 3;
    if (have >= 2 && (std::memcmp(p, "\xFF\xFE", 2) == 0 || std::memcmp(p, "\xFE\xFF", 2) == 0))
      ZipFail(FReader.Entry().Name, "使用 UTF-16 编码，无法读取");
    return 0;
  }

  // Scans the inflating thread's pieces where they lie; the unscanned rest
  // of one piece goes in front of the next, or, when it is longer than the
  // room there (a token longer than that), into a buffer of its own.
  template <class F>
  void ScanAhead(F& token) {
    using Piece = TqvInflateAhead::Piece;
    Piece held;          // the piece being scanned
    std::string joined;  // or the rest and a piece joined
    const char* rest = nullptr;
    size_t restSize = 0;
    bool first = true;
    while (true) {
      Piece next = FAhead->Take();
      bool final = next.Size == 0;
      const char* begin = rest;
      const char* end = rest + restSize;
      if (!final && restSize <= TqvInflateAhead::kHead) {
        char* data = next.Data();
        if (restSize) std::memcpy(data - restSize, rest, restSize);
        begin = data - restSize;
        end = data + next.Size;
        FAhead->Recycle(std::move(held));
        held = std::move(next);
      } else if (!final) {
        if (!joined.empty() && rest >= joined.data() && rest <= joined.data() + joined.size())
          joined.erase(0, static_cast<size_t>(rest - joined.data()));
        else joined.assign(rest, restSize);
        joined.append(next.Data(), next.Size);
        FAhead->Recycle(std::move(next));
        FAhead->Recycle(std::move(held));
        held = Piece();
        begin = joined.data();
        end = begin + joined.size();
      }
      if (first) begin += Preamble(begin, static_cast<size_t>(end - begin));
      first = false;
      TqvXmlScan scan(begin, end, final);
      TqvXmlScan::Kind kind;
      while ((kind = scan.Next()) != TqvXmlScan::Kind::Incomplete && kind != TqvXmlScan::Kind::Eof) token(scan, kind);
      if (kind == TqvXmlScan::Kind::Eof) return;
      rest = scan.Position();
      restSize = static_cast<size_t>(end - rest);
    }
  }

  static constexpr size_t kPiece = 1 << 20;
  static constexpr uint64_t kAheadFrom = 4u << 20;
  TqvZipArchive::Reader FReader;
  std::unique_ptr<TqvInflateAhead> FAhead;
  uint64_t FSize;
  std::string FBuf;
};

// Whole small parts, scanned in one go.
template <class F>
void ScanWhole(const std::string& bytes, F&& token) {
  std::string_view v(bytes);
  if (v.size() >= 3 && v.substr(0, 3) == "\xEF\xBB\xBF") v.remove_prefix(3);
  TqvXmlScan scan(v.data(), v.data() + v.size(), true);
  TqvXmlScan::Kind kind;
  while ((kind = scan.Next()) != TqvXmlScan::Kind::Eof) token(scan, kind);
}

std::string AttrText(const TqvXmlScan& scan, std::string_view name) {
  std::string_view raw;
  return scan.Attr(name, raw) ? XmlAttrValue(raw) : std::string();
}

// Whether raw text holds a reference or a CR (most values hold neither).
inline bool NeedsDecoding(std::string_view raw) {
  for (char c : raw)
    if (c == '&' || c == '\r') return true;
  return false;
}

// Markup as it nearly always stands, read at once: at `p` (before `e`)
// the opening `open`, a text without markup, and the closing `close`. The
// text is returned raw (references not decoded) and `after` points past
// the closing; false when the bytes differ or end first. The markup is a
// literal, so its compares are a few instructions, not library calls.
template <size_t OpenSize, size_t CloseSize>
inline bool QuickElement(const char* p, const char* e, const char (&open)[OpenSize], const char (&close)[CloseSize],
                         std::string_view& text, const char*& after) {
  constexpr size_t no = OpenSize - 1, nc = CloseSize - 1;
  if (static_cast<size_t>(e - p) < no + nc || !SameBytes(p, open, no)) return false;
  const char* lt = p + no;
  while (lt < e && *lt != '<') ++lt;
  if (static_cast<size_t>(e - lt) < nc || !SameBytes(lt, close, nc)) return false;
  text = std::string_view(p + no, static_cast<size_t>(lt - p - no));
  after = lt + nc;
  return true;
}

constexpr char kValueOpen[] = "<v>", kValueClose[] = "</v></c>";
constexpr char kInlineOpen[] = "<is><t>", kInlineClose[] = "</t></is></c>";
constexpr char kItemOpen[] = "<si><t>", kItemText[] = "<t>", kItemClose[] = "</t></si>";

// One of a cell's attributes as Office writes it at p: r, s or t as
// name="value" after one space. Returns where it ends, or nullptr for
// anything else (another attribute, other spacing or quotes, the value cut
// off at e), which the general attribute reading takes.
const char* QuickCellAttr(const char* p, const char* e, std::string_view& ref, bool& hasRef, std::string_view& style,
                          bool& hasStyle, std::string_view& t) {
  if (e - p < 5 || p[0] != ' ' || p[2] != '=' || p[3] != '"') return nullptr;
  const char name = p[1];
  const char* v = p + 4;
  const char* q = v;
  while (q < e && *q != '"') ++q;
  if (q == e) return nullptr;
  std::string_view value(v, static_cast<size_t>(q - v));
  if (name == 'r') ref = value, hasRef = true;
  else if (name == 's') style = value, hasStyle = true;
  else if (name == 't') t = value;
  else return nullptr;
  return q + 1;
}

// A cell's attributes, all in the form QuickCellAttr takes.
bool QuickCellAttrs(std::string_view attrs, std::string_view& ref, bool& hasRef, std::string_view& style,
                    bool& hasStyle, std::string_view& t) {
  const char* p = attrs.data();
  const char* e = p + attrs.size();
  while (p < e)
    if (!(p = QuickCellAttr(p, e, ref, hasRef, style, hasStyle, t))) return false;
  return true;
}

bool IsTrue(std::string_view v) { return v == "1" || v == "true"; }

// The folder of a part name ("xl/workbook.xml" -> "xl/").
std::string FolderOf(std::string_view part) {
  size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// A relationship target resolved against its source part's folder.
std::string ResolveTarget(const std::string& folder, std::string_view target) {
  std::string decoded;
  for (size_t i = 0; i < target.size(); ++i) {
    auto hex = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
    };
    if (target[i] == '%' && i + 2 < target.size() && hex(target[i + 1]) >= 0 && hex(target[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex(target[i + 1]) * 16 + hex(target[i + 2])));
      i += 2;
    } else {
      decoded.push_back(target[i] == '\\' ? '/' : target[i]);
    }
  }
  std::string path = !decoded.empty() && decoded[0] == '/' ? decoded.substr(1) : folder + decoded;
  std::vector<std::string> parts;
  size_t from = 0;
  while (from <= path.size()) {
    size_t slash = path.find('/', from);
    if (slash == std::string::npos) slash = path.size();
    std::string seg = path.substr(from, slash - from);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    from = slash + 1;
  }
  std::string out;
  for (const std::string& s : parts) out += (out.empty() ? "" : "/") + s;
  return out;
}

struct TqvRelationship {
  std::string Type;    // the last segment of the type URI ("worksheet")
  std::string Target;  // resolved part name
};

// The relationships of a part (from its _rels/NAME.rels), by Id.
std::map<std::string, TqvRelationship> ReadRelationships(const TqvZipArchive& zip, const std::string& part) {
  std::map<std::string, TqvRelationship> rels;
  std::string folder = FolderOf(part);
  std::string relsName = folder + "_rels/" + part.substr(folder.size()) + ".rels";
  const TqvZipEntry* entry = zip.Find(relsName);
  if (!entry) return rels;
  std::string bytes = zip.ReadAll(*entry, kWholePartLimit);
  ScanWhole(bytes, [&](TqvXmlScan& scan, TqvXmlScan::Kind kind) {
    if (kind != TqvXmlScan::Kind::Start || scan.Name() != "Relationship") return;
    if (AttrText(scan, "TargetMode") == "External") return;
    std::string type = AttrText(scan, "Type");
    size_t slash = type.rfind('/');
    TqvRelationship rel;
    rel.Type = slash == std::string::npos ? type : type.substr(slash + 1);
    rel.Target = ResolveTarget(folder, AttrText(scan, "Target"));
    rels.emplace(AttrText(scan, "Id"), std::move(rel));
  });
  return rels;
}

// "B12" -> column 1, row 11; false when malformed or beyond XFD1048576.
bool ParseCellRef(std::string_view ref, uint32_t& col, uint32_t& row, bool& tooFar) {
  size_t i = 0;
  uint32_t c = 0, r = 0;
  tooFar = false;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    c = c * 26 + static_cast<uint32_t>((ref[i] | 0x20) - 'a' + 1);
    if (++i > 3) {
      tooFar = true;
      return false;
    }
  }
  if (i == 0 || i == ref.size()) return false;
  size_t digits = 0;
  for (; i < ref.size(); ++i, ++digits) {
    if (ref[i] < '0' || ref[i] > '9' || digits >= 8) {
      tooFar = digits >= 8 && ref[i] >= '0' && ref[i] <= '9';
      return false;
    }
    r = r * 10 + static_cast<uint32_t>(ref[i] - '0');
  }
  if (r == 0) return false;
  if (c > TqvBiffCell::MaxCols || r > TqvBiffCell::MaxRows) {
    tooFar = true;
    return false;
  }
  col = c - 1;
  row = r - 1;
  return true;
}

// "B12" in capitals as Office writes it; false for anything else (which
// ParseCellRef reads or refuses with its reason).
inline bool QuickCellRef(std::string_view ref, uint32_t& col, uint32_t& row) {
  const char* p = ref.data();
  const char* e = p + ref.size();
  uint32_t c = 0, r = 0;
  const char* letters = p;
  while (p < e && p - letters < 3 && static_cast<unsigned>(*p - 'A') < 26)
    c = c * 26 + static_cast<uint32_t>(*p++ - 'A' + 1);
  const char* digits = p;
  if (p == letters || p == e || e - p > 7) return false;
  for (; p < e; ++p) {
    unsigned d = static_cast<unsigned>(*p - '0');
    if (d >= 10) return false;
    r = r * 10 + d;
  }
  if (p == digits || r == 0 || c > TqvBiffCell::MaxCols || r > TqvBiffCell::MaxRows) return false;
  col = c - 1;
  row = r - 1;
  return true;
}

std::string_view TrimXml(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool ParseDouble(std::string_view s, double& v) {
  s = TrimXml(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

bool ParseUnsigned(std::string_view s, uint32_t& v) {
  s = TrimXml(s);
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Plain decimals ("-12.5", "4473", "0.13": digits with one point between
// digits, 15 digits at most) as the nearest double at once: the digits are
// an exact integer and 10^k (k <= 15) an exact double, so one division
// rounds correctly, as the general reading would (Clinger's fast path).
// False for anything else, which goes the general way.
bool QuickDouble(std::string_view s, double& v) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = s.data();
  const char* e = p + s.size();
  const bool negative = p < e && *p == '-';
  p += negative;
  if (e - p > 16 || p == e) return false;
  uint64_t m = 0;
  int digits = 0, point = -1;
  for (; p < e; ++p) {
    unsigned d = static_cast<unsigned>(*p - '0');
    if (d < 10) {
      m = m * 10 + d;
      ++digits;
    } else if (*p == '.' && point < 0 && digits > 0) {
      point = digits;
    } else {
      return false;
    }
  }
  if (digits > 15 || point == digits) return false;
  double d = static_cast<double>(m);
  if (point >= 0) d /= kPow10[digits - point];
  v = negative ? -d : d;
  return true;
}

// Up to nine plain digits; false for anything else.
inline bool QuickUnsigned(std::string_view s, uint32_t& v) {
  if (s.empty() || s.size() > 9) return false;
  uint32_t n = 0;
  for (char c : s) {
    unsigned d = static_cast<unsigned>(c - '0');
    if (d >= 10) return false;
    n = n * 10 + d;
  }
  v = n;
  return true;
}

// An ISO 8601 date-time of a "d" cell ("2020-02-29T13:45:00") as a serial
// date in the workbook's date system; false when malformed.
bool IsoToSerial(std::string_view s, bool date1904, double& serial) {
  s = TrimXml(s);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  double sec = 0;
  auto num = [&](size_t at, size_t len, int& out) {
    if (at + len > s.size()) return false;
    auto r = std::from_chars(s.data() + at, s.data() + at + len, out);
    return r.ec == std::errc() && r.ptr == s.data() + at + len;
  };
  bool hasDate = s.size() >= 10 && s[4] == '-' && s[7] == '-';
  size_t t = 0;
  if (hasDate) {
    if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d)) return false;
    t = 10;
    if (t < s.size() && s[t] != 'T') return false;
    if (t < s.size()) ++t;
  }
  if (t < s.size()) {
    if (!num(t, 2, h) || t + 2 >= s.size() || s[t + 2] != ':' || !num(t + 3, 2, mi)) return false;
    size_t at = t + 5;
    if (at < s.size() && s[at] == ':') {
      size_t e = at + 1;
      while (e < s.size() && ((s[e] >= '0' && s[e] <= '9') || s[e] == '.')) ++e;
      auto r = std::from_chars(s.data() + at + 1, s.data() + e, sec);
      if (r.ec != std::errc()) return false;
      at = e;
    }
    if (at != s.size() && !(at + 1 == s.size() && s[at] == 'Z')) return false;
  }
  double days = 0;
  if (hasDate) {
    if (mo < 1 || mo > 12 || d < 1 || d > 31) return false;
    // Days from 1899-12-30 (civil calendar, proleptic Gregorian).
    auto civil = [](int yy, int mm, int dd) {
      yy -= mm <= 2;
      int era = (yy >= 0 ? yy : yy - 399) / 400;
      int yoe = yy - era * 400;
      int doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
      int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
      return era * 146097 + doe - 719468;
    };
    days = civil(y, mo, d) - civil(1899, 12, 30);
    if (date1904) days -= 1462;
    else if (days < 61) days -= 1;  // before Excel's 1900-02-29
  }
  serial = days + (h * 3600 + mi * 60 + sec) / 86400.0;
  return true;
}

class TqvXlsxLoader {
 public:
  TqvXlsxLoader(TqvZipArchive& zip, TqvBiffWorkbook& book) : FZip(zip), FBook(book), FStrings(book.Strings) {}

  void Run() {
    std::string main = MainPart();
    auto rels = ReadRelationships(FZip, main);
    ReadWorkbook(main, rels);
    Parts.Workbook = main;
    for (const auto& [id, rel] : rels) {
      if (rel.Type == "styles") {
        ReadStyles(rel.Target);
        Parts.Styles = rel.Target;
      }
      if (rel.Type == "sharedStrings") {
        ReadSharedStrings(rel.Target);
        Parts.SharedStrings = rel.Target;
      }
    }
    Parts.Sheets = FSheetParts;
    for (size_t i = 0; i < FBook.Sheets.size(); ++i)
      if (FBook.Sheets[i]->Type == TqvSheetType::Worksheet) ReadWorksheet(*FBook.Sheets[i], FSheetParts[i]);
    FStrings.Flush();
    FBook.MarkDateFormats();
  }

 private:
  std::string MainPart() {
    auto rels = ReadRelationships(FZip, "");
    for (const auto& [id, rel] : rels)
      if (rel.Type == "officeDocument" && FZip.Find(rel.Target)) return rel.Target;
    if (FZip.Find("xl/workbook.xml")) return "xl/workbook.xml";
    if (FZip.Find("xl/workbook.bin"))
      Fail("这是 Excel 二进制工作簿（.xlsb），无法读取；请在 Excel 中另存为 .xlsx 或 .xls 格式");
    if (const TqvZipEntry* mime = FZip.Find("mimetype")) {
      if (FZip.ReadAll(*mime, 4096).find("opendocument") != std::string::npos)
        Fail("这是 OpenDocument 电子表格（.ods），无法读取；请另存为 .xlsx 或 .xls 格式");
    }
    Fail("压缩包中没有 Excel 工作簿（缺少 xl/workbook.xml）");
  }

  void ReadWorkbook(const std::string& part, const std::map<std::string, TqvRelationship>& rels) {
    const TqvZipEntry* entry = FZip.Find(part);
    if (part.size() >= 4 && part.compare(part.size() - 4, 4, ".bin") == 0)
      Fail("这是 Excel 二进制工作簿（.xlsb），无法读取；请在 Excel 中另存为 .xlsx 或 .xls 格式");
    std::string bytes = FZip.ReadAll(*entry, kWholePartLimit);
    bool inSheets = false;
    ScanWhole(bytes, [&](TqvXmlScan& scan, TqvXmlScan::Kind kind) {
      if (kind == TqvXmlScan::Kind::End && scan.Name() == "sheets") inSheets = false;
      if (kind != TqvXmlScan::Kind::Start) return;
      if (scan.Name() == "workbookPr") {
        std::string_view v;
        if (scan.Attr("date1904", v)) FBook.Date1904 = IsTrue(v);
      } else if (scan.Name() == "sheets") {
        inSheets = !scan.SelfClosing();
      } else if (inSheets && scan.Name() == "sheet") {
        auto sheet = std::make_unique<TqvBiffSheet>();
        std::string name = AttrText(scan, "name");
        if (name.empty()) Fail("工作簿中有工作表没有名称");
        sheet->Name = ToAnsi(name);
        std::string state = AttrText(scan, "state");
        sheet->Visibility = state == "hidden" ? 1 : state == "veryHidden" ? 2 : 0;
        auto rel = rels.find(AttrText(scan, "id"));
        std::string target;
        if (rel == rels.end()) {
          sheet->Type = TqvSheetType::Worksheet;
        } else {
          const std::string& type = rel->second.Type;
          sheet->Type = type == "worksheet"    ? TqvSheetType::Worksheet
                        : type == "chartsheet" ? TqvSheetType::Chart
                                               : TqvSheetType::MacroSheet;
          target = rel->second.Target;
        }
        if (sheet->Type == TqvSheetType::Worksheet && (target.empty() || !FZip.Find(target)))
          Fail("工作表“" + name + "”的内容部件缺失");
        FBook.Sheets.push_back(std::move(sheet));
        FSheetParts.push_back(target);
      }
    });
  }

  void ReadStyles(const std::string& part) {
    const TqvZipEntry* entry = FZip.Find(part);
    if (!entry) return;
    std::string bytes = FZip.ReadAll(*entry, kWholePartLimit);
    std::string inList;  // numFmts or cellXfs while inside one
    ScanWhole(bytes, [&](TqvXmlScan& scan, TqvXmlScan::Kind kind) {
      if (kind == TqvXmlScan::Kind::End && scan.Name() == inList) inList.clear();
      if (kind != TqvXmlScan::Kind::Start) return;
      std::string_view name = scan.Name();
      if ((name == "numFmts" || name == "cellXfs") && !scan.SelfClosing()) {
        inList = std::string(name);
      } else if (inList == "numFmts" && name == "numFmt") {
        uint32_t id = 0;
        std::string_view raw;
        if (!scan.Attr("numFmtId", raw) || !ParseUnsigned(raw, id) || id > 0xFFFF) return;
        FBook.Formats.emplace_back(static_cast<uint16_t>(id), ToAnsi(AttrText(scan, "formatCode")));
      } else if (inList == "cellXfs" && name == "xf") {
        uint32_t id = 0;
        std::string_view raw;
        if (scan.Attr("numFmtId", raw) && (!ParseUnsigned(raw, id) || id > 0xFFFF)) id = 0;
        TqvBiffXF xf;
        xf.Format = static_cast<uint16_t>(id);
        if (FBook.XFs.size() < 0xFFFF) FBook.XFs.push_back(xf);
      }
    });
  }

  // The text of a string item (<si> or <is>): the <t> outside phonetic runs.
  struct TextItem {
    std::string Text;
    int Depth = 0;  // inside the item
    bool InText = false;
    int Phonetic = 0;
    void Start(TqvXmlScan& scan) {
      if (scan.Name() == "rPh") Phonetic += !scan.SelfClosing();
      else if (scan.Name() == "t" && !Phonetic) InText = !scan.SelfClosing();
    }
    void End(TqvXmlScan& scan) {
      if (scan.Name() == "rPh" && Phonetic) --Phonetic;
      else if (scan.Name() == "t") InText = false;
    }
    void Chars(TqvXmlScan& scan) {
      if (!InText) return;
      if (scan.IsCData()) XmlCDataAppend(scan.RawText(), Text);
      else XmlDecodeAppend(scan.RawText(), Text);
    }
    void Reset() {
      Text.clear();
      InText = false;
      Phonetic = 0;
    }
  };

  void ReadSharedStrings(const std::string& part) {
    const TqvZipEntry* entry = FZip.Find(part);
    if (!entry) return;
    bool inItem = false;
    TextItem item;
    // A plain item's raw text (<t> without attributes, the whole item).
    auto addPlain = [&](std::string_view raw) {
      if (NeedsDecoding(raw) || raw.find("_x") != std::string_view::npos) {
        item.Text.clear();
        XmlDecodeAppend(raw, item.Text);
        XmlUnescapeOffice(item.Text);
        raw = item.Text;
      }
      FStrings.Add(raw);
      ++FBook.SstCount;
    };
    // Plain items, as nearly all are, one after another straight from the
    // bytes; anything else (runs, phonetic text, xml:space, an item cut off
    // at the end of the piece) is left to the tokens.
    auto quickItems = [&](TqvXmlScan& scan) {
      const char* p = scan.Position();
      const char* const e = scan.End();
      std::string_view raw;
      const char* after = nullptr;
      while (true) {
        while (p < e && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
        if (!QuickElement(p, e, kItemOpen, kItemClose, raw, after)) break;
        addPlain(raw);
        p = after;
      }
      scan.Resume(p);
    };
    TqvPartStream stream(FZip, *entry);
    stream.Scan([&](TqvXmlScan& scan, TqvXmlScan::Kind kind) {
      if (kind == TqvXmlScan::Kind::Start) {
        if (scan.Name() == "si") {
          item.Reset();
          inItem = true;
          std::string_view raw;
          const char* after = nullptr;
          if (scan.SelfClosing()) {
            inItem = false;
            FStrings.Add("");
            ++FBook.SstCount;
            quickItems(scan);
          } else if (QuickElement(scan.Position(), scan.End(), kItemText, kItemClose, raw, after)) {
            inItem = false;
            scan.Resume(after);
            addPlain(raw);
            quickItems(scan);
          }
        } else if (scan.Name() == "sst") {
          uint32_t n = 0;
          std::string_view raw;
          // A hint only: never more room than the part could fill.
          if (scan.Attr("uniqueCount", raw) && ParseUnsigned(raw, n))
            FBook.Strings.reserve(std::min<uint64_t>(n, entry->Size / 8));
        } else if (inItem) {
          item.Start(scan);
        }
      } else if (kind == TqvXmlScan::Kind::End) {
        if (scan.Name() == "si" && inItem) {
          inItem = false;
          XmlUnescapeOffice(item.Text);
          FStrings.Add(item.Text);
          ++FBook.SstCount;
          quickItems(scan);
        } else if (inItem) {
          item.End(scan);
        }
      } else if (kind == TqvXmlScan::Kind::Text && inItem) {
        item.Chars(scan);
      }
    });
    FStrings.Flush();
  }

  void ReadWorksheet(TqvBiffSheet& sheet, const std::string& part) {
    const TqvZipEntry* entry = FZip.Find(part);
    const std::string& sheetName = sheet.Name;
    auto fail = [&](const std::string& utf8) -> void { Fail("工作表“" + AnsiToUtf8Lossy(sheetName) + "”" + utf8); };
    // Cell state between tokens (a piece may end anywhere between them).
    enum class Type { Number, Shared, FormulaString, Inline, Boolean, Error, Date } type = Type::Number;
    int64_t row = -1;  // current row
    int64_t col = -1;  // last cell's column in the row
    bool inData = false, inCell = false, inValue = false, inInline = false, hasFormula = false, hasValue = false;
    uint32_t cellRow = 0, cellCol = 0;
    uint16_t xf = 0;
    std::string value;
    TextItem inlineText;

    auto position = [&](std::string_view ref) {
      bool tooFar = false;
      if (!ParseCellRef(ref, cellCol, cellRow, tooFar)) {
        if (tooFar)
          fail("中的单元格位置超出工作表范围（" + std::string(ref.substr(0, 20)) + "，最大为第 1048576 行、XFD 列）");
        fail("中的单元格位置“" + std::string(ref.substr(0, 20)) + "”无效");
      }
    };
    auto cellName = [&]() {
      std::string letters;
      for (uint32_t c = cellCol + 1; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
      return letters + std::to_string(cellRow + 1);
    };
    // A sheet text as an entry of the string table ("_xHHHH_" escapes
    // decoded).
    // Room for the entries of texts written in the sheet, taken at the
    // first one (a sheet of shared strings has none).
    size_t textRoom = 0;
    auto addText = [&](std::string_view text) {
      if (textRoom) {
        FBook.Strings.reserve(FBook.Strings.size() + textRoom);
        textRoom = 0;
      }
      if (text.find("_x") == std::string_view::npos) return FStrings.AddRepeated(text);
      std::string unescaped(text);
      XmlUnescapeOffice(unescaped);
      return FStrings.AddRepeated(unescaped);
    };
    // The cell ends; `v` is the decoded text of its value (<v>, or <is> for
    // an inline string).
    auto finishCell = [&](std::string_view v) {
      // Built where it is kept: a cell put together on the stack field by
      // field and then copied stalls on the copy.
      TqvBiffCell& cell = sheet.Cells.emplace_back();
      cell.Row = cellRow;
      cell.Col = static_cast<uint16_t>(cellCol);
      cell.XF = xf;
      if (hasFormula) cell.Flags |= cfFormula;
      if (type == Type::Inline) {
        if (hasValue) {
          cell.Kind = TqvCellKind::String;
          cell.StringIndex = addText(v);
        }
      } else if (hasValue) {
        switch (type) {
          case Type::Number:
            if (QuickDouble(v, cell.Number)) {
              cell.Kind = TqvCellKind::Number;
              break;
            }
            if (TrimXml(v).empty()) break;
            if (!ParseDouble(v, cell.Number))
              fail("的单元格" + cellName() + "中的数值“" + std::string(v.substr(0, 40)) + "”无效");
            cell.Kind = TqvCellKind::Number;
            break;
          case Type::Shared: {
            uint32_t index = 0;
            if (!(QuickUnsigned(v, index) || ParseUnsigned(v, index)) || index >= FBook.SstCount)
              fail("的单元格" + cellName() + "引用了不存在的共享字符串（" + std::string(v.substr(0, 20)) + "）");
            cell.Kind = TqvCellKind::String;
            cell.StringIndex = index;
            break;
          }
          case Type::FormulaString:
          case Type::Inline:
            cell.Kind = TqvCellKind::String;
            cell.StringIndex = addText(v);
            break;
          case Type::Boolean: {
            std::string_view b = TrimXml(v);
            if (b != "0" && b != "1" && b != "true" && b != "false")
              fail("的单元格" + cellName() + "中的布尔值“" + std::string(v.substr(0, 20)) + "”无效");
            cell.Kind = TqvCellKind::Boolean;
            cell.Code = b == "1" || b == "true";
            break;
          }
          case Type::Error: {
            uint8_t code = 0;
            if (BiffErrorCode(TrimXml(v), code)) {
              cell.Kind = TqvCellKind::Error;
              cell.Code = code;
            } else {
              // An error value this model has no code for keeps its text.
              cell.Kind = TqvCellKind::String;
              cell.StringIndex = FStrings.Add(v);
            }
            break;
          }
          case Type::Date:
            if (TrimXml(v).empty()) break;
            if (!IsoToSerial(v, FBook.Date1904, cell.Number))
              fail("的单元格" + cellName() + "中的日期“" + std::string(v.substr(0, 40)) + "”无效");
            cell.Kind = TqvCellKind::Number;
            break;
        }
      }
    };

    // Nearly every cell is "<v>value</v></c>" or "<is><t>text</t></is></c>"
    // after its start tag: read that at once, and leave anything else (and
    // a cell cut off at the end of the piece) to the tokens below.
    auto quickCell = [&](TqvXmlScan& scan) {
      const bool isInline = type == Type::Inline;
      std::string_view raw;
      const char* after = nullptr;
      if (!(isInline ? QuickElement(scan.Position(), scan.End(), kInlineOpen, kInlineClose, raw, after)
                     : QuickElement(scan.Position(), scan.End(), kValueOpen, kValueClose, raw, after)))
        return false;
      hasValue = true;
      scan.Resume(after);
      if (NeedsDecoding(raw)) {
        XmlDecodeAppend(raw, value);
        raw = value;
      }
      finishCell(raw);
      return true;
    };

    // A whole cell in Office's form at p, read at once: the start tag with
    // only r, s and t written ` r="…"`, then "/>", or ">" with
    // "<v>…</v></c>" or "<is><t>…</t></is></c>". Returns where it ends, or
    // nullptr (nothing changed) for anything else, including a value the
    // general reading would refuse or a cell cut off at the end of the
    // bytes; the tokens take those.
    auto quickCellAt = [&](const char* p, const char* e) -> const char* {
      const char* q = p + 2;
      std::string_view ref, style, t;
      bool hasRef = false, hasStyle = false, selfClosing = false;
      while (true) {
        if (q >= e) return nullptr;
        if (*q == '>') {
          ++q;
          break;
        }
        if (*q == '/') {
          if (e - q < 2 || q[1] != '>') return nullptr;
          q += 2;
          selfClosing = true;
          break;
        }
        if (!(q = QuickCellAttr(q, e, ref, hasRef, style, hasStyle, t))) return nullptr;
      }
      Type cellType = Type::Number;
      if (t.size() == 1) {
        switch (t[0]) {
          case 's': cellType = Type::Shared; break;
          case 'b': cellType = Type::Boolean; break;
          case 'e': cellType = Type::Error; break;
          case 'd': cellType = Type::Date; break;
          case 'n': break;
          default: return nullptr;
        }
      } else if (t.size() == 9 && SameBytes(t.data(), "inlineStr", 9)) {
        cellType = Type::Inline;
      } else if (t.size() == 3 && SameBytes(t.data(), "str", 3)) {
        cellType = Type::FormulaString;
      } else if (!t.empty()) {
        return nullptr;
      }
      uint32_t r = 0, c = 0, s = 0;
      if (hasRef) {
        if (!QuickCellRef(ref, c, r)) return nullptr;
      } else {
        r = static_cast<uint32_t>(row < 0 ? 0 : row);
        c = static_cast<uint32_t>(col + 1);
        if (c >= TqvBiffCell::MaxCols) return nullptr;
      }
      if (hasStyle && !QuickUnsigned(style, s)) return nullptr;
      std::string_view raw;
      const char* after = q;
      if (!selfClosing) {
        bool plain = cellType == Type::Inline ? QuickElement(q, e, kInlineOpen, kInlineClose, raw, after)
                                              : QuickElement(q, e, kValueOpen, kValueClose, raw, after);
        if (!plain) return nullptr;
      }
      cellRow = r;
      cellCol = c;
      row = r;
      col = c;
      xf = static_cast<uint16_t>(std::min<uint32_t>(s, 0xFFFF));
      type = cellType;
      hasFormula = false;
      hasValue = !selfClosing;
      if (NeedsDecoding(raw)) {
        value.clear();
        XmlDecodeAppend(raw, value);
        raw = value;
      }
      finishCell(raw);
      return after;
    };
    // A row's start tag at p ("<row" and a space or ">"): its r, other
    // attributes passed over. nullptr as above.
    auto quickRowAt = [&](const char* p, const char* e) -> const char* {
      const char* q = p + 4;
      bool hasR = false;
      uint32_t r = 0;
      while (true) {
        if (q >= e) return nullptr;
        if (*q == '>') {
          ++q;
          break;
        }
        if (*q != ' ') return nullptr;
        const char* n = ++q;
        const char* local = n;
        while (q < e && *q != '=' && *q != '"' && *q != ' ' && *q != '>' && *q != '<' && *q != '/') {
          if (*q == ':') local = q + 1;
          ++q;
        }
        if (e - q < 2 || q == n || q[0] != '=' || q[1] != '"') return nullptr;
        const char* v = q + 2;
        const char* end = v;
        while (end < e && *end != '"') ++end;
        if (end == e) return nullptr;
        if (q - local == 1 && *local == 'r') {
          if (hasR || !QuickUnsigned(std::string_view(v, static_cast<size_t>(end - v)), r) || r == 0 ||
              r > TqvBiffCell::MaxRows)
            return nullptr;
          hasR = true;
        }
        q = end + 1;
      }
      row = hasR ? static_cast<int64_t>(r) - 1 : row + 1;
      col = -1;
      return q;
    };
    // Rows and cells in a run, straight from the bytes, as far as they take
    // Office's plain forms; then the tokens go on from there.
    auto quickRun = [&](TqvXmlScan& scan) {
      const char* p = scan.Position();
      const char* const e = scan.End();
      while (true) {
        while (p < e && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
        if (e - p < 7 || *p != '<') break;
        const char* next = nullptr;
        if (p[1] == 'c' && (p[2] == ' ' || p[2] == '>' || p[2] == '/')) next = quickCellAt(p, e);
        else if (p[1] == 'r' && p[2] == 'o' && p[3] == 'w' && (p[4] == ' ' || p[4] == '>')) next = quickRowAt(p, e);
        else if (std::memcmp(p, "</row>", 6) == 0) next = p + 6;
        if (!next) break;
        p = next;
      }
      scan.Resume(p);
    };

    TqvPartStream stream(FZip, *entry);
    stream.Scan([&](TqvXmlScan& scan, TqvXmlScan::Kind kind) {
      if (kind == TqvXmlScan::Kind::Text) {
        if (inValue) value.append(scan.RawText());  // decoded on use below
        else if (inInline) inlineText.Chars(scan);
        return;
      }
      std::string_view name = scan.Name();
      if (kind == TqvXmlScan::Kind::End) {
        if (inInline) {
          if (name == "is") inInline = false;
          else inlineText.End(scan);
        } else if (name == "v" && inValue) {
          inValue = false;
          if (NeedsDecoding(value)) {
            std::string raw;
            raw.swap(value);
            XmlDecodeAppend(raw, value);
          }
        } else if (name == "c" && inCell) {
          inCell = false;
          // Some writers put an inline string's text in <v>.
          finishCell(type == Type::Inline && !inlineText.Text.empty() ? inlineText.Text : value);
          quickRun(scan);
        } else if (name == "row" && inData && !inCell) {
          quickRun(scan);
        } else if (name == "sheetData") {
          inData = false;
        }
        return;
      }
      // Start tags.
      if (inInline) {
        inlineText.Start(scan);
        return;
      }
      std::string_view raw;
      if (name == "c" && inData) {
        std::string_view ref, style, t;
        bool hasRef = false, hasStyle = false;
        if (!QuickCellAttrs(scan.RawAttrs(), ref, hasRef, style, hasStyle, t)) {
          ref = style = t = {};
          hasRef = hasStyle = false;
          scan.Attrs([&](std::string_view attr, std::string_view v) {
            if (attr == "r") ref = v, hasRef = true;
            else if (attr == "s") style = v, hasStyle = true;
            else if (attr == "t") t = v;
          });
        }
        if (hasRef) {
          position(ref);
          if (row < 0 || cellRow != row) row = cellRow;
        } else {
          if (row < 0) row = 0;
          cellRow = static_cast<uint32_t>(row);
          cellCol = static_cast<uint32_t>(col + 1);
          if (cellCol >= TqvBiffCell::MaxCols) fail("中的单元格位置超出工作表范围（最大为 XFD 列）");
        }
        col = cellCol;
        xf = 0;
        uint32_t s = 0;
        if (hasStyle && ParseUnsigned(style, s)) xf = static_cast<uint16_t>(std::min<uint32_t>(s, 0xFFFF));
        type = Type::Number;
        if (t == "s") type = Type::Shared;
        else if (t == "str") type = Type::FormulaString;
        else if (t == "inlineStr") type = Type::Inline;
        else if (t == "b") type = Type::Boolean;
        else if (t == "e") type = Type::Error;
        else if (t == "d") type = Type::Date;
        hasFormula = hasValue = false;
        value.clear();
        inlineText.Reset();
        if (scan.SelfClosing()) finishCell({});
        else if (!quickCell(scan)) inCell = true;
        if (!inCell) quickRun(scan);
      } else if (inCell) {
        if (name == "v") {
          hasValue = true;
          inValue = !scan.SelfClosing();
        } else if (name == "f") {
          hasFormula = true;
        } else if (name == "is") {
          type = Type::Inline;
          hasValue = true;
          inInline = !scan.SelfClosing();
        }
      } else if (name == "row" && inData) {
        if (scan.Attr("r", raw)) {
          uint32_t r = 0;
          if (!ParseUnsigned(raw, r) || r == 0) fail("中的行号“" + std::string(raw.substr(0, 20)) + "”无效");
          if (r > TqvBiffCell::MaxRows)
            fail("中的单元格位置超出工作表范围（第 " + std::to_string(r) + " 行，最大为第 1048576 行）");
          row = r - 1;
        } else {
          ++row;
        }
        col = -1;
        if (!scan.SelfClosing()) quickRun(scan);
      } else if (name == "sheetData") {
        inData = !scan.SelfClosing();
      } else if (name == "dimension" && scan.Attr("ref", raw)) {
        // A hint for the cells' room, never trusted beyond what the part
        // could hold ("<c/>" takes at least four bytes).
        std::string_view ref = raw;
        size_t colon = ref.find(':');
        uint32_t c0, r0, c1, r1;
        bool far;
        if (colon != std::string_view::npos && ParseCellRef(ref.substr(0, colon), c0, r0, far) &&
            ParseCellRef(ref.substr(colon + 1), c1, r1, far) && c1 >= c0 && r1 >= r0) {
          uint64_t cells = static_cast<uint64_t>(c1 - c0 + 1) * (r1 - r0 + 1);
          size_t room = static_cast<size_t>(std::min<uint64_t>(cells, entry->Size / 16));
          sheet.Cells.reserve(room);
          AdviseHugePages(sheet.Cells.data(), sheet.Cells.capacity() * sizeof(TqvBiffCell));
          // Inline texts may take an entry each: room for that too, so the
          // entries are never copied to a larger array while they grow (the
          // room not written to takes no memory).
          textRoom = room;
        }
      }
    });
    // The room reserved from the dimension is given back only when much of
    // it went unused: shrinking copies the cells, and for a little room that
    // copy would double the cells' memory at its peak.
    if (sheet.Cells.capacity() - sheet.Cells.size() > sheet.Cells.size() / 8) sheet.Cells.shrink_to_fit();
    sheet.FinishCells();
  }

 public:
  TqvXlsxParts Parts;

 private:
  TqvZipArchive& FZip;
  TqvBiffWorkbook& FBook;
  TqvUtf8Collector FStrings;
  std::vector<std::string> FSheetParts;  // by sheet
};

}  // namespace

TqvWorkbookFileKind WorkbookFileKind(std::string_view first) {
  if (TqvCompoundFile::HasSignature(first)) return TqvWorkbookFileKind::Xls;
  if (TqvZipArchive::HasSignature(first)) return TqvWorkbookFileKind::Zip;
  if (first.size() >= 2) {
    uint16_t type = static_cast<uint16_t>(static_cast<uint8_t>(first[0]) | (static_cast<uint8_t>(first[1]) << 8));
    // A bare BIFF2-4 worksheet stream begins with its BOF record.
    if (type == 0x0209 || type == 0x0409 || type == 0x0009) return TqvWorkbookFileKind::Xls;
  }
  return TqvWorkbookFileKind::Other;
}

std::unique_ptr<TqvBiffWorkbook> LoadXlsxWorkbook(std::unique_ptr<TqvFileBytes> bytes, TqvXlsxParts* parts) {
  TqvZipArchive zip(std::move(bytes));
  auto book = std::make_unique<TqvBiffWorkbook>();
  book->SourceFormat = TqvBookFormat::Xlsx;
  book->BiffVersion = 0;
  TqvXlsxLoader loader(zip, *book);
  loader.Run();
  if (parts) *parts = std::move(loader.Parts);
  return book;
}

std::vector<TqvXlsxRelationship> XlsxRelationships(const TqvZipArchive& zip, const std::string& part) {
  std::vector<TqvXlsxRelationship> out;
  for (auto& [id, rel] : ReadRelationships(zip, part)) out.push_back({id, rel.Type, rel.Target});
  return out;
}
