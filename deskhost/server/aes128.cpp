#include "deskhost/server/aes128.h"

#include <array>
#include <cstring>

namespace cv::deskhost {
namespace {

using Table = std::array<uint8_t, 256>;

constexpr uint8_t XTime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

constexpr uint8_t GfMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (; b; b >>= 1, a = XTime(a))
    if (b & 1) r ^= a;
  return r;
}

constexpr uint8_t Rotl8(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }

// The S-box from its definition: the inverse in GF(2^8) (0 for 0) followed by
// the affine map; built at compile time, checked by the standard's vectors.
constexpr Table MakeSbox() {
  Table log{}, exp{};
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {  // 3 generates the multiplicative group
    exp[i] = x;
    log[x] = static_cast<uint8_t>(i);
    x = GfMul(x, 3);
  }
  Table s{};
  for (int a = 0; a < 256; ++a) {
    const uint8_t inv = a ? exp[(255 - log[a]) % 255] : 0;
    s[a] = static_cast<uint8_t>(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
  }
  return s;
}

constexpr Table Invert(const Table& t) {
  Table r{};
  for (int a = 0; a < 256; ++a) r[t[a]] = static_cast<uint8_t>(a);
  return r;
}

constexpr Table Products(uint8_t factor) {
  Table r{};
  for (int a = 0; a < 256; ++a) r[a] = GfMul(static_cast<uint8_t>(a), factor);
  return r;
}

constexpr Table kSbox = MakeSbox();
constexpr Table kInvSbox = Invert(kSbox);
constexpr Table kMul2 = Products(2), kMul3 = Products(3);
constexpr Table kMul9 = Products(9), kMul11 = Products(11), kMul13 = Products(13), kMul14 = Products(14);
static_assert(kSbox[0x00] == 0x63 && kSbox[0x53] == 0xed && kInvSbox[0x63] == 0x00);

uint32_t SubWord(uint32_t w) {
  return uint32_t{kSbox[w >> 24]} << 24 | uint32_t{kSbox[(w >> 16) & 255]} << 16 |
         uint32_t{kSbox[(w >> 8) & 255]} << 8 | kSbox[w & 255];
}

// state[c * 4 + r]: the block's bytes column by column, as in FIPS-197.
void AddRoundKey(uint8_t state[16], const uint32_t* w) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) state[4 * c + r] ^= static_cast<uint8_t>(w[c] >> (24 - 8 * r));
}

}  // namespace

Aes128::Aes128(const uint8_t key[16]) {
  for (int i = 0; i < 4; ++i)
    round_keys_[i] =
        uint32_t{key[4 * i]} << 24 | uint32_t{key[4 * i + 1]} << 16 | uint32_t{key[4 * i + 2]} << 8 | key[4 * i + 3];
  uint8_t rcon = 1;
  for (int i = 4; i < 44; ++i) {
    uint32_t t = round_keys_[i - 1];
    if (i % 4 == 0) {
      t = SubWord((t << 8) | (t >> 24)) ^ (uint32_t{rcon} << 24);
      rcon = XTime(rcon);
    }
    round_keys_[i] = round_keys_[i - 4] ^ t;
  }
}

void Aes128::EncryptBlock(const uint8_t in[16], uint8_t out[16]) const {
  uint8_t s[16];
  std::memcpy(s, in, 16);
  AddRoundKey(s, round_keys_);
  for (int round = 1; round <= 10; ++round) {
    // SubBytes and ShiftRows: row r of column c comes from column c + r.
    uint8_t t[16];
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) t[4 * c + r] = kSbox[s[4 * ((c + r) % 4) + r]];
    if (round < 10) {  // MixColumns, not in the final round
      for (int c = 0; c < 4; ++c) {
        const uint8_t* a = t + 4 * c;
        s[4 * c + 0] = kMul2[a[0]] ^ kMul3[a[1]] ^ a[2] ^ a[3];
        s[4 * c + 1] = a[0] ^ kMul2[a[1]] ^ kMul3[a[2]] ^ a[3];
        s[4 * c + 2] = a[0] ^ a[1] ^ kMul2[a[2]] ^ kMul3[a[3]];
        s[4 * c + 3] = kMul3[a[0]] ^ a[1] ^ a[2] ^ kMul2[a[3]];
      }
    } else {
      std::memcpy(s, t, 16);
    }
    AddRoundKey(s, round_keys_ + 4 * round);
  }
  std::memcpy(out, s, 16);
}

