#pragma once
// deskhost's log server: serves the log pipe "ORLOLogPipe" and appends every
// record its clients (the CServerLogger back ends of deskhost, vidpump,
// audpump, ctrlagent) send to CVLog.txt in the current directory, moving the
// file to CVLog.txt.bak after 3,000 records.
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "platform/message_pipe.h"

namespace cv {

class CLogBackend {
 public:
  virtual ~CLogBackend() = default;
  virtual int Open() = 0;
  virtual int Close() = 0;
  // Writes one record: text up to its first NUL, at most len bytes.
  virtual int Write(const char* text, size_t len) = 0;
};

class CLogBackendFile : public CLogBackend {
 public:
  static constexpr int kRotateRecords = 3000;
  static constexpr size_t kCountPiece = 1024;  // lines are counted in pieces of 1,023 characters

  CLogBackendFile() = default;
  ~CLogBackendFile() override { Close(); }
  CLogBackendFile(const CLogBackendFile&) = delete;
  CLogBackendFile& operator=(const CLogBackendFile&) = delete;

  // The log file's name; the backup is the same name followed by ".bak".
  void SetName(const std::string& name);
  const std::string& name() const { return name_; }
  const std::string& backup() const { return backup_; }

  // 0, or -1 when the log file cannot be opened. A file that already holds
  // 3,000 or more records is rotated first.
  int Open() override;
  int Close() override;
  // 0, or -1 when no file is open.
  int Write(const char* text, size_t len) override;

  int lines() const { return lines_; }
  bool is_open() const { return file_ != nullptr; }

 private:
  int CountRecords();
  int Rotate();

  std::FILE* file_ = nullptr;
  int lines_ = 0;
  std::string name_;
  std::string backup_;
};

class LogServer {
 public:
  static constexpr int kInstances = 4;
  static constexpr size_t kRequestSize = 4096;
  static constexpr const char* kLogFileName = "CVLog.txt";

  LogServer() = default;
  ~LogServer();
  LogServer(const LogServer&) = delete;
  LogServer& operator=(const LogServer&) = delete;

  // Opens CVLog.txt in the current directory. 0, or -1 when already
  // initialised or when the log file cannot be opened.
  int Init();
  // Serves the pipe. 0, or -1 when not initialised, already started or the
  // pipe cannot be served.
  int Start();
  // Ends the service; nothing when none was started.
  void Stop();

 private:
  enum State { CONNECTING = 0, READING = 1, WRITING = 2 };

  // Each instance serves one client at a time and runs PipeThread on a
  // thread of its own (blocking accept and receive stand in for overlapped
  // waits on four instances); the back end is shared under backend_lock_.
  // A fifth client waits, connected, until an instance is free.
  struct PipeInstance {
    std::mutex lock;  // guards pipe against Stop's wake-up from another thread
    platform::MessagePipe pipe;
    char request[kRequestSize];
    size_t bytes_read = 0;
    State state = CONNECTING;
    std::thread thread;
  };

  void PipeThread(PipeInstance& instance);
  bool ConnectInstance(PipeInstance& instance);
  void DisconnectInstance(PipeInstance& instance);
  // Writes one record to the back end; records of different clients never interleave.
  void WriteRecord(const char* text, size_t len);
  // A record of the server's own, in the LogRecord format.
  void LogOwnRecord(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  int initialised_ = 0;
  bool running_ = false;
  std::atomic<bool> stop_{false};
  platform::MessagePipeServer server_;
  PipeInstance instances_[kInstances];
  std::mutex backend_lock_;
  CLogBackendFile backend_;
};

}  // namespace cv
