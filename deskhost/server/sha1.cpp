#include "deskhost/server/sha1.h"

namespace cv::deskhost {
namespace {

// The context of one digest: bit count (low word first), chaining values and
// the block being filled.
struct Sha1Context {
  uint32_t count[2] = {0, 0};
  uint32_t state[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  uint8_t block[64] = {};
};

uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The 80-step compression of one 64-byte block.
void Transform(uint32_t state[5], const uint8_t block[64]) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t)
    w[t] = uint32_t{block[4 * t]} << 24 | uint32_t{block[4 * t + 1]} << 16 | uint32_t{block[4 * t + 2]} << 8 |
           block[4 * t + 3];
  for (int t = 16; t < 80; ++t) w[t] = Rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    const uint32_t temp = Rol(a, 5) + f + e + w[t] + k;
    e = d;
    d = c;
    c = Rol(b, 30);
    b = a;
    a = temp;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

size_t Fill(const Sha1Context& ctx) { return (ctx.count[0] >> 3) & 63; }

// Takes the input byte by byte into the block; compresses each full block.
void Update(Sha1Context& ctx, const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    ctx.block[Fill(ctx)] = data[i];
    ctx.count[0] += 8;
    if (ctx.count[0] < 8) ++ctx.count[1];  // carry into the high word
    if (Fill(ctx) == 0) Transform(ctx.state, ctx.block);
  }
}

// 0x80, zeros up to 56 mod 64, the bit count big-endian; then the state.
void Final(Sha1Context& ctx, uint8_t digest[kSha1DigestSize]) {
  uint8_t bits[8];
  for (int i = 0; i < 4; ++i) {
    bits[i] = static_cast<uint8_t>(ctx.count[1] >> (24 - 8 * i));
    bits[4 + i] = static_cast<uint8_t>(ctx.count[0] >> (24 - 8 * i));
  }
  const uint8_t pad = 0x80, zero = 0;
  Update(ctx, &pad, 1);
  while (Fill(ctx) != 56) Update(ctx, &zero, 1);
  Update(ctx, bits, 8);
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<uint8_t>(ctx.state[i / 4] >> (24 - 8 * (i % 4)));
}

}  // namespace

void Sha1Digest(const uint8_t* data, size_t length, uint8_t digest[kSha1DigestSize]) {
  Sha1Context ctx;
  Update(ctx, data, length);
  Final(ctx, digest);
}

}  // namespace cv::deskhost
