// The PostgreSQL binding, through libpq.
//
// A profile gives server ("host", "host:port"), database, user and
// password. Sessions speak GB18030 (client_encoding), so the server converts
// the system's ANSI text itself; dates travel in ISO form. Values are sent
// as text parameters and converted by the server, whose message reaches the
// caller on a refusal. Posting reads server-assigned values back with
// RETURNING; deferred rows go out with COPY, one transaction (or savepoint)
// per batch, and a refused batch is rolled back and replayed row by row.
// A sender thread streams a batch's COPY while the caller builds its rows;
// a full batch of the connection's own transaction is also ended and
// committed there while the caller builds the next one, and settled before
// the connection is used otherwise (a refusal is raised then).
// Updates given to ExecuteDeferred queue with the rows behind them; a full
// queue outside the caller's transaction is sent by a worker while the
// caller goes on, and settled before the connection is used otherwise.
#pragma once

#include "qvMQDB.h"

class TqvPGQuery : public TqvDataSet {
  QV_ABSTRACT_CLASS(TqvPGQuery, TqvDataSet)
 public:
  using TqvDataSet::TqvDataSet;
};

class TqvPGQueryAdapter : public TqvBindingQueryAdapter<TqvPGQuery> {
  QV_ABSTRACT_CLASS(TqvPGQueryAdapter, TqvDBQueryAdapter)
 public:
  using TqvBindingQueryAdapter::TqvBindingQueryAdapter;
};

class TqvPGCommandAdapter : public TqvDBCommandAdapter {
  QV_ABSTRACT_CLASS(TqvPGCommandAdapter, TqvDBCommandAdapter)
 public:
  using TqvDBCommandAdapter::TqvDBCommandAdapter;
};

// Runs "call NAME($1, ...)".
class TqvPGStoredProcAdapter : public TqvDBStoredProcAdapter {
  QV_ABSTRACT_CLASS(TqvPGStoredProcAdapter, TqvDBStoredProcAdapter)
 public:
  using TqvDBStoredProcAdapter::TqvDBStoredProcAdapter;

 protected:
  std::string CallSQL(const std::string& name, int count) const override;
};

class TqvPGConnectionAdapter
    : public TqvBindingConnectionAdapter<dtPostgres, TqvPGQueryAdapter, TqvPGCommandAdapter, TqvPGStoredProcAdapter> {
  QV_ABSTRACT_CLASS(TqvPGConnectionAdapter, TqvDBConnectionAdapter)
 public:
  using TqvBindingConnectionAdapter::TqvBindingConnectionAdapter;
  std::unique_ptr<TqvNativeConnection> CreateNativeConnection() override;
};

class TqvPGConnectionFactory : public TqvBindingConnectionFactory<TqvPGConnectionAdapter> {
  QV_ABSTRACT_CLASS(TqvPGConnectionFactory, TqvDBConnectionFactory)
 public:
  using TqvBindingConnectionFactory::TqvBindingConnectionFactory;
};

// Splits "host", "host:port", "host,port" or "[v6addr]:port".
void SplitServerName(const std::string& server, std::string& host, std::string& port);

// A message of libpq as it is shown: without trailing line ends and blank
// lines, each line once.
std::string TrimServerMessage(const std::string& message);
