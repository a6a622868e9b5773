#include "qvPGDB.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <string_view>
#include <vector>

#include "qvDBText.h"
#include "qvFieldConvert.h"
#include "qvFormat.h"
#include "qvPendingRows.h"
#include "qvSqlDialect.h"

QV_IMPLEMENT_ABSTRACT_CLASS(TqvPGConnectionFactory, TqvDBConnectionFactory)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvPGConnectionAdapter, TqvDBConnectionAdapter)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvPGQuery, TqvDataSet)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvPGQueryAdapter, TqvDBQueryAdapter)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvPGCommandAdapter, TqvDBCommandAdapter)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvPGStoredProcAdapter, TqvDBStoredProcAdapter)

namespace {

// Type OIDs of the built-in types (pg_type.h).
enum : Oid {
  kBool = 16,
  kBytea = 17,
  kName = 19,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kOid = 26,
  kJson = 114,
  kFloat4 = 700,
  kFloat8 = 701,
  kMoney = 790,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082,
  kTime = 1083,
  kTimestamp = 1114,
  kTimestampTz = 1184,
  kTimeTz = 1266,
  kNumeric = 1700,
  kUuid = 2950,
  kJsonb = 3802
};

TqvFieldDef DefFromType(std::string name, Oid type, int mod) {
  TqvFieldDef def;
  def.Name = std::move(name);
  def.NativeType = static_cast<int>(type);
  switch (type) {
    case kBool: def.DataType = ftBoolean; break;
    case kInt2: def.DataType = ftSmallint; break;
    case kInt4:
    case kOid: def.DataType = ftInteger; break;
    case kInt8: def.DataType = ftLargeint; break;
    case kFloat4:
    case kFloat8: def.DataType = ftFloat; break;
    case kNumeric:
      def.DataType = ftBCD;
      if (mod >= 4) {
        def.Precision = ((mod - 4) >> 16) & 0xFFFF;
        def.Scale = (mod - 4) & 0xFFFF;
      }
      break;
    case kMoney: def.DataType = ftCurrency; break;
    case kDate: def.DataType = ftDate; break;
    case kTime:
    case kTimeTz: def.DataType = ftTime; break;
    case kTimestamp:
    case kTimestampTz: def.DataType = ftDateTime; break;
    case kBytea: def.DataType = ftBlob; break;
    case kUuid: def.DataType = ftGuid; break;
    case kBpchar:
      def.DataType = ftFixedChar;
      def.Size = mod >= 4 ? mod - 4 : 0;
      break;
    case kVarchar:
      def.DataType = ftString;
      def.Size = mod >= 4 ? mod - 4 : 0;
      break;
    case kText:
    case kJson:
    case kJsonb: def.DataType = ftMemo; break;
    default: def.DataType = ftString; break;
  }
  return def;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

TqvVariant ValueFromText(const char* s, int length, Oid type) {
  std::string_view text(s, static_cast<size_t>(length));
  switch (type) {
    case kBool: return TqvVariant(text == "t");
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid: return TqvVariant(static_cast<long long>(std::strtoll(s, nullptr, 10)));
    case kFloat4:
    case kFloat8:
    case kNumeric: {
      double d;
      if (TryStrToFloat(text, d)) return TqvVariant(d);
      if (text == "NaN") return TqvVariant(std::numeric_limits<double>::quiet_NaN());
      if (text == "Infinity") return TqvVariant(std::numeric_limits<double>::infinity());
      if (text == "-Infinity") return TqvVariant(-std::numeric_limits<double>::infinity());
      return TqvVariant(std::string(text));
    }
    case kMoney: {
      std::string digits;
      for (char c : text)
        if ((c >= '0' && c <= '9') || c == '.' || c == '-') digits += c;
      double d;
      if (TryStrToFloat(digits, d)) return TqvVariant(d);
      return TqvVariant(std::string(text));
    }
    case kDate:
    case kTime:
    case kTimeTz:
    case kTimestamp:
    case kTimestampTz: {
      TDateTime d;
      if (qvdb::ParseIsoDateTime(text, d)) return TqvVariant::FromDateTime(d);
      return TqvVariant(std::string(text));  // infinity, BC dates
    }
    case kBytea: {
      if (text.size() >= 2 && text[0] == '\\' && text[1] == 'x') {
        std::string bytes;
        for (size_t i = 2; i + 1 < text.size(); i += 2)
          bytes += static_cast<char>(HexDigit(text[i]) * 16 + HexDigit(text[i + 1]));
        return TqvVariant(bytes);
      }
      return TqvVariant(std::string(text));
    }
    default: return TqvVariant(std::string(text));
  }
}

// The text a value is sent as, for a column of the given kind; false for null.
bool ValueToText(const TqvVariant& v, TFieldType type, std::string& out) {
  switch (v.Type()) {
    case TqvVarType::Unassigned:
    case TqvVarType::Null: return false;
    case TqvVarType::Integer: out = std::to_string(v.IntValue()); return true;
    case TqvVarType::Float: out = qvdb::FloatToWire(v.FloatValue()); return true;
    case TqvVarType::Boolean: out = v.BoolValue() ? "true" : "false"; return true;
    case TqvVarType::DateTime:
      out = type == ftDate   ? qvdb::IsoDate(v.DateTimeValue())
            : type == ftTime ? qvdb::IsoTime(v.DateTimeValue())
                             : qvdb::IsoDateTime(v.DateTimeValue());
      return true;
    case TqvVarType::String: out = v.StringValue(); return true;
  }
  return false;
}

// COPY text format: tab between columns, \N for null, backslash escapes.
// Only single-byte characters are escaped: a GB18030 trail byte may be a
// backslash and belongs to its character.
void AppendCopyValue(std::string& line, const std::string& text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    size_t n = AnsiCharLength(p, end);
    if (n == 1) {
      switch (*p) {
        case '\\': line += "\\\\"; break;
        case '\t': line += "\\t"; break;
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        default: line += *p; break;
      }
    } else {
      line.append(p, n);
    }
    p += n;
  }
}

// One COPY line back to its values (nullopt-like: `isNull`).
void SplitCopyLine(std::string_view line, std::vector<std::string>& values, std::vector<bool>& nulls) {
  values.clear();
  nulls.clear();
  std::string cur;
  bool curNull = false;
  const char* p = line.data();
  const char* end = p + line.size();
  auto finish = [&] {
    values.push_back(curNull ? std::string() : cur);
    nulls.push_back(curNull);
    cur.clear();
    curNull = false;
  };
  while (p < end) {
    size_t n = AnsiCharLength(p, end);
    if (n == 1 && *p == '\t') {
      finish();
    } else if (n == 1 && *p == '\\' && p + 1 < end) {
      char e = p[1];
      if (e == 'N') curNull = true;
      else cur += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
      p += 2;
      continue;
    } else {
      cur.append(p, n);
    }
    p += n;
  }
  finish();
}

class TqvPGConnection : public TqvNativeConnection {
 public:
  TqvPGConnection() { BatchRows = 50000; }
  ~TqvPGConnection() override {
    DetachAll();
    Finish();
  }

