#pragma once
// Byte-order helpers shared by the wire records. Every record names its own
// byte order; these read and write one field at a given offset of a buffer
// whose size the caller has already checked.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace cv::wire {

using Bytes = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

inline void PutU16Be(MutableBytes b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
inline void PutU32Be(MutableBytes b, size_t at, uint32_t v) {
  PutU16Be(b, at, static_cast<uint16_t>(v >> 16));
  PutU16Be(b, at + 2, static_cast<uint16_t>(v));
}
inline void PutU16Le(MutableBytes b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32Le(MutableBytes b, size_t at, uint32_t v) {
  PutU16Le(b, at, static_cast<uint16_t>(v));
  PutU16Le(b, at + 2, static_cast<uint16_t>(v >> 16));
}

inline uint16_t GetU16Be(Bytes b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
inline uint32_t GetU32Be(Bytes b, size_t at) {
  return static_cast<uint32_t>(GetU16Be(b, at)) << 16 | GetU16Be(b, at + 2);
}
inline uint16_t GetU16Le(Bytes b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
inline uint32_t GetU32Le(Bytes b, size_t at) {
  return GetU16Le(b, at) | static_cast<uint32_t>(GetU16Le(b, at + 2)) << 16;
}

// A char[n] field: at most n - 1 bytes of text, then zeros, so a reader that
// expects a NUL inside the field always finds one.
inline void PutText(MutableBytes b, size_t at, size_t n, std::string_view text) {
  const size_t len = text.size() < n ? text.size() : n - 1;
  std::memcpy(b.data() + at, text.data(), len);
  std::memset(b.data() + at + len, 0, n - len);
}
// Reads a char[n] field up to its first NUL, never beyond the field.
inline std::string GetText(Bytes b, size_t at, size_t n) {
  const char* p = reinterpret_cast<const char*>(b.data() + at);
  const void* nul = std::memchr(p, 0, n);
  return std::string(p, nul ? static_cast<const char*>(nul) - p : n);
}

template <size_t N>
inline void PutRaw(MutableBytes b, size_t at, const std::array<uint8_t, N>& v) {
  std::memcpy(b.data() + at, v.data(), N);
}
template <size_t N>
inline std::array<uint8_t, N> GetRaw(Bytes b, size_t at) {
  std::array<uint8_t, N> v;
  std::memcpy(v.data(), b.data() + at, N);
  return v;
}

// The encoding of a record whose length depends on its content.
template <size_t Max>
struct Encoded {
  std::array<uint8_t, Max> bytes{};
  size_t size = 0;
  Bytes span() const { return Bytes(bytes.data(), size); }
};

}  // namespace cv::wire
