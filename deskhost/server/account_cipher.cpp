/*
 * Handles the two stored secrets. The password hash counts only when it is exactly kSha1DigestSize
 * nonzero bytes, and it is compared without an early exit. The account password is encrypted or
 * decrypted through the AES record functions, under a key made of the e-mail followed by
 * AccountKeyText. Both cipher paths copy through a fixed 128-byte AesBuffer and wipe the
 * clear-text buffer afterwards.
 */
#include "deskhost/server/account_cipher.h"

#include <cstdio>
#include <cstring>

#include "deskhost/server/aes128.h"
#include "deskhost/server/settings_store.h"
#include "platform/settings_hive.h"

namespace cv::deskhost {

PasswordHash HashPassword(std::string_view password) {
  PasswordHash hash;
  Sha1Digest(reinterpret_cast<const uint8_t*>(password.data()), password.size(), hash.data());
  return hash;
}

std::optional<PasswordHash> ReadStoredPasswordHash() {
  std::vector<uint8_t> pw;
  // A missing value and a value of the wrong size, such as 0 or 16 bytes, both give nullopt.
  if (!GetConsoleProfileBinary(setting::kPassword, &pw) || pw.size() != kSha1DigestSize) return std::nullopt;
  PasswordHash hash;
  std::memcpy(hash.data(), pw.data(), hash.size());
  // A value of the right size that is all zero bytes is refused too.
  if (hash == PasswordHash{}) return std::nullopt;
  return hash;
}

bool PasswordHashMatches(const std::optional<PasswordHash>& stored, std::span<const uint8_t> offered) {
  // An offered span of another length is refused. The loop ORs every byte's XOR, so its time does
  // not depend on where the first difference lies.
  if (!stored || *stored == PasswordHash{} || offered.size() != stored->size()) return false;
  uint8_t diff = 0;
  for (size_t i = 0; i < offered.size(); ++i) diff |= static_cast<uint8_t>((*stored)[i] ^ offered[i]);
  return diff == 0;
}

std::string AccountKeyText() {
  platform::SettingsHive system = platform::SettingsHive::System();
  auto value = system.Get(platform::kProductKey, kAccountKeyTextSetting);
  if (!value) return std::string(kDefaultAccountKeyText);
  if (value->type != platform::HiveType::kSz) {
    std::fprintf(stderr, "account cipher: %s: AccountKeyText is not an sz value; using the built-in text\n",
                 system.path().c_str());
    return std::string(kDefaultAccountKeyText);
  }
  // A failed string read also falls back to the default.
  return system.GetString(platform::kProductKey, kAccountKeyTextSetting).value_or(std::string(kDefaultAccountKeyText));
}

// AesKeyFromText keeps only 16 bytes and the e-mail comes first. A 20-character e-mail, for
// example, leaves no room for the key text.
std::string AccountKeyFor(std::string_view email) { return std::string(email) + AccountKeyText(); }

std::optional<std::vector<uint8_t>> EncryptAccountPassword(std::string_view email, std::string_view password) {
  // An empty password or one over 128 bytes (eight blocks) is refused.
  if (password.empty() || password.size() > kMaxAccountPasswordBytes) return std::nullopt;
  AesBuffer input, output;  // zeroed: the last block is padded with zeros
  std::memcpy(input.data, password.data(), password.size());
  input.length = static_cast<int32_t>(password.size());
  const bool ok = AesEncryptBuffer(&output, AccountKeyFor(email), input);
  ::explicit_bzero(input.data, sizeof input.data);  // the password in the clear
  if (!ok) return std::nullopt;
  // output.length grows by 16 per block, so a 5-byte password stores 16 bytes and a 17-byte one
  // stores 32.
  return std::vector<uint8_t>(output.data, output.data + output.length);
}

std::optional<std::string> DecryptAccountPassword(std::string_view email, std::span<const uint8_t> stored) {
  if (stored.empty() || stored.size() > kAesBufferSize) return std::nullopt;
  AesBuffer input, output;
  // A stored length that is not a multiple of 16 is rounded up to whole blocks; the zeroed buffer
  // supplies the missing bytes.
  std::memcpy(input.data, stored.data(), stored.size());
  input.length = static_cast<int32_t>(stored.size());
  if (!AesDecryptBuffer(&output, AccountKeyFor(email), input)) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(output.data);
  // The password ends at the first zero byte of the decrypted record, or at 128 bytes;
  // output.length is not consulted.
  std::string password(text, ::strnlen(text, kAesBufferSize));
  ::explicit_bzero(output.data, sizeof output.data);
  return password;
}

}  // namespace cv::deskhost
