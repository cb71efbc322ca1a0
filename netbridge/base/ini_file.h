#pragma once
// Reads integers from a small INI file ("[section]" lines and "key=value"
// lines; ';' and '#' start comments). Section and key names are matched
// without regard to case, as the Windows profile functions do.
#include <istream>
#include <string>

namespace talk_base {

// The value's leading decimal integer (optional sign); 0 when the value does
// not start with one; `default_value` when the file, section or key is missing.
int GetIniInt(const std::string& path, const std::string& section, const std::string& key, int default_value);
// The same, from the file's text.
int GetIniInt(std::istream& in, const std::string& section, const std::string& key, int default_value);

}  // namespace talk_base
