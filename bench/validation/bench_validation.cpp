// Checking a large workbook against a profile with every kind of rule,
// measured against reading the same workbook, in one run.
//
// The workbook is the 65,535-line sheet of make-xls-fixtures.py (written by
// xlwt, made once in the build folder). "Read" is the project's own reading
// of it (opening the workbook); "Check" is a whole validation run as the
// wizard and qvimport check do it, reading included. The run prints
// Check / Read at the end; the target is at most 3.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <chrono>
#include <vector>
#include <string>

#include "qvCodePage.h"
#include "qvExcel.h"
#include "qvProfileValidation.h"

namespace {

namespace fs = std::filesystem;

// The rules, one kind each: unique over two columns with a not-null list,
// union-unique with two listed columns, group-unique, an expression rule
// with three formulas, a number rule over three columns, an exists rule in
// sheet mode.
const char* const kRules[] = {
    R"xml(<UniqueValidation Source="商品" UniqueFieldList="编码,条码" NotNullFieldList="编码,名称,类别"
                      Desc="编码和条码与第%d行重复" DeleteDuplicateRec="True"/>)xml",
    R"xml(<UnionUniqueValidation Source="商品" FieldName="名称" Desc="名称与第%d行的拼音或单位相同">
      <UnionUniqueValidationField Source="拼音"/>
      <UnionUniqueValidationField Source="单位" Unique="True"/>
    </UnionUniqueValidation>)xml",
    R"xml(<GroupUniqueValidation Source="商品" GroupFieldName="类别" UnionFieldList="产地,单位"
                           Desc="已在第%d行的其他类别中使用"/>)xml",
    R"xml(<ExpressionValidation Source="商品" ErrorExpression="LENGTH(编码) &lt;&gt; 7" Desc="编码必须是7位">
      <ExpressionValidationItem ErrorExpression="IsNotNumber(库存)" Desc="库存必须是数字"/>
      <ExpressionValidationItem ErrorExpression="(状态 &lt;&gt; '在售') AND (备注 = '促销')" Desc="停售商品不能促销"/>
    </ExpressionValidation>)xml",
    R"xml(<NumberValidation Source="商品" NumberFieldList="单价,数量,金额" Desc="必须是数字"/>)xml",
    R"xml(<ExistsValidation Source="商品" FieldName="供应商" LookupSheetName="商品" LookupColumnName="供应商"
                      Desc="供应商“%s”不存在"/>)xml",
};
constexpr int kRuleCount = 6;

// A profile with rule `only`, or with every rule for -1.
std::string ProfileText(int only) {
  std::string text = R"xml(<?xml version="1.0" encoding="GBK"?>
<ProfileImport Source="xls" Target="db" Desc="商品检查">
  <Tables>
    <Table Source="商品" Target="Goods">
      <Field Source="编码" Target="Code"/>
    </Table>
  </Tables>
  <Validations>
)xml";
  for (int i = 0; i < kRuleCount; ++i)
    if (only < 0 || only == i) text += std::string("    ") + kRules[i] + "\n";
  text += "  </Validations>\n</ProfileImport>\n";
  return Utf8ToAnsi(text);
}

const std::string& Workbook() {
  static const std::string path = [] {
    fs::path dir = fs::path(QV_BINARY_DIR) / "bench-data";
    fs::create_directories(dir);
    fs::path file = dir / "large-65535.xls";
    if (!fs::exists(file)) {
      std::string command = std::string("/usr/bin/python3 '") + QV_SHARED_DIR + "/tools/make-xls-fixtures.py' large '" +
                            file.string() + ".tmp' 65535";
      if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "bench_validation: could not write %s\n", file.c_str());
        std::exit(2);
      }
      fs::rename(file.string() + ".tmp", file);
    }
    return file.string();
  }();
  return path;
}

std::string ProfileFile(int only) {
  fs::path file = fs::path(QV_BINARY_DIR) / "bench-data" / ("check-goods" + std::to_string(only) + ".xml");
  if (!fs::exists(file)) std::ofstream(file, std::ios::binary) << ProfileText(only);
  return file.string();
}

void BM_Read(benchmark::State& state) {
  for (auto _ : state) {
    TqvExcelWorkBook book(Workbook());
    book.Open();
    benchmark::DoNotOptimize(book.XLSReader());
  }
}

void BM_Check(benchmark::State& state) {
  TqvProfileExcelFileValidation check(ProfileFile(-1), nullptr, nullptr, {}, Workbook());
  for (auto _ : state) check.Execute();
  state.counters["errors"] = check.ErrorCount();
}

// Each rule on its own, reading included: where a check's time goes.
void BM_Rule(benchmark::State& state) {
  TqvProfileExcelFileValidation check(ProfileFile(static_cast<int>(state.range(0))), nullptr, nullptr, {}, Workbook());
  for (auto _ : state) check.Execute();
  state.SetLabel(check.Config()->Validations()->Rules(0)->ClassName());
  state.counters["errors"] = check.ErrorCount();
}

BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Check)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Rule)->DenseRange(0, kRuleCount - 1)->Unit(benchmark::kMillisecond);

// Reading and checking, one after the other, several times: both see the
// same machine, so their ratio holds even when other work shares it.
double MedianRatio(int rounds) {
  using Clock = std::chrono::steady_clock;
  TqvProfileExcelFileValidation check(ProfileFile(-1), nullptr, nullptr, {}, Workbook());
  check.Execute();  // loads the profile
  std::vector<double> reads, checks;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    {
      TqvExcelWorkBook book(Workbook());
      book.Open();
    }
    auto t1 = Clock::now();
    check.Execute();
    auto t2 = Clock::now();
    reads.push_back(std::chrono::duration<double>(t1 - t0).count());
    checks.push_back(std::chrono::duration<double>(t2 - t1).count());
  }
  std::sort(reads.begin(), reads.end());
  std::sort(checks.begin(), checks.end());
  double read = reads[reads.size() / 2], checked = checks[checks.size() / 2];
  std::printf("validation: read %.1f ms, check %.1f ms (medians of %d interleaved rounds, %d errors)\n", read * 1e3,
              checked * 1e3, rounds, check.ErrorCount());
  return checked / read;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Workbook();
  benchmark::RunSpecifiedBenchmarks();
  double ratio = MedianRatio(15);
  std::printf("validation: check / read = %.2f (target <= 3.00)%s\n", ratio, ratio <= 3.0 ? "" : "  ** over target **");
  benchmark::Shutdown();
  return 0;
}
