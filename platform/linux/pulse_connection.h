#pragma once
// One connection to the sound server: a threaded main loop and a context on
// it. Every call into libpulse for this connection happens with the loop's
// lock held (Connection::Lock), and every callback of ours signals the loop
// so that a waiter re-checks its condition.
#include <pulse/pulseaudio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/sound_capture.h"

namespace cv::platform::pulse {

// How long any one exchange with the server may take.
inline constexpr int kServerTimeoutMs = 5000;

class Connection {
 public:
  // Connects (never starting a server) and waits until the context is ready.
  static Result<std::unique_ptr<Connection>> Open(const char* client_name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  class Lock {
   public:
    explicit Lock(const Connection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // Lock held: waits until done() holds. 0, ECONNRESET when the context
  // failed first, ETIMEDOUT after timeout_ms.
  int WaitLocked(const std::function<bool()>& done, int timeout_ms = kServerTimeoutMs);
  // Lock held: waits for `op` to finish and releases it (cancelled on an
  // error). A null op (the call was refused) gives ECONNRESET or EINVAL.
  int RunLocked(pa_operation* op, int timeout_ms = kServerTimeoutMs);
  // Lock held: 0 while the context is ready, else ECONNRESET.
  int CheckLocked() const;

  // A callback's user data for the calls above: signals the loop.
  void* signal_data() const { return loop_; }
  static void SignalLoop(void* loop);

 private:
  Connection() = default;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// The default output with its format. ENODEV when there is none.
struct SinkInfo {
  std::string name;
  std::string monitor;
  pa_sample_spec spec{};
  pa_channel_map map{};
};
Result<SinkInfo> DefaultSinkLocked(Connection& c);
Result<SinkInfo> SinkByNameLocked(Connection& c, const std::string& name);
// Name of the default capture device, ENODEV when there is none.
Result<std::string> DefaultSourceLocked(Connection& c);
Result<std::vector<CaptureDevice>> SourcesLocked(Connection& c);

// Lock held: waits until the stream is ready. 0, ENODEV when the stream
// failed (its device is gone or refused it), ECONNRESET, ETIMEDOUT.
int WaitStreamReadyLocked(Connection& c, pa_stream* stream);
// Lock held: 0 while the stream is ready, ENODEV or ECONNRESET after.
int StreamErrorLocked(const Connection& c, pa_stream* stream);
// Lock held: disconnects and releases the stream; null is ignored.
void ReleaseStreamLocked(pa_stream* stream);

// The sample spec of `format`; its format is PA_SAMPLE_INVALID when `format` is not one a
// stream can carry (16-bit PCM, 32-bit float, 1 to PA_CHANNELS_MAX channels).
pa_sample_spec SpecFromFormat(const SoundFormat& format);

// `utf8` cut after at most `units` UTF-16 code units, on a character boundary.
std::string CutToUtf16Units(std::string_view utf8, size_t units);

}  // namespace cv::platform::pulse

namespace cv::platform {
struct SoundServer::Impl {
  std::unique_ptr<pulse::Connection> connection;
};
}  // namespace cv::platform
