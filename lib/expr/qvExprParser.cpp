// The one-pass parser that reads a formula's text into an expression tree.
#include <charconv>
#include <cstring>
#include <limits>
#include <string>

#include "qvExpressions.h"
#include "qvFormat.h"

namespace {

[[noreturn]] void Raise(std::string message) { throw EExpression(std::move(message)); }

}  // namespace

// ---------------------------------------------------------------------------
// The parser

namespace {

enum class BuiltIn : uint8_t { None, If, Cast, Math, String };

struct BuiltInName {
  std::string_view Name;
  BuiltIn Kind;
  uint8_t Code;
};

const BuiltInName kBuiltIns[] = {
    {"IF", BuiltIn::If, 0},
    {"STRING", BuiltIn::Cast, etString},
    {"FLOAT", BuiltIn::Cast, etFloat},
    {"INTEGER", BuiltIn::Cast, etInteger},
    {"BOOLEAN", BuiltIn::Cast, etBoolean},
    {"TRUNC", BuiltIn::Math, 0},
    {"ROUND", BuiltIn::Math, 1},
    {"ABS", BuiltIn::Math, 2},
    {"ARCTAN", BuiltIn::Math, 3},
    {"COS", BuiltIn::Math, 4},
    {"EXP", BuiltIn::Math, 5},
    {"FRAC", BuiltIn::Math, 6},
    {"INT", BuiltIn::Math, 7},
    {"LN", BuiltIn::Math, 8},
    {"PI", BuiltIn::Math, 9},
    {"SIN", BuiltIn::Math, 10},
    {"SQR", BuiltIn::Math, 11},
    {"SQRT", BuiltIn::Math, 12},
    {"POWER", BuiltIn::Math, 13},
    {"UPPER", BuiltIn::String, 0},
    {"LOWER", BuiltIn::String, 1},
    {"COPY", BuiltIn::String, 2},
    {"POS", BuiltIn::String, 3},
    {"LENGTH", BuiltIn::String, 4},
};

// The words that are not identifiers.
enum class WordKind : uint8_t { Identifier, Operator, True, False };

struct KeywordName {
  std::string_view Name;
  WordKind Kind;
  TqvOperator Operator;
};

const KeywordName kKeywords[] = {
    {"NOT", WordKind::Operator, opNot}, {"DIV", WordKind::Operator, opDiv}, {"MOD", WordKind::Operator, opMod},
    {"AND", WordKind::Operator, opAnd}, {"SHL", WordKind::Operator, opShl}, {"SHR", WordKind::Operator, opShr},
    {"OR", WordKind::Operator, opOr},   {"XOR", WordKind::Operator, opXor}, {"TRUE", WordKind::True, opNot},
    {"FALSE", WordKind::False, opNot},
};

// Blanks are the control bytes and space; the byte 0 ends the input.
bool IsBlank(unsigned char c) { return c >= 1 && c <= 32; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// "." starts a word (Sheet1.Code is one name); bytes 160..255 let GB2312
// characters, both of whose bytes lie there, form names.
bool IsIdentStart(unsigned char c) {
  return c == '.' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 160;
}
bool IsIdentChar(unsigned char c) { return IsIdentStart(c) || IsDigit(c); }

// Recursive descent over four levels: expression (one optional relational
// operator), simple (+ - OR XOR), term (* / DIV MOD AND SHL SHR), factor.
// The operators of simple and term are right-recursive: the right operand
// is the whole rest of that level, so 10 - 3 - 2 is 10 - (3 - 2).
//
// The input is read through a cursor that sees the byte 0 at the end (and
// at an embedded 0): the formula ends at the first 0 byte. Every level
// leaves the cursor on a byte that is not blank.
class TqvExprParser {
 public:
  TqvExprParser(std::string_view text, const TqvIdentifierFunction& identifierFunction)
      : FPos(text.data()), FEnd(text.data() + text.size()), FIdentifierFunction(identifierFunction) {}

  TqvExpressionPtr Parse() {
    TqvExpressionPtr root = Expression();
    unsigned char c = Cur();
    if (c == ')' || c == ',') UnexpectedChar(c);  // closes nothing
    if (c != 0) Raise("Syntax error");            // a second relational operator
    return root;
  }

 private:
  // Bounds the recursion: each level function counts while it runs.
  class DepthGuard {
   public:
    explicit DepthGuard(TqvExprParser& p) : FParser(p) {
      if (++FParser.FDepth > kMaxExpressionDepth) Raise("Expression too deeply nested");
    }
    ~DepthGuard() { --FParser.FDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

   private:
    TqvExprParser& FParser;
  };

  unsigned char Cur() const { return FPos < FEnd ? static_cast<unsigned char>(*FPos) : 0; }
  void SkipBlanks() {
    while (FPos < FEnd && IsBlank(static_cast<unsigned char>(*FPos))) ++FPos;
  }
  // The cursor is at an end at the byte 0 and at a closing ")" or ",".
  bool AtEnd() const {
    unsigned char c = Cur();
    return c == 0 || c == ')' || c == ',';
  }

  [[noreturn]] static void UnexpectedChar(unsigned char c) {
    Raise(Format("char %s in input stream", std::string(1, static_cast<char>(c))));
  }

  // Reads a word into FWord, upper-casing "a" to "z" but never the second
  // byte of a two-byte character, and classifies it.
  WordKind ReadWord(TqvOperator& op) {
    const char* start = FPos;
    while (FPos < FEnd && IsIdentChar(static_cast<unsigned char>(*FPos))) ++FPos;
    FWord.assign(start, FPos);
    for (size_t i = 0; i < FWord.size(); ++i) {
      unsigned char u = static_cast<unsigned char>(FWord[i]);
      if (u >= 0x81) ++i;  // the trail byte stays as it is
      else if (u >= 'a' && u <= 'z') FWord[i] = static_cast<char>(u - 32);
    }
    std::string_view w(FWord);
    if (w.size() < 2 || w.size() > 5) return WordKind::Identifier;
    for (const KeywordName& k : kKeywords) {
      if (k.Name[0] == w[0] && k.Name == w) {
        op = k.Operator;
        return k.Kind;
      }
    }
    return WordKind::Identifier;
  }

  [[noreturn]] void WordNotAllowed(WordKind kind) {
    if (kind == WordKind::Identifier) Raise(Format("Identifier %s not allowed here", FWord));
    Raise("Boolean literal not allowed here");
  }

  TqvExpressionPtr Expression() {
    DepthGuard guard(*this);
    SkipBlanks();
    if (AtEnd()) return nullptr;
    TqvExpressionPtr left = Simple();
    unsigned char c = Cur();
    if (c != '<' && c != '=' && c != '>') return left;
    char spelling[3] = {static_cast<char>(c), 0, 0};
    ++FPos;
    c = Cur();
    if (c == '<' || c == '=' || c == '>') {
      spelling[1] = static_cast<char>(c);
      ++FPos;
    }
    TqvOperator op = opEq;
    bool found = false;
    for (TqvOperator k : {opEq, opNEQ, opLT, opGT, opLTE, opGTE}) {
      if (std::strcmp(spelling, OperatorSpelling(k)) == 0) {
        op = k;
        found = true;
        break;
      }
    }
    if (!found) Raise(Format("%s not a valid operator", spelling));
    TqvExpressionPtr right = Simple();
    return std::make_unique<TqvRelationalOp>(op, std::move(left), std::move(right));
  }

  // The two right-recursive operator levels: simple ("+", "-", "OR", "XOR"
  // over terms) and term ("*", "/", "DIV", "MOD", "AND", "SHL", "SHR" over
  // factors). An operator of the other level, or a relational one, ends the
  // level and is left to its caller.
  static bool IsSimpleOperator(TqvOperator op) { return op == opPlus || op == opMinus || op == opOr || op == opXor; }

  TqvExpressionPtr Simple() { return OperatorLevel(true); }

  TqvExpressionPtr OperatorLevel(bool simple) {
    DepthGuard guard(*this);
    TqvExpressionPtr left = simple ? OperatorLevel(false) : Factor();
    SkipBlanks();
    if (AtEnd()) return left;
    unsigned char c = Cur();
    TqvOperator op = opNot;
    switch (c) {
      case '+': op = opPlus; break;
      case '-': op = opMinus; break;
      case '*': op = opMult; break;
      case '/': op = opDivide; break;
      case '<':
      case '=':
      case '>': return left;
      default: {
        if (!IsIdentStart(c)) UnexpectedChar(c);
        const char* mark = FPos;
        WordKind kind = ReadWord(op);
        if (kind != WordKind::Operator) WordNotAllowed(kind);
        // "a NOT b": NOT cannot follow a complete operand.
        if (op == opNot) Raise(Format("%s not allowed here", OperatorName(op)));
        if (IsSimpleOperator(op) != simple) FPos = mark;
      }
    }
    if (IsSimpleOperator(op) != simple) return left;
    if (c == '+' || c == '-' || c == '*' || c == '/') ++FPos;
    TqvExpressionPtr right = OperatorLevel(simple);
    return std::make_unique<TqvBinaryOp>(op, std::move(left), std::move(right));
  }

  TqvExpressionPtr Factor() {
    DepthGuard guard(*this);
    SkipBlanks();
    unsigned char c = Cur();
    if (c == '+' || c == '-') {
      ++FPos;
      TqvExpressionPtr operand = Factor();
      return std::make_unique<TqvUnaryOp>(c == '+' ? opPlus : opMinus, std::move(operand));
    }
    if (c == '\'') return StringLiteral();
    if (IsDigit(c)) return NumericLiteral();
    if (c == '(') {
      ++FPos;
      TqvExpressionPtr inner = Expression();
      if (Cur() != ')') Raise(" ) expected");
      ++FPos;
      return inner;
    }
    if (IsIdentStart(c)) {
      TqvOperator op = opNot;
      switch (ReadWord(op)) {
        case WordKind::Operator:
          if (op != opNot) Raise(Format("%s not allowed here", OperatorName(op)));
          return std::make_unique<TqvUnaryOp>(opNot, Factor());
        case WordKind::True: return std::make_unique<TqvBooleanLiteral>(true);
        case WordKind::False: return std::make_unique<TqvBooleanLiteral>(false);
        case WordKind::Identifier: return Name();
      }
    }
    if (AtEnd()) Raise("Unexpected end of factor");
    Raise("Syntax error");
  }

  // A quoted literal; '' inside stands for one quote. At most 256 bytes.
  TqvExpressionPtr StringLiteral() {
    std::string value;
    ++FPos;  // the opening quote
    for (;;) {
      unsigned char c = Cur();
      if (c == 0) Raise("Unterminated string");
      if (c == '\'') {
        if (FPos + 1 < FEnd && FPos[1] == '\'') {
          ++FPos;
        } else {
          ++FPos;
          break;
        }
      }
      if (value.size() > 255) Raise("String too long");
      value.push_back(static_cast<char>(c));
      ++FPos;
    }
    return std::make_unique<TqvStringLiteral>(std::move(value));
  }

  // Digits with an optional fraction and an exponent ("E", an optional "-",
  // digits); at most 28 characters. Without "." or exponent it is a 32-bit
  // integer, otherwise a real.
  TqvExpressionPtr NumericLiteral() {
    enum { IntegerPart, Fraction, Exponent } state = IntegerPart;
    constexpr size_t kMaxLength = 28;
    char buf[kMaxLength + 4];
    size_t len = 0;
    const auto bad = [] { Raise("Bad numeric format"); };
    for (;;) {
      unsigned char c = Cur();
      if (IsDigit(c)) {
        buf[len++] = static_cast<char>(c);
        ++FPos;
      } else if (c == '.') {
        if (state != IntegerPart) bad();
        buf[len++] = '.';
        ++FPos;
        state = Fraction;
      } else if (c == 'e' || c == 'E') {
        if (state == Exponent) bad();
        buf[len++] = 'E';
        ++FPos;
        if (Cur() == '-') {
          buf[len++] = '-';
          ++FPos;
        }
        state = Exponent;
        if (!IsDigit(Cur())) bad();
      } else {
        break;
      }
      if (len > kMaxLength) bad();
    }
    std::string_view text(buf, len);
    if (state == IntegerPart) {
      int64_t v = 0;
      for (char d : text) {
        v = v * 10 + (d - '0');
        if (v > std::numeric_limits<int32_t>::max())
          throw EConvertError(Format("'%s' is not a valid integer value", text));
      }
      return std::make_unique<TqvIntegerLiteral>(static_cast<int32_t>(v));
    }
    double v = 0;
    auto r = std::from_chars(buf, buf + len, v);
    if (r.ec == std::errc::result_out_of_range) {
      // With at most 28 characters only a negative exponent can make the
      // value too small to hold: that reads as zero. Too large is an error.
      if (text.find("E-") == std::string_view::npos)
        throw EConvertError(Format("'%s' is not a valid floating point value", text));
      v = 0;
    } else if (r.ec != std::errc() || r.ptr != buf + len) {
      throw EConvertError(Format("'%s' is not a valid floating point value", text));
    }
    return std::make_unique<TqvFloatLiteral>(v);
  }

  // A name, with its argument list when "(" follows: a built-in function,
  // or whatever the identifier function makes of it.
  TqvExpressionPtr Name() {
    std::string name = FWord;
    SkipBlanks();
    TqvParameterListPtr parameters;
    if (Cur() == '(') {
      parameters = std::make_unique<TqvParameterList>();
      do {
        ++FPos;  // "(" or ","
        parameters->Add(Expression());
      } while (Cur() == ',');
      if (Cur() != ')') Raise("Incorrectly formed parameters");
      ++FPos;
    }
    for (const BuiltInName& b : kBuiltIns) {
      if (b.Name[0] != name[0] || b.Name != name) continue;
      // A left-out argument of a built-in function is a syntax error, not
      // a value; PI alone never reads its arguments.
      if (parameters && !(b.Kind == BuiltIn::Math && b.Code == static_cast<uint8_t>(TqvMathFunction::Pi)))
        for (int i = 0; i < parameters->Count(); ++i)
          if (!parameters->Param(i)) Raise(Format("Missing parameter to %s", name));
      switch (b.Kind) {
        case BuiltIn::If: return std::make_unique<TqvConditional>(std::move(parameters));
        case BuiltIn::Cast:
          return std::make_unique<TqvTypeCast>(std::move(parameters), static_cast<TqvExprType>(b.Code));
        case BuiltIn::Math:
          return std::make_unique<TqvMathExpression>(std::move(parameters), static_cast<TqvMathFunction>(b.Code));
        default:
          return std::make_unique<TqvStringExpression>(std::move(parameters), static_cast<TqvStringFunction>(b.Code));
      }
    }
    TqvExpressionPtr node;
    if (FIdentifierFunction) node = FIdentifierFunction(name, std::move(parameters));
    if (!node) Raise(Format("Unknown Identifier %s", name));
    return node;
  }

  const char* FPos;
  const char* FEnd;
  const TqvIdentifierFunction& FIdentifierFunction;
  int FDepth = 0;
  std::string FWord;
};

}  // namespace

TqvExpressionPtr CreateExpression(std::string_view text, const TqvIdentifierFunction& identifierFunction) {
  return TqvExprParser(text, identifierFunction).Parse();
}