  bool Connected() const override { return FConn && PQstatus(FConn) == CONNECTION_OK; }

  void Open() override {
    if (Connected()) return;
    Finish();
    std::string host, port;
    SplitServerName(ConnectParams.Server, host, port);
    std::vector<const char*> keys, values;
    auto add = [&](const char* k, const std::string& v) {
      if (v.empty()) return;
      keys.push_back(k);
      values.push_back(v.c_str());
    };
    const std::string encoding = "GB18030", timeout = "10", app = "qvProfileImport", options = "-c DateStyle=ISO",
                      keepalive = "1", idle = "30";
    add("host", host);
    add("port", port);
    add("dbname", ConnectParams.Database);
    add("user", ConnectParams.UserName);
    add("password", ConnectParams.Password);
    add("client_encoding", encoding);
    add("connect_timeout", timeout);
    add("application_name", app);
    add("options", options);
    add("keepalives", keepalive);
    add("keepalives_idle", idle);
    keys.push_back(nullptr);
    values.push_back(nullptr);
    FConn = PQconnectdbParams(keys.data(), values.data(), 0);
    if (!FConn) throw EDatabaseError("out of memory");
    if (PQstatus(FConn) != CONNECTION_OK) {
      std::string msg = TrimServerMessage(PQerrorMessage(FConn));
      Finish();
      throw EDatabaseError(msg);
    }
    PQsetNoticeProcessor(
        FConn, [](void*, const char*) {}, nullptr);
  }

