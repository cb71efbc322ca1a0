#pragma once
// AES-128 (FIPS-197) in ECB mode over the fixed record the account cipher
// uses to store the Internet account's password (`ProxyPW`).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cv::deskhost {

inline constexpr size_t kAesBlockSize = 16;
inline constexpr size_t kAesBufferSize = 128;  // eight blocks

struct AesBuffer {
  uint8_t data[kAesBufferSize] = {};
  int32_t length = 0;  // meaningful bytes in data
};

// One 16-byte block each way under an expanded 128-bit key.
class Aes128 {
 public:
  explicit Aes128(const uint8_t key[16]);
  void EncryptBlock(const uint8_t in[16], uint8_t out[16]) const;
  void DecryptBlock(const uint8_t in[16], uint8_t out[16]) const;

 private:
  uint32_t round_keys_[44];  // 11 round keys, FIPS-197 word order
};

// The key as the cipher takes it from a text: the bytes up to its first NUL,
// cut to 16, padded with zero bytes.
void AesKeyFromText(std::string_view key_text, uint8_t key[16]);

// Encrypts ceil(input.length / 16) blocks of input.data, each on its own, into
// the same places of output->data, adding 16 to output->length per block.
// Bytes after the text in its last block are encrypted as they stand (zero
// the record first). A length of 0 or less processes nothing. A length above
// 128 does not fit the record: nothing is processed and the result is false.
bool AesEncryptBuffer(AesBuffer* output, std::string_view key_text, AesBuffer input);

// Decrypts likewise; per block adds to output->length 16 when the block's last
// byte is nonzero, else the count of bytes before its first zero byte.
bool AesDecryptBuffer(AesBuffer* output, std::string_view key_text, AesBuffer input);

}  // namespace cv::deskhost
