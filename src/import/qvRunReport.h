// The report of one import run, as one JSON document: the profile, the
// workbook (name, size, SHA-256 of its bytes), the database (its URL, which
// never carries a password), when the run started and ended, what each
// table got (rows inserted, updated, skipped, refused), the line that
// failed and its message, and the version of the program that ran it. The
// schema is docs/run-report.schema.json. Texts are written as UTF-8.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class TqvExeclImport;

struct TqvRunReportInfo {
  std::string Program;  // "qvimport", "qvProfileImport"
  std::string Version;  // the program's file version
  std::string Profile;  // file names ANSI
  std::string Workbook;
  std::string Database;  // the URL or the connection's description
  std::time_t Started = 0, Finished = 0;
  bool DryRun = false;
  std::string RejectFile;
  // The failure that ended the run when it was not a line's (a profile
  // mistake, a lost connection); empty otherwise.
  std::string Failure;
};

// The lowercase hex SHA-256 of bytes.
std::string Sha256Hex(const std::vector<uint8_t>& bytes);

// The report of a run that has ended (successfully or not); `run` is null
// when the run could not even be set up (then only the failure is told).
std::string RunReportJson(const TqvRunReportInfo& info, const TqvExeclImport* run);
// Writes it through a temporary file (file name ANSI).
void WriteRunReport(const std::string& fileName, const TqvRunReportInfo& info, const TqvExeclImport* run);