  void Close() override {
    if (FConn) FlushThenRelease(Connected(), [this] { Finish(); });
  }

  void Describe(const TqvSQLText& sql, const TqvParams& params, std::vector<TqvFieldDef>& defs) override {
    if (FStreaming) FlushPosts();  // the session is busy with a COPY
    defs = Prepared(sql, params.Count()).Defs;
  }

  void Fetch(const TqvSQLText& sql, const TqvParams& params, const std::vector<TqvFieldDef>& defs,
             std::vector<std::vector<TqvVariant>>& rows) override {
    FlushPosts();
    const TStatement& st = Prepared(sql, params.Count());
    TParamValues pv(params);
    PGresult* r = PQexecPrepared(FConn, st.Name.c_str(), pv.Count(), pv.Values(), nullptr, nullptr, 0);
    Result res(r);
    CheckResult(r, PGRES_TUPLES_OK);
    int n = PQnfields(r), count = PQntuples(r);
    rows.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      std::vector<TqvVariant> row;
      row.reserve(static_cast<size_t>(n));
      for (int c = 0; c < n; ++c) row.push_back(Cell(r, i, c));
      rows.push_back(std::move(row));
    }
  }

  int64_t Execute(const TqvSQLText& sql, const TqvParams& params) override {
    FlushPosts();
    CheckOpen();
    std::string text = sql.Render([](int param, int) { return "$" + std::to_string(param + 1); });
    PGresult* r;
    if (params.Count() == 0) {
      r = PQexec(FConn, text.c_str());  // may hold several statements
    } else {
      TParamValues pv(params);
      r = PQexecParams(FConn, text.c_str(), pv.Count(), nullptr, pv.Values(), nullptr, nullptr, 0);
    }
    Result res(r);
    ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) CheckResult(r, PGRES_COMMAND_OK);
    std::string kw = LeadingKeyword(text);
    if (kw == "create" || kw == "alter" || kw == "drop" || kw == "do" || kw == "call") ForgetStatements();
    const char* tuples = PQcmdTuples(r);
    return tuples && *tuples ? std::atoll(tuples) : 0;
  }

  void PostRow(TqvDataSet& ds, bool deferred, bool returning) override {
    // On a lost connection the first buffered row is the first one not
    // written: report that one.
    if (!Connected()) FlushPosts();
    CheckOpen();
    std::vector<int> fields = ds.AssignedFields();
    if (!deferred) FlushPosts();
    ConvertRow(ds, fields, deferred);
    if (!deferred) {
      std::vector<std::string> texts(fields.size());
      std::vector<const char*> values(fields.size());
      for (size_t i = 0; i < fields.size(); ++i) {
        const TqvField& f = ds.Fields(fields[i]);
        values[i] = ValueToText(*FRowValues[i], f.DataType(), texts[i]) ? texts[i].c_str() : nullptr;
      }
      InsertNow(ds, fields, values, returning);
      return;
    }
    TPending::TGroup& g = FPending.GroupFor(ds, fields);
    if (g.Data.empty()) g.Data.reserve(1 << 20);
    size_t start = g.Data.size();
    std::string text;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i) g.Data += '\t';
      const TqvField& f = ds.Fields(fields[i]);
      const TqvVariant& v = *FRowValues[i];
      if (ValueToText(v, f.DataType(), text)) AppendCopyValue(g.Data, text);
      else g.Data += "\\N";
      if (HasWireForm(f.Value()) || v.Type() != f.Value().Type())
        FSetValues.push_back({FPending.Count(), i, f.Value()});
    }
    g.Data += '\n';
    FPending.Add(g, start, g.Data.size() - start - 1, ds.RowTag());
    // The first group of a batch streams into an open COPY while the caller
    // builds further rows, so the server works while the client does.
    size_t gi = FPending.IndexOf(g);
    if (FPending.Count() == 1) StartStream(g, gi);
    if (FStreaming && gi == FStreamGroup && g.Data.size() - FStreamSent >= kStreamChunk) SendStream(g);
    if (static_cast<int>(FPending.Count()) >= BatchRows) FlushPosts();
  }

  void FlushPosts() override {
    if (FPending.Empty()) return;
    std::vector<TPending::TGroup> groups;
    std::vector<TPending::TRow> pending;
    FPending.Take(groups, pending);
    std::vector<TSetValue> setValues = std::move(FSetValues);
    FSetValues.clear();
    bool own, ok;
    if (FStreaming) {
      FStreaming = false;
      own = FStreamOwn;
      SendStream(groups[FStreamGroup]);
      ok = EndCopy(FStreamOk) && FStreamOk;
      for (size_t i = 0; ok && i < groups.size(); ++i)
        if (i != FStreamGroup) ok = Copy(groups[i]);
    } else {
      own = !FConn || PQtransactionStatus(FConn) == PQTRANS_IDLE;
      ok = Run(own ? "BEGIN" : "SAVEPOINT qv_flush");
      for (size_t i = 0; ok && i < groups.size(); ++i) ok = Copy(groups[i]);
    }
    if (ok) ok = Run(own ? "COMMIT" : "RELEASE SAVEPOINT qv_flush");
    if (ok) return;
    if (FConn && PQtransactionStatus(FConn) != PQTRANS_IDLE) {
      if (own) Run("ROLLBACK");
      else if (Run("ROLLBACK TO SAVEPOINT qv_flush")) Run("RELEASE SAVEPOINT qv_flush");
    }
    // Row by row in posting order: the rows before the refused one are
    // written, the refused one is reported, the rest are dropped.
    std::vector<std::string> texts;
    std::vector<bool> nulls;
    for (size_t r = 0; r < pending.size(); ++r) {
      const TPending::TRow& row = pending[r];
      TPending::TGroup& g = groups[row.Group];
      SplitCopyLine(std::string_view(g.Data).substr(row.Offset, row.Length), texts, nulls);
      std::vector<const char*> values(texts.size());
      for (size_t i = 0; i < texts.size(); ++i) values[i] = nulls[i] ? nullptr : texts[i].c_str();
      try {
        InsertNow(*g.DataSet, g.Fields, values, false, row.Tag);
      } catch (const EPostError&) {
        std::vector<TqvVariant> restored;
        for (size_t i = 0; i < texts.size(); ++i)
          restored.push_back(nulls[i] ? TqvVariant::Null() : TqvVariant(texts[i]));
        auto set = std::lower_bound(setValues.begin(), setValues.end(), r,
                                    [](const TSetValue& k, size_t at) { return k.Row < at; });
        for (; set != setValues.end() && set->Row == r; ++set)
          if (set->Position < restored.size()) restored[set->Position] = std::move(set->Value);
        g.DataSet->RestoreFailedRow(g.Fields, std::move(restored));
        throw;
      }
    }
  }

  void DiscardPosts() override {
    if (FStreaming) {
      FStreaming = false;
      EndCopy(false);
      if (FStreamOwn) Run("ROLLBACK");
      else if (Run("ROLLBACK TO SAVEPOINT qv_flush")) Run("RELEASE SAVEPOINT qv_flush");
    }
    FPending.Clear();
    FSetValues.clear();
  }

  bool HasPendingRows() const override { return !FPending.Empty(); }

  void Unregister(TqvDataSet* ds) override {
    if (FPending.Holds(ds)) DiscardPosts();  // only after a flush that could not run
    TqvNativeConnection::Unregister(ds);
  }

  void StartTransaction() override {
    FlushPosts();
    CheckOpen();
    Must("BEGIN");
  }
  void Commit() override {
    FlushPosts();
    CheckOpen();
    Must("COMMIT");
  }
  void Rollback() override {
    DiscardPosts();
    CheckOpen();
    Must("ROLLBACK");
  }
  bool InTransaction() const override { return FConn && PQtransactionStatus(FConn) != PQTRANS_IDLE; }

  void GetTableNames(std::vector<std::string>& names) override {
    FlushPosts();
    CheckOpen();
    Result r(PQexec(FConn,
                    "select c.relname from pg_class c join pg_namespace n on n.oid = c.relnamespace "
                    "where c.relkind in ('r','v','m','p','f') and pg_table_is_visible(c.oid) "
                    "and n.nspname not in ('pg_catalog','information_schema') order by 1"));
    CheckResult(r.Get(), PGRES_TUPLES_OK);
    for (int i = 0; i < PQntuples(r.Get()); ++i) names.emplace_back(PQgetvalue(r.Get(), i, 0));
  }

  std::string TruncateTableSQL(const std::string& tableName) const override {
    return FDialect.TruncateTableSQL(tableName);
  }
  const TqvSqlDialect& Dialect() const override { return FDialect; }

 private:
  struct Result {
    explicit Result(PGresult* r) : R(r) {}
    ~Result() { PQclear(R); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    PGresult* Get() const { return R; }
    PGresult* R;
  };

  struct TStatement {
    std::string Name;
    std::vector<TqvFieldDef> Defs;
    std::vector<Oid> Types;
  };

  // Parameter values as texts, alive as long as this object.
  class TParamValues {
   public:
    explicit TParamValues(const TqvParams& params) {
      FTexts.resize(static_cast<size_t>(params.Count()));
      for (int i = 0; i < params.Count(); ++i)
        FValues.push_back(ValueToText(params.Items(i).Value(), ftUnknown, FTexts[static_cast<size_t>(i)])
                              ? FTexts[static_cast<size_t>(i)].c_str()
                              : nullptr);
    }
    int Count() const { return static_cast<int>(FValues.size()); }
    const char* const* Values() const { return FValues.empty() ? nullptr : FValues.data(); }

   private:
    std::vector<std::string> FTexts;
    std::vector<const char*> FValues;
  };

  // Buffered rows as COPY lines.
  using TPending = TqvPendingRows<std::string>;
  // A buffered value whose COPY text reads back as something else than the
  // value set (a real, a Boolean, a date): a refused row gets it back as set,
  // so its caller describes the row as it built it.
  struct TSetValue {
    size_t Row;       // index among the buffered rows
    size_t Position;  // among the row's fields
    TqvVariant Value;
  };
  // The values of the row being posted, each converted to its column's
  // type by the rule every binding shares (FRowValues point at the fields'
  // own values, or into FConverted). A value that does not fit is refused
  // before anything of the row is sent; rows buffered before it are sent
  // first, as posting row by row would have.
  void ConvertRow(TqvDataSet& ds, const std::vector<int>& fields, bool deferred) {
    FRowValues.resize(fields.size());
    if (FConverted.size() < fields.size()) FConverted.resize(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      const TqvField& f = ds.Fields(fields[i]);
      const TqvVariant& v = f.Value();
      TqvColumnKind kind = ColumnKindOfField(f.DataType());
      FRowValues[i] = &v;
      if (kind == TqvColumnKind::Text || v.IsNullOrUnassigned()) continue;
      if (!TryConvertToColumn(v, kind, ds.Date1904(), FConverted[i])) {
        if (deferred) FlushPosts();
        throw EPostError(FieldMisfitMessage(f.FieldName(), v, kind), ds.RowTag(), &ds);
      }
      FRowValues[i] = &FConverted[i];
    }
  }
  std::vector<const TqvVariant*> FRowValues;
  std::vector<TqvVariant> FConverted;

  static bool HasWireForm(const TqvVariant& v) {
    TqvVarType t = v.Type();
    return t == TqvVarType::Float || t == TqvVarType::Boolean || t == TqvVarType::DateTime;
  }

  void CheckOpen() const {
    if (!FConn) throw EDatabaseError("Not connected to the database");
    // A connection the server dropped reports libpq's last message.
    if (PQstatus(FConn) != CONNECTION_OK) throw EDatabaseError(ErrorText(nullptr));
  }

  void Finish() noexcept {
    FStreaming = false;
    if (FConn) PQfinish(FConn);
    FConn = nullptr;
    FStatements.clear();
    FInserts.clear();
    FPending.Clear();
    FSetValues.clear();
  }

  std::string ErrorText(PGresult* r) const {
    if (r) {
      const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
      if (primary) {
        std::string msg = primary;
        if (const char* detail = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL)) msg += std::string("\n") + detail;
        return msg;
      }
    }
    std::string msg = TrimServerMessage(FConn ? PQerrorMessage(FConn) : "Not connected to the database");
    return msg.empty() ? "Unknown PostgreSQL error" : msg;
  }

  void CheckResult(PGresult* r, ExecStatusType expected) const {
    if (r && PQresultStatus(r) == expected) return;
    throw EDatabaseError(ErrorText(r));
  }

  bool Run(const char* sql) {
    if (!FConn) return false;
    Result r(PQexec(FConn, sql));
    return r.Get() && PQresultStatus(r.Get()) == PGRES_COMMAND_OK;
  }

  void Must(const char* sql) {
    Result r(PQexec(FConn, sql));
    CheckResult(r.Get(), PGRES_COMMAND_OK);
  }

  void ForgetStatements() {
    if (FStatements.empty() && FInserts.empty()) return;
    Run("DEALLOCATE ALL");
    FStatements.clear();
    FInserts.clear();
  }

  TqvVariant Cell(PGresult* r, int row, int col) const {
    if (PQgetisnull(r, row, col)) return TqvVariant::Null();
    return ValueFromText(PQgetvalue(r, row, col), PQgetlength(r, row, col), PQftype(r, col));
  }

  const TStatement& Prepare(const std::string& text, int paramCount) {
    CheckOpen();
    auto it = FStatements.find(text);
    if (it != FStatements.end()) return it->second;
    if (FStatements.size() >= 256) ForgetStatements();
    TStatement st;
    st.Name = "qv" + std::to_string(++FNextName);
    Result prep(PQprepare(FConn, st.Name.c_str(), text.c_str(), paramCount, nullptr));
    CheckResult(prep.Get(), PGRES_COMMAND_OK);
    Result desc(PQdescribePrepared(FConn, st.Name.c_str()));
    CheckResult(desc.Get(), PGRES_COMMAND_OK);
    PGresult* d = desc.Get();
    int n = PQnfields(d);
    std::map<Oid, std::map<int, std::pair<bool, bool>>> columns;  // table -> attnum -> (not null, server-assigned)
    for (int c = 0; c < n; ++c) {
      st.Defs.push_back(DefFromType(PQfname(d, c), PQftype(d, c), PQfmod(d, c)));
      st.Types.push_back(PQftype(d, c));
      if (PQftable(d, c) != InvalidOid) columns[PQftable(d, c)];
    }
    for (auto& [table, attrs] : columns) {
      std::string oid = std::to_string(table);
      const char* v[] = {oid.c_str()};
      Result r(PQexecParams(FConn,
                            "select a.attnum, a.attnotnull, (a.attidentity <> '' or coalesce(pg_get_expr(d.adbin, "
                            "d.adrelid), '') like 'nextval(%') from pg_attribute a left join pg_attrdef d on "
                            "d.adrelid = a.attrelid and d.adnum = a.attnum where a.attrelid = $1::oid and a.attnum > 0",
                            1, nullptr, v, nullptr, nullptr, 0));
      CheckResult(r.Get(), PGRES_TUPLES_OK);
      for (int i = 0; i < PQntuples(r.Get()); ++i)
        attrs[std::atoi(PQgetvalue(r.Get(), i, 0))] = {*PQgetvalue(r.Get(), i, 1) == 't',
                                                       *PQgetvalue(r.Get(), i, 2) == 't'};
    }
    for (int c = 0; c < n; ++c) {
      Oid table = PQftable(d, c);
      if (table == InvalidOid) continue;
      auto attr = columns[table].find(PQftablecol(d, c));
      if (attr == columns[table].end()) continue;
      TqvFieldDef& def = st.Defs[static_cast<size_t>(c)];
      def.Required = attr->second.first;
      if (attr->second.second) {
        def.AutoInc = true;
        if (IsIntegerFieldType(def.DataType)) def.DataType = ftAutoInc;
      }
    }
    return FStatements.emplace(text, std::move(st)).first->second;
  }

  const TStatement& Prepared(const TqvSQLText& sql, int paramCount) {
    return Prepare(sql.Render([](int param, int) { return "$" + std::to_string(param + 1); }), paramCount);
  }

  std::string InsertSQL(const TqvDataSet& ds, const std::vector<int>& fields, bool returning) const {
    return FDialect.InsertSQL(ds.UpdateTableName(), InsertColumnNames(ds, fields), returning);
  }

  // Inserts one row now; the tag defaults to the dataset's current one.
  void InsertNow(TqvDataSet& ds, const std::vector<int>& fields, const std::vector<const char*>& values, bool returning,
                 int64_t tag = INT64_MIN) {
    if (tag == INT64_MIN) tag = ds.RowTag();
    if (ds.UpdateTableName().empty()) throw EDatabaseError("Cannot append: the statement reads no single table");
    std::string sql = InsertSQL(ds, fields, returning);
    std::string name;
    auto it = FInserts.find(sql);
    if (it != FInserts.end()) {
      name = it->second;
    } else {
      name = "qv" + std::to_string(++FNextName);
      Result prep(PQprepare(FConn, name.c_str(), sql.c_str(), static_cast<int>(fields.size()), nullptr));
      if (!prep.Get() || PQresultStatus(prep.Get()) != PGRES_COMMAND_OK)
        throw EPostError(ErrorText(prep.Get()), tag, &ds);
      FInserts.emplace(sql, name);
    }
    Result r(PQexecPrepared(FConn, name.c_str(), static_cast<int>(values.size()),
                            values.empty() ? nullptr : values.data(), nullptr, nullptr, 0));
    ExecStatusType expected = returning ? PGRES_TUPLES_OK : PGRES_COMMAND_OK;
    if (!r.Get() || PQresultStatus(r.Get()) != expected) throw EPostError(ErrorText(r.Get()), tag, &ds);
    if (returning && PQntuples(r.Get()) > 0) {
      std::vector<TqvVariant> loaded;
      for (int i = 0; i < ds.FieldCount(); ++i) loaded.push_back(ds.Fields(i).Value());
      for (int c = 0; c < PQnfields(r.Get()); ++c)
        if (TqvField* f = ds.FindField(PQfname(r.Get(), c)))
          loaded[static_cast<size_t>(f->Index())] = Cell(r.Get(), 0, c);
      ds.LoadPostedValues(std::move(loaded));
    }
  }

  static constexpr size_t kStreamChunk = 64 * 1024;

  // Opens the batch's transaction (or savepoint) and a COPY for the group;
  // on any failure nothing streams and the flush goes the plain way.
  void StartStream(const TPending::TGroup& g, size_t index) {
    if (!Connected()) return;
    FStreamOwn = PQtransactionStatus(FConn) == PQTRANS_IDLE;
    if (!Run(FStreamOwn ? "BEGIN" : "SAVEPOINT qv_flush")) return;
    Result r(PQexec(FConn, CopySQL(g).c_str()));
    if (!r.Get() || PQresultStatus(r.Get()) != PGRES_COPY_IN) {
      if (FStreamOwn) Run("ROLLBACK");
      else if (Run("ROLLBACK TO SAVEPOINT qv_flush")) Run("RELEASE SAVEPOINT qv_flush");
      return;
    }
    FStreaming = true;
    FStreamGroup = index;
    FStreamOk = true;
    FStreamSent = 0;
  }

  void SendStream(const TPending::TGroup& g) {
    if (FStreamOk && g.Data.size() > FStreamSent)
      FStreamOk = PQputCopyData(FConn, g.Data.data() + FStreamSent, static_cast<int>(g.Data.size() - FStreamSent)) == 1;
    FStreamSent = g.Data.size();
  }

  // Ends a COPY (abandoning it unless `complete`); true when the server took it.
  bool EndCopy(bool complete) {
    bool ok = PQputCopyEnd(FConn, complete ? nullptr : "abandoned") == 1 && complete;
    while (PGresult* r = PQgetResult(FConn)) {
      if (PQresultStatus(r) != PGRES_COMMAND_OK) ok = false;
      PQclear(r);
      if (PQstatus(FConn) != CONNECTION_OK) {
        ok = false;
        break;
      }
    }
    return ok;
  }

  std::string CopySQL(const TPending::TGroup& g) const {
    std::string sql = "copy " + g.Table;
    if (!g.Fields.empty()) {
      sql += " (";
      for (size_t i = 0; i < g.Fields.size(); ++i) {
        if (i) sql += ", ";
        sql += qvdb::QuoteIdentifier(g.DataSet->Fields(g.Fields[i]).FieldName(), '"', '"');
      }
      sql += ")";
    }
    return sql + " from stdin";
  }

  bool Copy(const TPending::TGroup& g) {
    {
      Result r(PQexec(FConn, CopySQL(g).c_str()));
      if (!r.Get() || PQresultStatus(r.Get()) != PGRES_COPY_IN) return false;
    }
    bool sent = PQputCopyData(FConn, g.Data.data(), static_cast<int>(g.Data.size())) == 1;
    return EndCopy(sent) && sent;
  }

  PGconn* FConn = nullptr;
  std::map<std::string, TStatement> FStatements;
  std::map<std::string, std::string> FInserts;  // insert statement -> prepared name
  TqvLibpqDialect FDialect;
  int FNextName = 0;
  TPending FPending;
  std::vector<TSetValue> FSetValues;  // in row order
  // The COPY open for the first group of the batch.
  bool FStreaming = false;
  bool FStreamOwn = false;  // the batch began its own transaction
  bool FStreamOk = true;    // every chunk was handed to libpq
  size_t FStreamGroup = 0;
  size_t FStreamSent = 0;  // bytes of the group's data already sent
};

}  // namespace

// libpq tries every address of a host name and repeats its hint ("Is the
// server running on that host...") after each: users saw it twice.
std::string TrimServerMessage(const std::string& s) {
  std::string out;
  std::vector<std::string_view> seen;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    std::string_view line(s.data() + start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (!line.empty() && std::find(seen.begin(), seen.end(), line) == seen.end()) {
      seen.push_back(line);
      if (!out.empty()) out += '\n';
      out += line;
    }
    start = end + 1;
  }
  return out;
}

std::unique_ptr<TqvNativeConnection> TqvPGConnectionAdapter::CreateNativeConnection() {
  return std::make_unique<TqvPGConnection>();
}

std::string TqvPGStoredProcAdapter::CallSQL(const std::string& name, int count) const {
  std::string sql = "call " + name + "(";
  for (int i = 0; i < count; ++i) sql += i ? ", \x01" : "\x01";
  return sql + ")";
}
