#pragma once
// Reading the system's event journal (the stand-in for the event logs):
// the current user's journal, the system journal, or the journal files of a
// directory. Entries come newest first.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"

namespace cv::platform {

struct JournalSource {
  enum class Kind { kCurrentUser, kSystem, kDirectory };
  Kind kind = Kind::kSystem;
  std::string directory;  // kDirectory only
};

// One entry; a field the entry lacks stays empty.
struct JournalEntry {
  std::optional<uint64_t> sequence_number;  // the entry's number in its journal file's sequence
  std::optional<uint64_t> realtime_usec;    // wall-clock time, microseconds since the epoch
  std::optional<std::string> source;        // SYSLOG_IDENTIFIER, else _COMM
  std::optional<std::string> message;       // MESSAGE, its raw bytes
};

class JournalReader {
 public:
  // Opens the source. A source without any journal file (a user who never
  // logged anything, a system journal the user may not read, a missing
  // directory) opens and has no entries. Errors are errno values.
  static Result<std::unique_ptr<JournalReader>> Open(const JournalSource& source);
  ~JournalReader();
  JournalReader(const JournalReader&) = delete;
  JournalReader& operator=(const JournalReader&) = delete;

  // The next entry, newest first: true with *entry filled, false at the end.
  Result<bool> Next(JournalEntry* entry);

  struct Impl;

 private:
  explicit JournalReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace cv::platform
