#pragma once
// The server's identity as stored beside the settings: `ServerUUID`, 16
// bytes in the in-memory layout of a Windows GUID.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/settings_hive.h"

namespace cv::deskhost {

inline constexpr const char* kServerUuidValue = "ServerUUID";
// Directly under the user's root; its first subkey is a GUID text.
inline constexpr const char* kIdentitiesKey = "Identities";

// 16 fresh random bytes.
std::array<uint8_t, 16> NewGuid();

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (braces optional) into the GUID
// layout: the first three groups little-endian, the last eight bytes as written.
std::optional<std::array<uint8_t, 16>> ParseGuid(std::string_view text);

// The registry's type number of a hive value (REG_SZ 1, REG_BINARY 3, REG_DWORD 4).
int HiveTypeNumber(platform::HiveType type);

}  // namespace cv::deskhost
