#include "qvPGDB.h"

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "qvDBText.h"
#include "qvFieldConvert.h"
#include "qvFormat.h"
#include "qvPGCopy.h"
#include "qvPendingRows.h"
#include "qvSqlDialect.h"

QV_IMPLEMENT_ABSTRACT_CLASS(TqvPGConnectionFactory, TqvDBConnectionFactory)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvPGConnectionAdapter, TqvDBConnectionAdapter)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvPGQuery, TqvDataSet)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvPGQueryAdapter, TqvDBQueryAdapter)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvPGCommandAdapter, TqvDBCommandAdapter)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvPGStoredProcAdapter, TqvDBStoredProcAdapter)

namespace {

using namespace qvpg;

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
      std::string bytes;
      if (ParseByteaText(text, bytes)) return TqvVariant(bytes);
      return TqvVariant(std::string(text));
    }
    default: return TqvVariant(std::string(text));
  }
}

// COPY text format: tab between columns, \N for null, backslash escapes.
// Only single-byte characters are escaped: a GB18030 trail byte may be a
// backslash and belongs to its character.
void AppendCopyValue(std::string& line, const std::string& text) {
  if (text.find_first_of("\\\t\n\r") == std::string::npos) {
    line += text;  // nothing to escape
    return;
  }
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

// A value at the end of a COPY line (a text as it is, without a copy).
void AppendCopyField(std::string& line, const TqvVariant& v, TFieldType type, std::string& scratch) {
  if (v.Type() == TqvVarType::String) AppendCopyValue(line, v.StringValue());
  else if (ValueToText(v, type, scratch)) AppendCopyValue(line, scratch);
  else line += "\\N";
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

// A group's COPY data, in large chunks that never move nor change once
// full, so a sender thread can put a full chunk to the server while the
// caller fills the next. A row never spans two chunks. Each chunk has a
// place of its own: the groups around it move when one is added.
struct TCopyData {
  static constexpr size_t kChunk = 256 * 1024;
  bool Binary = false;
  std::vector<Oid> Types;  // of the group's fields, in binary form
  std::vector<std::unique_ptr<std::string>> Chunks;
  std::vector<size_t> Starts;  // where each chunk begins in the group's data
  size_t Size = 0;

  // Starts a chunk when the row would not fit in the last one; true then.
  bool MakeRoom(size_t rowSize) {
    if (!Chunks.empty() && (Chunks.back()->empty() || Chunks.back()->size() + rowSize <= kChunk)) return false;
    Starts.push_back(Size);
    Chunks.push_back(std::make_unique<std::string>());
    Chunks.back()->reserve(kChunk);
    return true;
  }
  // Appends bytes that are not a row (header, trailer) to the last chunk.
  void AppendFrame(std::string_view bytes) {
    if (Chunks.empty()) MakeRoom(0);
    *Chunks.back() += bytes;
    Size += bytes.size();
  }
  // Appends a row (after MakeRoom); returns where it lies.
  size_t AppendRow(std::string_view row) {
    size_t at = Size;
    *Chunks.back() += row;
    Size += row.size();
    return at;
  }
  std::string_view Row(size_t offset, size_t length) const {
    size_t c = static_cast<size_t>(std::upper_bound(Starts.begin(), Starts.end(), offset) - Starts.begin()) - 1;
    return std::string_view(*Chunks[c]).substr(offset - Starts[c], length);
  }
};

// Puts COPY data to the server from a thread of its own while the caller
// reads the workbook and builds further rows: the two cores work at once.
// Between Start and Finish only the sender uses the connection; the caller
// hands it chunks that stay alive and unchanged until Finish, and tasks
// (opening and ending a batch's COPY) that run on the thread in their turn
// among the chunks. A chunk libpq could not take (a lost connection, a COPY
// the server ended) or a task that failed stops the sending: later chunks
// are dropped and later batches not begun. The caller learns it from
// Failed, the server's message from replaying the batch.
class TCopySender {
 public:
  ~TCopySender() { Finish(); }

  // Takes the connection; nothing when the sender has it already.
  void Start(PGconn* conn) {
    if (FConn) return;
    FConn = conn;
    FDone = false;
    FFailed.store(false);
    FQueue.clear();
    FChunks = 0;
    FTasksPut = FTasksRun = 0;
    // One core: sending in the caller's thread costs less than switching.
    if (std::thread::hardware_concurrency() > 1) FThread = std::thread([this] { Run(); });
  }
  // Whether the sender has the connection (between Start and Finish).
  bool Active() const { return FConn != nullptr; }
  // Whether what is put runs on a thread of its own, after the caller goes on.
  bool Threaded() const { return FThread.joinable(); }

  void Put(const std::string& chunk) {
    if (chunk.empty()) return;
    if (!FThread.joinable()) {
      Send(chunk.data(), chunk.size());
      return;
    }
    // Waits while many chunks are queued, so a sending that stopped (a lost
    // connection) is learnt before the whole batch is built. Room for
    // several: while the batch before ends the chunks of the next one wait.
    std::unique_lock<std::mutex> lock(FLock);
    FRoom.wait(lock, [this] { return FChunks < kQueued || FFailed.load(); });
    FQueue.push_back({chunk.data(), chunk.size(), {}});
    ++FChunks;
    FWake.notify_one();
  }

  // Runs `task` after what was put before it; its number, for Wait.
  size_t PutTask(std::function<void()> task) {
    if (!FThread.joinable()) {
      task();
      return ++FTasksRun;
    }
    std::lock_guard<std::mutex> lock(FLock);
    FQueue.push_back({nullptr, 0, std::move(task)});
    FWake.notify_one();
    return ++FTasksPut;
  }
  // Until the task of that number has run (what it wrote is seen then).
  void Wait(size_t task) {
    if (!FThread.joinable()) return;
    std::unique_lock<std::mutex> lock(FLock);
    FRan.wait(lock, [&] { return FTasksRun >= task; });
  }

  // Sends what is queued and stops the thread; true when libpq took every
  // chunk and no task failed. The connection is the caller's again.
  bool Finish() {
    if (FThread.joinable()) {
      {
        std::lock_guard<std::mutex> lock(FLock);
        FDone = true;
      }
      FWake.notify_one();
      FThread.join();
    }
    FConn = nullptr;
    return !FFailed.load();
  }

  bool Failed() const { return FFailed.load(std::memory_order_relaxed); }
  // For tasks: nothing more goes until Finish.
  void SetFailed() { FFailed.store(true); }

 private:
  static constexpr size_t kQueued = 32;  // chunks, 8 MB

  struct TItem {
    const char* Data;
    size_t Size;
    std::function<void()> Task;
  };

  void Send(const char* data, size_t size) {
    if (!FFailed.load() && PQputCopyData(FConn, data, static_cast<int>(size)) != 1) FFailed.store(true);
  }

  void Run() {
    for (;;) {
      TItem item;
      {
        std::unique_lock<std::mutex> lock(FLock);
        FWake.wait(lock, [this] { return !FQueue.empty() || FDone; });
        if (FQueue.empty()) return;
        item = std::move(FQueue.front());
        FQueue.pop_front();
        if (!item.Task) --FChunks;
      }
      if (!item.Task) {
        FRoom.notify_one();
        Send(item.Data, item.Size);
        continue;
      }
      item.Task();
      {
        std::lock_guard<std::mutex> lock(FLock);
        ++FTasksRun;
      }
      FRan.notify_all();
    }
  }

  PGconn* FConn = nullptr;
  std::thread FThread;
  std::mutex FLock;
  std::condition_variable FWake, FRoom, FRan;
  std::deque<TItem> FQueue;
  size_t FChunks = 0;  // of the queue's items
  bool FDone = false;
  size_t FTasksPut = 0, FTasksRun = 0;
  std::atomic<bool> FFailed{false};
};

class TqvPGConnection : public TqvNativeConnection {
 public:
  TqvPGConnection() { BatchRows = 50000; }
  ~TqvPGConnection() override {
    Abandon();
    DetachAll();
    Finish();
  }

  // While a COPY streams, the sender alone reads the connection's state.
  bool Connected() const override {
    // A loss while the worker sends a batch shows when it is settled.
    if (FInFlight) return true;
    if (FStreaming) return !FSender.Failed();
    if (FEnding) return true;  // likewise for a batch ending on the sender
    return FConn && PQstatus(FConn) == CONNECTION_OK;
  }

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
    else Settle();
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
    // written: report that one. While a COPY streams only its sender uses
    // the connection; a chunk it could not put ends the batch now.
    if (FStreaming && FSender.Failed()) FlushPosts();
    // While the worker sends a batch a deferred row joins the queue behind
    // it; anything else waits for it.
    if (FInFlight) {
      if (deferred) {
        QueueRow(ds);
        return;
      }
      FlushPosts();
    }
    if (!FStreaming && !FEnding) {
      if (!Connected()) FlushPosts();
      CheckOpen();
    }
    // Behind queued statements a row joins them, so the order stays.
    if (deferred && !FQueued.empty()) {
      QueueRow(ds);
      return;
    }
    std::vector<int> fields = ds.AssignedFields();
    if (!deferred) FlushPosts();
    ConvertRow(ds, fields, deferred);
    if (!deferred) {
      InsertNowAsText(ds, fields, returning);
      return;
    }
    TPending::TGroup* g = &FPending.GroupFor(ds, fields);
    if (g->Data.Chunks.empty()) PrepareGroup(*g);
    FRow.clear();
    size_t length;
    if (g->Data.Binary) {
      FRow += static_cast<char>((fields.size() >> 8) & 0xFF);
      FRow += static_cast<char>(fields.size() & 0xFF);
      for (size_t i = 0; i < fields.size(); ++i) {
        const TqvField& f = ds.Fields(fields[i]);
        const TqvVariant& v = *FRowValues[i];
        if (!AppendBinaryField(FRow, v, f.DataType(), g->Data.Types[i])) {
          // No binary form the server reads as it reads the text: the row
          // goes alone as text, after the rows before it, and the server
          // judges it in its own words.
          FlushPosts();
          InsertNowAsText(ds, fields, false);
          return;
        }
        if (!ReadsBackAsSet(g->Data.Types[i], v, f.Value())) FSetValues.push_back({FPending.Count(), i, f.Value()});
      }
      length = FRow.size();
    } else {
      std::string text;
      for (size_t i = 0; i < fields.size(); ++i) {
        if (i) FRow += '\t';
        const TqvField& f = ds.Fields(fields[i]);
        const TqvVariant& v = *FRowValues[i];
        if (ValueToText(v, f.DataType(), text)) AppendCopyValue(FRow, text);
        else FRow += "\\N";
        if (HasWireForm(f.Value()) || v.Type() != f.Value().Type())
          FSetValues.push_back({FPending.Count(), i, f.Value()});
      }
      length = FRow.size();
      FRow += '\n';
    }
    size_t gi = FPending.IndexOf(*g);
    bool streamed = FStreaming && gi == FStreamGroup;
    if (g->Data.MakeRoom(FRow.size()) && streamed) HandOverChunks(g->Data, g->Data.Chunks.size() - 1);
    FPending.Add(*g, g->Data.AppendRow(FRow), length, ds.RowTag());
    // The first group of a batch streams into an open COPY while the caller
    // builds further rows, so the server works while the client does.
    if (FPending.Count() == 1) StartStream(*g, gi);
    if (static_cast<int>(FPending.Count()) >= BatchRows && !EndInBackground()) FlushPosts();
  }

  void FlushPosts() override {
    FlushQueued();  // settles a batch ending on the sender first
    if (FPending.Empty()) {
      // Nothing to send; a group made for a row that went as text is
      // dropped, so the next batch describes its table anew.
      DiscardPosts();
      return;
    }
    std::vector<TPending::TGroup> groups;
    std::vector<TPending::TRow> pending;
    FPending.Take(groups, pending);
    std::vector<TSetValue> setValues = std::move(FSetValues);
    FSetValues.clear();
    bool own, ok;
    if (FStreaming) {
      FStreaming = false;
      own = FStreamOwn;
      TCopyData& data = groups[FStreamGroup].Data;
      if (data.Binary) data.AppendFrame(TrailerBytes());
      HandOverChunks(data, data.Chunks.size());
      bool sent = FSender.Finish();
      if (FSenderCopyOpen) {
        FSenderCopyOpen = false;
        ok = EndCopy(sent) && sent;
        for (size_t i = 0; ok && i < groups.size(); ++i)
          if (i != FStreamGroup) ok = Copy(groups[i]);
      } else {
        // The COPY could not be opened: the batch goes the plain way.
        ok = Run(own ? "BEGIN" : "SAVEPOINT qv_flush");
        for (size_t i = 0; ok && i < groups.size(); ++i)
          ok = i == FStreamGroup ? CopyData(CopySQL(groups[i]), groups[i].Data) : Copy(groups[i]);
      }
    } else {
      own = !FConn || PQtransactionStatus(FConn) == PQTRANS_IDLE;
      ok = Run(own ? "BEGIN" : "SAVEPOINT qv_flush");
      for (size_t i = 0; ok && i < groups.size(); ++i) ok = Copy(groups[i]);
    }
    if (ok) ok = Run(own ? "COMMIT" : "RELEASE SAVEPOINT qv_flush");
    if (ok) {
      DescribeLater();
      return;
    }
    FDescribeLater.clear();
    if (FConn && PQtransactionStatus(FConn) != PQTRANS_IDLE) {
      if (own) Run("ROLLBACK");
      else if (Run("ROLLBACK TO SAVEPOINT qv_flush")) Run("RELEASE SAVEPOINT qv_flush");
    }
    Replay(groups, pending, setValues);
  }

  void DiscardPosts() override {
    Abandon();
    // A batch ending on the sender ends as it does (committed or rolled
    // back) and is forgotten, as the worker's batch is.
    FSender.Finish();
    FEnding.reset();
    if (FStreaming) {
      FStreaming = false;
      if (FSenderCopyOpen) {
        FSenderCopyOpen = false;
        EndCopy(false);
        if (FStreamOwn) Run("ROLLBACK");
        else if (Run("ROLLBACK TO SAVEPOINT qv_flush")) Run("RELEASE SAVEPOINT qv_flush");
      }
    }
    FPending.Clear();
    FSetValues.clear();
    FQueued.clear();
  }

  bool HasPendingRows() const override { return !FPending.Empty() || !FQueued.empty() || FInFlight || FEnding; }

  // Queued, and sent in a pipeline with the rows posted deferred after it
  // (see FlushQueued); rows buffered for COPY before it are sent first.
  void ExecuteDeferred(const TqvSQLText& sql, const TqvParams& params, TqvDataSet* owner, int64_t tag,
                       const TRowUpdate* shape) override {
    if (!FPending.Empty() || FEnding) FlushPosts();
    if (!FInFlight) CheckOpen();
    if (FQueued.empty()) FQueued.reserve(static_cast<size_t>(QueuedBatch()));
    TQueued& q = FQueued.emplace_back();
    q.Kind = &StatementKind(sql, params.Count(), shape);
    q.Owner = owner;
    q.Tag = tag;
    q.Line.reserve(FLineReserve);
    for (int i = 0; i < params.Count(); ++i) {
      if (i) q.Line += '\t';
      AppendCopyField(q.Line, params.Items(i).Value(), ftUnknown, FScratch);
    }
    FLineReserve = std::clamp(q.Line.size() + 16, FLineReserve, kMaxLineReserve);
    // A row found by no key is not one the batched update can join to.
    q.Grouped = q.Kind->Shape && !params.Items(params.Count() - 1).Value().IsNullOrUnassigned();
    if (static_cast<int>(FQueued.size()) >= QueuedBatch()) FlushQueued(true);
  }

  void Unregister(TqvDataSet* ds) override {
    if (std::any_of(FQueued.begin(), FQueued.end(), [ds](const TQueued& q) { return q.Owner == ds; }))
      FQueued.clear();  // only after a flush that could not run
    if (FInFlight &&
        std::any_of(FInFlight->Ops.begin(), FInFlight->Ops.end(), [ds](const TQueued& q) { return q.Owner == ds; }))
      Abandon();
    if (FPending.Holds(ds) || (FEnding && std::any_of(FEnding->Groups.begin(), FEnding->Groups.end(),
                                                      [ds](const TPending::TGroup& g) { return g.DataSet == ds; })))
      DiscardPosts();  // only after a flush that could not run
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
  bool InTransaction() const override {
    if (FInFlight) return false;                  // the worker's batch has a transaction of its own
    if (FStreaming) return FConn && !FStreamOwn;  // the batch's own transaction is not the caller's
    if (FEnding) return false;                    // so is the one ending on the sender
    return FConn && PQtransactionStatus(FConn) != PQTRANS_IDLE;
  }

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

  // Buffered rows as COPY's text lines or binary rows.
  using TPending = TqvPendingRows<TCopyData>;
  // Groups are moved, never copied, when one is added: a copy would free
  // chunks the sender may be reading.
  static_assert(std::is_nothrow_move_constructible_v<TPending::TGroup>);
  // A buffered value whose COPY text reads back as something else than the
  // value set (a real, a Boolean, a date): a refused row gets it back as set,
  // so its caller describes the row as it built it.
  struct TSetValue {
    size_t Row;       // index among the buffered rows
    size_t Position;  // among the row's fields
    TqvVariant Value;
  };
  // A full batch whose end the sender does (EndInBackground).
  struct TEnding {
    std::vector<TPending::TGroup> Groups;
    std::vector<TPending::TRow> Rows;
    std::vector<TSetValue> SetValues;
    std::vector<std::string> CopySql;  // of each group but the streamed one
    size_t StreamGroup = 0;
    size_t Task = 0;  // the sender's task that ends it
    bool Ok = false;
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
    FSender.Finish();
    FSenderCopyOpen = false;
    FEnding.reset();
    if (FConn) PQfinish(FConn);
    FConn = nullptr;
    FStatements.clear();
    FInserts.clear();
    FAttributes.clear();
    FPending.Clear();
    FSetValues.clear();
    FQueued.clear();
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
    FAttributes.clear();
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
    std::map<Oid, TColumnAttributes*> columns;
    for (int c = 0; c < n; ++c) {
      st.Defs.push_back(DefFromType(PQfname(d, c), PQftype(d, c), PQfmod(d, c)));
      st.Types.push_back(PQftype(d, c));
      if (PQftable(d, c) != InvalidOid) columns[PQftable(d, c)];
    }
    for (auto& [table, known] : columns) {
      // A table's columns are asked for once; a schema change forgets them
      // with the statements.
      auto [cached, added] = FAttributes.try_emplace(table);
      known = &cached->second;
      if (!added) continue;
      TColumnAttributes& attrs = cached->second;
      std::string oid = std::to_string(table);
      const char* v[] = {oid.c_str()};
      Result r(PQexecParams(FConn,
                            "select a.attnum, a.attnotnull, (a.attidentity <> '' or coalesce(pg_get_expr(d.adbin, "
                            "d.adrelid), '') like 'nextval(%') from pg_attribute a left join pg_attrdef d on "
                            "d.adrelid = a.attrelid and d.adnum = a.attnum where a.attrelid = $1::oid and a.attnum > 0",
                            1, nullptr, v, nullptr, nullptr, 0));
      if (!r.Get() || PQresultStatus(r.Get()) != PGRES_TUPLES_OK) FAttributes.erase(cached);
      CheckResult(r.Get(), PGRES_TUPLES_OK);
      for (int i = 0; i < PQntuples(r.Get()); ++i)
        attrs[std::atoi(PQgetvalue(r.Get(), i, 0))] = {*PQgetvalue(r.Get(), i, 1) == 't',
                                                       *PQgetvalue(r.Get(), i, 2) == 't'};
    }
    for (int c = 0; c < n; ++c) {
      Oid table = PQftable(d, c);
      if (table == InvalidOid) continue;
      const TColumnAttributes& attrs = *columns[table];
      auto attr = attrs.find(PQftablecol(d, c));
      if (attr == attrs.end()) continue;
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

  // Inserts the row being posted now, its values as texts.
  void InsertNowAsText(TqvDataSet& ds, const std::vector<int>& fields, bool returning) {
    std::vector<std::string> texts(fields.size());
    std::vector<const char*> values(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      const TqvField& f = ds.Fields(fields[i]);
      values[i] = ValueToText(*FRowValues[i], f.DataType(), texts[i]) ? texts[i].c_str() : nullptr;
    }
    InsertNow(ds, fields, values, returning);
  }

  // Inserts one row now; the tag defaults to the dataset's current one.
  // Values are texts, or binary forms when `lengths` and `formats` say so.
  void InsertNow(TqvDataSet& ds, const std::vector<int>& fields, const std::vector<const char*>& values, bool returning,
                 int64_t tag = INT64_MIN, const int* lengths = nullptr, const int* formats = nullptr) {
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
                            values.empty() ? nullptr : values.data(), lengths, formats, 0));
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

  // ---- statements given to ExecuteDeferred, and the rows posted deferred
  // behind them: each its own prepared statement, so row triggers and
  // constraints see them one by one, sent in a pipeline (one round trip per
  // chunk instead of one per statement).
  //
  // What the queued ones of one statement share (kept for the session).
  struct TQueuedKind {
    std::string Text;  // the statement ($n parameters)
    bool IsRow = false;
    int Count = 0;                    // its parameters
    std::vector<int> Fields;          // a row: the dataset's fields posted
    std::optional<TRowUpdate> Shape;  // an update of one row
  };
  struct TQueued {
    const TQueuedKind* Kind = nullptr;
    TqvDataSet* Owner = nullptr;
    int64_t Tag = 0;
    std::string Line;  // the parameters as a COPY line
    bool Grouped = false;
    // A row: values whose text reads back as something else than the value
    // set, by position, so a refused row gets them back as set.
    std::vector<std::pair<size_t, TqvVariant>> AsSet;
  };
  std::vector<TQueued> FQueued;
  // A statement of a grouped batch: a plain one, or a COPY of the lines of
  // the queued ones at Lines.
  struct TGroupedStep {
    std::string Sql;
    std::vector<size_t> Lines;
  };
  // A grouped batch the worker sends in a transaction of its own. While it
  // does, only the worker uses the session; the caller's deferred rows and
  // statements join the queue.
  struct TInFlight {
    std::vector<TQueued> Ops;
    std::vector<TGroupedStep> Steps;
    bool Ok = false;
    std::thread Thread;
  };
  std::unique_ptr<TInFlight> FInFlight;
  // Queued statements a batch holds before it goes (at most BatchRows):
  // smaller than the COPY batches, so the worker's first batch starts early.
  static constexpr int kQueuedBatch = 16384;
  int QueuedBatch() const { return std::min(BatchRows, kQueuedBatch); }
  std::map<std::string, TQueuedKind> FKinds;  // by statement
  // The kinds last asked for, found without writing their text again.
  std::vector<std::pair<TqvSQLText, const TQueuedKind*>> FRecentKinds;
  const TqvDataSet* FLastRowSet = nullptr;
  std::string FLastRowTable;
  std::vector<int> FLastRowFields;
  const TQueuedKind* FLastRowKind = nullptr;
  std::map<std::string, size_t> FTempTables;
  static constexpr size_t kPipelineChunk = 1000;

  const TQueuedKind& StatementKind(const TqvSQLText& sql, int count, const TRowUpdate* shape) {
    for (auto& [text, kind] : FRecentKinds)
      if (text.Chunks == sql.Chunks && text.Refs == sql.Refs) return *kind;
    std::string rendered = sql.Render([](int param, int) { return "$" + std::to_string(param + 1); });
    auto [it, added] = FKinds.try_emplace(rendered);
    if (added) {
      it->second.Text = rendered;
      it->second.Count = count;
      if (shape && static_cast<int>(shape->Columns.size()) + 1 == count) it->second.Shape = *shape;
    }
    if (FRecentKinds.size() >= 16) FRecentKinds.erase(FRecentKinds.begin());
    FRecentKinds.emplace_back(sql, &it->second);
    return it->second;
  }

  const TQueuedKind& RowKind(const TqvDataSet& ds, const std::vector<int>& fields) {
    if (FLastRowKind && FLastRowSet == &ds && FLastRowFields == fields && FLastRowTable == ds.UpdateTableName())
      return *FLastRowKind;
    std::string text = InsertSQL(ds, fields, false);
    auto [it, added] = FKinds.try_emplace(text);
    if (added) {
      it->second.Text = text;
      it->second.IsRow = true;
      it->second.Count = static_cast<int>(fields.size());
      it->second.Fields = fields;
    }
    FLastRowSet = &ds;
    FLastRowTable = ds.UpdateTableName();
    FLastRowFields = fields;
    FLastRowKind = &it->second;
    return it->second;
  }

  void QueueRow(TqvDataSet& ds) {
    if (ds.UpdateTableName().empty())
      throw EPostError("Cannot append: the statement reads no single table", ds.RowTag(), &ds);
    std::vector<int>& fields = FQueueFields;
    ds.AssignedFields(fields);
    ConvertRow(ds, fields, true);
    if (FQueued.empty()) FQueued.reserve(static_cast<size_t>(QueuedBatch()));
    TQueued& q = FQueued.emplace_back();
    q.Kind = &RowKind(ds, fields);
    q.Owner = &ds;
    q.Tag = ds.RowTag();
    q.Grouped = true;
    q.Line.reserve(FLineReserve);
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i) q.Line += '\t';
      const TqvField& f = ds.Fields(fields[i]);
      const TqvVariant& v = *FRowValues[i];
      AppendCopyField(q.Line, v, f.DataType(), FScratch);
      if (HasWireForm(f.Value()) || v.Type() != f.Value().Type()) q.AsSet.emplace_back(i, f.Value());
    }
    FLineReserve = std::clamp(q.Line.size() + 16, FLineReserve, kMaxLineReserve);
    if (static_cast<int>(FQueued.size()) >= QueuedBatch()) FlushQueued(true);
  }
  std::vector<int> FQueueFields;
  std::string FScratch;
  // Room made for a queued line: the longest so far, within reason.
  size_t FLineReserve = 64;
  static constexpr size_t kMaxLineReserve = 1024;

  // Sends the queue in one transaction (or savepoint). When one is refused,
  // the batch is rolled back, the ones before it are sent again and the
  // refused one is reported (a row gets its values back); the rest are
  // dropped, as rows posted one by one would not have been written. A batch
  // sent by the worker is settled first. With `inBackground` (the queue is
  // full and more lines follow) a batch that can go grouped in a
  // transaction of its own goes on the worker, while the caller builds the
  // next one: the server works while the client does.
  void FlushQueued(bool inBackground = false) {
    Settle();
    if (FQueued.empty()) return;
    std::vector<TQueued> ops = std::move(FQueued);
    FQueued.clear();
    std::vector<TGroupedStep> steps;
    if (ops.size() > 1 && PlanGrouped(ops, steps) && Connected()) {
      const bool own = PQtransactionStatus(FConn) == PQTRANS_IDLE;
      if (inBackground && own) {
        auto batch = std::make_unique<TInFlight>();
        batch->Ops = std::move(ops);
        batch->Steps = std::move(steps);
        TInFlight* b = batch.get();
        try {
          b->Thread = std::thread([this, b] {
            try {
              b->Ok = SendGrouped(b->Ops, b->Steps, true);
            } catch (...) {
              // Out of memory while the batch was put together: it goes
              // again in line order once settled.
              b->Ok = false;
              if (FConn && PQtransactionStatus(FConn) != PQTRANS_IDLE) Run("ROLLBACK");
            }
          });
          FInFlight = std::move(batch);
          return;
        } catch (const std::system_error&) {
          // No thread to be had: the batch goes now.
          ops = std::move(b->Ops);
          steps = std::move(b->Steps);
        }
      }
      if (SendGrouped(ops, steps, own)) return;
    }
    RunInLineOrder(ops);
  }

  // The queue statement by statement, in line order (see FlushQueued).
  void RunInLineOrder(std::vector<TQueued>& ops) {
    size_t count = ops.size(), refused = ops.size();
    std::string message;
    while (count > 0) {
      size_t at = count;
      std::string why;
      if (RunQueued(ops, count, at, why)) break;
      // A failure of the batch as a whole (a lost connection, its commit):
      // its first statement is the first one not written.
      if (at >= count) at = 0;
      refused = at;
      message = std::move(why);
      count = at;
    }
    if (refused == ops.size()) return;
    TQueued& q = ops[refused];
    if (q.Kind->IsRow && q.Owner) {
      std::vector<std::string> texts;
      std::vector<bool> nulls;
      SplitCopyLine(q.Line, texts, nulls);
      std::vector<TqvVariant> values;
      for (size_t i = 0; i < texts.size(); ++i) values.push_back(nulls[i] ? TqvVariant::Null() : TqvVariant(texts[i]));
      for (auto& [position, value] : q.AsSet)
        if (position < values.size()) values[position] = std::move(value);
      values.resize(q.Kind->Fields.size());
      q.Owner->RestoreFailedRow(q.Kind->Fields, std::move(values));
    }
    throw EPostError(message, q.Tag, q.Owner);
  }

  // Waits for the batch the worker sends; one that could not go grouped
  // goes in line order now, so a refused statement is raised here, before
  // anything after it reaches the server.
  void Settle() {
    SettleEnding();
    if (!FInFlight) return;
    std::unique_ptr<TInFlight> batch = std::move(FInFlight);
    batch->Thread.join();
    if (batch->Ok) return;
    try {
      RunInLineOrder(batch->Ops);
    } catch (...) {
      // What was queued behind the batch came after the refused one: it is
      // dropped with the rest of the batch.
      FQueued.clear();
      throw;
    }
  }
  // Waits for the worker's batch and forgets it, whatever became of it (as
  // buffered rows are forgotten).
  void Abandon() noexcept {
    if (!FInFlight) return;
    FInFlight->Thread.join();
    FInFlight.reset();
  }

  // The queue as one COPY per table and column set of its rows, then one
  // update per table and column set, joined to the new values COPY put in
  // a temporary table: a few statements instead of one per line (rows
  // queued behind a batch in flight may come alone). Only when every
  // statement is a row or a known update of one row and no row is updated
  // twice: then doing the new rows first ends where line order ends (an
  // update finds the row a line before it added; the others touch other
  // rows), and a refusal anywhere rolls the batch back for the queue to
  // run in line order and find the refused line. False when the queue
  // cannot go so; `steps` then the statements to send.
  bool PlanGrouped(const std::vector<TQueued>& ops, std::vector<TGroupedStep>& steps) {
    std::map<const TQueuedKind*, std::vector<size_t>> updates, rows;  // the queued ones of each statement
    std::vector<const TQueuedKind*> updateOrder, rowOrder;
    std::set<std::pair<std::string_view, std::string_view>> keys;  // (table, key's COPY text) updated
    for (size_t i = 0; i < ops.size(); ++i) {
      const TQueued& q = ops[i];
      if (!q.Grouped || !q.Owner) return false;
      if (q.Kind->IsRow) {
        auto [it, added] = rows.try_emplace(q.Kind);
        if (added) rowOrder.push_back(q.Kind);
        it->second.push_back(i);
        continue;
      }
      size_t tab = q.Line.rfind('\t');
      std::string_view key = std::string_view(q.Line).substr(tab == std::string::npos ? 0 : tab + 1);
      if (!keys.emplace(q.Kind->Shape->Table, key).second) return false;
      auto [it, added] = updates.try_emplace(q.Kind);
      if (added) updateOrder.push_back(q.Kind);
      it->second.push_back(i);
    }
    for (const TQueuedKind* kind : rowOrder) {
      std::vector<size_t>& group = rows[kind];
      const TQueued& first = ops[group.front()];
      std::string sql = "copy " + first.Owner->UpdateTableName() + " (";
      for (size_t i = 0; i < kind->Fields.size(); ++i)
        sql += (i ? ", " : "") + FDialect.QuoteName(first.Owner->Fields(kind->Fields[i]).FieldName());
      sql += ") from stdin";
      steps.push_back({std::move(sql), std::move(group)});
    }
    for (const TQueuedKind* kind : updateOrder) {
      const TRowUpdate& shape = *kind->Shape;
      // The new values go in a temporary table of the target's own column
      // types (so the server converts them as it would for the update),
      // beside the key of the row each one changes.
      const std::string temp = "qv_update_" + std::to_string(TempTableFor(shape.Table, shape.KeyColumn));
      steps.push_back({"create temp table if not exists " + temp + " as select t." +
                           FDialect.QuoteName(shape.KeyColumn) + " as qv_key, t.* from " + shape.Table + " t limit 0",
                       {}});
      std::string sql = "copy " + temp + " (", set;
      for (size_t i = 0; i < shape.Columns.size(); ++i) {
        std::string name = FDialect.QuoteName(shape.Columns[i]);
        sql += name + ", ";
        set += (i ? ", " : "") + name + " = u." + name;
      }
      sql += "qv_key) from stdin";
      steps.push_back({std::move(sql), std::move(updates[kind])});
      steps.push_back({"update " + shape.Table + " as t set " + set + " from " + temp + " u where t." +
                           FDialect.QuoteName(shape.KeyColumn) + " = u.qv_key",
                       {}});
      steps.push_back({"truncate " + temp, {}});
    }
    return true;
  }

  // Sends the steps in one transaction (`own`) or savepoint; false, rolled
  // back, when any fails. Uses nothing of this object but the session and
  // what it is handed, so the worker can run it.
  bool SendGrouped(const std::vector<TQueued>& ops, const std::vector<TGroupedStep>& steps, bool own) {
    bool ok = Run(own ? "BEGIN" : "SAVEPOINT qv_flush");
    std::string data;
    for (size_t i = 0; ok && i < steps.size(); ++i) {
      const TGroupedStep& step = steps[i];
      if (step.Lines.empty()) {
        ok = Run(step.Sql.c_str());
        continue;
      }
      data.clear();
      for (size_t at : step.Lines) (data += ops[at].Line) += '\n';
      ok = CopyText(step.Sql, data);
    }
    if (ok) ok = Run(own ? "COMMIT" : "RELEASE SAVEPOINT qv_flush");
    if (ok) return true;
    if (FConn && PQtransactionStatus(FConn) != PQTRANS_IDLE) {
      if (own) Run("ROLLBACK");
      else if (Run("ROLLBACK TO SAVEPOINT qv_flush")) Run("RELEASE SAVEPOINT qv_flush");
    }
    return false;
  }

  // A temporary table's number per target table and key column (the
  // session keeps its temporary tables).
  size_t TempTableFor(const std::string& table, const std::string& key) {
    auto [it, added] = FTempTables.try_emplace(table + '\n' + key, FTempTables.size() + 1);
    return it->second;
  }

  // A COPY of text lines, outside the batches of buffered rows.
  bool CopyText(const std::string& sql, const std::string& data) {
    {
      Result r(PQexec(FConn, sql.c_str()));
      if (!r.Get() || PQresultStatus(r.Get()) != PGRES_COPY_IN) return false;
    }
    bool sent = data.empty() || PQputCopyData(FConn, data.data(), static_cast<int>(data.size())) == 1;
    sent = PQputCopyEnd(FConn, sent ? nullptr : "abandoned") == 1 && sent;
    while (PGresult* r = PQgetResult(FConn)) {
      if (PQresultStatus(r) != PGRES_COMMAND_OK) sent = false;
      PQclear(r);
      if (PQstatus(FConn) != CONNECTION_OK) return false;
    }
    return sent;
  }

  // The name of the prepared statement of a queued one, preparing it now.
  const std::string& QueuedName(const TQueuedKind& kind) {
    if (!kind.IsRow) return Prepare(kind.Text, kind.Count).Name;
    auto it = FInserts.find(kind.Text);
    if (it != FInserts.end()) return it->second;
    std::string name = "qv" + std::to_string(++FNextName);
    Result prep(PQprepare(FConn, name.c_str(), kind.Text.c_str(), kind.Count, nullptr));
    CheckResult(prep.Get(), PGRES_COMMAND_OK);
    return FInserts.emplace(kind.Text, name).first->second;
  }

  // Sends the first `count` queued statements, committed when every one
  // was taken. Otherwise everything is rolled back, `at` is the refused one
  // (`count` when the failure is not one statement's) and `why` the message.
  bool RunQueued(const std::vector<TQueued>& ops, size_t count, size_t& at, std::string& why) {
    at = count;
    if (!Connected()) {
      why = ErrorText(nullptr);
      return false;
    }
    const bool own = PQtransactionStatus(FConn) == PQTRANS_IDLE;
    auto undo = [&] {
      if (!FConn || PQtransactionStatus(FConn) == PQTRANS_IDLE) return;
      if (own) Run("ROLLBACK");
      else if (Run("ROLLBACK TO SAVEPOINT qv_flush")) Run("RELEASE SAVEPOINT qv_flush");
    };
    {
      Result r(PQexec(FConn, own ? "BEGIN" : "SAVEPOINT qv_flush"));
      if (!r.Get() || PQresultStatus(r.Get()) != PGRES_COMMAND_OK) {
        why = ErrorText(r.Get());
        undo();
        return false;
      }
    }
    std::vector<const std::string*> names(count);
    for (size_t i = 0; i < count; ++i) {
      try {
        names[i] = &QueuedName(*ops[i].Kind);
      } catch (const EDatabaseError& e) {
        why = e.Message();
        at = i;
        undo();
        return false;
      }
    }
    bool ok = PQenterPipelineMode(FConn) == 1;
    if (!ok) why = ErrorText(nullptr);
    std::vector<const char*> values;
    std::vector<std::string> texts;
    std::vector<bool> nulls;
    for (size_t start = 0; ok && start < count; start += kPipelineChunk) {
      size_t end = std::min(count, start + kPipelineChunk);
      size_t sent = start;
      for (; sent < end; ++sent) {
        const TQueued& q = ops[sent];
        SplitCopyLine(q.Line, texts, nulls);
        texts.resize(static_cast<size_t>(q.Kind->Count));
        nulls.resize(texts.size(), true);
        values.resize(texts.size());
        for (size_t v = 0; v < texts.size(); ++v) values[v] = nulls[v] ? nullptr : texts[v].c_str();
        if (!PQsendQueryPrepared(FConn, names[sent]->c_str(), static_cast<int>(values.size()),
                                 values.empty() ? nullptr : values.data(), nullptr, nullptr, 0))
          break;
      }
      if (sent < end || !PQpipelineSync(FConn)) {
        why = ErrorText(nullptr);
        ok = false;
        break;
      }
      // One result and a null per statement, then the sync's.
      for (size_t i = start; i < end && PQstatus(FConn) == CONNECTION_OK; ++i) {
        while (PGresult* r = PQgetResult(FConn)) {
          ExecStatusType status = PQresultStatus(r);
          if (ok && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            ok = false;
            why = ErrorText(r);
            if (status != PGRES_PIPELINE_ABORTED) at = i;
          }
          PQclear(r);
        }
      }
      for (;;) {
        PGresult* r = PQgetResult(FConn);
        if (!r) {
          if (PQstatus(FConn) != CONNECTION_OK) break;
          continue;
        }
        bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
        PQclear(r);
        if (sync) break;
      }
      if (PQstatus(FConn) != CONNECTION_OK && ok) {
        ok = false;
        why = ErrorText(nullptr);
      }
    }
    PQexitPipelineMode(FConn);
    if (ok) {
      Result r(PQexec(FConn, own ? "COMMIT" : "RELEASE SAVEPOINT qv_flush"));
      if (r.Get() && PQresultStatus(r.Get()) == PGRES_COMMAND_OK) return true;
      why = ErrorText(r.Get());
    }
    undo();
    return false;
  }

  // Opens the batch's transaction (or savepoint) and a COPY for its first
  // group, and starts the sender, which puts the group's chunks as they
  // come; on any failure nothing streams and the flush goes the plain way.
  // Behind a batch ending on the sender, the sender opens them, once that
  // batch committed.
  void StartStream(const TPending::TGroup& g, size_t index) {
    if (FSender.Active()) {
      FStreamOwn = true;  // only a batch of its own ends on the sender
      FSender.PutTask([this, sql = CopySQL(g)] { OpenCopyOnSender(sql); });
    } else {
      if (!Connected()) return;
      FStreamOwn = PQtransactionStatus(FConn) == PQTRANS_IDLE;
      if (!Run(FStreamOwn ? "BEGIN" : "SAVEPOINT qv_flush")) return;
      Result r(PQexec(FConn, CopySQL(g).c_str()));
      if (!r.Get() || PQresultStatus(r.Get()) != PGRES_COPY_IN) {
        if (FStreamOwn) Run("ROLLBACK");
        else if (Run("ROLLBACK TO SAVEPOINT qv_flush")) Run("RELEASE SAVEPOINT qv_flush");
        return;
      }
      FSenderCopyOpen = true;
      FSender.Start(FConn);
    }
    FStreaming = true;
    FStreamGroup = index;
    FStreamChunks = 0;
  }

  // On the sender: the next batch's transaction and its COPY, unless the
  // sending stopped (the batch before it failed).
  void OpenCopyOnSender(const std::string& sql) {
    FSenderCopyOpen = false;
    if (FSender.Failed()) return;
    if (!Run("BEGIN")) {
      FSender.SetFailed();
      return;
    }
    Result r(PQexec(FConn, sql.c_str()));
    if (!r.Get() || PQresultStatus(r.Get()) != PGRES_COPY_IN) {
      Run("ROLLBACK");
      FSender.SetFailed();
      return;
    }
    FSenderCopyOpen = true;
  }

  // A full batch of its own transaction whose end (the COPY's result, the
  // other groups, the commit) the sender does while the caller builds the
  // next one, so neither waits at the batch boundary. Only one at a time:
  // the one before is settled first. False when the batch has to end now
  // (inside the caller's transaction, tables to describe after it, no
  // thread), and the caller flushes it.
  bool EndInBackground() {
    if (!FStreaming || !FStreamOwn || !FSender.Threaded() || !FDescribeLater.empty() || FInFlight || !FQueued.empty())
      return false;
    SettleEnding();
    if (!FStreaming || FSender.Failed()) return false;
    auto batch = std::make_unique<TEnding>();
    FPending.Take(batch->Groups, batch->Rows);
    TCopyData& data = batch->Groups[FStreamGroup].Data;
    if (data.Binary) data.AppendFrame(TrailerBytes());
    HandOverChunks(data, data.Chunks.size());
    batch->SetValues = std::move(FSetValues);
    FSetValues.clear();
    for (size_t i = 0; i < batch->Groups.size(); ++i) {
      TPending::TGroup& g = batch->Groups[i];
      if (i == FStreamGroup) {
        batch->CopySql.emplace_back();
        continue;
      }
      if (g.Data.Binary) g.Data.AppendFrame(TrailerBytes());
      batch->CopySql.push_back(CopySQL(g));
    }
    batch->StreamGroup = FStreamGroup;
    FStreaming = false;
    TEnding* b = batch.get();
    FEnding = std::move(batch);
    b->Task = FSender.PutTask([this, b] { EndOnSender(*b); });
    return true;
  }

  // On the sender: ends the batch's COPY, sends its other groups and
  // commits; on any failure rolls it back and stops the sending, so the
  // batch behind it is not begun.
  void EndOnSender(TEnding& batch) {
    bool ok = FSenderCopyOpen && !FSender.Failed();
    if (FSenderCopyOpen) ok = EndCopy(ok) && ok;
    FSenderCopyOpen = false;
    for (size_t i = 0; ok && i < batch.Groups.size(); ++i)
      if (i != batch.StreamGroup) ok = CopyData(batch.CopySql[i], batch.Groups[i].Data);
    if (ok) ok = Run("COMMIT");
    if (!ok) {
      if (FConn && PQtransactionStatus(FConn) != PQTRANS_IDLE) Run("ROLLBACK");
      FSender.SetFailed();
    }
    batch.Ok = ok;
  }

  // Waits for the batch ending on the sender. One that failed is replayed
  // row by row (as a flush would), so a refused row is raised here; the
  // batch behind it, never begun, is dropped with anything queued, as it
  // came after the refused row.
  void SettleEnding() {
    if (!FEnding) return;
    FSender.Wait(FEnding->Task);
    std::unique_ptr<TEnding> batch = std::move(FEnding);
    if (batch->Ok) {
      if (!FStreaming) FSender.Finish();  // the connection is the caller's again
      return;
    }
    FSender.Finish();
    FStreaming = false;
    FSenderCopyOpen = false;
    FDescribeLater.clear();
    try {
      Replay(batch->Groups, batch->Rows, batch->SetValues);
    } catch (...) {
      FPending.Clear();
      FSetValues.clear();
      FQueued.clear();
      throw;
    }
  }

  // A refused batch (rolled back) row by row in posting order: the rows
  // before the refused one are written, the refused one is reported with
  // its values as set, the rest are dropped.
  void Replay(std::vector<TPending::TGroup>& groups, const std::vector<TPending::TRow>& pending,
              std::vector<TSetValue>& setValues) {
    std::vector<std::string> texts;
    std::vector<bool> nulls;
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (size_t r = 0; r < pending.size(); ++r) {
      const TPending::TRow& row = pending[r];
      TPending::TGroup& g = groups[row.Group];
      std::string_view bytes = g.Data.Row(row.Offset, row.Length);
      std::vector<TqvVariant> restored;
      if (g.Data.Binary) {
        SplitBinaryRow(bytes, values, lengths);
        formats.assign(values.size(), 1);
        for (size_t i = 0; i < values.size(); ++i)
          restored.push_back(values[i] ? ValueFromBinary(g.Data.Types[i], values[i], static_cast<size_t>(lengths[i]))
                                       : TqvVariant::Null());
      } else {
        SplitCopyLine(bytes, texts, nulls);
        values.resize(texts.size());
        for (size_t i = 0; i < texts.size(); ++i) values[i] = nulls[i] ? nullptr : texts[i].c_str();
        for (size_t i = 0; i < texts.size(); ++i)
          restored.push_back(nulls[i] ? TqvVariant::Null() : TqvVariant(texts[i]));
      }
      try {
        InsertNow(*g.DataSet, g.Fields, values, false, row.Tag, g.Data.Binary ? lengths.data() : nullptr,
                  g.Data.Binary ? formats.data() : nullptr);
      } catch (const EPostError&) {
        auto set = std::lower_bound(setValues.begin(), setValues.end(), r,
                                    [](const TSetValue& k, size_t at) { return k.Row < at; });
        for (; set != setValues.end() && set->Row == r; ++set)
          if (set->Position < restored.size()) restored[set->Position] = std::move(set->Value);
        g.DataSet->RestoreFailedRow(g.Fields, std::move(restored));
        throw;
      }
    }
  }

  // Gives the sender the streamed group's chunks before `end` it does not
  // have yet; they do not change any more.
  void HandOverChunks(const TCopyData& data, size_t end) {
    for (; FStreamChunks < end; ++FStreamChunks) FSender.Put(*data.Chunks[FStreamChunks]);
  }

  // A new group's form: binary when the server describes every column as a
  // type whose binary form is read as its text is, of the kind the field
  // converts to; text otherwise. While a COPY streams the server cannot be
  // asked: a table described before (kept with the prepared statements)
  // goes in binary, one met for the first time (a join table's) goes as
  // text and is described after the batch, for the next one.
  void PrepareGroup(TPending::TGroup& g) {
    TCopyData& data = g.Data;
    data.Binary = false;
    if (!g.Fields.empty()) {
      std::string sql = "select ";
      for (size_t i = 0; i < g.Fields.size(); ++i) {
        if (i) sql += ", ";
        sql += qvdb::QuoteIdentifier(g.DataSet->Fields(g.Fields[i]).FieldName(), '"', '"');
      }
      sql += " from " + g.Table + " where false";
      const TStatement* st = nullptr;
      if (!FStreaming && !FEnding) {
        const char* zone = PQparameterStatus(FConn, "TimeZone");
        FSessionInUtc = zone && IsUtcZoneName(zone);
        st = DescribeForCopy(sql);
      } else if (auto it = FStatements.find(sql); it != FStatements.end()) {
        st = &it->second;
      } else {
        FDescribeLater.push_back(std::move(sql));
      }
      bool binary = st && st->Types.size() == g.Fields.size();
      for (size_t i = 0; binary && i < st->Types.size(); ++i) {
        Oid type = st->Types[i];
        binary = HasBinaryForm(type, FSessionInUtc) && ColumnKindOfField(DefFromType("", type, -1).DataType) ==
                                                           ColumnKindOfField(g.DataSet->Fields(g.Fields[i]).DataType());
      }
      if (binary) {
        data.Binary = true;
        data.Types = st->Types;
      }
    }
    data.MakeRoom(0);
    if (data.Binary) {
      std::string header;
      AppendBinaryHeader(header);
      data.AppendFrame(header);
    }
  }

  // The described statement, or null when the server cannot describe it
  // (the COPY itself then tells what is wrong with the table). Inside the
  // caller's transaction a savepoint keeps a failure from ending it.
  const TStatement* DescribeForCopy(const std::string& sql) {
    if (!FConn) return nullptr;
    if (auto it = FStatements.find(sql); it != FStatements.end()) return &it->second;
    bool inTransaction = PQtransactionStatus(FConn) != PQTRANS_IDLE;
    if (inTransaction && !Run("SAVEPOINT qv_describe")) return nullptr;
    const TStatement* st = nullptr;
    try {
      st = &Prepare(sql, 0);
    } catch (const EDatabaseError&) {
    }
    if (inTransaction) {
      if (st) Run("RELEASE SAVEPOINT qv_describe");
      else if (Run("ROLLBACK TO SAVEPOINT qv_describe")) Run("RELEASE SAVEPOINT qv_describe");
    }
    return st;
  }

  // Describes the tables met while the batch streamed, for later batches.
  void DescribeLater() {
    std::vector<std::string> later = std::move(FDescribeLater);
    FDescribeLater.clear();
    for (const std::string& sql : later) DescribeForCopy(sql);
  }

  static bool IsUtcZoneName(std::string_view zone) {
    static const char* const kNames[] = {"UTC",     "Etc/UTC",   "GMT",       "Etc/GMT",       "UCT",
                                         "Etc/UCT", "Zulu",      "Etc/Zulu",  "Universal",     "Etc/Universal",
                                         "GMT0",    "Etc/GMT0",  "Greenwich", "Etc/Greenwich", "GMT+0",
                                         "GMT-0",   "Etc/GMT+0", "Etc/GMT-0"};
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::string_view name : kNames)
      if (name.size() == zone.size() &&
          std::equal(name.begin(), name.end(), zone.begin(), [&](char a, char b) { return lower(a) == lower(b); }))
        return true;
    return false;
  }

  static std::string TrailerBytes() {
    std::string trailer;
    AppendBinaryTrailer(trailer);
    return trailer;
  }

  // A binary COPY row's fields (null: no value).
  static void SplitBinaryRow(std::string_view row, std::vector<const char*>& values, std::vector<int>& lengths) {
    values.clear();
    lengths.clear();
    if (row.size() < 2) return;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(row.data());
    size_t count = static_cast<size_t>(p[0] << 8 | p[1]), at = 2;
    for (size_t i = 0; i < count && at + 4 <= row.size(); ++i) {
      int32_t length =
          static_cast<int32_t>(static_cast<uint32_t>(p[at]) << 24 | static_cast<uint32_t>(p[at + 1]) << 16 |
                               static_cast<uint32_t>(p[at + 2]) << 8 | p[at + 3]);
      at += 4;
      if (length < 0) {
        values.push_back(nullptr);
        lengths.push_back(0);
      } else {
        values.push_back(row.data() + at);
        lengths.push_back(length);
        at += static_cast<size_t>(length);
      }
    }
  }

  // Whether a binary field reads back (ValueFromBinary) as the value set.
  static bool ReadsBackAsSet(Oid type, const TqvVariant& sent, const TqvVariant& set) {
    if (sent.Type() != set.Type()) return false;
    if (sent.IsNullOrUnassigned()) return true;
    switch (type) {
      case kInt2:
      case kInt4:
      case kInt8: return sent.Type() == TqvVarType::Integer;
      case kFloat8: return sent.Type() == TqvVarType::Float;
      case kBool: return sent.Type() == TqvVarType::Boolean;
      case kText:
      case kVarchar:
      case kBpchar: return sent.Type() == TqvVarType::String;
      default: return false;
    }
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
    return sql + (g.Data.Binary ? " from stdin with (format binary)" : " from stdin");
  }

  bool Copy(TPending::TGroup& g) {
    if (g.Data.Binary) g.Data.AppendFrame(TrailerBytes());
    return CopyData(CopySQL(g), g.Data);
  }

  // A group's whole data (its frames included) in one COPY. Uses nothing
  // of this object but the session, so the sender can run it.
  bool CopyData(const std::string& sql, const TCopyData& data) {
    {
      Result r(PQexec(FConn, sql.c_str()));
      if (!r.Get() || PQresultStatus(r.Get()) != PGRES_COPY_IN) return false;
    }
    bool sent = true;
    for (const auto& chunk : data.Chunks)
      if (sent && !chunk->empty()) sent = PQputCopyData(FConn, chunk->data(), static_cast<int>(chunk->size())) == 1;
    return EndCopy(sent) && sent;
  }

  PGconn* FConn = nullptr;
  std::map<std::string, TStatement> FStatements;
  // Per column number: not null, and whether the server assigns it.
  using TColumnAttributes = std::map<int, std::pair<bool, bool>>;
  std::map<Oid, TColumnAttributes> FAttributes;  // by table
  std::map<std::string, std::string> FInserts;   // insert statement -> prepared name
  TqvLibpqDialect FDialect;
  int FNextName = 0;
  TPending FPending;
  std::vector<TSetValue> FSetValues;  // in row order
  // The COPY open for the first group of the batch.
  bool FStreaming = false;
  bool FStreamOwn = false;  // the batch began its own transaction
  size_t FStreamGroup = 0;
  size_t FStreamChunks = 0;  // chunks of the group handed to the sender
  TCopySender FSender;
  bool FSenderCopyOpen = false;  // the sender's: its COPY is open (seen by the caller once it waited)
  std::unique_ptr<TEnding> FEnding;
  std::string FRow;                         // the row being built
  bool FSessionInUtc = false;               // the session's time zone, when the batch began
  std::vector<std::string> FDescribeLater;  // tables met while a batch streamed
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
