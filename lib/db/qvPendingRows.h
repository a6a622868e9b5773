// The rows a binding holds back under deferred posting, in posting order.
//
// Rows are grouped by dataset, table and the set of fields assigned, since
// one group goes out as one batch (COPY, a multi-row insert); the global
// order is kept for replaying a refused batch row by row. Each binding keeps
// a group's rows in its own form (TData) and records where each row lies.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qvDataSet.h"

template <class TData>
class TqvPendingRows {
 public:
  struct TGroup {
    TqvDataSet* DataSet;
    std::string Table;
    std::vector<int> Fields;
    TData Data{};
    size_t Rows = 0;
  };
  struct TRow {
    size_t Group;
    size_t Offset, Length;  // where the row lies in its group's data
    int64_t Tag;
  };

  // The group of the dataset's current table and fields, made when new.
  TGroup& GroupFor(TqvDataSet& ds, const std::vector<int>& fields) {
    if (ds.UpdateTableName().empty()) throw EDatabaseError("Cannot append: the statement reads no single table");
    for (auto it = FGroups.rbegin(); it != FGroups.rend(); ++it)
      if (it->DataSet == &ds && it->Fields == fields && it->Table == ds.UpdateTableName()) return *it;
    FGroups.push_back({&ds, ds.UpdateTableName(), fields});
    return FGroups.back();
  }
  void Add(const TGroup& group, size_t offset, size_t length, int64_t tag) {
    FRows.push_back({static_cast<size_t>(&group - FGroups.data()), offset, length, tag});
  }
  size_t IndexOf(const TGroup& group) const { return static_cast<size_t>(&group - FGroups.data()); }
  size_t Count() const { return FRows.size(); }
  bool Empty() const { return FRows.empty(); }
  void Clear() {
    FGroups.clear();
    FRows.clear();
  }
  bool Holds(const TqvDataSet* ds) const {
    for (const TGroup& g : FGroups)
      if (g.DataSet == ds) return true;
    return false;
  }
  // Hands everything over and starts empty, so a failure while sending
  // never leaves rows behind to be sent twice.
  void Take(std::vector<TGroup>& groups, std::vector<TRow>& rows) {
    groups = std::move(FGroups);
    rows = std::move(FRows);
    Clear();
  }

 private:
  std::vector<TGroup> FGroups;
  std::vector<TRow> FRows;
};
