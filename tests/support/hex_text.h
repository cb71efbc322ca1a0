#pragma once
// Bytes as lower-case hex text, for expected values and readable failures.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace cv::test {

// "00ff10", or with a separator "00 ff 10".
inline std::string HexText(const uint8_t* data, size_t n, const char* separator = "") {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", data[i]);
    if (i && *separator) out += separator;
    out += b;
  }
  return out;
}

inline std::string HexText(const std::vector<uint8_t>& bytes, const char* separator = "") {
  return HexText(bytes.data(), bytes.size(), separator);
}

// The bytes of hex text; other characters (spaces) are passed over.
inline std::vector<uint8_t> BytesFromHex(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace cv::test
