/*
 * Converts settings hives between their line-based text form and a Document of keys, each holding
 * named, typed values (dword, sz or binary). Parse reads the text line by line into the Document
 * and stops at the first bad line with its number and reason; Serialize writes the text back under
 * a fixed header, in a form Parse accepts. Key paths and value names are matched ASCII
 * case-insensitively in every lookup. An sz value is held as UTF-16LE ending in a NUL unit but
 * appears in text as quoted UTF-8. The Check functions put the limits Parse enforces on values
 * that callers supply.
 */
#include "platform/settings_hive_text.h"

#include <cstdio>

namespace cv::platform::hive_text {
namespace {

// Serialize writes this as the first line; Parse never checks for it, since it starts with '#' and
// is skipped as a comment.
constexpr std::string_view kHeader = "# corvantel-vuruze hive 1";
constexpr size_t kMaxKeyComponent = 255;
constexpr size_t kMaxValueName = 16383;

// Only A-Z are folded, so bytes above 0x7f must match exactly and names differing only in
// non-ASCII case stay distinct.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Returns -1 for a non-hex character; callers compare the result against their base.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only spaces and tabs are trimmed; Parse strips a trailing '\r' before calling this.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is not
// well-formed (overlong forms, surrogates and values above U+10FFFF included).
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t* cp) {
  // b(k) does no bounds check of its own: b(0) needs i < s.size(), and the later bytes are read
  // only after the length check below.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t n;
  uint32_t v, min;
  // The lead byte picks the length: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives 4; a stray
  // continuation byte or 0xf8 and above is rejected.
  if ((c & 0xe0) == 0xc0) {
    n = 2;
    v = c & 0x1f;
    min = 0x80;
  } else if ((c & 0xf0) == 0xe0) {
    n = 3;
    v = c & 0x0f;
    min = 0x800;
  } else if ((c & 0xf8) == 0xf0) {
    n = 4;
    v = c & 0x07;
    min = 0x10000;
  } else
    return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xc0) != 0x80) return 0;
    v = (v << 6) | (b(k) & 0x3f);
  }
  // min rejects overlong forms: C0 80 decodes to 0, below the two-byte minimum of 0x80, so it
  // fails.
  if (v < min || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return 0;
  *cp = v;
  return n;
}

// Expects cp at most 0x10ffff; callers pass only decoded code points or U+FFFD.
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out->push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

void AppendUnit(uint16_t u, std::vector<uint8_t>* out) {
  out->push_back(static_cast<uint8_t>(u & 0xff));
  out->push_back(static_cast<uint8_t>(u >> 8));
}

// UTF-16LE units [0, n) to UTF-8; *well_formed is cleared by a lone surrogate.
std::string Utf16ToUtf8(const std::vector<uint8_t>& bytes, size_t n, bool* well_formed) {
  std::string out;
  const auto unit = [&](size_t k) { return static_cast<uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8)); };
  for (size_t k = 0; k < n; ++k) {
    uint32_t u = unit(k);
    // A high surrogate followed by a low one joins into one code point: D83D DE00 gives 0x10000 +
    // (0x3d << 10) + 0x200 = 0x1f600.
    if (u >= 0xd800 && u <= 0xdbff && k + 1 < n && unit(k + 1) >= 0xdc00 && unit(k + 1) <= 0xdfff) {
      u = 0x10000 + ((u - 0xd800) << 10) + (unit(k + 1) - 0xdc00);
      ++k;
    } else if (u >= 0xd800 && u <= 0xdfff) {
      *well_formed = false;
      // A lone surrogate becomes U+FFFD, so the output is always valid UTF-8.
      u = 0xfffd;
    }
    AppendUtf8(u, &out);
  }
  return out;
}

// A checked SZ value without its terminating NUL (inner NULs kept).
std::string SzToUtf8Exact(const std::vector<uint8_t>& d) {
  bool well_formed = true;
  // d.size() / 2 - 1 leaves out the final unit, the NUL terminator CheckValue requires; NULs
  // earlier in the value stay in the output.
  return Utf16ToUtf8(d, d.size() / 2 - 1, &well_formed);
}

// Escapes exactly what ParseQuoted reads back: backslash, quote, \n, and other control characters
// (tab included) as \xHH; bytes from 0x80 up pass through unchanged.
void AppendQuoted(std::string_view s, std::string* out) {
  out->push_back('"');
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '\\' || ch == '"') {
      out->push_back('\\');
      out->push_back(ch);
    } else if (ch == '\n') {
      out->append("\\n");
    } else if (IsControl(c)) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out->append(buf);
    } else {
      out->push_back(ch);
    }
  }
  out->push_back('"');
}

