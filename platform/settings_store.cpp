/*
 * Maps registry-style key paths onto groups of one INI-style file held by a QSettings object. A
 * path is split into its parts below the main key, the parts are matched against the groups
 * already present, and the result joined with the value name is the key that reads, writes and
 * deletion use. Numbers, booleans and strings are read through RawString, which turns missing or
 * list-like entries into nothing before any parsing. Written values may stay in memory until Sync,
 * which also turns a failure into an exception.
 */
#include "platform/settings_store.h"

#include <QByteArray>
#include <QSettings>
#include <QStringList>
#include <QVariant>
#include <cmath>
#include <stdexcept>

#include "platform/core/globals.h"
#include "platform/settings_keys.h"

namespace vz {
namespace {

// The sub-key components below the main key, or throws when the path lies
// outside it.
QStringList SubKeys(const std::string& keyPath) {
  // The main key itself gives an empty list, and the main key followed by "\CMS" gives the single
  // part "CMS".
  const QString path = QString::fromStdString(keyPath);
  const QString root = QString::fromLatin1(keys::kMain);
  // The character after the root must be a backslash; a prefix test alone would also accept a
  // sibling key whose name merely starts with the main key's.
  if (!path.startsWith(root, Qt::CaseInsensitive) ||
      (path.size() > root.size() && path.at(root.size()) != QLatin1Char('\\'))) {
    throw std::invalid_argument("Settings key outside the program's key: " + keyPath);
  }
  return path.mid(root.size()).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

}  // namespace

SettingsStore::SettingsStore()
    : settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Marvane"),
                                            QStringLiteral("GlimoraVestaZide"))) {}

SettingsStore::SettingsStore(const QString& fileName)
    : settings_(std::make_unique<QSettings>(fileName, QSettings::IniFormat)) {}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::FileName() const { return settings_->fileName(); }

// Goes down one level per part and takes over the spelling of an existing group that differs only
// in case. With a group "CMS" in the file, a path ending in "\cms" resolves to "CMS", so a write
// lands there instead of opening a second group. A part without a match keeps the caller's
// spelling.
QString SettingsStore::ResolveGroup(const std::string& keyPath) const {
  const QStringList parts = SubKeys(keyPath);
  QString resolved;
  for (const QString& part : parts) {
    // beginGroup is relative to the group already open, so each pass closes its group again before
    // the next one starts from the full resolved path.
    settings_->beginGroup(resolved);
    const QStringList existing = settings_->childGroups();
    settings_->endGroup();
    QString name = part;
    for (const QString& g : existing) {
      if (g.compare(part, Qt::CaseInsensitive) == 0) {
        name = g;
        break;
      }
    }
    resolved = resolved.isEmpty() ? name : resolved + QLatin1Char('/') + name;
  }
  return resolved;
}

QString SettingsStore::ResolveKey(const std::string& keyPath, const std::string& name) const {
  const QString group = ResolveGroup(keyPath);
  const QString value = QString::fromStdString(name);
  return group.isEmpty() ? value : group + QLatin1Char('/') + value;
}

bool SettingsStore::KeyExists(const std::string& keyPath) const {
  const QStringList parts = SubKeys(keyPath);
  // allKeys also lists entries of nested groups, so a value in some sub-key is enough for the main
  // key to exist.
  if (parts.isEmpty()) return !settings_->allKeys().isEmpty();
  const QString group = ResolveGroup(keyPath);
  settings_->beginGroup(group);
  const bool exists = !settings_->allKeys().isEmpty() || !settings_->childGroups().isEmpty();
  settings_->endGroup();
  return exists;
}

bool SettingsStore::ValueExists(const std::string& keyPath, const std::string& name) const {
  return settings_->contains(ResolveKey(keyPath, name));
}

std::optional<QString> SettingsStore::RawString(const std::string& keyPath, const std::string& name) const {
  const QString key = ResolveKey(keyPath, name);
  if (!settings_->contains(key)) return std::nullopt;
  const QVariant v = settings_->value(key);
  // A hand-edited value with unquoted commas comes back as a list.
  if (v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantList) return std::nullopt;
  // Lists are refused before this test because a string list counts as convertible to QString, yet
  // gives an empty text unless it has exactly one element.
  if (!v.canConvert<QString>()) return std::nullopt;
  return v.toString();
}

