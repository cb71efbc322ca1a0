#include "netbridge/bridge/pipe_client.h"

#include <cstring>

#include "netbridge/base/logging.h"
#include "platform/clock.h"

namespace cv::netbridge {

namespace {

constexpr int kPipeRetryMs = 50;
constexpr size_t kTypeOffset = 4;

// Every text field of START must end inside its field.
bool FieldTerminated(const uint8_t* record, size_t at, size_t n) { return std::memchr(record + at, 0, n) != nullptr; }

}  // namespace

bool PipeClient::OpenPipe() {
  // A pipe that is not there fails at once; one whose every slot is taken
  // (its backlog full) is waited for up to 10 s.
  const uint64_t deadline = platform::MonotonicMs() + kPipeWaitMs;
  for (;;) {
    auto pipe = platform::MessagePipe::Connect(kNetbridgePipeName);
    if (pipe) {
      talk_base::MutexLock lock(lock_);
      pipe_ = std::move(*pipe);
      return !quitting_;
    }
    if (pipe.error() != EAGAIN || quitting_ || platform::MonotonicMs() >= deadline) {
      LOG(LS_WARNING) << "pipe " << kNetbridgePipeName << " cannot be opened: " << std::strerror(pipe.error());
      return false;
    }
    platform::SleepMs(kPipeRetryMs);
  }
}

bool PipeClient::ReadPipe(size_t* length) {
  auto n = pipe_.Receive(record_.data(), record_.size());
  // 0: deskhost closed its end. EMSGSIZE: a message longer than the buffer.
  if (!n || *n == 0) return false;
  *length = *n;
  return true;
}

void PipeClient::DispatchPipeRecord(size_t length) {
  if (length < kTypeOffset + 2) return;
  const uint16_t type = wire::GetU16Le(record_, kTypeOffset);
  if (type == PIPE_RECORD_START) {
    if (logged_in_) {
      LOG(LS_INFO) << "START while logged in is ignored";
      return;
    }
    // A short START, or one whose texts do not end inside their fields, is
    // not a record deskhost wrote.
    if (length < PipeStartRecord::kSize || !FieldTerminated(record_.data(), 12, PipeStartRecord::kAccountLength) ||
        !FieldTerminated(record_.data(), 76, PipeStartRecord::kPasswordLength) ||
        !FieldTerminated(record_.data(), 136, PipeStartRecord::kHostNameLength)) {
      LOG(LS_WARNING) << "malformed START of " << length << " bytes is ignored";
      return;
    }
    auto start = PipeStartRecord::Decode(wire::Bytes(record_.data(), PipeStartRecord::kSize));
    if (!start) return;
    {
      talk_base::MutexLock lock(lock_);
      login_ = LoginRecord{start->account, start->password, start->host_name};
      endpoints_ = start->endpoints;
    }
    if (session_) session_->SetLinkEndpoints(start->endpoints);
    // The record held the password: it does not stay in the buffer.
    std::memset(record_.data(), 0, record_.size());
    LOG(LS_INFO) << "START taken for " << start->account;
    SignalStart();
  } else if (type == PIPE_RECORD_STOP) {
    if (!logged_in_) {
      LOG(LS_INFO) << "STOP before the login completed is ignored";
      return;
    }
    LOG(LS_INFO) << "STOP";
    if (session_) {
      session_->CloseLinks();
      session_->StopSession();
    }
    logged_in_ = false;
  }
}

void PipeClient::PipeReaderThread() {
  // No pipe: the start waits for nothing.
  if (!OpenPipe()) {
    SignalStart();
    return;
  }
  // One record at a time until the pipe ends or we quit.
  size_t length = 0;
  while (ReadPipe(&length)) {
    DispatchPipeRecord(length);
    ++dispatched_;
  }
  if (quitting_) return;
  // deskhost went away: end the call, or release a start still waiting.
  LOG(LS_INFO) << "pipe ended";
  if (logged_in_) {
    if (session_) {
      session_->CloseLinks();
      session_->StopSession();
    }
  } else {
    SignalStart();
  }
}

void PipeClient::WritePipeStatus(const PipeStatusRecord& status) {
  const auto bytes = status.Encode();
  talk_base::MutexLock lock(lock_);
  if (pipe_.valid()) pipe_.Send(bytes.data(), bytes.size());
}

void PipeClient::WaitStart() {
  talk_base::MutexLock lock(lock_);
  start_changed_.wait(lock.native(), [this]() NB_REQUIRES(lock_) { return start_signalled_; });
  start_signalled_ = false;
}

void PipeClient::SignalStart() {
  talk_base::MutexLock lock(lock_);
  start_signalled_ = true;
  start_changed_.notify_all();
}

LoginRecord PipeClient::login() const {
  talk_base::MutexLock lock(lock_);
  return login_;
}

std::array<PipeEndpoint, 4> PipeClient::endpoints() const {
  talk_base::MutexLock lock(lock_);
  return endpoints_;
}

void PipeClient::Shutdown() {
  quitting_ = true;
  talk_base::MutexLock lock(lock_);
  pipe_.Shutdown();
}

}  // namespace cv::netbridge
