// Posting rows held in memory through the bindings, against each
// database's own bulk path on the same rows in the same run:
//   SQLite:      the bindings' deferred posting  vs  sqlite3 ".import" of a CSV file
//   PostgreSQL:  the bindings' deferred posting  vs  psql "\copy" of a CSV file
// 65,535 rows of 20 fields (text with Chinese, integers, reals, dates). The
// PostgreSQL pair runs when QV_TEST_PG names a server (./do bench starts
// one). After the runs the ratios are printed against their goals.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "qvCodePage.h"
#include "qvDBText.h"
#include "qvMQDB.h"
#include "qvPGDB.h"
#include "qvSQLiteDB.h"

namespace {

// The row count and the count of each kind of field. ColumnNames, Rows and the CSV writer all lay
// fields out in this order (8 texts, 5 integers, 4 reals, 3 dates), which gives the 20 fields that
// PostAll assigns by position.
constexpr int kRows = 65535;
constexpr int kTexts = 8, kIntegers = 5, kReals = 4, kDates = 3;

namespace fs = std::filesystem;

// The static lambda runs on the first call only. Every file of the run therefore lands in one
// folder named with the process id, and main removes that folder at the end.
const fs::path& WorkDir() {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("qv_bench_db_" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::vector<std::string> ColumnNames() {
  std::vector<std::string> names;
  // The names come out as t1..t8, i1..i5, r1..r4 and d1..d3. CreateTableSQL picks each column's
  // type from the first letter alone.
  for (int i = 1; i <= kTexts; ++i) names.push_back("t" + std::to_string(i));
  for (int i = 1; i <= kIntegers; ++i) names.push_back("i" + std::to_string(i));
  for (int i = 1; i <= kReals; ++i) names.push_back("r" + std::to_string(i));
  for (int i = 1; i <= kDates; ++i) names.push_back("d" + std::to_string(i));
  return names;
}

std::string CreateTableSQL(bool postgres) {
  std::string sql = "create table bench_rows (";
  auto names = ColumnNames();
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) sql += ", ";
    // Any name that does not start with t, i or r falls through to date. Reals become double
    // precision on PostgreSQL and real on SQLite. For example, t1 yields "t1 varchar(40)".
    const char* type = names[i][0] == 't'   ? "varchar(40)"
                       : names[i][0] == 'i' ? "integer"
                       : names[i][0] == 'r' ? (postgres ? "double precision" : "real")
                                            : "date";
    sql += names[i] + " " + type;
  }
  return sql + ")";
}

// The rows, made once from a fixed seed.
const std::vector<std::vector<TqvVariant>>& Rows() {
  // The rows are built on the first call and kept for the run, so both peers and every iteration
  // post the same rows. The fixed seed also makes them the same from run to run.
  static std::vector<std::vector<TqvVariant>> rows = [] {
    std::mt19937 rng(20240229);
    const std::string words[] = {"北京"_ansi, "上海市浦东新区"_ansi, "Widget",     "零件编号"_ansi,
                                 "Acme Ltd.", "客户名称"_ansi,       "alpha beta", "广州"_ansi};
    std::vector<std::vector<TqvVariant>> out(kRows);
    for (int r = 0; r < kRows; ++r) {
      auto& row = out[static_cast<size_t>(r)];
      row.reserve(20);
      // Text i of row r starts with word (r + i) % 8 and then gets a number below 100000 appended.
      // The words therefore rotate across columns and rows; for example, row 0, text 2 starts with
      // the third word.
      for (int i = 0; i < kTexts; ++i) row.emplace_back(words[(r + i) % 8] + std::to_string(rng() % 100000));
      for (int i = 0; i < kIntegers; ++i) row.emplace_back(static_cast<long long>(rng() % 1000000));
      for (int i = 0; i < kReals; ++i) row.emplace_back(static_cast<double>(rng() % 1000000) / 100.0);
      // Dates are built from 40000 plus (r + i * 17) % 9000, so they stay within 40000..48999. Row
      // 0 gives 40000, 40017 and 40034.
      for (int i = 0; i < kDates; ++i) row.push_back(TqvVariant::FromDateTime(40000 + (r + i * 17) % 9000));
    }
    return out;
  }();
  return rows;
}

// The same rows as CSV, UTF-8 for sqlite3 or GB18030 for psql.
fs::path CsvFile(bool utf8) {
  fs::path file = WorkDir() / (utf8 ? "rows-utf8.csv" : "rows-gb18030.csv");
  // An existing file is reused, so each CSV is written at most once in the per-process folder.
  if (fs::exists(file)) return file;
  std::ofstream out(file, std::ios::binary);
  std::string line;
  for (const auto& row : Rows()) {
    line.clear();
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) line += ',';
      const TqvVariant& v = row[i];
      // Texts go in double quotes. They are converted to UTF-8 for the sqlite3 file and left as
      // stored for the psql file, which Psql reads with PGCLIENTENCODING=GB18030. Reals and dates
      // use the bindings' own wire formatting, and integers use AsString.
      if (v.Type() == TqvVarType::String) {
        line += '"';
        line += utf8 ? AnsiToUtf8(v.StringValue()) : v.StringValue();
        line += '"';
      } else if (v.Type() == TqvVarType::Float) {
        line += qvdb::FloatToWire(v.FloatValue());
      } else if (v.Type() == TqvVarType::DateTime) {
        line += qvdb::IsoDate(v.DateTimeValue());
      } else {
        line += v.AsString();
      }
    }
    line += '\n';
    out << line;
  }
  return file;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Builds a pool over one fixed profile. dtSqlite picks the SQLite factory; any other database type
