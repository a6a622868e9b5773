// Editing a large workbook as the correction window does: a 65,535-line x
// 20-column sheet (written by the project's own writer, which is measured
// too) is opened, cells are edited, 1,000 scattered lines are deleted and
// the workbook is saved. The goal is well under a second for the edit.
//
// Also a command for bench/excel-edit/run, which compares the whole edit
// against a peer:  bench_xls_edit --write OUT.xls | --edit IN.xls OUT.xls
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "qvCodePage.h"
#include "qvXlsEdit.h"

namespace {

constexpr int kRows = 65535;  // data lines after the header
constexpr int kDeleted = 1000;

// The lines the benchmark deletes: 1,000 distinct lines spread over the sheet.
std::vector<int> ScatteredRows() {
  std::vector<int> rows;
  for (int i = 0; i < kDeleted; ++i)
    rows.push_back(1 + static_cast<int>((static_cast<int64_t>(i) * 7919) % (kRows - 1)));
  return rows;
}

// A sheet like the products table the demo imports: codes, Chinese names,
// categories, prices, quantities, dates, flags, remarks.
std::unique_ptr<TqvXlsDocument> LargeWorkbook() {
  // The texts are converted with Utf8ToAnsi once, before the loop, so the row loop only copies
  // ready strings.
  static const char* const kCategories[] = {"水果", "蔬菜", "粮油", "饮料", "日用", "文具", "家电", "服装"};
  static const char* const kPlaces[] = {"北京", "上海", "广州", "深圳", "杭州", "成都", "武汉", "西安"};
  std::vector<std::string> categories, places;
  for (const char* c : kCategories) categories.push_back(Utf8ToAnsi(c));
  for (const char* p : kPlaces) places.push_back(Utf8ToAnsi(p));
  std::string name = Utf8ToAnsi("商品"), supplier = Utf8ToAnsi("供应商"), piece = Utf8ToAnsi("件"),
              sale = Utf8ToAnsi("促销"), onSale = Utf8ToAnsi("在售"), off = Utf8ToAnsi("停售");
  auto doc = TqvXlsDocument::CreateNew({name});
  std::vector<std::string> header;
  for (const char* h : {"编码", "名称", "类别", "单价", "数量", "金额",   "上架日期", "产地", "规格", "单位",
                        "条码", "拼音", "库存", "下限", "上限", "供应商", "备注",     "状态", "税率", "折扣"})
    header.push_back(Utf8ToAnsi(h));
  doc->SetHeader(0, header);
  uint32_t seed = 20081201;
  // A fixed-seed linear congruential generator in 32-bit unsigned arithmetic that returns the top
  // 24 bits. Every call of LargeWorkbook therefore builds the same sheet.
  auto next = [&]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  char code[32];
  for (int r = 1; r <= kRows; ++r) {
    // Prices run from 0.50 to 999.99 and quantities from 0 to 5000. Column 5 is their product; for
    // example, 12.34 times 3 gives 37.02.
    double price = (next() % 99850 + 50) / 100.0;
    int qty = static_cast<int>(next() % 5001);
    std::snprintf(code, sizeof code, "P%06d", r);
    doc->SetText(0, r, 0, code);
    doc->SetText(0, r, 1, name + std::to_string(r));
    doc->SetText(0, r, 2, categories[next() % 8]);
    doc->SetNumber(0, r, 3, price);
    doc->SetNumber(0, r, 4, qty);
    doc->SetNumber(0, r, 5, price * qty);
    doc->SetDate(0, r, 6, 39448 + r % 3650);
    doc->SetText(0, r, 7, places[next() % 8]);
    doc->SetText(0, r, 8, std::to_string(next() % 99 + 1) + "x" + std::to_string(next() % 99 + 1));
    doc->SetText(0, r, 9, piece);
    doc->SetText(0, r, 10, "69" + std::to_string(1000000000 + next() % 900000000));
    doc->SetText(0, r, 11, "sp" + std::to_string(r));
    doc->SetNumber(0, r, 12, next() % 10000);
    doc->SetNumber(0, r, 13, 10);
    doc->SetNumber(0, r, 14, 1000);
    doc->SetText(0, r, 15, supplier + std::to_string(r % 97));
    // Column 16 is filled only on every fifth line, leaving the rest empty. Column 17 takes the
    // off text on every seventh line.
    if (r % 5 == 0) doc->SetText(0, r, 16, sale);
    doc->SetText(0, r, 17, r % 7 ? onSale : off);
    doc->SetNumber(0, r, 18, 0.13);
    doc->SetNumber(0, r, 19, (next() % 1000) / 1000.0);
  }
  return doc;
}

const std::string& Input() {
  // The input workbook is written once, on first use, to a per-process temp path. main rebuilds
  // the same path to remove it.
  static const std::string path = [] {
    std::string p =
        (std::filesystem::temp_directory_path() / ("qv-bench-edit-" + std::to_string(getpid()) + ".xls")).string();
    LargeWorkbook()->SaveAs(p);
    return p;
  }();
  return path;
}

void BM_WriteNewWorkbook(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = LargeWorkbook();
    std::vector<uint8_t> bytes = doc->SaveToBytes();
    benchmark::DoNotOptimize(bytes.data());
    // The counter keeps only the last iteration's size.
    state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
  }
}
BENCHMARK(BM_WriteNewWorkbook)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_OpenWorkbook(benchmark::State& state) {
  const std::string& in = Input();
  // Both opening and destroying the document fall inside the timed loop.
  for (auto _ : state) benchmark::DoNotOptimize(TqvXlsDocument::Open(in));
}
BENCHMARK(BM_OpenWorkbook)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EditCells(benchmark::State& state) {
  const std::string& in = Input();
  for (auto _ : state) {
    // Opening is excluded from timing so that only the edits count. The document is still
    // destroyed at the end of the body while timing runs.
    state.PauseTiming();
    auto doc = TqvXlsDocument::Open(in);
    state.ResumeTiming();
    for (int i = 0; i < 1000; ++i) {
      int row = 1 + (i * 6151) % kRows;
      doc->SetInput(0, row, i % 20, i % 2 ? "12.5" : "A-" + std::to_string(i));
    }
  }
}
BENCHMARK(BM_EditCells)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DeleteScatteredRows(benchmark::State& state) {
  const std::string& in = Input();
  std::vector<int> rows = ScatteredRows();
  for (auto _ : state) {
    state.PauseTiming();
    auto doc = TqvXlsDocument::Open(in);
    state.ResumeTiming();
    // The rows come from ScatteredRows, computed once outside the loop. RowCount is read so that
    // the deletion's result is used.
    doc->DeleteRows(0, rows);
    benchmark::DoNotOptimize(doc->RowCount(0));
  }
}
BENCHMARK(BM_DeleteScatteredRows)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SaveEditedWorkbook(benchmark::State& state) {
  const std::string& in = Input();
  std::string out = in + ".saved.xls";
  for (auto _ : state) {
    // Opening and deleting are untimed, so only SaveAs counts. The deletion matches --edit, so the
    // saved file matches what --edit writes.
    state.PauseTiming();
    auto doc = TqvXlsDocument::Open(in);
    doc->DeleteRows(0, ScatteredRows());
    state.ResumeTiming();
    doc->SaveAs(out);
  }
  // Each iteration overwrites the same output, which is removed once all iterations are done.
  std::filesystem::remove(out);
}
BENCHMARK(BM_SaveEditedWorkbook)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // With exactly --write OUT, the sheet is saved and the program exits without benchmarks. Any
  // other argument count falls through to the benchmark library.
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
    LargeWorkbook()->SaveAs(argv[2]);
    return 0;
  }
  // --edit IN OUT opens IN, deletes the same 1,000 lines and saves the result to OUT.
  if (argc == 4 && std::strcmp(argv[1], "--edit") == 0) {
    auto doc = TqvXlsDocument::Open(argv[2]);
    doc->DeleteRows(0, ScatteredRows());
    doc->SaveAs(argv[3]);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The path is rebuilt from the pid rather than by calling Input, which would write the workbook
  // if no benchmark had used it. Removal errors go into ec.
  std::filesystem::path input =
      std::filesystem::temp_directory_path() / ("qv-bench-edit-" + std::to_string(getpid()) + ".xls");
  std::filesystem::remove(input, ec);
  return 0;
}
