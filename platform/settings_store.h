#pragma once
// Settings store: the registry key "Software\Marvane\GlimoraVestaZide" and
// its sub-keys, kept in one INI file through QSettings.
//
// The main key's own values are top-level entries (QSettings writes them
// under [General]); each sub-key is a group, deeper sub-keys nest. Key paths
// compare without regard to case, as in the registry; value names are
// case-sensitive. Typed reads return nothing when the value is missing or
// does not parse as that type, so callers keep their built-in defaults.
// Reading never creates the file or a group.

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSettings;

namespace vz {

class SettingsStore {
 public:
  // The user's file: $XDG_CONFIG_HOME/Marvane/GlimoraVestaZide.conf.
  SettingsStore();
  // An explicit INI file (tests).
  explicit SettingsStore(const QString& fileName);
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  QString FileName() const;

  bool KeyExists(const std::string& keyPath) const;
  bool ValueExists(const std::string& keyPath, const std::string& name) const;

  std::optional<int32_t> ReadInteger(const std::string& keyPath, const std::string& name) const;
  std::optional<bool> ReadBool(const std::string& keyPath, const std::string& name) const;
  std::optional<double> ReadFloat(const std::string& keyPath, const std::string& name) const;
  std::optional<std::string> ReadString(const std::string& keyPath, const std::string& name) const;
  std::optional<std::vector<uint8_t>> ReadBinary(const std::string& keyPath, const std::string& name) const;

  void WriteInteger(const std::string& keyPath, const std::string& name, int32_t value);
  void WriteBool(const std::string& keyPath, const std::string& name, bool value);
  void WriteFloat(const std::string& keyPath, const std::string& name, double value);
  void WriteString(const std::string& keyPath, const std::string& name, const std::string& value);
  void WriteBinary(const std::string& keyPath, const std::string& name, const std::vector<uint8_t>& value);
  void DeleteValue(const std::string& keyPath, const std::string& name);

  // Writes pending changes; throws std::runtime_error naming the file when
  // it could not be written.
  void Sync();

 private:
  // The QSettings key for a value, with the sub-key path resolved against
  // the groups the file already holds (case-insensitively).
  QString ResolveKey(const std::string& keyPath, const std::string& name) const;
  QString ResolveGroup(const std::string& keyPath) const;
  std::optional<QString> RawString(const std::string& keyPath, const std::string& name) const;

  std::unique_ptr<QSettings> settings_;
};

// HistoryLimit and UnlimitedHistoryLength from "Properties\HistoryLimit":
// 20 and 1000 by default; a missing, unparsable or zero value keeps 20,
// values above 1000 become 1000, negative values (unlimited) are kept.
void LoadHistoryLimit(const SettingsStore& store);

}  // namespace vz
