#pragma once
// The stored secrets of the user hive:
//  - `PW`: the SHA-1 of the security password, compared with the hash a
//    viewer sends. Only a value of exactly 20 bytes, not all zero, counts as
//    a password; anything else is no password (an empty or short value must
//    never let a viewer in with a hash of zeros).
//  - `ProxyPW`: the Internet account's password, AES-128 ECB under a key made
//    of the account e-mail followed by the key text (first 16 bytes), zero
//    padded to whole blocks. The key text is the system hive's
//    `AccountKeyText`; its default is the text built into earlier versions,
//    so stored values stay readable.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deskhost/server/sha1.h"

namespace cv::deskhost {

inline constexpr std::string_view kAccountKeyTextSetting = "AccountKeyText";
inline constexpr std::string_view kDefaultAccountKeyText = "Corvantel-Vuruze-Server";  // 23 characters
inline constexpr size_t kMaxAccountPasswordBytes = 128;                                // one AesBuffer

using PasswordHash = std::array<uint8_t, kSha1DigestSize>;

// SHA-1 of the password's UTF-8 bytes, all of them.
PasswordHash HashPassword(std::string_view password);
// The stored `PW` when it is a usable hash (20 bytes, not all zero).
std::optional<PasswordHash> ReadStoredPasswordHash();
// True only for a stored usable hash equal to `offered` (20 bytes); compares
// in constant time.
bool PasswordHashMatches(const std::optional<PasswordHash>& stored, std::span<const uint8_t> offered);

// `AccountKeyText` of the system hive (an SZ), else the default. A value of
// another type is not used (one line on stderr).
std::string AccountKeyText();
// The key text for an account: its e-mail followed by AccountKeyText().
std::string AccountKeyFor(std::string_view email);

// The `ProxyPW` bytes for a password of 1 to 128 bytes; nullopt otherwise.
std::optional<std::vector<uint8_t>> EncryptAccountPassword(std::string_view email, std::string_view password);
// The password up to its first zero byte; nullopt for no bytes or more than
// 128 (not a value this program wrote).
std::optional<std::string> DecryptAccountPassword(std::string_view email, std::span<const uint8_t> stored);

}  // namespace cv::deskhost
