#pragma once
// The hive's text form and the in-memory document it parses to, with no file
// handling (that is settings_hive.h's): for the settings hive itself and for
// a reader that opens a hive its own way (bootwatch reads a user's as root).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings_hive.h"

namespace cv::platform::hive_text {

struct NamedValue {
  std::string name;  // "" is the key's default value
  HiveValue value;
};

struct Key {
  std::string path;  // as first spelt, components joined by '\'
  std::vector<NamedValue> values;
};

// Keys and values in file order; names unique without regard to case.
struct Document {
  std::vector<Key> keys;

  Key* FindKey(std::string_view path);
  const Key* FindKey(std::string_view path) const;
  Key& FindOrAddKey(std::string_view path);
  // True for a key that has a section or is the parent of one.
  bool KeyExists(std::string_view path) const;
};

NamedValue* FindValue(Key& key, std::string_view name);
const NamedValue* FindValue(const Key& key, std::string_view name);

struct ParseError {
  int line = 0;  // 1-based; 0 for the file as a whole
  std::string reason;
};

// Strict: any line that is not blank, a comment, a section or a well-formed
// value fails the whole text.
bool Parse(std::string_view text, Document* doc, ParseError* error);
std::string Serialize(const Document& doc);

// ASCII letters compared without regard to case.
bool NamesEqual(std::string_view a, std::string_view b);
// Prefix test under the same rule.
bool StartsWithName(std::string_view s, std::string_view prefix);

// A key path: components joined by '\', none empty, UTF-8 without control
// characters. Empty result = valid, else the reason.
std::string CheckKeyPath(std::string_view path);
// A value name: UTF-8, at most 16383 bytes.
std::string CheckValueName(std::string_view name);
// A value the text form can hold exactly: DWORD of 4 bytes, SZ of
// well-formed UTF-16LE ending in one NUL, size within kMaxValueBytes.
std::string CheckValue(const HiveValue& value);

bool IsValidUtf8(std::string_view s);
// UTF-8 to UTF-16LE with the terminating NUL; false for text that is not UTF-8.
bool Utf8ToSz(std::string_view utf8, std::vector<uint8_t>* sz);
// Bytes read as UTF-16LE (size / 2 units) up to the first NUL, as UTF-8;
// unpaired surrogates become U+FFFD.
std::string SzToUtf8(const std::vector<uint8_t>& bytes);

}  // namespace cv::platform::hive_text
