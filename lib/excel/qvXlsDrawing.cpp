/*
 * Gathers the Escher bytes of the MSODRAWING records that sit directly in a sheet's substream into
 * one buffer (FData) and parses that buffer once. The parse records the offsets of the top
 * containers, the client anchors, the FDG shape count and the shapes. Apply then patches those
 * bytes in place and slices the buffer back into per-record data. Callers read the result through
 * NewData and RemovedObj. When the parse fails, Apply changes nothing and gives no new data, so
 * every record stays as read.
 */
#include "qvXlsDrawing.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr auto Get16 = LeU16;
constexpr auto Get32 = LeU32;
constexpr auto IsBof = IsBiffBof;

// Where a row goes: a row that stays moves up by the deleted rows above it;
// a deleted row's position is taken by the next row that stays.
uint32_t Shift(const TqvRowDeletion& d, uint32_t row) { return row - d.Above(row); }

}  // namespace

TqvSheetDrawing::TqvSheetDrawing(const TqvBiffRecordList& records, const TqvRowDeletion& deletion)
    : FRecords(records), FDeletion(deletion) {
  // `depth` counts BOF/EOF nesting, and `top` is taken before this record changes it. Only
  // MSODRAWING records of the sheet's own substream (depth 1) are gathered, not those of an
  // embedded substream.
  int depth = 0;
  for (size_t i = 0; i < records.Count(); ++i) {
    uint16_t t = records.Type(i);
    bool top = depth == 1;
    if (IsBof(t)) ++depth;
    if (t == brEOF) --depth;
    if (!top || t != brMSODRAWING) continue;
    // Each part's start offset in FData is kept so the patched buffer can be cut back into the
    // same records.
    FParts.push_back({i, FData.size()});
    auto d = records.Data(i);
    FData.insert(FData.end(), d.begin(), d.end());
  }
  // An empty or malformed drawing leaves FParsed false, and Apply then returns at once with
  // nothing removed.
  FParsed = !FData.empty() && Parse(0, FData.size(), 0);
}

std::set<uint16_t> TqvSheetDrawing::Apply(const std::set<uint16_t>& objects) {
  std::set<uint16_t> removed;
  if (!FParsed) return removed;
  for (size_t at : FAnchors) {
    uint8_t* a = FData.data() + at;  // flags, col, dx, row, dy, col, dx, row, dy
    uint32_t top = Get16(a + 6), bottom = Get16(a + 14);
    // When the row holding the top or bottom edge is deleted, the edge's offset within the row is
    // reset to 0. The edge then lands on the top of the row that takes its place.
    if (FDeletion.Deleted(top)) Set16(a + 8, 0);
    if (FDeletion.Deleted(bottom)) Set16(a + 16, 0);
    // The bottom is kept at or below the new top, so an anchor never ends above where it starts.
    uint32_t newTop = Shift(FDeletion, top), newBottom = std::max(newTop, Shift(FDeletion, bottom));
    Set16(a + 6, newTop);
    Set16(a + 14, newBottom);
  }
  std::vector<std::pair<size_t, size_t>> cut;  // byte ranges of removed shapes
  for (const Shape& shape : FShapes) {
    uint16_t id;
    if (!shape.TopLevel || !ObjectOf(shape, id) || !objects.count(id)) continue;
    cut.push_back({shape.Begin, shape.End});
    removed.insert(id);
    FRemovedObjRecords.insert(ObjRecordOf(shape));
  }
  if (!cut.empty()) {
    size_t bytes = 0;
    // The total removed bytes: every top container encloses all top-level shapes, so each
    // container shrinks by this full sum.
    for (auto [b, e] : cut) bytes += e - b;
    // The containers around the top-level shapes hold them: their
    // lengths shrink, and the drawing's shape count too.
    for (size_t header : FTopContainers) {
      uint8_t* h = FData.data() + header;
      uint32_t len = Get32(h + 4) - static_cast<uint32_t>(bytes);
      Set32(h + 4, len);
    }
    // FShapeCount stays 0 when no FDG was found; a real body offset is at least 8, so 0 cannot be
    // a found one.
    if (FShapeCount) {
      uint8_t* c = FData.data() + FShapeCount;
      uint32_t n = Get32(c) - static_cast<uint32_t>(cut.size());
      Set32(c, n);
    }
  }
  // The cuts are sorted by start so each part's copy walks them forward. Lengths and anchors were
  // already patched in FData above, so the copied bytes carry them.
  std::sort(cut.begin(), cut.end());
  // Each MSODRAWING record keeps the bytes of its part that remain.
  for (size_t p = 0; p < FParts.size(); ++p) {
    size_t begin = FParts[p].second, end = p + 1 < FParts.size() ? FParts[p + 1].second : FData.size();
    TqvBytes kept;
    size_t pos = begin;
    for (auto [b, e] : cut) {
      // A cut may span several parts: only its overlap with [begin, end) is skipped in this one.
      if (e <= pos || b >= end) continue;
      if (b > pos) kept.insert(kept.end(), FData.begin() + pos, FData.begin() + b);
      pos = std::max(pos, std::min(e, end));
    }
    if (pos < end) kept.insert(kept.end(), FData.begin() + pos, FData.begin() + end);
    // Every part gets an entry, changed or not; a part that was cut entirely gets an empty one,
    // which drops its record.
    FNewData[FParts[p].first] = std::move(kept);
  }
  return removed;
}