// Reads a quoted string starting at s[*pos] == '"'; leaves *pos after the
// closing quote.
bool ParseQuoted(std::string_view s, size_t* pos, std::string* out, std::string* reason) {
  // *pos must point at the opening quote.
  size_t i = *pos + 1;
  out->clear();
  for (;;) {
    if (i >= s.size()) {
      *reason = "missing closing quote";
      return false;
    }
    const char ch = s[i];
    if (ch == '"') break;
    if (ch == '\\') {
      if (i + 1 >= s.size()) {
        *reason = "missing closing quote";
        return false;
      }
      const char e = s[i + 1];
      if (e == '\\' || e == '"') {
        out->push_back(e);
        i += 2;
      } else if (e == 'n') {
        out->push_back('\n');
        i += 2;
      } else if (e == 'x' && i + 3 < s.size() && HexDigit(s[i + 2]) >= 0 && HexDigit(s[i + 3]) >= 0) {
        out->push_back(static_cast<char>(HexDigit(s[i + 2]) * 16 + HexDigit(s[i + 3])));
        i += 4;
      } else {
        *reason = std::string("unknown escape \\") + (IsControl(static_cast<unsigned char>(e)) ? '?' : e) +
                  " (use \\\\, \\\", \\n or \\xHH)";
        return false;
      }
      continue;
    }
    // A raw tab is allowed; every other control character has to be escaped.
    if (IsControl(static_cast<unsigned char>(ch)) && ch != '\t') {
      *reason = "control character in a quoted string (write it as \\xHH)";
      return false;
    }
    out->push_back(ch);
    ++i;
  }
  // This checks the decoded text, so \xHH escapes that form invalid UTF-8 are refused too.
  if (!IsValidUtf8(*out)) {
    *reason = "quoted string is not valid UTF-8";
    return false;
  }
  *pos = i + 1;
  return true;
}

bool ParseDword(std::string_view t, uint32_t* v) {
  if (t.empty()) return false;
  int base = 10;
  // The prefix counts only when digits follow it: "0x" alone stays base 10 and fails on the 'x'.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  // At most 10 digits keeps acc far below uint64 overflow (16^10 is 2^40) and still fits
  // 4294967295; the range check below catches larger values.
  if (t.empty() || t.size() > 10) return false;
  uint64_t acc = 0;
  for (char c : t) {
    const int d = HexDigit(c);
    // Letters give 10 to 15, so d >= base refuses them in decimal.
    if (d < 0 || d >= base) return false;
    acc = acc * base + d;
  }
  if (acc > 0xffffffffull) return false;
  *v = static_cast<uint32_t>(acc);
  return true;
}

bool ParseHex(std::string_view t, std::vector<uint8_t>* out, std::string* reason) {
  out->clear();
  int high = -1;
  for (char c : t) {
    // Blanks may appear anywhere, even between the two digits of one byte: "a b" gives 0xab.
    if (c == ' ' || c == '\t') continue;
    const int d = HexDigit(c);
    if (d < 0) {
      *reason = "binary data holds a character that is not a hex digit";
      return false;
    }
    if (high < 0) {
      high = d;
    } else {
      out->push_back(static_cast<uint8_t>(high * 16 + d));
      high = -1;
    }
    // Checked after every byte so that an oversized line is refused without decoding all of it.
    if (out->size() > kMaxValueBytes) {
      *reason = "value larger than " + std::to_string(kMaxValueBytes) + " bytes";
      return false;
    }
  }
  if (high >= 0) {
    *reason = "binary data has an odd number of hex digits";
    return false;
  }
  return true;
}

