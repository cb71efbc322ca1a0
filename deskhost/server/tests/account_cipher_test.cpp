// The stored secrets: which `PW` counts as a password, and the `ProxyPW`
// format under the key text from the system hive.
#include "deskhost/server/account_cipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "deskhost/server/settings_store.h"
#include "platform/settings_hive.h"
#include "tests/support/test_env.h"

namespace cv::deskhost {
namespace {

using platform::HiveType;
using platform::kProductKey;
using platform::SettingsHive;

class AccountCipherTest : public ::testing::Test {
 protected:
  test::TempEnv env_;
};

// A stored `PW` and whether it is a password.
struct PwCase {
  const char* what;
  bool stored;
  std::vector<uint8_t> bytes;
  bool usable;
};

class StoredPasswordTest : public AccountCipherTest, public ::testing::WithParamInterface<PwCase> {};

TEST_P(StoredPasswordTest, OnlyTwentyNonZeroBytesArePassword) {
  const PwCase& c = GetParam();
  if (c.stored) {
    ASSERT_TRUE(WriteConsoleProfileBinary(setting::kPassword, c.bytes));
  }
  const auto stored = ReadStoredPasswordHash();
  EXPECT_EQ(stored.has_value(), c.usable);
  // Whatever is stored, a hash of zeros never matches, nor does any hash
  // when there is no password.
  const std::vector<uint8_t> zeros(20, 0);
  EXPECT_FALSE(PasswordHashMatches(stored, zeros));
  if (c.bytes.size() >= 20) {
    EXPECT_EQ(PasswordHashMatches(stored, std::span(c.bytes).first(20)), c.usable);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StoredPasswordTest,
                         ::testing::Values(PwCase{"missing", false, {}, false}, PwCase{"empty", true, {}, false},
                                           PwCase{"nineteen bytes", true, std::vector<uint8_t>(19, 0xab), false},
                                           PwCase{"twenty one bytes", true, std::vector<uint8_t>(21, 0xab), false},
                                           PwCase{"twenty zero bytes", true, std::vector<uint8_t>(20, 0), false},
                                           PwCase{"one short byte", true, {0x5b}, false},
                                           PwCase{"twenty bytes", true, std::vector<uint8_t>(20, 0xab), true}),
                         [](const auto& info) {
                           std::string n = info.param.what;
                           for (char& ch : n)
                             if (ch == ' ') ch = '_';
                           return n;
                         });

TEST_F(AccountCipherTest, StoredHashOfThePasswordMatchesOnlyThatHash) {
  const PasswordHash hash = HashPassword("password");
  EXPECT_EQ(hash[0], 0x5b);
  EXPECT_EQ(hash[19], 0xd8);
  ASSERT_TRUE(WriteConsoleProfileBinary(setting::kPassword, hash));
  const auto stored = ReadStoredPasswordHash();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(PasswordHashMatches(stored, hash));
  PasswordHash other = hash;
  other[19] ^= 1;
  EXPECT_FALSE(PasswordHashMatches(stored, other));
  EXPECT_FALSE(PasswordHashMatches(stored, std::span(hash).first(19)));
}

TEST_F(AccountCipherTest, WholePasswordIsHashedEvenBeyondAscii) {
  // Every UTF-8 byte counts, not as many bytes as the password has characters.
  const std::string pw = "p\xc3\xa4ssw\xc3\xb6rd";
  uint8_t expect[20];
  unsigned int n = 0;
  ASSERT_EQ(EVP_Digest(pw.data(), pw.size(), expect, &n, EVP_sha1(), nullptr), 1);
  const PasswordHash hash = HashPassword(pw);
  EXPECT_EQ(std::memcmp(hash.data(), expect, 20), 0);
}

// What a stored `ProxyPW` is: AES-128 ECB of the zero-padded password under
// the first 16 bytes of e-mail + key text.
std::vector<uint8_t> ReferenceProxyPw(const std::string& key_text, const std::string& password) {
  uint8_t key[16] = {};
  std::memcpy(key, key_text.data(), std::min<size_t>(16, key_text.size()));
  std::vector<uint8_t> padded((password.size() + 15) / 16 * 16, 0);
  std::memcpy(padded.data(), password.data(), password.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> out(padded.size());
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &len, padded.data(), static_cast<int>(padded.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

TEST_F(AccountCipherTest, KeyTextDefaultsToTheBuiltInText) {
  EXPECT_EQ(kDefaultAccountKeyText.size(), 23u);
  EXPECT_EQ(AccountKeyText(), kDefaultAccountKeyText);
  EXPECT_EQ(AccountKeyFor("a@b.c"), "a@b.c" + std::string(kDefaultAccountKeyText));
  // A short e-mail takes its key bytes from the key text too.
  EXPECT_EQ(EncryptAccountPassword("a@b.c", "secret"), ReferenceProxyPw("a@b.cCorvantel-Vuruze-Server", "secret"));
}

TEST_F(AccountCipherTest, KeyTextComesFromTheSystemHive) {
  const auto before = EncryptAccountPassword("a@b.c", "secret");
  ASSERT_TRUE(SettingsHive::System().SetString(kProductKey, "AccountKeyText", "site-specific-key"));
  EXPECT_EQ(AccountKeyText(), "site-specific-key");
  const auto after = EncryptAccountPassword("a@b.c", "secret");
  EXPECT_EQ(after, ReferenceProxyPw("a@b.csite-specific-key", "secret"));
  EXPECT_NE(before, after);
  // The user hive's value of that name is not the key text.
  ASSERT_TRUE(WriteConsoleProfileString("AccountKeyText", "user-key"));
  EXPECT_EQ(AccountKeyText(), "site-specific-key");
}

TEST_F(AccountCipherTest, KeyTextOfAnotherTypeIsNotUsed) {
  ASSERT_TRUE(SettingsHive::System().SetDword(kProductKey, "AccountKeyText", 5));
  testing::internal::CaptureStderr();
  EXPECT_EQ(AccountKeyText(), kDefaultAccountKeyText);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("AccountKeyText"), std::string::npos) << log;
}

TEST_F(AccountCipherTest, PasswordsRoundTripInWholeBlocks) {
  const std::string mail = "someone.with.a.long.address@example.com";
  for (size_t len : {1, 15, 16, 17, 32, 100, 128}) {
    std::string pw(len, 'x');
    for (size_t i = 0; i < len; ++i) pw[i] = static_cast<char>('!' + i % 90);
    const auto stored = EncryptAccountPassword(mail, pw);
    ASSERT_TRUE(stored) << len;
    EXPECT_EQ(stored->size(), (len + 15) / 16 * 16) << len;
    EXPECT_EQ(*stored, ReferenceProxyPw(mail + std::string(kDefaultAccountKeyText), pw)) << len;
    EXPECT_EQ(DecryptAccountPassword(mail, *stored), pw) << len;
  }
}

TEST_F(AccountCipherTest, ChangedEmailDoesNotGiveThePasswordBack) {
  const auto stored = EncryptAccountPassword("first.person@example.com", "secret");
  ASSERT_TRUE(stored);
  EXPECT_NE(DecryptAccountPassword("other.person@example.com", *stored), "secret");
}

// Inputs the cipher refuses rather than cut or read past.
TEST_F(AccountCipherTest, OutOfRangeInputsAreRefused) {
  EXPECT_FALSE(EncryptAccountPassword("a@b.c", ""));
  EXPECT_FALSE(EncryptAccountPassword("a@b.c", std::string(129, 'x')));
  EXPECT_FALSE(DecryptAccountPassword("a@b.c", std::vector<uint8_t>{}));
  EXPECT_FALSE(DecryptAccountPassword("a@b.c", std::vector<uint8_t>(144, 1)));
  // A stored value that is not whole blocks still decrypts to a defined text.
  const auto odd = DecryptAccountPassword("a@b.c", std::vector<uint8_t>(20, 7));
  ASSERT_TRUE(odd);
  EXPECT_LE(odd->size(), 32u);
}

}  // namespace
}  // namespace cv::deskhost
