// Test support for the validation run: small workbooks written by an
// independent writer (xlwt, through write-xls.py), profiles around a
// Validations section, and the errors of a run in UTF-8 for assertions.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvProfileValidation.h"

namespace vtest {

namespace fs = std::filesystem;

inline fs::path FixtureDir() {
  static const fs::path dir = [] {
    fs::path d = fs::path(QV_BINARY_DIR) / "tests" / "validation" / ("fixtures-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// A name unique to the running test.
inline std::string TestFileName(const std::string& suffix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  return (FixtureDir() / (name + suffix)).string();
}

// Worksheets in workbook order: a name and its rows (header first). Cells
// are texts, numbers, Booleans, or null for none.
using Sheets = std::vector<std::pair<std::string, std::vector<std::vector<nlohmann::json>>>>;

// Writes a workbook.
inline std::string WriteWorkbook(const Sheets& sheets, const std::string& suffix = ".xls") {
  nlohmann::json layout = {{"sheets", nlohmann::json::array()}};
  for (const auto& [name, rows] : sheets) {
    nlohmann::json jsonRows = nlohmann::json::array();
    for (const auto& row : rows) jsonRows.push_back(nlohmann::json(row));
    nlohmann::json sheet = nlohmann::json::object();
    sheet["name"] = name;
    sheet["rows"] = std::move(jsonRows);
    layout["sheets"].push_back(std::move(sheet));
  }
  std::string out = TestFileName(suffix);
  std::string layoutPath = out + ".json";
  std::ofstream(layoutPath) << layout.dump();
  std::string command = std::string("/usr/bin/python3 '") + QV_SOURCE_DIR + "/tests/validation/write-xls.py' '" +
                        layoutPath + "' '" + out + "'";
  if (std::system(command.c_str()) != 0) ADD_FAILURE() << "xlwt could not write " << out;
  return out;
}

// A profile whose Validations section is `validations` (UTF-8 XML),
// stored in the system's text encoding as profiles are.
inline std::string WriteProfile(const std::string& validations, const std::string& suffix = ".xml") {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<ProfileImport Source=\"xls\" Target=\"db\" Desc=\"test\">\n"
      "  <Tables><Table Source=\"S\" Target=\"T\"><Field Source=\"A\" Target=\"A\"/></Table></Tables>\n"
      "  <Validations>\n" +
      validations + "\n  </Validations>\n</ProfileImport>\n";
  std::string path = TestFileName(suffix);
  std::ofstream(path, std::ios::binary) << Utf8ToAnsi(text);
  return path;
}

// One error record, in UTF-8; Ref is 0 for a Null RefLineNo.
struct Error {
  std::string Sheet;
  int Line = 0;
  std::string Message;
  std::string Field;
  int Ref = 0;
  bool Delete = false;
  bool operator==(const Error&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Error& e) {
  return os << "{" << e.Sheet << ", line " << e.Line << ", \"" << e.Message << "\", field \"" << e.Field << "\", ref "
            << e.Ref << (e.Delete ? ", delete" : "") << "}";
}

inline std::vector<Error> ErrorsOf(const TqvProfileValidationErrorList& list) {
  std::vector<Error> out;
  for (int i = 0; i < list.Count(); ++i) {
    const TqvProfileValidationError& e = *list.Items(i);
    out.push_back({AnsiToUtf8(e.TableName()), e.LineNo(), AnsiToUtf8(e.Error()), AnsiToUtf8(e.ErrorField()),
                   e.HasRefLineNo() ? static_cast<int>(e.RefLineNo().AsInt64()) : 0, e.DeleteDuplicateRec()});
  }
  return out;
}

// What a run gave: its errors, and the message (UTF-8) when it stopped.
struct Outcome {
  std::vector<Error> Errors;
  std::string Failure;
};

inline Outcome Run(TqvProfileExcelFileValidation& check) {
  Outcome out;
  try {
    check.Execute();
  } catch (const EqvError& e) {
    out.Failure = e.what();
  }
  if (check.Config()) out.Errors = ErrorsOf(check.Errors());
  return out;
}

// Checks a workbook against a Validations section.
inline Outcome Check(const std::string& validations, const Sheets& sheets, TqvDBConnectionPool* pool = nullptr,
                     const std::vector<std::string>& chosen = {}) {
  TqvProfileExcelFileValidation check(WriteProfile(validations), pool, nullptr, chosen, WriteWorkbook(sheets));
  return Run(check);
}

}  // namespace vtest
