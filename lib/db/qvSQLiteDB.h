// The SQLite binding: the embedded default database.
//
// The profile's database name is the file path (a "file:" URI is passed to
// SQLite as one, so "file:new.db?mode=rwc" may create the file; a plain
// path must name an existing database). Foreign keys are enforced. Text is
// stored as UTF-8 and converted from and to the system's ANSI text here.
// SQLite stores any value in any column; this binding converts text to the
// declared type's kind on posting and refuses text that is no value of it,
// with a message in SQLite's own words. Deferred posting runs the rows at
// once inside one transaction that is committed in batches, so a refused
// row is reported by the Post that sent it. "Emptying" a table is
// "delete from".
#pragma once

#include "qvMQDB.h"

class TqvSQLiteQuery : public TqvDataSet {
  QV_ABSTRACT_CLASS(TqvSQLiteQuery, TqvDataSet)
 public:
  using TqvDataSet::TqvDataSet;
};

class TqvSQLiteQueryAdapter : public TqvBindingQueryAdapter<TqvSQLiteQuery> {
  QV_ABSTRACT_CLASS(TqvSQLiteQueryAdapter, TqvDBQueryAdapter)
 public:
  using TqvBindingQueryAdapter::TqvBindingQueryAdapter;
};

class TqvSQLiteCommandAdapter : public TqvDBCommandAdapter {
  QV_ABSTRACT_CLASS(TqvSQLiteCommandAdapter, TqvDBCommandAdapter)
 public:
  using TqvDBCommandAdapter::TqvDBCommandAdapter;
};

// SQLite has no stored procedures: ExecProc fails.
class TqvSQLiteStoredProcAdapter : public TqvDBStoredProcAdapter {
  QV_ABSTRACT_CLASS(TqvSQLiteStoredProcAdapter, TqvDBStoredProcAdapter)
 public:
  using TqvDBStoredProcAdapter::TqvDBStoredProcAdapter;

 protected:
  std::string CallSQL(const std::string& name, int count) const override;
};

class TqvSQLiteConnectionAdapter
    : public TqvBindingConnectionAdapter<dtSqlite, TqvSQLiteQueryAdapter, TqvSQLiteCommandAdapter,
                                         TqvSQLiteStoredProcAdapter> {
  QV_ABSTRACT_CLASS(TqvSQLiteConnectionAdapter, TqvDBConnectionAdapter)
 public:
  using TqvBindingConnectionAdapter::TqvBindingConnectionAdapter;
  std::unique_ptr<TqvNativeConnection> CreateNativeConnection() override;
};

class TqvSQLiteConnectionFactory : public TqvBindingConnectionFactory<TqvSQLiteConnectionAdapter> {
  QV_ABSTRACT_CLASS(TqvSQLiteConnectionFactory, TqvDBConnectionFactory)
 public:
  using TqvBindingConnectionFactory::TqvBindingConnectionFactory;
};

// The field type SQLite's declared column type stands for ("INTEGER" ->
// ftInteger, "VARCHAR(20)" -> ftString of 20, "DATETIME" -> ftDateTime...).
TqvFieldDef SQLiteFieldDef(const std::string& name, const std::string& declaredType);
