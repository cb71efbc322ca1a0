#pragma once
// The diagnostic dump (Alt+F1 in the main window): the "Application" event
// log (the current user's journal), the "System" event log (the system
// journal) and an inventory of the PC, as three UTF-16LE text files with a
// byte-order mark and CR LF line ends in the state directory:
// "Application.txt", "System.txt" and "WinInfo.txt".
#include <cstdint>
#include <string>

#include "deskhost/server/utf16_text_file.h"
#include "platform/event_journal.h"

namespace cv::deskhost {

inline constexpr int kMaxDumpedEvents = 3000;

// "Application" or "System" into `file_name`, newest first, at most
// kMaxDumpedEvents records. 0 when the file was written, -1 otherwise (an
// unknown log name, a journal that cannot be opened, a file that cannot be
// created or written).
int DumpEventLog(const std::string& log_name, const std::string& file_name);
// The same for any journal source.
int DumpEventLog(const platform::JournalSource& source, const std::string& file_name);

// Writes "WinInfo.txt": the system's name, processors, memory modules,
// display controllers, IPv4 interfaces and installed packages. 0, or -1
// when the file cannot be created or a source cannot be read (the lines
// written up to there stay).
int DumpSystemInfo();

// A wall-clock time as the event logs give it: "yyyymmddHHMMSS.ffffff+ooo"
// in local time with the offset from UTC in minutes.
std::string WmiDateTimeFromRealtime(uint64_t realtime_usec);
// "yyyy/mm/dd" and "HH:MM:SS" from the first 14 characters of such a text;
// false (outputs untouched) when it is shorter.
bool FormatWmiDateTime(const std::string& wmi, std::string* date, std::string* time);

// The lines of one event record; -1 for a null entry.
int WriteEventRecord(const platform::JournalEntry* entry, Utf16TextFile& file);

}  // namespace cv::deskhost
