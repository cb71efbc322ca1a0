// libFuzzer target: any bytes as logging.ini, read for the four settings
// netbridge's log takes from it, and for a key in a section of the file's
// own first line (names matched without regard to case).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "netbridge/base/ini_file.h"

namespace {

int Get(const std::string& text, const std::string& section, const std::string& key, int default_value) {
  std::istringstream in(text);
  return talk_base::GetIniInt(in, section, key, default_value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* key : {"level", "logcontext", "loghreads", "logtimestamps"}) (void)Get(text, "log", key, 5);
  const std::string first = text.substr(0, text.find('\n'));
  const size_t cut = first.find('/');
  if (cut != std::string::npos) (void)Get(text, first.substr(0, cut), first.substr(cut + 1), -1);
  return 0;
}
