/*
 * Reads one integer from INI text line by line. Blank lines and comments are skipped, and a
 * bracket line sets whether the requested section is current. Within that section, the first line
 * whose trimmed name matches the key gives the value. A section repeated later in the text is
 * searched again.
 */
#include "netbridge/base/ini_file.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <fstream>

namespace talk_base {

namespace {

std::string Trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

int LeadingInt(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  // A lone sign with no digits gives 0, and "-12abc" gives -12.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    v = v * 10 + (text[i] - '0');
    // Clamping as each digit arrives keeps v from overflowing, so a long run of digits gives
    // INT_MAX, or -INT_MAX with a minus sign.
    if (v > INT_MAX) v = INT_MAX;
  }
  return static_cast<int>(negative ? -v : v);
}

}  // namespace

int GetIniInt(const std::string& path, const std::string& section, const std::string& key, int default_value) {
  std::ifstream in(path);
  if (!in) return default_value;
  return GetIniInt(in, section, key, default_value);
}

int GetIniInt(std::istream& in, const std::string& section, const std::string& key, int default_value) {
  std::string line;
  bool in_section = false;
  // A file this long is not a settings file; the rest is not read.
  constexpr size_t kMaxLines = 10000;
  for (size_t n = 0; n < kMaxLines && std::getline(in, line); ++n) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // "[ Net ]" gives close 6 and the name "Net"; a line with no ']' leaves no section current.
      in_section = close != std::string::npos && SameName(Trim(line.substr(1, close - 1)), section);
      continue;
    }
    if (!in_section) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (SameName(Trim(line.substr(0, eq)), key)) return LeadingInt(Trim(line.substr(eq + 1)));
  }
  return default_value;
}

}  // namespace talk_base
