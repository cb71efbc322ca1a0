// libFuzzer target: any bytes as a hive's text, as bootwatch (root) reads the
// console user's hive. What parses must serialise to text that parses to the
// same document, and every value the parser lets in must be one the text
// form can hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/settings_hive_text.h"

namespace {

namespace ht = cv::platform::hive_text;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool SameDocument(const ht::Document& a, const ht::Document& b) {
  if (a.keys.size() != b.keys.size()) return false;
  for (size_t k = 0; k < a.keys.size(); ++k) {
    const ht::Key& x = a.keys[k];
    const ht::Key& y = b.keys[k];
    if (x.path != y.path || x.values.size() != y.values.size()) return false;
    for (size_t v = 0; v < x.values.size(); ++v) {
      if (x.values[v].name != y.values[v].name || x.values[v].value.type != y.values[v].value.type ||
          x.values[v].value.data != y.values[v].value.data) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ht::Document doc;
  ht::ParseError error;
  if (!ht::Parse(text, &doc, &error)) {
    Check(!error.reason.empty() && error.line >= 0);
    return 0;
  }
  for (const ht::Key& key : doc.keys) {
    Check(ht::CheckKeyPath(key.path).empty());
    Check(doc.KeyExists(key.path) && doc.FindKey(key.path) == &key);
    for (const ht::NamedValue& value : key.values) {
      Check(ht::CheckValueName(value.name).empty());
      Check(ht::CheckValue(value.value).empty());
      Check(ht::FindValue(key, value.name) == &value);
      if (value.value.type == cv::platform::HiveType::kSz) (void)ht::SzToUtf8(value.value.data);
    }
  }
  const std::string written = ht::Serialize(doc);
  ht::Document again;
  Check(ht::Parse(written, &again, &error));
  Check(SameDocument(doc, again));
  Check(ht::Serialize(again) == written);
  return 0;
}
