#pragma once
// A text file of the diagnostic dump: UTF-16LE with one byte-order mark,
// its lines ending in CR LF exactly as written. Created anew (0600, also
// when it existed before: it copies system logs) in the state directory.
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace cv::deskhost {

class Utf16TextFile {
 public:
  // Creates <state dir>/<name> and writes the byte-order mark. `name` must
  // be a plain file name. False when it cannot be created.
  bool Create(const std::string& name);
  // Appends UTF-8 text; bytes that are not UTF-8 become U+FFFD.
  void Write(std::string_view utf8);
  // Flushes and closes; false when any write failed.
  bool Close();
  ~Utf16TextFile() { Close(); }

 private:
  void Flush();
  platform::UniqueFd fd_;
  std::string pending_;  // encoded bytes not yet written
  bool failed_ = false;
};

// UTF-8 to UTF-16LE bytes (see Utf16TextFile::Write).
std::string Utf8ToUtf16Le(std::string_view utf8);

}  // namespace cv::deskhost
