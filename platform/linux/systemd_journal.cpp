/*
 * Reads the systemd journal newest entry first. Open picks the user's, the system's or a
 * directory's journal; one that is absent or not permitted gives a reader with no entries instead
 * of an error. Next seeks to the tail on its first call, then steps back one entry per call,
 * filling the sequence number, timestamp, source and message.
 */
#include <systemd/sd-journal.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/event_journal.h"

namespace cv::platform {

struct JournalReader::Impl {
  sd_journal* journal = nullptr;  // null: a source without files
  // True until Next has seeked to the tail.
  bool at_start = true;
  ~Impl() {
    if (journal) sd_journal_close(journal);
  }
};

namespace {

// The value of `field` in the current entry, its bytes as stored.
std::optional<std::string> Field(sd_journal* j, const char* field) {
  // The data comes as "FIELD=value" and the prefix is cut: "MESSAGE=hi" has length 10, skip 8,
  // giving "hi". The length is kept, so embedded NUL bytes stay.
  const void* data = nullptr;
  size_t length = 0;
  if (sd_journal_get_data(j, field, &data, &length) < 0) return std::nullopt;
  const size_t skip = std::strlen(field) + 1;  // "FIELD="
  if (length < skip) return std::nullopt;
  return std::string(static_cast<const char*>(data) + skip, length - skip);
}

// The sequence number travels in the cursor as "i=<hex>".
std::optional<uint64_t> SequenceNumber(sd_journal* j) {
  // The cursor is ';'-separated; only the first "i=" item is parsed, and it must be hex to its
  // end. "i=1a" gives 26. The cursor is allocated by the library and freed here.
  char* cursor = nullptr;
  if (sd_journal_get_cursor(j, &cursor) < 0 || !cursor) return std::nullopt;
  std::optional<uint64_t> result;
  std::string_view rest(cursor);
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    const std::string_view item = rest.substr(0, end);
    if (item.size() > 2 && item.substr(0, 2) == "i=") {
      const std::string hex(item.substr(2));
      char* stop = nullptr;
      errno = 0;
      const unsigned long long value = std::strtoull(hex.c_str(), &stop, 16);
      if (errno == 0 && stop && *stop == '\0') result = value;
      break;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::free(cursor);
  return result;
}

}  // namespace

JournalReader::JournalReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
JournalReader::~JournalReader() = default;

Result<std::unique_ptr<JournalReader>> JournalReader::Open(const JournalSource& source) {
  using R = Result<std::unique_ptr<JournalReader>>;
  auto impl = std::make_unique<Impl>();
  int r = 0;
  switch (source.kind) {
    case JournalSource::Kind::kCurrentUser:
      r = sd_journal_open(&impl->journal, SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_CURRENT_USER);
      break;
    case JournalSource::Kind::kSystem:
      r = sd_journal_open(&impl->journal, SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_SYSTEM);
      break;
    case JournalSource::Kind::kDirectory:
      if (source.directory.empty()) return R::Error(EINVAL);
      r = sd_journal_open_directory(&impl->journal, source.directory.c_str(), 0);
      break;
  }
  // These leave the reader empty: Next then returns false at once.
  if (r == -ENOENT || r == -EACCES || r == -EPERM) {
    impl->journal = nullptr;  // nothing there for this user
  } else if (r < 0) {
    return R::Error(-r);
  } else {
    // Whole fields, however long.
    sd_journal_set_data_threshold(impl->journal, 0);
  }
  return std::unique_ptr<JournalReader>(new JournalReader(std::move(impl)));
}

Result<bool> JournalReader::Next(JournalEntry* entry) {
  sd_journal* j = impl_->journal;
  if (!j) return false;
  // seek_tail followed by previous lands on the newest entry.
  if (impl_->at_start) {
    impl_->at_start = false;
    const int r = sd_journal_seek_tail(j);
    if (r < 0) return Result<bool>::Error(-r);
  }
  const int r = sd_journal_previous(j);
  if (r < 0) return Result<bool>::Error(-r);
  // 0 means no older entry is left.
  if (r == 0) return false;
  *entry = JournalEntry{};
  entry->sequence_number = SequenceNumber(j);
  uint64_t usec = 0;
  if (sd_journal_get_realtime_usec(j, &usec) >= 0) entry->realtime_usec = usec;
  entry->source = Field(j, "SYSLOG_IDENTIFIER");
  // Entries without SYSLOG_IDENTIFIER fall back to the process name.
  if (!entry->source) entry->source = Field(j, "_COMM");
  entry->message = Field(j, "MESSAGE");
  return true;
}

}  // namespace cv::platform
