// TqvProfile: the connection settings the wizard edits and remembers
// (server, database, user and the password, kept only enciphered).
//
// TqvPersistent and TqvProfilePersistent are the platform's persistent
// object and connection-profile record; TqvProfile adds the cipher that
// turns the plain password into DatabaseEncryptedPassword and back.
#pragma once

#include <string>

#include "qvClasses.h"
#include "qvCrypter.h"

// The platform's own list of database kinds (read by no connection code).
namespace qvDBConsts {
enum TDatabaseType { dtMssql, dtOracle, dtDB2, dtSybase, dtAccess };
}

class TqvPersistent : public TqvObject {
  QV_CLASS(TqvPersistent, TqvObject)
 public:
  TqvPersistent() = default;
  explicit TqvPersistent(int tag) : Tag(tag) {}
  std::string Id;
  bool Modified = false;
  int Tag = 0;
};

class TqvProfilePersistent : public TqvPersistent {
  QV_CLASS(TqvProfilePersistent, TqvPersistent)
 public:
  using TqvPersistent::TqvPersistent;
  std::string ProfileGroup;
  std::string ProfileName;
  qvDBConsts::TDatabaseType DatabaseType = qvDBConsts::dtMssql;
  std::string DatabaseServerName;
  std::string DatabaseName;
  std::string DatabaseUserName;
  std::string DatabaseEncryptedPassword;
  std::string SiteId;
  // ShopId is a second name of SiteId.
  const std::string& ShopId() const { return SiteId; }
  void SetShopId(const std::string& value) { SiteId = value; }
};

class TqvProfile : public TqvProfilePersistent {
  QV_CLASS(TqvProfile, TqvProfilePersistent)
 public:
  TqvProfile() = default;
  // The plain password; fails with the cipher's message on a damaged text.
  std::string GetPassword();
  void SetPassword(const std::string& plain);
  TqvCrypter& Crypter() { return FCrypter; }

 private:
  TqvCrypter FCrypter;
};
