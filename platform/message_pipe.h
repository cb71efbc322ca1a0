#pragma once
// Message-mode pipes: AF_UNIX SOCK_SEQPACKET sockets named after the pipe,
// in the runtime directory. One Send is one record; a Receive returns one
// whole record or reports that it did not fit.
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace cv::platform {

// Socket path for a pipe name ("ORLOLogPipe" -> <runtime dir>/ORLOLogPipe).
Result<std::string> PipePath(const std::string& name);

class MessagePipe {
 public:
  MessagePipe() = default;
  explicit MessagePipe(UniqueFd fd) : fd_(std::move(fd)) {}

  // Connects to an existing server. ENOENT/ECONNREFUSED when none listens.
  static Result<MessagePipe> Connect(const std::string& name);

  // Sends one record; all or nothing. EPIPE/ECONNRESET once the peer is gone,
  // EMSGSIZE for a record larger than the socket buffer, EINVAL for an empty
  // one (a record of 0 bytes could not be told from the peer closing).
  Status Send(const void* data, size_t len);

  // Receives one record into buf. Returns its length, 0 when the peer closed,
  // or an error: EMSGSIZE when the record was longer than `cap` (the record is
  // consumed and dropped), ETIMEDOUT when timeout_ms >= 0 elapsed first.
  Result<size_t> Receive(void* buf, size_t cap, int timeout_ms = -1);

  // The process id of the other end, as the kernel recorded it when the
  // connection was made (SO_PEERCRED).
  Result<pid_t> PeerPid() const;

  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  void Close() { fd_.reset(); }
  // Wakes a Receive blocked in another thread (it then returns 0).
  void Shutdown();

 private:
  UniqueFd fd_;
};

class MessagePipeServer {
 public:
  // Listens on the named pipe; a stale socket file left by a dead server is
  // replaced, a live one makes Listen fail with EADDRINUSE.
  static Result<MessagePipeServer> Listen(const std::string& name);
  MessagePipeServer() = default;
  MessagePipeServer(MessagePipeServer&&) noexcept = default;
  // Assigning over a listening server ends it first (its socket file goes).
  MessagePipeServer& operator=(MessagePipeServer&&) noexcept;
  // Removes the socket file, unless another server has taken the name since.
  ~MessagePipeServer();

  // Blocks for one client. ECANCELED after Shutdown(); ETIMEDOUT when
  // timeout_ms >= 0 elapsed.
  Result<MessagePipe> Accept(int timeout_ms = -1);
  // Wakes Accept in another thread and refuses further clients.
  void Shutdown();
  const std::string& path() const { return path_; }
  // The listening socket, for poll() beside other descriptors: readable when
  // a client waits (Accept then returns it without blocking).
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  UniqueFd wake_[2];
  std::string path_;
  void RemoveSocketFile();
  // Identity of the socket file we bound, so that only our own is removed.
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace cv::platform