std::optional<int32_t> SettingsStore::ReadInteger(const std::string& keyPath, const std::string& name) const {
  const auto s = RawString(keyPath, name);
  if (!s) return std::nullopt;
  bool ok = false;
  // toInt rejects fractions and numbers beyond the int range, so "1.5" and "3000000000" read as
  // nothing instead of a shortened value.
  const int value = s->trimmed().toInt(&ok, 10);
  if (!ok) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::optional<bool> SettingsStore::ReadBool(const std::string& keyPath, const std::string& name) const {
  const auto s = RawString(keyPath, name);
  if (!s) return std::nullopt;
  // WriteBool stores 1 or 0, but the words true and false in any case are accepted too. Any other
  // integer than 0 counts as true, and other text gives nothing.
  const QString t = s->trimmed();
  if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
  if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
  bool ok = false;
  const int value = t.toInt(&ok, 10);
  if (!ok) return std::nullopt;
  return value != 0;
}

std::optional<double> SettingsStore::ReadFloat(const std::string& keyPath, const std::string& name) const {
  const auto s = RawString(keyPath, name);
  if (!s) return std::nullopt;
  bool ok = false;
  const double value = s->trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::string> SettingsStore::ReadString(const std::string& keyPath, const std::string& name) const {
  const auto s = RawString(keyPath, name);
  if (!s) return std::nullopt;
  return s->toStdString();
}

std::optional<std::vector<uint8_t>> SettingsStore::ReadBinary(const std::string& keyPath,
                                                              const std::string& name) const {
  const QString key = ResolveKey(keyPath, name);
  if (!settings_->contains(key)) return std::nullopt;
  const QVariant v = settings_->value(key);
  // QSettings marks byte arrays in the file and restores them as QByteArray. Plain text comes back
  // as a string and is refused here, not converted.
  if (v.typeId() != QMetaType::QByteArray) return std::nullopt;
  const QByteArray bytes = v.toByteArray();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void SettingsStore::WriteInteger(const std::string& keyPath, const std::string& name, int32_t value) {
  settings_->setValue(ResolveKey(keyPath, name), QString::number(value));
}

void SettingsStore::WriteBool(const std::string& keyPath, const std::string& name, bool value) {
  settings_->setValue(ResolveKey(keyPath, name), QString::number(value ? 1 : 0));
}

void SettingsStore::WriteFloat(const std::string& keyPath, const std::string& name, double value) {
  // 17 significant digits read back bit-identical.
  settings_->setValue(ResolveKey(keyPath, name), QString::number(value, 'g', 17));
}

void SettingsStore::WriteString(const std::string& keyPath, const std::string& name, const std::string& value) {
  settings_->setValue(ResolveKey(keyPath, name), QString::fromStdString(value));
}

void SettingsStore::WriteBinary(const std::string& keyPath, const std::string& name,
                                const std::vector<uint8_t>& value) {
  settings_->setValue(ResolveKey(keyPath, name),
                      QByteArray(reinterpret_cast<const char*>(value.data()), static_cast<qsizetype>(value.size())));
}

void SettingsStore::DeleteValue(const std::string& keyPath, const std::string& name) {
  settings_->remove(ResolveKey(keyPath, name));
}

void SettingsStore::Sync() {
  // sync returns no result, so a failure shows only in the status, which also covers a file that
  // could not be parsed.
  settings_->sync();
  if (settings_->status() != QSettings::NoError) {
    throw std::runtime_error("Cannot write the settings file " + settings_->fileName().toStdString());
  }
}

void LoadHistoryLimit(const SettingsStore& store) {
  ProcessGlobals& g = Globals();
  // The defaults go in first, so the early return below leaves them standing.
  g.HistoryLimit = 20;
  g.UnlimitedHistoryLength = 1000;
  const auto value = store.ReadInteger(keys::kProperties, keys::kHistoryLimit);
  if (!value || *value == 0) return;  // a history without slots fails on its first commit
  // Only the upper side is capped: 5000 becomes 1000, 50 stays 50 and -1 stays -1.
  g.HistoryLimit = *value > g.UnlimitedHistoryLength ? g.UnlimitedHistoryLength : *value;
}

}  // namespace vz