void Aes128::DecryptBlock(const uint8_t in[16], uint8_t out[16]) const {
  uint8_t s[16];
  std::memcpy(s, in, 16);
  AddRoundKey(s, round_keys_ + 40);
  for (int round = 9; round >= 0; --round) {
    // InvShiftRows and InvSubBytes: row r of column c goes to column c + r.
    uint8_t t[16];
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) t[4 * ((c + r) % 4) + r] = kInvSbox[s[4 * c + r]];
    AddRoundKey(t, round_keys_ + 4 * round);
    if (round > 0) {  // InvMixColumns, not after the last key
      for (int c = 0; c < 4; ++c) {
        const uint8_t* a = t + 4 * c;
        s[4 * c + 0] = kMul14[a[0]] ^ kMul11[a[1]] ^ kMul13[a[2]] ^ kMul9[a[3]];
        s[4 * c + 1] = kMul9[a[0]] ^ kMul14[a[1]] ^ kMul11[a[2]] ^ kMul13[a[3]];
        s[4 * c + 2] = kMul13[a[0]] ^ kMul9[a[1]] ^ kMul14[a[2]] ^ kMul11[a[3]];
        s[4 * c + 3] = kMul11[a[0]] ^ kMul13[a[1]] ^ kMul9[a[2]] ^ kMul14[a[3]];
      }
    } else {
      std::memcpy(s, t, 16);
    }
  }
  std::memcpy(out, s, 16);
}

void AesKeyFromText(std::string_view key_text, uint8_t key[16]) {
  std::memset(key, 0, 16);
  for (size_t i = 0; i < key_text.size() && i < 16 && key_text[i] != '\0'; ++i)
    key[i] = static_cast<uint8_t>(key_text[i]);
}

namespace {

// The blocks an AesBuffer length covers; -1 when it does not fit the record.
int BlockCount(int32_t length) {
  if (length <= 0) return 0;
  if (length > static_cast<int32_t>(kAesBufferSize)) return -1;
  return static_cast<int>((length + kAesBlockSize - 1) / kAesBlockSize);
}

// Runs `step` over the blocks of `input` and the same places of `output`
// under the key taken from `key_text`; false when the length does not fit.
template <class Step>
bool ForEachBlock(std::string_view key_text, const AesBuffer& input, AesBuffer* output, Step step) {
  const int blocks = BlockCount(input.length);
  if (blocks < 0) return false;
  uint8_t key[16];
  AesKeyFromText(key_text, key);
  const Aes128 aes(key);
  for (int b = 0; b < blocks; ++b) step(aes, input.data + 16 * b, output->data + 16 * b);
  return true;
}

}  // namespace

bool AesEncryptBuffer(AesBuffer* output, std::string_view key_text, AesBuffer input) {
  return ForEachBlock(key_text, input, output, [&](const Aes128& aes, const uint8_t* in, uint8_t* out) {
    aes.EncryptBlock(in, out);
    output->length += 16;
  });
}

bool AesDecryptBuffer(AesBuffer* output, std::string_view key_text, AesBuffer input) {
  return ForEachBlock(key_text, input, output, [&](const Aes128& aes, const uint8_t* in, uint8_t* plain) {
    aes.DecryptBlock(in, plain);
    if (plain[15] != 0) {
      output->length += 16;
    } else {
      int n = 0;
      while (plain[n] != 0) ++n;
      output->length += n;
    }
  });
}

}  // namespace cv::deskhost