// One value line: `"name" type data` or `@ type data`.
bool ParseValueLine(std::string_view line, NamedValue* nv, std::string* reason) {
  size_t pos = 0;
  // Parse passes only trimmed, non-empty lines, so line[0] exists; '@' stands for the value with
  // the empty name.
  if (line[0] == '@') {
    nv->name.clear();
    pos = 1;
  } else {
    if (!ParseQuoted(line, &pos, &nv->name, reason)) return false;
    if (std::string r = CheckValueName(nv->name); !r.empty()) {
      *reason = r;
      return false;
    }
  }
  std::string_view rest = line.substr(pos);
  // A blank must separate the name from the type: "\"x\"dword 1" fails here.
  if (rest.empty() || (rest[0] != ' ' && rest[0] != '\t')) {
    *reason = "expected a blank and a type (dword, sz or binary) after the name";
    return false;
  }
  rest = Trim(rest);
  const size_t type_end = rest.find_first_of(" \t");
  const std::string_view type = rest.substr(0, type_end);
  // A line with only a type gets empty data: dword and sz then fail, while binary yields an empty
  // value.
  const std::string_view data = type_end == std::string_view::npos ? std::string_view() : Trim(rest.substr(type_end));
  // Type names are matched case-insensitively, so DWORD and Sz work too.
  if (NamesEqual(type, "dword")) {
    uint32_t v;
    if (!ParseDword(data, &v)) {
      *reason = "dword needs a number from 0 to 4294967295 (decimal or 0x hex)";
      return false;
    }
    nv->value.type = HiveType::kDword;
    nv->value.data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                      static_cast<uint8_t>(v >> 24)};
    return true;
  }
  if (NamesEqual(type, "binary")) {
    nv->value.type = HiveType::kBinary;
    return ParseHex(data, &nv->value.data, reason);
  }
  if (NamesEqual(type, "sz")) {
    if (data.empty() || data[0] != '"') {
      *reason = "sz needs a quoted string";
      return false;
    }
    size_t p = 0;
    std::string text;
    if (!ParseQuoted(data, &p, &text, reason)) return false;
    // The quoted string must end the line; trailing blanks were already trimmed away.
    if (p != data.size()) {
      *reason = "text after the closing quote";
      return false;
    }
    nv->value.type = HiveType::kSz;
    // This cannot fail here because ParseQuoted has already checked the text as UTF-8; the size
    // limit applies to the UTF-16 form with its NUL.
    Utf8ToSz(text, &nv->value.data);
    if (nv->value.data.size() > kMaxValueBytes) {
      *reason = "value larger than " + std::to_string(kMaxValueBytes) + " bytes";
      return false;
    }
    return true;
  }
  *reason = "unknown type \"" + std::string(type) + "\" (dword, sz or binary)";
  return false;
}

}  // namespace

bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

bool StartsWithName(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && NamesEqual(s.substr(0, prefix.size()), prefix);
}

// Linear search returning the first match; Parse gives each path only one key because it goes
// through FindOrAddKey.
Key* Document::FindKey(std::string_view path) {
  for (auto& k : keys)
    if (NamesEqual(k.path, path)) return &k;
  return nullptr;
}

const Key* Document::FindKey(std::string_view path) const { return const_cast<Document*>(this)->FindKey(path); }

// A new key goes at the end; the returned reference points into keys, so a later push_back to keys
// can invalidate it.
Key& Document::FindOrAddKey(std::string_view path) {
  if (Key* k = FindKey(path)) return *k;
  keys.push_back(Key{std::string(path), {}});
  return keys.back();
}

bool Document::KeyExists(std::string_view path) const {
  for (const auto& k : keys) {
    if (NamesEqual(k.path, path)) return true;
    // A key also exists when it is only the parent of a stored path: with "A\B\C" stored, "A\B"
    // exists, while the '\\' test keeps "A\Bc" from counting.
    if (k.path.size() > path.size() && k.path[path.size()] == '\\' && StartsWithName(k.path, path)) return true;
  }
  return false;
}

NamedValue* FindValue(Key& key, std::string_view name) {
  for (auto& v : key.values)
    if (NamesEqual(v.name, name)) return &v;
  return nullptr;
}

const NamedValue* FindValue(const Key& key, std::string_view name) { return FindValue(const_cast<Key&>(key), name); }