// picks the PostgreSQL one.
std::unique_ptr<TqvDBConnectionPool> Pool(const TqvDBProfile& values) {
  auto profiles = std::make_unique<TqvSingleProfileFactory>(values);
  if (values.DatabaseType == dtSqlite)
    return std::make_unique<TqvDBConnectionPool>(std::make_unique<TqvSQLiteConnectionFactory>(std::move(profiles)));
  return std::make_unique<TqvDBConnectionPool>(std::make_unique<TqvPGConnectionFactory>(std::move(profiles)));
}

// Appends every row through a dataset with deferred posting.
void PostAll(TqvDBConnectionAdapter* c) {
  auto q = c->CreateQuery();
  q->OpenSQL("select * from bench_rows");
  TqvDataSet& ds = q->DataSet();
  // Deferred posting is switched on before the first Append, so every Post below takes the
  // deferred path being measured.
  ds.SetDeferredPost(true);
  const int n = ds.FieldCount();
  std::vector<TqvField*> fields;
  // The field pointers are taken once, so the row loop does no lookups. Field i receives row[i],
  // which relies on select * returning the columns in CreateTableSQL's order.
  for (int i = 0; i < n; ++i) fields.push_back(&ds.Fields(i));
  // The tag counter is pre-incremented, so the first row is tagged 2 and the last one 65536.
  int64_t line = 1;
  for (const auto& row : Rows()) {
    ds.SetRowTag(++line);
    ds.Append();
    for (int i = 0; i < n; ++i) fields[static_cast<size_t>(i)]->SetValue(row[static_cast<size_t>(i)]);
    ds.Post();
  }
  // Close runs inside the caller's timed lambda, so whatever it does with the deferred rows is
  // counted.
  q->Close();
}

// Wall and CPU seconds of one run. CPU counts this process for the
// bindings and the child processes for the command-line peers; the
// database server's own work is in neither.
struct TTimes {
  double Wall = 0, Cpu = 0;
};

// Returns user plus system time in seconds. RUSAGE_CHILDREN covers only children that have already
// been waited for, and std::system waits for its command.
double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

template <class F>
TTimes Measure(bool child, F&& run) {
  // The child case reads the children's totals, so a peer's figure covers both the shell and the
  // tool that std::system started. CPU time is the difference between two totals taken around run.
  int who = child ? RUSAGE_CHILDREN : RUSAGE_SELF;
  double cpu0 = CpuSeconds(who);
  auto t0 = std::chrono::steady_clock::now();
  run();
  TTimes t;
  t.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  t.Cpu = CpuSeconds(who) - cpu0;
  return t;
}

