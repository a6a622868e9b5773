// qvimport eval 'EXPRESSION' [--format text|json]: evaluates a formula with
// the engine's functions and the import's (AutoInc, GetPY, Now, ...) as a
// field expression would be, with no sheet and no row, and prints its type
// (String, Float, Integer, Boolean) and value.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "qvCodePage.h"
#include "qvCommands.h"
#include "qvErrors.h"
#include "qvExcelIO.h"
#include "qvFormat.h"

namespace {

struct EvalOptions {
  std::string Expression, Format = "text";
};

qvcli::TqvCommandRun SetupEval(CLI::App& app) {
  auto opts = std::make_shared<EvalOptions>();
  CLI::App* cmd = app.add_subcommand("eval", "evaluate an expression and print its type and value");
  cmd->add_option("expression", opts->Expression, "the expression, as in a field's ${...}")->required();
  cmd->add_option("--format", opts->Format, "text or json")->check(CLI::IsMember({"text", "json"}));
  return [opts]() {
    TqvImportExpr expr;
    TqvVariant value;
    expr.Evaluate(Utf8ToAnsi(opts->Expression), value);
    if (value.IsUnassigned()) throw EqvError("表达式为空"_ansi);
    const char* type = "String";
    nlohmann::json jsonValue;
    switch (value.Type()) {
      case TqvVarType::Float:
        type = "Float";
        jsonValue = value.FloatValue();
        break;
      case TqvVarType::Integer:
        type = "Integer";
        jsonValue = value.IntValue();
        break;
      case TqvVarType::Boolean:
        type = "Boolean";
        jsonValue = value.BoolValue();
        break;
      default: jsonValue = AnsiToUtf8Lossy(value.AsString()); break;
    }
    if (opts->Format == "json") {
      nlohmann::json out = {{"type", type}, {"value", jsonValue}};
      std::printf("%s\n", out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    } else {
      std::string text =
          value.Type() == TqvVarType::Boolean ? (value.BoolValue() ? "True" : "False") : value.AsString();
      std::printf("%s\t%s\n", type, AnsiToUtf8Lossy(text).c_str());
    }
    return qvcli::kExitOk;
  };
}

}  // namespace

QV_COMMAND("eval", 60, SetupEval);
