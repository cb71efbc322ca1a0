/*
 * Makes and reads the server's 16-byte identity: NewGuid draws it from the kernel's random source,
 * ParseGuid turns GUID text into the same byte layout, and HiveTypeNumber gives a hive value
 * type's registry number.
 */
#include "deskhost/server/server_uuid.h"

#include <sys/random.h>

#include <cerrno>

namespace cv::deskhost {

std::array<uint8_t, 16> NewGuid() {
  std::array<uint8_t, 16> guid{};
  size_t got = 0;
  while (got < guid.size()) {
    const ssize_t n = ::getrandom(guid.data() + got, guid.size() - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      // Any failure other than EINTR stops the loop, and the bytes not yet filled stay zero from
      // the initialiser.
      break;
    }
  }
  return guid;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::array<uint8_t, 16>> ParseGuid(std::string_view text) {
  // Braces are stripped only as a pair; one without its partner leaves a length that fails the
  // next check.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return std::nullopt;
  // The 32 hex digits in order, with the dashes where a GUID has them.
  uint8_t raw[16];
  size_t digit = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int v = HexValue(text[i]);
    if (v < 0) return std::nullopt;
    if (digit % 2 == 0) {
      raw[digit / 2] = static_cast<uint8_t>(v << 4);
    } else {
      raw[digit / 2] |= static_cast<uint8_t>(v);
    }
    ++digit;
  }
  // Data1 (4 bytes), Data2 and Data3 (2 bytes each) are stored little-endian.
  std::array<uint8_t, 16> guid{};
  // For text "00112233-4455-6677-…", raw starts 00 11 22 33 44 55 66 77, and guid starts 33 22 11
  // 00 55 44 77 66.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) guid[i] = raw[order[i]];
  return guid;
}

int HiveTypeNumber(platform::HiveType type) {
  switch (type) {
    case platform::HiveType::kSz:
      return 1;
    case platform::HiveType::kBinary:
      return 3;
    case platform::HiveType::kDword:
      return 4;
  }
  return 0;
}

}  // namespace cv::deskhost
