// What each validation rule checks on its worksheet.
//
// The rule classes of the profile (qvProfileValidationConfig.h) carry the
// attributes; their checks live here, in a table from rule class to check,
// so the profile classes stay free of workbooks, formulas and databases.
// ValidateSheet finds the check of the rule's class (or of the nearest base
// class that has one) and runs it: it reads the sheet line by line, records
// data errors through the run and raises on anything else.
//
// Checks run on one thread. Every check is O(n) or O(n log n) in the number
// of lines: keys go through hash maps, the group rule sorts once, and the
// exists rule answers from an index built once per run (sheet mode) or asks
// the database once per distinct value.
#pragma once

#include "qvProfileValidation.h"

// Checks one sheet with a rule (its ValidateSheet).
using TqvSheetCheck = void (*)(TqvProfileValidation& rule, TqvExcelSheet& sheet, TqvValidationRun& run);

// Checks `sheet` with `rule`. A rule class without a check raises
// "%s.ValidateSheet 没有实现" with the class name.
void ValidateSheet(TqvProfileValidation& rule, TqvExcelSheet& sheet, TqvValidationRun& run);

// Installs (or replaces) the check of a rule class. The six rules of the
// profile are installed from the start.
void RegisterSheetCheck(const TqvClassInfo& ruleClass, TqvSheetCheck check);

// One collected value of the group rule.
struct TqvProfileGroupUniqueRecord {
  std::string Value;
  std::string FieldName;
  int Line = 0;
  std::string Group;
};

// Sorts the group rule's records in ascending order of value followed by
// group, ASCII letters compared without regard to case; records with equal
// keys keep their order.
void SortGroupUniqueRecords(std::vector<TqvProfileGroupUniqueRecord>& records);
