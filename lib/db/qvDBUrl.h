// Database URLs of the command line, and pools built from them.
//
//   sqlite:PATH                               (also sqlite:///abs/path)
//   postgresql://USER@HOST[:PORT]/DB          (also postgres://)
//   mssql://USER@HOST[:PORT]/DB[?driver=NAME&tds_version=7.4&encrypt=yes|no|strict
//                               &trust_server_certificate=yes|no&login_timeout=SECONDS]
//                                             (HOST may be host\instance)
//   odbc:CONNECTION-STRING                    (DSN=erp;UID=imp, Driver={...};Server=...;...)
//
// Parts may be percent-encoded (%20, %E4%B8%AD...: UTF-8, converted to the
// system's text). A password never comes from the URL: a URL that carries
// one ("USER:PASSWORD@", PWD= in a connection string) is refused, and the
// password is taken from the environment variable QV_DB_PASSWORD (added to
// a connection string as PWD).
#pragma once

#include <memory>
#include <string>

#include "qvMQDB.h"

// Fills type, server ("host" or "host:port"; "host,port" for mssql; the
// connection string for odbc:), database, user, driver and options.
// Raises EqvError with a message naming the problem for anything else.
void ParseDatabaseUrl(const std::string& url, TqvDBProfile& profile);

// The binding's connection factory for a type (dtMssql, dtPostgres,
// dtSqlite, dtOdbc); other types fail with the unsupported-type message.
std::unique_ptr<TqvDBConnectionFactory> CreateConnectionFactory(TDatabaseType type,
                                                                std::unique_ptr<TqvDBProfileFactory> profiles);

// A pool whose every profile name answers the URL's values, with the
// password from QV_DB_PASSWORD (empty when unset).
std::unique_ptr<TqvDBConnectionPool> CreateConnectionPoolFromUrl(const std::string& url);