struct TPair {
  // Both start at 1e9 so that the first Keep replaces them. Report treats a wall time still at 1e9
  // as a pair that never ran.
  TTimes Ours{1e9, 1e9}, Peer{1e9, 1e9};
  // Each of the four figures keeps its own minimum, so the best wall time and the best CPU time
  // may come from different iterations.
  void Keep(const TTimes& ours, const TTimes& peer) {
    Ours.Wall = std::min(Ours.Wall, ours.Wall);
    Ours.Cpu = std::min(Ours.Cpu, ours.Cpu);
    Peer.Wall = std::min(Peer.Wall, peer.Wall);
    Peer.Cpu = std::min(Peer.Cpu, peer.Cpu);
  }
};
std::map<std::string, TPair> gResults;

// Any non-zero exit status throws. A failed load therefore ends the benchmark instead of being
// recorded as a time.
void Run(const std::string& peer) {
  if (std::system(peer.c_str()) != 0) throw std::runtime_error("failed: " + peer);
}

// ---------------------------------------------------------------- SQLite

fs::path FreshSqlite() {
  // Deletes the previous file and then creates the empty table with the sqlite3 tool. Removing a
  // missing file only returns false.
  fs::path file = WorkDir() / "bench.db";
  fs::remove(file);
  Run("sqlite3 " + Quote(file.string()) + " " + Quote(CreateTableSQL(false)));
  return file;
}

// Each iteration runs the peer and the bindings back to back, so both meet
// the same load on the machine; the best of the iterations is kept.
void BM_SQLite_PostVsImport(benchmark::State& state) {
  fs::path csv = CsvFile(true);
  // Builds the rows here, outside the timed lambdas, so their creation is not counted in the first
  // iteration.
  Rows();
  TPair& pair = gResults["SQLite"];
  for (auto _ : state) {
    fs::path db = FreshSqlite();
    // The peer imports into its own fresh database. db is then replaced, so the bindings post into
    // a second fresh file.
    TTimes peer = Measure(true, [&] {
      Run("sqlite3 " + Quote(db.string()) + " " + Quote(".import --csv " + csv.string() + " bench_rows"));
    });
    db = FreshSqlite();
    TqvDBProfile p;
    p.DatabaseType = dtSqlite;
    p.DatabaseName = db.string();
    TTimes ours = Measure(false, [&] {
      // The pool is created and destroyed inside the timed lambda, so connecting and disconnecting
      // count toward the bindings' time.
      auto pool = Pool(p);
      PostAll(pool->Lease("", true));
    });
    pair.Keep(ours, peer);
    // With manual time, the reported iteration time is the bindings' wall time alone. The peer
    // shows up only in the counters.
    state.SetIterationTime(ours.Wall);
  }
  // The counters hold the best figures over the seven iterations. For example, 420 ms against 600
  // ms gives a ratio of 0.70.
  state.counters["qv_ms"] = pair.Ours.Wall * 1000;
  state.counters["sqlite3_import_ms"] = pair.Peer.Wall * 1000;
  state.counters["ratio"] = pair.Ours.Wall / pair.Peer.Wall;
  state.counters["cpu_ratio"] = pair.Ours.Cpu / pair.Peer.Cpu;
}

// ---------------------------------------------------------------- PostgreSQL

std::string PgValue(const std::string& key) {
  // QV_TEST_PG is read as space-separated key=value pairs. An unset variable or a missing key
  // yields an empty string.
  std::string info = std::getenv("QV_TEST_PG") ? std::getenv("QV_TEST_PG") : "";
  size_t p = info.find(key + "=");
  if (p == std::string::npos) return {};
  p += key.size() + 1;
  // The value runs to the next space, or to the end when there is none. For example, "host=h
  // port=5432" gives 5432 for port.
  return info.substr(p, info.find(' ', p) - p);
}

