#pragma once
// netbridge's end of deskhost's pipe cvr_netbridge_orloserver: the pipe
// thread reads START and STOP, the main thread writes STATUS records.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <string>

#include "common/wire_netbridge.h"
#include "netbridge/base/mutex.h"
#include "platform/message_pipe.h"

namespace cv::netbridge {

inline constexpr const char* kNetbridgePipeName = "cvr_netbridge_orloserver";

// What START carries for the login.
struct LoginRecord {
  std::string account;
  std::string password;
  std::string host_name;
};

// What the pipe thread may do to the running session.
class SessionControl {
 public:
  virtual ~SessionControl() = default;
  // Proxy::CloseLinks.
  virtual bool CloseLinks() = 0;
  // CVR_DeskShare::Stop.
  virtual void StopSession() = 0;
  // START's four link endpoints, for the Proxy.
  virtual void SetLinkEndpoints(const std::array<PipeEndpoint, 4>&) {}
};

class PipeClient {
 public:
  static constexpr size_t kRecordBufferSize = 4096;
  // How long a pipe whose every connection slot is taken is waited for.
  static constexpr int kPipeWaitMs = 10000;

  PipeClient() = default;
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;

  void SetSession(SessionControl* session) { session_ = session; }

  // The pipe thread's body.
  void PipeReaderThread();
  bool OpenPipe();
  // One message into the record buffer; false when the read failed.
  bool ReadPipe(size_t* length);
  // Acts on the record in the record buffer.
  void DispatchPipeRecord(size_t length);
  // One 140-byte STATUS in one write; a failed write is lost.
  void WritePipeStatus(const PipeStatusRecord& status);

  // main's wait for START (or for the pipe's end before one); resets it.
  void WaitStart();
  void SignalStart();

  LoginRecord login() const;
  std::array<PipeEndpoint, 4> endpoints() const;

  // How many records the pipe thread has acted on so far.
  size_t records_dispatched() const { return dispatched_; }

  bool logged_in() const { return logged_in_; }
  void SetLoggedIn(bool on) { logged_in_ = on; }

  // Ends the pipe thread (main's last step): its read wakes and it ends
  // without acting on the pipe's end.
  void Shutdown();

 private:
  SessionControl* session_ = nullptr;
  platform::MessagePipe pipe_;
  std::atomic<bool> quitting_{false};
  std::atomic<bool> logged_in_{false};
  std::atomic<size_t> dispatched_{0};
  std::array<uint8_t, kRecordBufferSize> record_{};

  mutable talk_base::Mutex lock_;  // login record, endpoints, start event
  std::condition_variable start_changed_;
  bool start_signalled_ NB_GUARDED_BY(lock_) = false;
  LoginRecord login_ NB_GUARDED_BY(lock_);
  std::array<PipeEndpoint, 4> endpoints_ NB_GUARDED_BY(lock_) = PipeStartRecord::EndpointsFor(6783);
};

}  // namespace cv::netbridge
