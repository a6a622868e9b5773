// The drawing of a sheet (the Escher records spread over its MSODRAWING
// records) while rows are deleted: shape anchors move with the rows, and the
// shapes of notes whose rows are deleted are removed together with their OBJ
// and TXO records. Inside qvXlsEdit; not part of the public interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "qvBiffBuild.h"
#include "qvBiffWorkbook.h"
#include "qvFormulaAdjust.h"

class TqvSheetDrawing {
 public:
  TqvSheetDrawing(const TqvBiffRecordList& records, const TqvRowDeletion& deletion);

  bool Empty() const { return FParts.empty(); }

  // Removes the shapes of these objects (by OBJ id); the others' anchors
  // move with the rows. Returns the ids actually removed.
  std::set<uint16_t> Apply(const std::set<uint16_t>& objects);

  // The new data of an MSODRAWING record (empty: the record goes).
  const TqvBytes* NewData(size_t record) const {
    auto it = FNewData.find(record);
    return it == FNewData.end() ? nullptr : &it->second;
  }
  bool RemovedObj(size_t record) const { return FRemovedObjRecords.count(record) > 0; }

 private:
  struct Shape {
    size_t Begin, End;         // the SpContainer in FData
    size_t ClientDataEnd = 0;  // after its ClientData, which the OBJ follows
    bool TopLevel = false;
  };

  // Parses Escher records in [pos, end); false when they do not fit.
  bool Parse(size_t pos, size_t end, int level, Shape* shape = nullptr, bool topGroup = false);
  // The record index of the MSODRAWING part holding byte `at`.
  size_t PartOf(size_t at) const;
  size_t ObjRecordOf(const Shape& shape) const {
    return shape.ClientDataEnd ? PartOf(shape.ClientDataEnd - 1) + 1 : SIZE_MAX;
  }
  // The OBJ record after the shape's client data: common data (ftCmo)
  // first, the object id at its offset 6.
  bool ObjectOf(const Shape& shape, uint16_t& id) const;

  const TqvBiffRecordList& FRecords;
  const TqvRowDeletion& FDeletion;
  std::vector<std::pair<size_t, size_t>> FParts;  // record index, start in FData
  TqvBytes FData;
  bool FParsed = false;
  std::vector<size_t> FTopContainers, FAnchors;
  size_t FShapeCount = 0;
  std::vector<Shape> FShapes;
  std::map<size_t, TqvBytes> FNewData;
  std::set<size_t> FRemovedObjRecords;
};
