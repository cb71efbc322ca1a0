/*
 * Formats each LOG line in its own buffer and writes it to one shared FILE under a single lock, so
 * lines from different threads do not interleave. The settings live in atomics that any thread may
 * change. The stream level doubles as the on/off switch: LogToStream sets it to LS_NONE whenever
 * no file is attached, which makes Loggable false for every severity.
 */
#include "netbridge/base/logging.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

namespace talk_base {

namespace {

// A function-local static is built on first use, so logging from other static initializers finds
// the lock ready.
std::mutex& StreamLock() {
  static std::mutex lock;
  return lock;
}

FILE* g_stream = nullptr;                  // guarded by StreamLock
std::atomic<int> g_stream_level{LS_NONE};  // LS_NONE while no file
std::atomic<int> g_debug_level{LS_NONE};
std::atomic<int> g_context_level{LS_WARNING};
std::atomic<bool> g_threads{false};
std::atomic<bool> g_timestamps{false};

const std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();

const char* SeverityName(LoggingSeverity sev) {
  switch (sev) {
    case LS_SENSITIVE:
      return "Sensitive";
    case LS_VERBOSE:
      return "Verbose";
    case LS_INFO:
      return "Info";
    case LS_WARNING:
      return "Warning";
    case LS_ERROR:
      return "Error";
    default:
      return "<unknown>";
  }
}

const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

LogMessage::LogMessage(const char* file, int line, LoggingSeverity sev) : severity_(sev) {
  if (g_timestamps) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start).count();
    char stamp[32];
    // 12345 ms gives "[012:345] ".
    std::snprintf(stamp, sizeof stamp, "[%03lld:%03lld] ", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    text_ << stamp;
  }
  if (g_threads) text_ << "[" << static_cast<long>(::syscall(SYS_gettid)) << "] ";
  if (sev >= g_context_level) text_ << SeverityName(sev) << "(" << BaseName(file) << ":" << line << "): ";
}

LogMessage::~LogMessage() {
  // Tested again because the level may have changed since Loggable let the message be built.
  if (severity_ < g_stream_level) return;
  text_ << '\n';
  const std::string line = text_.str();
  std::lock_guard<std::mutex> lock(StreamLock());
  // The file may have been detached after the level check; only this read under the lock settles
  // it.
  if (!g_stream) return;
  std::fwrite(line.data(), 1, line.size(), g_stream);
  std::fflush(g_stream);
}

bool LogMessage::Loggable(LoggingSeverity sev) { return sev >= g_stream_level; }

void LogMessage::LogContext(int min_sev) { g_context_level = min_sev; }
void LogMessage::LogThreads(bool on) { g_threads = on; }
void LogMessage::LogTimestamps(bool on) { g_timestamps = on; }
void LogMessage::LogToDebug(int min_sev) { g_debug_level = min_sev; }

void LogMessage::LogToStream(FILE* stream, int min_sev) {
  std::lock_guard<std::mutex> lock(StreamLock());
  g_stream = stream;
  g_stream_level = stream ? min_sev : LS_NONE;
}

}  // namespace talk_base