bool TqvSheetDrawing::Parse(size_t pos, size_t end, int level, Shape* shape, bool topGroup) {
  // Each Escher record has an 8-byte header: a version/instance word (low nibble 0xF marks a
  // container), a type word and a 32-bit body length.
  while (pos < end) {
    if (end - pos < 8) return false;
    const uint8_t* h = FData.data() + pos;
    uint16_t verInst = Get16(h), type = Get16(h + 2);
    uint32_t len = Get32(h + 4);
    // A length running past `end` fails the whole parse instead of reading beyond the buffer.
    if (len > end - pos - 8) return false;
    size_t body = pos + 8, next = body + len;
    bool container = (verInst & 0x0F) == 0x0F;
    if (type == 0xF002 || (type == 0xF003 && level <= 1)) FTopContainers.push_back(pos);  // drawing, top group
    if (type == 0xF008 && len >= 8) FShapeCount = body;                                   // FDG: shape count
    if (type == 0xF010 && len >= 18 && shape) FAnchors.push_back(body);                   // client anchor
    if (type == 0xF011 && shape) shape->ClientDataEnd = next;                             // client data
    if (container) {
      // A shape container parses its children with itself as the current shape, so the anchor and
      // client data inside belong to it. It is top level only when its parent is a group at level
      // 0 or 1.
      if (type == 0xF004) {
        Shape s{pos, next};
        s.TopLevel = topGroup;
        if (!Parse(body, next, level + 1, &s)) return false;
        FShapes.push_back(s);
      } else if (!Parse(body, next, level + 1, shape, type == 0xF003 && level <= 1)) {
        return false;
      }
    }
    pos = next;
  }
  return true;
}

size_t TqvSheetDrawing::PartOf(size_t at) const {
  // upper_bound finds the first part that starts after `at`, and the one before it holds the byte.
  // FParts is sorted and its first part starts at 0, so prev is valid whenever a part exists.
  auto it = std::upper_bound(FParts.begin(), FParts.end(), at,
                             [](size_t v, const std::pair<size_t, size_t>& p) { return v < p.second; });
  return std::prev(it)->first;
}

bool TqvSheetDrawing::ObjectOf(const Shape& shape, uint16_t& id) const {
  size_t obj = ObjRecordOf(shape);
  // The SIZE_MAX that ObjRecordOf gives for a shape without client data fails the first test.
  if (obj >= FRecords.Count() || FRecords.Type(obj) != brOBJ) return false;
  auto d = FRecords.Data(obj);
  if (d.size() < 8 || Get16(d.data()) != 0x15) return false;
  id = Get16(d.data() + 6);
  return true;
}
