#include "deskhost/server/diagnostic_dump.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "platform/system_inventory.h"

namespace cv::deskhost {
namespace {

// A journal field as the logs' text properties hold it: up to its first NUL.
std::string TextOf(const std::string& field) { return field.substr(0, field.find('\0')); }

// A message's own line breaks as CR LF, its trailing CR and LF removed.
std::string MessageLines(const std::string& field) {
  const std::string message = TextOf(field);
  size_t end = message.size();
  while (end > 0 && (message[end - 1] == '\r' || message[end - 1] == '\n')) --end;
  std::string out;
  out.reserve(end + 16);
  for (size_t i = 0; i < end; ++i) {
    if (message[i] == '\n' && (i == 0 || message[i - 1] != '\r')) out.push_back('\r');
    out.push_back(message[i]);
  }
  return out;
}

// One line per object of a query; false when the query failed.
template <class T, class Line>
bool WriteLines(const platform::Result<std::vector<T>>& objects, Utf16TextFile& file, Line line) {
  if (!objects) return false;
  for (const T& object : *objects) file.Write(line(object));
  return true;
}

}  // namespace

std::string WmiDateTimeFromRealtime(uint64_t realtime_usec) {
  const time_t seconds = static_cast<time_t>(realtime_usec / 1000000);
  std::tm local{};
  if (!::localtime_r(&seconds, &local)) return {};
  const long offset_minutes = local.tm_gmtoff / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d.%06u%c%03ld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<unsigned>(realtime_usec % 1000000), offset_minutes < 0 ? '-' : '+',
                offset_minutes < 0 ? -offset_minutes : offset_minutes);
  return text;
}

bool FormatWmiDateTime(const std::string& wmi, std::string* date, std::string* time) {
  if (wmi.size() < 14) return false;
  const char* c = wmi.c_str();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%c%c%c/%c%c/%c%c", c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
  *date = buf;
  std::snprintf(buf, sizeof buf, "%c%c:%c%c:%c%c", c[8], c[9], c[10], c[11], c[12], c[13]);
  *time = buf;
  return true;
}

int WriteEventRecord(const platform::JournalEntry* entry, Utf16TextFile& file) {
  if (!entry) return -1;
  char buf[64];
  // 1. The record number.
  if (entry->sequence_number) {
    std::snprintf(buf, sizeof buf, "RecordNumber = %" PRIu64 "\r\n", *entry->sequence_number);
    file.Write(buf);
  }
  // 2. Date and time, without fractions and offset.
  std::string date, time;
  if (entry->realtime_usec && FormatWmiDateTime(WmiDateTimeFromRealtime(*entry->realtime_usec), &date, &time)) {
    file.Write("Date = " + date + "\r\n");
    file.Write("Time = " + time + "\r\n");
  }
  // 3. Who logged it.
  if (entry->source) file.Write("SourceName = " + TextOf(*entry->source) + "\r\n");
  // 4. The message; a journal entry has no insertion strings to fall back on.
  if (entry->message)
    file.Write("Message:\r\n" + MessageLines(*entry->message) + "\r\n\r\n");
  else
    file.Write("Message = [Empty]\r\n\r\n");
  return 0;
}

int DumpEventLog(const platform::JournalSource& source, const std::string& file_name) {
  // 1-2. Open the log (the query).
  auto reader = platform::JournalReader::Open(source);
  if (!reader) return -1;
  // 3. The file with its byte-order mark.
  Utf16TextFile file;
  if (!file.Create(file_name)) return -1;
  // 4. Every event, newest first, up to the limit.
  platform::JournalEntry entry;
  for (int written = 0; written < kMaxDumpedEvents; ++written) {
    auto more = (*reader)->Next(&entry);
    if (!more || !*more) break;
    WriteEventRecord(&entry, file);
  }
  // 5. Close.
  return file.Close() ? 0 : -1;
}

int DumpEventLog(const std::string& log_name, const std::string& file_name) {
  platform::JournalSource source;
  if (log_name == "Application")
    source.kind = platform::JournalSource::Kind::kCurrentUser;
  else if (log_name == "System")
    source.kind = platform::JournalSource::Kind::kSystem;
  else
    return -1;
  return DumpEventLog(source, file_name);
}

int DumpSystemInfo() {
  Utf16TextFile file;
  if (!file.Create("WinInfo.txt")) return -1;
  using platform::InstalledPackage;
  // Each query in turn; a failed one ends the dump, keeping what came before.
  const bool complete =
      WriteLines(platform::OperatingSystemNames(), file,
                 [](const std::string& name) { return "Windows : " + name + "\r\n"; }) &&
      WriteLines(platform::ProcessorNames(), file, [](const std::string& name) { return "Name : " + name + "\r\n"; }) &&
      WriteLines(platform::MemoryModuleSizes(), file,
                 [](uint64_t bytes) { return "Memory : " + std::to_string(bytes) + " bytes\r\n"; }) &&
      WriteLines(platform::VideoControllerNames(), file,
                 [](const std::string& name) { return "VGA : " + name + " \r\n"; }) &&
      WriteLines(platform::Ipv4InterfaceNames(), file,
                 [](const std::string& name) { return "Network : " + name + " \r\n"; }) &&
      WriteLines(platform::InstalledPackages(), file, [](const InstalledPackage& p) {
        return p.version ? "App : " + p.name + " " + *p.version + " \r\n" : "App : " + p.name + "\r\n";
      });
  const bool written = file.Close();
  return complete && written ? 0 : -1;
}

}  // namespace cv::deskhost