std::string Psql(const std::string& sql) {
  // -X skips the psqlrc file. ON_ERROR_STOP=1 makes a failing statement end psql with a non-zero
  // status, so Run throws. client_min_messages=warning keeps notices, such as the one from drop if
  // exists, off the output.
  return "PGCLIENTENCODING=GB18030 PGOPTIONS='-c client_min_messages=warning' psql -X -q -v ON_ERROR_STOP=1 -h " +
         PgValue("host") + " -p " + PgValue("port") + " -U " + PgValue("user") + " -d " + PgValue("dbname") + " -c " +
         Quote(sql);
}

// Drops and recreates the table in one psql call, so every load starts from an empty table.
void FreshPgTable() { Run(Psql("drop table if exists bench_rows; " + CreateTableSQL(true))); }

void BM_PostgreSQL_PostVsCopy(benchmark::State& state) {
  // Without a server, the benchmark returns before touching gResults, so Report finds no
  // PostgreSQL entry and prints nothing for it.
  if (!std::getenv("QV_TEST_PG")) {
    state.SkipWithError("QV_TEST_PG is not set");
    return;
  }
  fs::path csv = CsvFile(false);
  Rows();
  TqvDBProfile p;
  p.DatabaseType = dtPostgres;
  p.DatabaseServerName = PgValue("host") + ":" + PgValue("port");
  p.DatabaseName = PgValue("dbname");
  p.DatabaseUserName = PgValue("user");
  TPair& pair = gResults["PostgreSQL"];
  for (auto _ : state) {
    FreshPgTable();
    // psql reads the file itself for \copy, so the peer's time includes reading and sending the
    // file. Only wall times are reported for this pair.
    TTimes peer = Measure(true, [&] { Run(Psql("\\copy bench_rows from " + Quote(csv.string()) + " csv")); });
    FreshPgTable();
    TTimes ours = Measure(false, [&] {
      auto pool = Pool(p);
      PostAll(pool->Lease("", true));
    });
    pair.Keep(ours, peer);
    state.SetIterationTime(ours.Wall);
  }
  state.counters["qv_ms"] = pair.Ours.Wall * 1000;
  state.counters["psql_copy_ms"] = pair.Peer.Wall * 1000;
  state.counters["ratio"] = pair.Ours.Wall / pair.Peer.Wall;
}

// Both pairs run seven fixed iterations with manual timing. The PostgreSQL one is always
// registered and skips itself when no server is named.
BENCHMARK(BM_SQLite_PostVsImport)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(BM_PostgreSQL_PostVsCopy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

void Report(const char* name, const char* peer, double goal, bool withCpu) {
  auto it = gResults.find(name);
  // Returns silently when the pair never ran or was filtered out, since its figures then stay at
  // the 1e9 start.
  if (it == gResults.end() || it->second.Ours.Wall >= 1e9) return;
  const TPair& r = it->second;
  double ratio = r.Ours.Wall / r.Peer.Wall;
  // The goal is met when the bindings' wall time divided by the peer's is at or below goal. For
  // example, with goal 0.7, 350 ms against 500 ms gives 0.70x, which is met.
  std::printf("%-10s bindings %4.0f ms, %s %4.0f ms: %.2fx (goal <= %.1fx, %s)", name, r.Ours.Wall * 1000, peer,
              r.Peer.Wall * 1000, ratio, goal, ratio <= goal ? "met" : "NOT met");
  if (withCpu)
    std::printf("; CPU %.0f ms vs %.0f ms: %.2fx", r.Ours.Cpu * 1000, r.Peer.Cpu * 1000, r.Ours.Cpu / r.Peer.Cpu);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Printed after Shutdown, so the summary follows the library's own table.
  std::printf("posting %d rows x 20 fields held in memory (best of the runs, each pair run back to back)\n", kRows);
  Report("SQLite", "sqlite3 .import", 0.7, true);
  Report("PostgreSQL", "psql \\copy", 1.2, false);
  // Errors from removing the work folder go into ec instead of throwing, so cleanup cannot change
  // the exit status.
  std::error_code ec;
  fs::remove_all(WorkDir(), ec);
  return 0;
}
