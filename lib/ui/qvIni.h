// TqvIni: the settings store (the user's last choices, per profile).
//
// Settings live under a key, by default Software\Tarvo\TarvoPlatform, in
// sections of named values; a section name with backslashes is a path of
// nested sections (ProfileImport\demo.xml). On Windows the key is the
// registry key HKEY_LOCAL_MACHINE\<key>, shared with the other programs that
// read it. Elsewhere it is an INI file of the same layout: the key's first
// part after "Software" names a folder and the second the file
// (<config>/Tarvo/TarvoPlatform.ini), any further parts a section prefix;
// <config> is $XDG_CONFIG_HOME (~/.config when unset). SetSettingsDirectory
// moves every store into INI files under another folder, on every platform
// (tests, portable installs).
//
// Booleans are written as "1" and "0"; integer and boolean reads accept a
// decimal text or a number. Enciphered values hold the password cipher's text
// (qvCrypter). A store that cannot be opened reads its defaults; a write that
// cannot be saved raises EqvError naming the store.
//
// All text is ANSI. Used from the window thread only.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "qvCrypter.h"

class QSettings;

class TqvIni {
 public:
  static const char* const kDefaultKey;  // Software\Tarvo\TarvoPlatform

  // Opens the store of `keyName` (the default key when empty).
  explicit TqvIni(const std::string& keyName = {});
  // A store in the INI file `fileName`, whatever the platform.
  static std::unique_ptr<TqvIni> FromFile(const QString& fileName);
  ~TqvIni();
  TqvIni(const TqvIni&) = delete;
  TqvIni& operator=(const TqvIni&) = delete;

  // Where the store lives: the INI file, or the registry key's full name.
  QString Location() const;

  std::string ReadString(const std::string& section, const std::string& name, const std::string& def);
  void WriteString(const std::string& section, const std::string& name, const std::string& value);
  int ReadInteger(const std::string& section, const std::string& name, int def);
  // Writes a number value (a 32-bit number in the registry).
  void WriteInteger(const std::string& section, const std::string& name, int value);
  bool ReadBool(const std::string& section, const std::string& name, bool def);
  void WriteBool(const std::string& section, const std::string& name, bool value);
  bool ValueExists(const std::string& section, const std::string& name);
  bool SectionExists(const std::string& section);
  void DeleteKey(const std::string& section, const std::string& name);
  void EraseSection(const std::string& section);

  std::string Encrypt(const std::string& plain);
  std::string Decrypt(const std::string& cipher);
  // The stored cipher text deciphered; the default, too, goes through the
  // cipher (so an empty default reads as empty).
  std::string ReadEncryptedString(const std::string& section, const std::string& name, const std::string& def);
  void WriteEncryptedString(const std::string& section, const std::string& name, const std::string& plain);

  TqvCrypter& Crypter() { return *FCrypter; }

 private:
  explicit TqvIni(std::unique_ptr<QSettings> settings, QString prefix);
  QString Key(const std::string& section, const std::string& name) const;
  void Save(const std::string& section, const std::string& name);
  void InitCrypter();

  std::unique_ptr<QSettings> FSettings;
  QString FPrefix;  // section prefix inside an INI file ("" or "Database/")
  std::unique_ptr<TqvCrypter> FCrypter;
};

// The program-wide store on the default key: created on the first call and
// kept until the program ends.
TqvIni& Settings();

// Keeps every store created from now on in INI files under `dir` (empty: the
// platform's place again).
void SetSettingsDirectory(const QString& dir);
QString SettingsDirectory();
// Where a store of `keyName` (the default key when empty) would live now:
// the INI file, or the registry key's full name.
QString StoreLocation(const std::string& keyName = {});
