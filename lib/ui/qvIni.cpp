/*
 * Backs the settings store with QSettings. PlaceOf turns a key name into either a registry key or
 * an INI file path plus a section prefix. Key then joins that prefix, the section path and the
 * value name into one QSettings key. Every write is followed by Save, which syncs and raises
 * EqvError naming the store when the sync fails. Each constructor keys the cipher from the store's
 * own Crypter\Key value, so the store is read once before any other use.
 */
#include "qvIni.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <climits>

#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvFormat.h"
#include "qvQtText.h"

const char* const TqvIni::kDefaultKey = "Software\\Tarvo\\TarvoPlatform";

namespace {

QString& SettingsDir() {
  static QString dir;
  return dir;
}

// Section and value names as the QSettings key below the store's prefix.
QString GroupPath(const std::string& section) {
  // Example: "\ProfileImport\demo.xml\" becomes "ProfileImport/demo.xml"; backslashes turn into
  // QSettings group separators and outer separators are dropped.
  QString s = AnsiToQString(section);
  s.replace(QLatin1Char('\\'), QLatin1Char('/'));
  while (s.startsWith(QLatin1Char('/'))) s.remove(0, 1);
  while (s.endsWith(QLatin1Char('/'))) s.chop(1);
  return s;
}

// The key name's parts without a leading "Software".
QStringList KeyParts(const std::string& keyName) {
  QStringList parts =
      AnsiToQString(keyName.empty() ? TqvIni::kDefaultKey : keyName).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  // "Software\Tarvo\TarvoPlatform" gives ["Tarvo", "TarvoPlatform"]; empty parts from doubled
  // backslashes are skipped, and a key of only "Software" falls back to ["TarvoPlatform"].
  if (!parts.isEmpty() && parts.front().compare(QLatin1String("Software"), Qt::CaseInsensitive) == 0) parts.pop_front();
  if (parts.isEmpty()) parts << QStringLiteral("TarvoPlatform");
  return parts;
}

QString IniRoot() {
  if (!SettingsDir().isEmpty()) return SettingsDir();
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

// The value read as the registry layer reads integers: a number value as it
// is, a text when it is a decimal (or $/0x hexadecimal) 32-bit number.
int VariantToInt(const QVariant& v, int def) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    // Number values are narrowed to int, so an unsigned 32-bit value such as 4294967295 comes out
    // as -1.
    case QMetaType::ULongLong: return static_cast<int>(v.toLongLong());
    default: break;
  }
  int64_t n = 0;
  const std::string text = QStringToAnsi(v.toString());
  // Texts up to UINT_MAX are accepted so that an unsigned 32-bit value stored as text maps onto
  // int like a number value does; unparsable or out-of-range text yields the default.
  if (!TryStrToInt64(text, n) || n < INT_MIN || n > UINT_MAX) return def;
  return static_cast<int>(n);
}

}  // namespace

void SetSettingsDirectory(const QString& dir) { SettingsDir() = dir; }

QString SettingsDirectory() { return SettingsDir(); }

TqvIni::TqvIni(std::unique_ptr<QSettings> settings, QString prefix)
    : FSettings(std::move(settings)), FPrefix(std::move(prefix)), FCrypter(std::make_unique<TqvCrypter>()) {
  InitCrypter();
}

namespace {

// Where the store of a key lives: the INI file and the section prefix in it,
// or the registry key (prefix empty).
struct TStorePlace {
  QString Location;
  QString Prefix;
  bool Registry = false;
};

TStorePlace PlaceOf(const std::string& keyName) {
  const QStringList parts = KeyParts(keyName);
  TStorePlace place;
#ifdef Q_OS_WIN
  // The registry is used only on Windows and only while no settings directory is set.
  if (SettingsDir().isEmpty()) {
    place.Location = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\") + parts.join(QLatin1Char('\\'));
    place.Registry = true;
    return place;
  }
#endif
  // Example: ["Tarvo", "TarvoPlatform", "Database"] gives the file Tarvo/TarvoPlatform.ini and the
  // prefix "Database/"; a single part ["X"] gives X.ini with no prefix.
  const qsizetype used = parts.size() >= 2 ? 2 : 1;
  const QString file = used == 2 ? parts[0] + QLatin1Char('/') + parts[1] : parts[0];
  place.Location = QDir(IniRoot()).filePath(file + QStringLiteral(".ini"));
  const QStringList rest = parts.mid(used);
  if (!rest.isEmpty()) place.Prefix = rest.join(QLatin1Char('/')) + QLatin1Char('/');
  return place;
}

}  // namespace

QString StoreLocation(const std::string& keyName) {
  const TStorePlace place = PlaceOf(keyName);
  // Registry names keep their backslashes; file paths are shown with native separators.
  return place.Registry ? place.Location : QDir::toNativeSeparators(place.Location);
}

