#pragma once
// Journal files made by a test: entries written in the journal export
// format and turned into a journal file by systemd-journal-remote, in a
// directory that sd-journal can open.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cv::test {

// One entry: its fields (name to raw value) and its wall-clock time.
struct TestJournalEntry {
  uint64_t realtime_usec = 0;
  std::map<std::string, std::string> fields;
};

// Where systemd-journal-remote is; empty when it is not installed.
std::string JournalRemoteDir();

// Writes `entries` (oldest first) into <dir>/test.journal (dir is created).
// Empty when done, else why not.
std::string MakeJournal(const std::string& dir, const std::vector<TestJournalEntry>& entries);

}  // namespace cv::test
