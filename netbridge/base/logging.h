#pragma once
// The layer's log: LOG(sev) << ... writes one line to the log file when sev
// is at or above the file's level. Severities: 0 sensitive, 1 verbose,
// 2 info, 3 warning, 4 error; 5 writes nothing. Each line may begin with the
// time since the program started, the thread id, and (from the context
// severity up) the severity's name with the source file and line.
#include <cstdio>
#include <sstream>

namespace talk_base {

enum LoggingSeverity {
  LS_SENSITIVE = 0,
  LS_VERBOSE = 1,
  LS_INFO = 2,
  LS_WARNING = 3,
  LS_ERROR = 4,
  LS_NONE = 5,
};

class LogMessage {
 public:
  LogMessage(const char* file, int line, LoggingSeverity sev);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  std::ostream& stream() { return text_; }

  // True when a line of this severity reaches some sink.
  static bool Loggable(LoggingSeverity sev);
  // Lines from this severity up carry the severity name and file:line.
  static void LogContext(int min_sev);
  static void LogThreads(bool on);
  static void LogTimestamps(bool on);
  // The debugger channel: Linux has none, so this only records the level.
  static void LogToDebug(int min_sev);
  // The log file (not owned; nullptr detaches it) and its level.
  static void LogToStream(FILE* stream, int min_sev);

 private:
  LoggingSeverity severity_;
  std::ostringstream text_;
};

// Makes the conditional form of LOG one expression of type void.
class LogMessageVoidify {
 public:
  void operator&(std::ostream&) {}
};

}  // namespace talk_base

#define LOG(sev)                                   \
  !talk_base::LogMessage::Loggable(talk_base::sev) \
      ? (void)0                                    \
      : talk_base::LogMessageVoidify() & talk_base::LogMessage(__FILE__, __LINE__, talk_base::sev).stream()
