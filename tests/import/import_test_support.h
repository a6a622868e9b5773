// Test support for the import run: small workbooks written on the fly,
// profiles written as the program reads them (GB18030 bytes), and a target
// database per test on SQLite or on the PostgreSQL server the test command
// starts (QV_TEST_PG; the PostgreSQL cases skip without it). The database is
// read back through its own client library, not through the program's
// database layer.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "XlsBuilder.h"
#include "db_test_support.h"
#include "qvCodePage.h"
#include "qvExcelIO.h"
#include "qvProgressorIntf.h"
#include "qvRejectFile.h"
#include "qvUserInterface.h"

namespace importtest {

using namespace xlstest;

// A cell: nothing, text (UTF-8), a number or a Boolean.
struct CellValue {
  std::variant<std::monostate, std::string, double, bool> V;
  CellValue() = default;
  CellValue(const char* s) : V(std::string(s)) {}
  CellValue(std::string s) : V(std::move(s)) {}
  CellValue(double d) : V(d) {}
  CellValue(int i) : V(static_cast<double>(i)) {}
  CellValue(bool b) : V(b) {}
};
using Row = std::vector<CellValue>;
struct Sheet {
  std::string Name;       // UTF-8
  std::vector<Row> Rows;  // Rows[0] is the header line
};

inline std::u16string U16(const std::string& utf8) { return AnsiToUtf16(Utf8ToAnsi(utf8)); }

// Writes a BIFF8 workbook with the sheets (text as LABEL, numbers as
// NUMBER, Booleans as BOOLERR records).
inline void WriteWorkbook(const std::filesystem::path& path, const std::vector<Sheet>& sheets) {
  std::vector<SheetSpec> specs;
  for (const Sheet& s : sheets) {
    SheetSpec spec{U16(s.Name), "", {}};
    for (size_t r = 0; r < s.Rows.size(); ++r)
      for (size_t c = 0; c < s.Rows[r].size(); ++c) {
        const auto& v = s.Rows[r][c].V;
        Bytes b = Cell(static_cast<uint16_t>(r), static_cast<uint16_t>(c));
        if (const auto* text = std::get_if<std::string>(&v)) {
          Bytes u = Unicode8(U16(*text));
          b.insert(b.end(), u.begin(), u.end());
          spec.Cells.push_back({0x0204, b});
        } else if (const auto* d = std::get_if<double>(&v)) {
          PutF64(b, *d);
          spec.Cells.push_back({0x0203, b});
        } else if (const auto* flag = std::get_if<bool>(&v)) {
          b.push_back(*flag ? 1 : 0);
          b.push_back(0);
          spec.Cells.push_back({0x0205, b});
        }
      }
    specs.push_back(std::move(spec));
  }
  Bytes stream = WorkbookStream(0x0600, {}, specs);
  stream.resize(std::max<size_t>(stream.size(), 4096), 0);
  Bytes file = CompoundFile({{u"Workbook", stream}}).File;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

// One target database.
enum class Kind { SQLite, PostgreSQL };
inline std::string KindName(const testing::TestParamInfo<Kind>& info) {
  return info.param == Kind::SQLite ? "SQLite" : "PostgreSQL";
}

class TargetDb {
 public:
  TargetDb(Kind kind, const std::filesystem::path& dir) : FKind(kind) {
    if (kind == Kind::SQLite) {
      FFile = dir / "target.db";
      std::filesystem::remove(FFile);
      if (sqlite3_open(FFile.string().c_str(), &FLite) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
      Exec("PRAGMA foreign_keys = ON");
    } else {
      std::string info = std::string(dbtest::PgConnInfo()) + " dbname=" + dbtest::PgDatabase();
      FPg = PQconnectdb(info.c_str());
      if (PQstatus(FPg) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(FPg));
      PQsetNoticeProcessor(
          FPg, [](void*, const char*) {}, nullptr);
      Exec("set client_encoding to 'UTF8'");
      Exec("drop schema if exists public cascade");
      Exec("create schema public");
    }
  }
  ~TargetDb() {
    if (FLite) sqlite3_close(FLite);
    if (FPg) PQfinish(FPg);
  }
  TargetDb(const TargetDb&) = delete;
  TargetDb& operator=(const TargetDb&) = delete;

  Kind GetKind() const { return FKind; }
  bool IsPg() const { return FKind == Kind::PostgreSQL; }
  // Column type of a key the database assigns on insert.
  std::string AutoKey() const { return IsPg() ? "serial primary key" : "integer primary key"; }

  // Runs UTF-8 SQL (several statements allowed).
  void Exec(const std::string& sql) {
    if (FLite) {
      char* err = nullptr;
      if (sqlite3_exec(FLite, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error(sql + ": " + msg);
      }
      return;
    }
    PGresult* r = PQexec(FPg, sql.c_str());
    ExecStatusType s = PQresultStatus(r);
    std::string msg = PQresultErrorMessage(r);
    PQclear(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) throw std::runtime_error(sql + ": " + msg);
  }

  // The rows of a query as UTF-8 texts joined by "|" ("~" for null).
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> out;
    if (FLite) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(FLite, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sql + ": " + sqlite3_errmsg(FLite));
      while (sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
          if (c) row += "|";
          const unsigned char* t = sqlite3_column_text(st, c);
          row += t ? reinterpret_cast<const char*>(t) : "~";
        }
        out.push_back(row);
      }
      sqlite3_finalize(st);
      return out;
    }
    PGresult* r = PQexec(FPg, sql.c_str());
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
      std::string msg = PQresultErrorMessage(r);
      PQclear(r);
      throw std::runtime_error(sql + ": " + msg);
    }
    for (int i = 0; i < PQntuples(r); ++i) {
      std::string row;
      for (int c = 0; c < PQnfields(r); ++c) {
        if (c) row += "|";
        row += PQgetisnull(r, i, c) ? "~" : PQgetvalue(r, i, c);
      }
      out.push_back(row);
    }
    PQclear(r);
    return out;
  }
  std::string Value(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.empty() ? std::string("(none)") : rows[0];
  }

