#include "deskhost/server/settings_store.h"

namespace cv::deskhost {

std::optional<ConsoleProfileKey> GetConsoleAppRegistryKey() {
  // 1. The console user's token: deskhost already runs as that user.
  // 2.-3. The user's root and "software": the user hive.
  ConsoleProfileKey key{platform::SettingsHive::User(),
                        "Software\\" + std::string(kAppKeyName) + "\\" + std::string(kProfileName)};
  // 4. Create or open the application key and the profile key beneath it
  // (a lookup first, so an existing key costs no write).
  if (!key.hive.KeyExists(key.path) && !key.hive.CreateKey(key.path)) return std::nullopt;
  // 5. Nothing to close or revert.
  return key;
}

std::optional<ConsoleProfileKey> GetConsoleSectionKey() {
  // The empty section name designates the product key itself.
  return GetConsoleAppRegistryKey();
}

uint32_t GetConsoleProfileInt(std::string_view name, uint32_t default_value) {
  auto key = GetConsoleSectionKey();
  if (!key) return default_value;
  // A four-byte read: a longer value fails it, any type of four bytes or
  // fewer is taken as it stands.
  return key->hive.GetDword(key->path, name).value_or(default_value);
}

std::string GetConsoleProfileString(std::string_view name, std::string_view default_value) {
  auto key = GetConsoleSectionKey();
  if (!key) return std::string(default_value);
  auto text = key->hive.GetString(key->path, name);
  return text ? std::move(*text) : std::string(default_value);
}

bool GetConsoleProfileBinary(std::string_view name, std::vector<uint8_t>* data) {
  data->clear();
  auto key = GetConsoleSectionKey();
  if (!key) return false;
  auto bytes = key->hive.GetBinary(key->path, name);
  if (!bytes) return false;
  *data = std::move(*bytes);
  return true;
}

bool WriteConsoleProfileInt(std::string_view name, uint32_t value) {
  auto key = GetConsoleSectionKey();
  return key && key->hive.SetDword(key->path, name, value);
}

bool WriteConsoleProfileString(std::string_view name, std::optional<std::string_view> text) {
  auto key = GetConsoleSectionKey();
  if (!key) return false;
  if (!text) return key->hive.Delete(key->path, name);
  return key->hive.SetString(key->path, name, *text);
}

bool WriteConsoleProfileBinary(std::string_view name, std::span<const uint8_t> data) {
  auto key = GetConsoleSectionKey();
  return key && key->hive.SetBinary(key->path, name, std::vector<uint8_t>(data.begin(), data.end()));
}

}  // namespace cv::deskhost
