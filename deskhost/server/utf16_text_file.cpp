/*
 * Encodes UTF-8 text as UTF-16LE and writes it to a private file in the state directory. Create
 * opens and truncates the file and queues the byte-order mark in pending_; Write converts text and
 * appends it to pending_, writing the buffer out once it reaches 64 KiB; Close, also run by the
 * destructor, writes the rest and reports whether a write or the close failed. Once a write fails,
 * failed_ makes each later Flush drop its bytes until the next Create.
 */
#include "deskhost/server/utf16_text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/paths.h"

namespace cv::deskhost {
namespace {

constexpr size_t kFlushBytes = 64 * 1024;

void AppendUnit(uint32_t unit, std::string* out) {
  out->push_back(static_cast<char>(unit & 0xFF));
  // Low byte first: unit 0x20AC gives the bytes AC 20.
  out->push_back(static_cast<char>(unit >> 8));
}

// One code point starting at s[i]; its length in *used (at least 1). A
// malformed sequence gives U+FFFD for its first byte.
uint32_t DecodeOne(std::string_view s, size_t i, size_t* used) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  *used = 1;
  if (b0 < 0x80) return b0;
  size_t n;
  uint32_t cp, min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0xFFFD;
  }
  // A sequence cut off by the end gives U+FFFD for its lead byte only; the caller then moves on
  // one byte, and each leftover continuation byte is rejected as a lead byte and gives its own
  // U+FFFD.
  if (i + n > s.size()) return 0xFFFD;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 AF builds 0x2F, below the two-byte minimum 0x80), values past
  // U+10FFFF and surrogate code points.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  *used = n;
  return cp;
}

}  // namespace

std::string Utf8ToUtf16Le(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  for (size_t i = 0; i < utf8.size();) {
    size_t used = 1;
    uint32_t cp = DecodeOne(utf8, i, &used);
    i += used;
    if (cp >= 0x10000) {
      // Surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving high unit 0xD800 + 0x3D = 0xD83D
      // and low unit 0xDC00 + 0x200 = 0xDE00.
      cp -= 0x10000;
      AppendUnit(0xD800 + (cp >> 10), &out);
      AppendUnit(0xDC00 + (cp & 0x3FF), &out);
    } else {
      AppendUnit(cp, &out);
    }
  }
  return out;
}

bool Utf16TextFile::Create(const std::string& name) {
  Close();
  failed_ = false;
  // Rejects names that would refer to the state directory itself or leave it.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
  auto dir = platform::StateDir();
  if (!dir) return false;
  const std::string path = *dir + "/" + name;
  // O_NOFOLLOW makes the open fail when the last component is a symbolic link.
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return false;
  struct stat st;
  // A file that existed keeps its mode on O_TRUNC: make it private as well.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(fd.get(), 0600) != 0) return false;
  fd_ = std::move(fd);
  pending_ = "\xFF\xFE";
  return true;
}

void Utf16TextFile::Write(std::string_view utf8) {
  if (!fd_.valid()) return;
  pending_ += Utf8ToUtf16Le(utf8);
  if (pending_.size() >= kFlushBytes) Flush();
}

void Utf16TextFile::Flush() {
  size_t done = 0;
  while (!failed_ && done < pending_.size()) {
    const ssize_t n = ::write(fd_.get(), pending_.data() + done, pending_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure; otherwise the loop would spin without progress.
    if (n <= 0)
      failed_ = true;
    else
      done += static_cast<size_t>(n);
  }
  // Cleared even after a failure, so unwritten bytes are dropped rather than retried.
  pending_.clear();
}

bool Utf16TextFile::Close() {
  if (!fd_.valid()) return false;
  Flush();
  // release() hands the descriptor to close() so that UniqueFd does not close it a second time.
  if (::close(fd_.release()) != 0) failed_ = true;
  return !failed_;
}

}  // namespace cv::deskhost