bool IsValidUtf8(std::string_view s) {
  uint32_t cp;
  for (size_t i = 0; i < s.size();) {
    const size_t n = DecodeUtf8(s, i, &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Writes UTF-16LE plus a NUL unit; code points above U+FFFF become surrogate pairs, e.g. U+1F600
// gives bytes 3D D8 00 DE. On invalid input it returns false with sz partly filled.
bool Utf8ToSz(std::string_view utf8, std::vector<uint8_t>* sz) {
  sz->clear();
  uint32_t cp;
  for (size_t i = 0; i < utf8.size();) {
    const size_t n = DecodeUtf8(utf8, i, &cp);
    if (n == 0) return false;
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      AppendUnit(static_cast<uint16_t>(0xd800 + (cp >> 10)), sz);
      AppendUnit(static_cast<uint16_t>(0xdc00 + (cp & 0x3ff)), sz);
    } else {
      AppendUnit(static_cast<uint16_t>(cp), sz);
    }
  }
  AppendUnit(0, sz);
  return true;
}

// Stops at the first NUL unit and ignores a trailing odd byte; lone surrogates come out as U+FFFD
// instead of failing.
std::string SzToUtf8(const std::vector<uint8_t>& bytes) {
  size_t n = bytes.size() / 2;
  for (size_t k = 0; k < n; ++k) {
    if (bytes[2 * k] == 0 && bytes[2 * k + 1] == 0) {
      n = k;
      break;
    }
  }
  bool well_formed = true;
  return Utf16ToUtf8(bytes, n, &well_formed);
}

// Components are split on '\\'; a leading or trailing or doubled backslash gives an empty
// component, which is refused.
std::string CheckKeyPath(std::string_view path) {
  if (path.empty()) return "empty key path";
  if (!IsValidUtf8(path)) return "key path is not valid UTF-8";
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('\\', start);
    const std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty()) return "key path has an empty component";
    // The limit counts bytes, not characters.
    if (part.size() > kMaxKeyComponent) return "key name longer than 255 bytes";
    for (char c : part)
      if (IsControl(static_cast<unsigned char>(c))) return "control character in a key path";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

// An empty name is allowed; it is the value written as '@'.
std::string CheckValueName(std::string_view name) {
  if (name.size() > kMaxValueName) return "value name longer than 16383 bytes";
  if (!IsValidUtf8(name)) return "value name is not valid UTF-8";
  return {};
}

std::string CheckValue(const HiveValue& value) {
  if (value.data.size() > kMaxValueBytes) return "value larger than " + std::to_string(kMaxValueBytes) + " bytes";
  switch (value.type) {
    case HiveType::kDword:
      if (value.data.size() != 4) return "a dword value must be 4 bytes";
      break;
    case HiveType::kSz: {
      const auto& d = value.data;
      // An even length of at least 2 ending in a zero unit: "hi" is 68 00 69 00 00 00.
      if (d.size() < 2 || d.size() % 2 || d[d.size() - 1] || d[d.size() - 2])
        return "an sz value must be UTF-16LE ending in a NUL";
      bool well_formed = true;
      // The conversion runs only to set well_formed; its result is discarded.
      Utf16ToUtf8(d, d.size() / 2 - 1, &well_formed);
      if (!well_formed) return "an sz value holds an unpaired surrogate";
      break;
    }
    case HiveType::kBinary:
      break;
  }
  return {};
}

bool Parse(std::string_view text, Document* doc, ParseError* error) {
  // On failure doc keeps whatever was parsed before the bad line.
  doc->keys.clear();
  if (text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);  // a byte-order mark
  Key* current = nullptr;
  int line_no = 0;
  const auto fail = [&](std::string reason) {
    error->line = line_no;
    error->reason = std::move(reason);
    return false;
  };
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // After a final line with no newline, start passes text.size() and ends the loop.
    start = end + 1;
    ++line_no;
    // CRLF line endings are accepted.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']') return fail("section without its closing ]");
      // The path between the brackets is not trimmed, so "[ A ]" keeps its blanks and "[]" is
      // refused as an empty path.
      const std::string_view path = line.substr(1, line.size() - 2);
      if (std::string r = CheckKeyPath(path); !r.empty()) return fail(r);
      // A section repeated under the same name (in any case) reopens the earlier key, so the
      // values of both merge; a value name already present there still fails below.
      current = &doc->FindOrAddKey(path);
      continue;
    }
    if (line[0] != '"' && line[0] != '@') return fail("not a section, a value or a comment");
    if (!current) return fail("value before the first [section]");
    NamedValue nv;
    std::string reason;
    if (!ParseValueLine(line, &nv, &reason)) return fail(reason);
    // The duplicate check is case-insensitive, like every name lookup.
    if (FindValue(*current, nv.name)) return fail("value \"" + nv.name + "\" appears twice in its section");
    current->values.push_back(std::move(nv));
  }
  return true;
}

std::string Serialize(const Document& doc) {
  std::string out(kHeader);
  out.push_back('\n');
  for (const auto& key : doc.keys) {
    // Each section is preceded by a blank line, which Parse skips.
    out.append("\n[").append(key.path).append("]\n");
    for (const auto& nv : key.values) {
      if (nv.name.empty())
        out.push_back('@');
      else
        AppendQuoted(nv.name, &out);
      const auto& d = nv.value.data;
      switch (nv.value.type) {
        case HiveType::kDword:
          // Assumes exactly 4 bytes, which Parse and CheckValue ensure, and writes the number in
          // decimal: 10 00 00 00 gives 16.
          out.append(" dword ").append(std::to_string(d[0] | d[1] << 8 | d[2] << 16 | uint32_t{d[3]} << 24));
          break;
        case HiveType::kSz:
          out.append(" sz ");
          // Inner NULs come out as \x00 and are read back as NUL units, so the value survives a
          // round trip.
          AppendQuoted(SzToUtf8Exact(d), &out);
          break;
        case HiveType::kBinary: {
          // An empty value writes no trailing blank.
          out.append(d.empty() ? " binary" : " binary ");
          static constexpr char kHex[] = "0123456789abcdef";
          for (uint8_t b : d) {
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
          }
          break;
        }
      }
      out.push_back('\n');
    }
  }
  return out;
}

}  // namespace cv::platform::hive_text