  TqvDBProfile Profile() const {
    if (FKind == Kind::SQLite) {
      TqvDBProfile p;
      p.DatabaseType = dtSqlite;
      p.DatabaseName = FFile.string();
      return p;
    }
    return dbtest::PgProfile();
  }

 private:
  Kind FKind;
  std::filesystem::path FFile;
  sqlite3* FLite = nullptr;
  PGconn* FPg = nullptr;
};

// Records the progress calls the run makes.
class RecordingProgressor : public TqvAbstractDualProgressor {
 public:
  std::vector<std::string> Captions;  // UTF-8
  int MasterSteps = 0, DetailSteps = 0;
  void SetCaption(const std::string& value) override {
    TqvAbstractDualProgressor::SetCaption(value);
    Captions.push_back(AnsiToUtf8(value));
  }
  void StepMaster() override {
    ++MasterSteps;
    TqvAbstractDualProgressor::StepMaster();
  }
  void StepDetail() override {
    ++DetailSteps;
    TqvAbstractDualProgressor::StepDetail();
  }
};

// A test with a private folder, a target database, a profile and a workbook.
class ImportTestBase : public testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::PostgreSQL && !dbtest::PgConnInfo()) GTEST_SKIP() << "QV_TEST_PG is not set";
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
      if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    Dir = std::filesystem::temp_directory_path() / ("qv-import-" + std::to_string(getpid())) / name;
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    Db = std::make_unique<TargetDb>(GetParam(), Dir);
    UiScope = std::make_unique<TqvUserInterfaceScope>(Ui);
  }
  void TearDown() override {
    UiScope.reset();
    Db.reset();
    if (!Dir.empty()) std::filesystem::remove_all(Dir);
  }

  // Writes the profile (UTF-8 source text, stored as GB18030 bytes).
  void Profile(const std::string& xml) { std::ofstream(Dir / "profile.xml", std::ios::binary) << Utf8ToAnsi(xml); }
  void Book(const std::vector<Sheet>& sheets) { WriteWorkbook(Dir / "data.xls", sheets); }

  // Runs the import; "" on success, else the failure's message (UTF-8).
  std::string Run(std::optional<std::vector<std::string>> chosen = std::nullopt, bool atomic = false) {
    try {
      std::optional<std::vector<std::string>> ansi;
      if (chosen) {
        ansi.emplace();
        for (const auto& c : *chosen) ansi->push_back(Utf8ToAnsi(c));
      }
      TqvExeclImport run((Dir / "profile.xml").string(), true, "", dbtest::MakePool(Db->Profile()).release(), ansi,
                         (Dir / "data.xls").string());
      Progress = std::make_shared<RecordingProgressor>();
      run.SetProgressor(Progress);
      run.SetAtomic(atomic);
      run.SetDryRun(DryRun);
      run.SetRejectLines(!RejectFile.empty());
      Counts.clear();
      auto keepCounts = [&] {
        for (const TqvTableCounts& c : run.TableCounts())
          Counts.push_back(AnsiToUtf8(c.Target) + " +" + std::to_string(c.Inserted) + " ~" + std::to_string(c.Updated) +
                           " =" + std::to_string(c.Skipped) + " !" + std::to_string(c.Refused));
        Refused = run.RefusedLine() ? std::to_string(run.RefusedLine()) + " " + AnsiToUtf8(run.RefusedMessage()) : "";
      };
      try {
        run.Execute();
      } catch (...) {
        keepCounts();
        throw;
      }
      keepCounts();
      if (run.RejectedLineCount() > 0) WriteRejectFile(RejectFile.string(), run.RejectedSheets());
      Tables = run.ImportedTableCount();
      ImportedRows = run.ImportedRowCount();
      return "";
    } catch (const EqvError& e) {
      return e.what();
    }
  }
  std::string Clipboard() { return AnsiToUtf8(Ui.ClipboardText()); }

  std::filesystem::path Dir;
  std::unique_ptr<TargetDb> Db;
  TqvScriptedUserInterface Ui;
  std::unique_ptr<TqvUserInterfaceScope> UiScope;
  std::shared_ptr<RecordingProgressor> Progress;
  int Tables = -1;
  int64_t ImportedRows = -1;
  // Runs set up as trials.
  bool DryRun = false;
  // Set: runs go on past refused lines and write them here.
  std::filesystem::path RejectFile;
  // Per table: "target +inserted ~updated =skipped !refused".
  std::vector<std::string> Counts;
  // The first failed line: "line message", or "".
  std::string Refused;
};

}  // namespace importtest
