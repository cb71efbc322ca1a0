/*
 * Builds a journal file for tests. The entries are first written as text in the journal export
 * format, then systemd-journal-remote turns them into a journal. Each failure comes back as a
 * message, and success as an empty string.
 */
#include "tests/support/journal_files.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/pulse_server.h"

namespace cv::test {
namespace {

// A value with any control byte other than tab, newline included, takes the binary form. Example:
// "a\nb" becomes the name, LF, 03 and seven zero bytes, the three bytes, LF.
void AppendField(const std::string& name, const std::string& value, std::string* out) {
  bool plain = true;
  for (unsigned char c : value) {
    if (c < 0x20 && c != '\t') plain = false;
  }
  if (plain) {
    *out += name + "=" + value + "\n";
    return;
  }
  // Binary form: the name, LF, the length as 64-bit little-endian, the bytes, LF.
  *out += name + "\n";
  uint64_t size = value.size();
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
  *out += value + "\n";
}

}  // namespace

std::string JournalRemoteDir() {
  for (const char* dir : {"/lib/systemd", "/usr/lib/systemd"}) {
    if (::access((std::string(dir) + "/systemd-journal-remote").c_str(), X_OK) == 0) return dir;
  }
  return {};
}

std::string MakeJournal(const std::string& dir, const std::vector<TestJournalEntry>& entries) {
  const std::string tool_dir = JournalRemoteDir();
  if (tool_dir.empty()) return "systemd-journal-remote is not installed";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return "cannot create " + dir;

  std::string text;
  // Monotonic stamps start at 1000 and rise by one per entry. All entries share one boot id, and a
  // blank line ends each entry.
  uint64_t monotonic = 1000;
  for (const TestJournalEntry& e : entries) {
    AppendField("__REALTIME_TIMESTAMP", std::to_string(e.realtime_usec), &text);
    AppendField("__MONOTONIC_TIMESTAMP", std::to_string(monotonic++), &text);
    AppendField("_BOOT_ID", "0123456789abcdef0123456789abcdef", &text);
    for (const auto& [name, value] : e.fields) AppendField(name, value, &text);
    text += "\n";
  }
  const std::string export_file = dir + "/entries.export";
  {
    std::ofstream out(export_file, std::ios::binary);
    out << text;
    if (!out) return "cannot write " + export_file;
  }
  const int code =
      RunTool("systemd-journal-remote", {"--output=" + dir + "/test.journal", export_file}, 60000, tool_dir);
  std::filesystem::remove(export_file, ec);
  if (code != 0) return "systemd-journal-remote failed: " + std::to_string(code);
  return {};
}

}  // namespace cv::test
