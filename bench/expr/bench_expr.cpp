// Parse + evaluate of typical validation and field formulas, the way the
// validation run and the import use the engine: the formula is parsed anew
// for every line, its names resolved to the line's values by an identifier
// function, the root's type asked and its value read, the tree freed.
//
// The "Native" case is the same check written directly in C++: the floor
// the engine is measured against (reported as a ratio by bench/run-bench
// readers; items_per_second is parse-and-evaluate calls per second).
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "qvExpressions.h"
#include "qvUtils.h"

namespace {

bool SameAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// One worksheet line: column headers and the line's texts.
struct Line {
  std::vector<std::pair<std::string, std::string>> Cells = {
      {"Code", "A-1029384756"},
      {"Name", "Widget"},
      {"Price", "1,234.50"},
      {"Qty", "12"},
  };
  const std::string& Value(const std::string& name) const {
    for (const auto& c : Cells)
      if (SameAscii(c.first, name)) return c.second;
    throw EqvError("no such column");
  }
};

// The validation rule's resolver: IsNotNumber(x), otherwise a column.
TqvIdentifierFunction Resolver(const Line& line) {
  return [&line](const std::string& name, TqvParameterListPtr parameters) -> TqvExpressionPtr {
    if (name == "ISNOTNUMBER") {
      CheckParamCount("IsNotNumber", 1, parameters.get());
      return std::make_unique<TqvBooleanLiteral>(!IsNumeric(parameters->AsString(0)));
    }
    if (parameters && parameters->Count() > 0) return nullptr;
    return std::make_unique<TqvStringLiteral>(line.Value(name));
  };
}

void RunFormula(benchmark::State& state, const char* formula) {
  Line line;
  TqvIdentifierFunction resolve = Resolver(line);
  for (auto _ : state) {
    TqvExpressionPtr e = CreateExpression(formula, resolve);
    TqvVariant v = ExpressionValue(*e);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LengthCode(benchmark::State& state) { RunFormula(state, "LENGTH(Code) > 10"); }
void BM_IsNotNumber(benchmark::State& state) { RunFormula(state, "IsNotNumber(Price)"); }
void BM_IfConcat(benchmark::State& state) {
  RunFormula(state, "IF(LENGTH(Name) > 4, 'Item ' + Code + ': ' + Name, Code + '-' + Qty)");
}
void BM_Arithmetic(benchmark::State& state) { RunFormula(state, "ROUND(12.5 * 3 + 7 DIV 2) MOD 10 = 1"); }

// Parse only, evaluate only: where the time of the first case goes.
void BM_LengthCode_ParseOnly(benchmark::State& state) {
  Line line;
  TqvIdentifierFunction resolve = Resolver(line);
  for (auto _ : state) benchmark::DoNotOptimize(CreateExpression("LENGTH(Code) > 10", resolve));
  state.SetItemsProcessed(state.iterations());
}
void BM_LengthCode_EvaluateOnly(benchmark::State& state) {
  Line line;
  TqvExpressionPtr e = CreateExpression("LENGTH(Code) > 10", Resolver(line));
  for (auto _ : state) benchmark::DoNotOptimize(e->AsBoolean());
  state.SetItemsProcessed(state.iterations());
}

void BM_LengthCode_Native(benchmark::State& state) {
  Line line;
  for (auto _ : state) {
    std::string code = line.Value("CODE");
    benchmark::DoNotOptimize(code.size() > 10);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_LengthCode);
BENCHMARK(BM_LengthCode_ParseOnly);
BENCHMARK(BM_LengthCode_EvaluateOnly);
BENCHMARK(BM_LengthCode_Native);
BENCHMARK(BM_IsNotNumber);
BENCHMARK(BM_IfConcat);
BENCHMARK(BM_Arithmetic);

BENCHMARK_MAIN();
