#include "deskhost/server/log_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <thread>

#include "common/logger.h"

namespace cv {
namespace {

// The server's own records carry deskhost's core tag.
constexpr const char* kOwnTag = "monitor";

int ThreadId() { return static_cast<int>(::gettid()); }

// Pause before an instance is offered again after a failed accept.
constexpr int kAcceptRetryMs = 100;

// Accept failures that a later accept can get past.
bool AcceptErrorPasses(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

// The log names viewers and their addresses: it is for the user alone. A
// file of this user that others may read is narrowed to 0600; someone
// else's file is left as it is.
void NarrowToOwner(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
    ::fchmod(fd, 0600);
}

// Opens `path` to append and read, created 0600; not inherited by the
// programs deskhost starts.
std::FILE* OpenPrivate(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return nullptr;
  NarrowToOwner(fd);
  std::FILE* file = ::fdopen(fd, "a+");
  if (!file) ::close(fd);
  return file;
}

// An existing backup is narrowed as the log is; a missing one stays missing.
void NarrowExisting(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  NarrowToOwner(fd);
  ::close(fd);
}

}  // namespace

// ---- CLogBackendFile ----

void CLogBackendFile::SetName(const std::string& name) {
  name_ = name;
  backup_ = name + ".bak";
}

int CLogBackendFile::Open() {
  Close();
  // 1. Open the log to append and read, private to the user, as its backup.
  file_ = OpenPrivate(name_);
  if (!file_) return -1;
  NarrowExisting(backup_);
  // 2. Count the records it already holds.
  lines_ = CountRecords();
  // 3. A full log is rotated before the first record.
  if (lines_ >= kRotateRecords) Rotate();
  return 0;
}

// Pieces of at most 1,023 characters that begin with "<", a digit and ">"
// (a record header with a one-digit level).
int CLogBackendFile::CountRecords() {
  int count = 0;
  char piece[kCountPiece];
  std::rewind(file_);
  while (std::fgets(piece, sizeof piece, file_)) {
    if (piece[0] == '<' && std::isdigit(static_cast<unsigned char>(piece[1])) && piece[2] == '>') ++count;
  }
  std::fseek(file_, 0, SEEK_END);  // a read must be followed by a seek before writing
  return count;
}

int CLogBackendFile::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  return 0;
}

int CLogBackendFile::Write(const char* text, size_t len) {
  // 1. Nothing is written without an open log.
  if (!file_) return -1;
  // 2. Write the record, flushed at once, so the file is complete up to the
  // last record even if deskhost ends abruptly.
  std::fwrite(text, 1, strnlen(text, len), file_);
  std::fflush(file_);
  // 3. Every call is one record, whatever its content.
  if (++lines_ >= kRotateRecords) Rotate();
  return 0;
}

int CLogBackendFile::Rotate() {
  std::fflush(file_);
  Close();
  // rename() replaces the old backup in one step.
  std::rename(name_.c_str(), backup_.c_str());
  file_ = OpenPrivate(name_);
  if (!file_) {
    std::fprintf(stderr, "LogServer: cannot reopen %s after rotation (%s); log records are dropped\n", name_.c_str(),
                 std::strerror(errno));
    return -1;
  }
  lines_ = 0;
  return 0;
}

// ---- LogServer ----

LogServer::~LogServer() {
  Stop();
  backend_.Close();
}

int LogServer::Init() {
  // 1. Only once.
  if (initialised_) return -1;
  // 2-3. The pipe instances are made by Start. 4. Open the log file.
  backend_.SetName(kLogFileName);
  if (backend_.Open() != 0) {
    std::fprintf(stderr, "LogServer: cannot open the log file %s: %s\n", kLogFileName, std::strerror(errno));
    return -1;
  }
  // 5. Ready to start.
  initialised_ = 1;
  return 0;
}

int LogServer::Start() {
  if (!initialised_ || running_) return -1;
  auto server = platform::MessagePipeServer::Listen(kLogPipeName);
  if (!server) {
    std::fprintf(stderr, "LogServer: cannot serve the log pipe %s: %s\n", kLogPipeName, std::strerror(server.error()));
    return -1;
  }
  server_ = std::move(server.value());
  stop_ = false;
  for (PipeInstance& instance : instances_) {
    instance.state = CONNECTING;
    instance.thread = std::thread(&LogServer::PipeThread, this, std::ref(instance));
  }
  running_ = true;
  return 0;
}

void LogServer::Stop() {
  if (!running_) return;
  stop_ = true;
  // Wakes every instance waiting for a client, then every one reading.
  server_.Shutdown();
  for (PipeInstance& instance : instances_) {
    std::lock_guard<std::mutex> hold(instance.lock);
    instance.pipe.Shutdown();
  }
  for (PipeInstance& instance : instances_) instance.thread.join();
  server_ = platform::MessagePipeServer();
  running_ = false;
}

// Offers the instance to the next client. False when the server stops.
bool LogServer::ConnectInstance(PipeInstance& instance) {
  for (;;) {
    auto client = server_.Accept();
    if (!client) {
      if (stop_ || client.error() == ECANCELED) return false;
      std::fprintf(stderr, "LogServer: accept on the log pipe failed: %s\n", std::strerror(client.error()));
      if (!AcceptErrorPasses(client.error())) return false;
      // Out of descriptors or memory for a moment: the instance is offered
      // again rather than lost for the rest of the run.
      std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptRetryMs));
      continue;
    }
    std::lock_guard<std::mutex> hold(instance.lock);
    if (stop_) return false;  // Stop has already woken the instances
    instance.pipe = std::move(client.value());
    instance.state = READING;
    return true;
  }
}

void LogServer::DisconnectInstance(PipeInstance& instance) {
  std::lock_guard<std::mutex> hold(instance.lock);
  instance.pipe.Close();
  instance.state = CONNECTING;
}

void LogServer::PipeThread(PipeInstance& instance) {
  while (!stop_) {
    // CONNECTING
    if (!ConnectInstance(instance)) return;
    // READING <-> WRITING until the client goes away or a read fails.
    while (instance.state != CONNECTING) {
      if (instance.state == READING) {
        auto n = instance.pipe.Receive(instance.request, kRequestSize);
        if (!n || *n == 0) {
          if (!n && n.error() == EMSGSIZE)
            LogOwnRecord(LOG_WARNING,
                         "(%s) (%d) a log record longer than %zu bytes was dropped and its client "
                         "disconnected",
                         "LogServer::PipeThread", ThreadId(), kRequestSize);
          DisconnectInstance(instance);
          continue;
        }
        instance.bytes_read = *n;
        instance.state = WRITING;
      } else {  // WRITING
        WriteRecord(instance.request, instance.bytes_read);
        instance.state = READING;
      }
    }
  }
}

void LogServer::WriteRecord(const char* text, size_t len) {
  std::lock_guard<std::mutex> hold(backend_lock_);
  backend_.Write(text, len);
}

void LogServer::LogOwnRecord(int level, const char* format, ...) {
  char record[CLogger::kRecordSize];
  va_list args;
  va_start(args, format);
  const size_t len = FormatLogRecord(record, level, kOwnTag, format, args);
  va_end(args);
  record[len] = '\n';
  WriteRecord(record, len + 1);
}

}  // namespace cv