TqvIni::TqvIni(const std::string& keyName) : FCrypter(std::make_unique<TqvCrypter>()) {
  const TStorePlace place = PlaceOf(keyName);
  FSettings =
      std::make_unique<QSettings>(place.Location, place.Registry ? QSettings::NativeFormat : QSettings::IniFormat);
  FPrefix = place.Prefix;
  // InitCrypter reads through FSettings and FPrefix, so it must come after both are set.
  InitCrypter();
}

std::unique_ptr<TqvIni> TqvIni::FromFile(const QString& fileName) {
  return std::unique_ptr<TqvIni>(new TqvIni(std::make_unique<QSettings>(fileName, QSettings::IniFormat), {}));
}

TqvIni::~TqvIni() = default;

QString TqvIni::Location() const {
  return FSettings->format() == QSettings::NativeFormat ? FSettings->fileName()
                                                        : QDir::toNativeSeparators(FSettings->fileName());
}

void TqvIni::InitCrypter() {
  // The cipher's key is a setting of the store; its built-in value serves
  // when the store names none.
  const std::string key = ReadString("Crypter", "Key", "");
  if (!key.empty()) FCrypter->SetKey(key);
}

// Example: prefix "Database/", section "A\B", name "Port" give "Database/A/B/Port"; an empty
// section gives "Database/Port".
QString TqvIni::Key(const std::string& section, const std::string& name) const {
  QString group = GroupPath(section);
  QString key = FPrefix;
  if (!group.isEmpty()) key += group + QLatin1Char('/');
  return key + AnsiToQString(name);
}

void TqvIni::Save(const std::string& section, const std::string& name) {
  FSettings->sync();
  // Any status other than NoError after sync raises, naming the section, value and store.
  if (FSettings->status() == QSettings::NoError) return;
  throw EqvError(Format("设置“%s\\%s”无法写入“%s”"_ansi, section, name, QStringToAnsi(Location())));
}

std::string TqvIni::ReadString(const std::string& section, const std::string& name, const std::string& def) {
  const QVariant v = FSettings->value(Key(section, name));
  if (!v.isValid()) return def;
  return QStringToAnsi(v.toString());
}

void TqvIni::WriteString(const std::string& section, const std::string& name, const std::string& value) {
  FSettings->setValue(Key(section, name), AnsiToQString(value));
  Save(section, name);
}

int TqvIni::ReadInteger(const std::string& section, const std::string& name, int def) {
  const QVariant v = FSettings->value(Key(section, name));
  return v.isValid() ? VariantToInt(v, def) : def;
}

void TqvIni::WriteInteger(const std::string& section, const std::string& name, int value) {
  FSettings->setValue(Key(section, name), value);
  Save(section, name);
}

bool TqvIni::ReadBool(const std::string& section, const std::string& name, bool def) {
  // Reuses the integer read, so numbers and numeric text both work; any nonzero value is true, and
  // non-numeric text falls back to def.
  return ReadInteger(section, name, def ? 1 : 0) != 0;
}

void TqvIni::WriteBool(const std::string& section, const std::string& name, bool value) {
  // Written as the text "1" or "0", not as a number value.
  WriteString(section, name, value ? "1" : "0");
}

bool TqvIni::ValueExists(const std::string& section, const std::string& name) {
  return FSettings->contains(Key(section, name));
}

bool TqvIni::SectionExists(const std::string& section) {
  QString group = FPrefix + GroupPath(section);
  if (group.endsWith(QLatin1Char('/'))) group.chop(1);
  // With no group at all, the answer is whether the store holds any key.
  if (group.isEmpty()) return !FSettings->allKeys().isEmpty();
  // allKeys inside the group includes the keys of nested sections, so a section holding only
  // subsections counts as existing.
  FSettings->beginGroup(group);
  const bool exists = !FSettings->allKeys().isEmpty();
  FSettings->endGroup();
  return exists;
}

void TqvIni::DeleteKey(const std::string& section, const std::string& name) {
  FSettings->remove(Key(section, name));
  Save(section, name);
}

void TqvIni::EraseSection(const std::string& section) {
  QString group = FPrefix + GroupPath(section);
  if (group.endsWith(QLatin1Char('/'))) group.chop(1);
  // Removes the group with all its nested sections; with an empty prefix and section the group is
  // empty, and QSettings then removes every key of the store.
  FSettings->remove(group);
  Save(section, "");
}

std::string TqvIni::Encrypt(const std::string& plain) { return FCrypter->Encrypt(plain); }

std::string TqvIni::Decrypt(const std::string& cipher) { return FCrypter->Decrypt(cipher); }

std::string TqvIni::ReadEncryptedString(const std::string& section, const std::string& name, const std::string& def) {
  return Decrypt(ReadString(section, name, def));
}

void TqvIni::WriteEncryptedString(const std::string& section, const std::string& name, const std::string& plain) {
  WriteString(section, name, Encrypt(plain));
}

TqvIni& Settings() {
  // Built on the first call, from the default key and whatever settings directory is set at that
  // moment; a directory set later does not move it.
  static TqvIni settings;
  return settings;
}
