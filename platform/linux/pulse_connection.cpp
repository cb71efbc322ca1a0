/*
 * Wraps one libpulse threaded main loop and a context on it, and builds the server queries the
 * sound code needs. Open creates the loop and the context, starts the loop's event thread,
 * connects, and waits for the context to become ready. Every later call takes Connection::Lock,
 * starts an asynchronous libpulse request, and blocks in RunLocked or WaitLocked. Those sleep in
 * pa_threaded_mainloop_wait until one of the callbacks here signals the loop, then re-check their
 * condition, the context state and a timer. Each query keeps its results in a Query on the
 * caller's stack, which the callback fills on the event thread before RunLocked returns.
 */
#include "platform/linux/pulse_connection.h"

#include <cerrno>
#include <cstring>

namespace cv::platform::pulse {
namespace {

// The state callback only wakes the waiter. WaitLocked and Open read the state again themselves,
// so the loop is the only user data this callback needs.
void ContextStateCallback(pa_context*, void* loop) { Connection::SignalLoop(loop); }

// Lives on WaitLocked's stack. The timer fires on the event thread, sets expired and signals the
// loop, so a waiter notices the deadline even when nothing else wakes it.
struct TimerFlag {
  pa_threaded_mainloop* loop;
  bool expired = false;
};

void TimerCallback(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
  auto* flag = static_cast<TimerFlag*>(data);
  flag->expired = true;
  pa_threaded_mainloop_signal(flag->loop, 0);
}

// Collects the answer of one info query; `done` is set by the end-of-list call.
template <class T>
struct Query {
  explicit Query(Connection* c) : connection(c) {}
  Connection* connection;
  bool done = false;
  bool failed = false;
  std::vector<T> items;
};

// Runs once per request, with a null info on failure. An empty items list then becomes ECONNRESET
// in ServerDefaultsLocked. A null default name is stored as an empty string, which callers read as
// "no such device".
void OnServerInfo(pa_context*, const pa_server_info* info, void* data) {
  auto* q = static_cast<Query<std::pair<std::string, std::string>>*>(data);
  if (info)
    q->items.emplace_back(info->default_sink_name ? info->default_sink_name : "",
                          info->default_source_name ? info->default_source_name : "");
  q->done = true;
  Connection::SignalLoop(q->connection->signal_data());
}

// Called with eol 0 and an info for each match, then once more with eol > 0 at the end of the
// list, or eol < 0 on error. Only that last call signals the waiter.
void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* q = static_cast<Query<SinkInfo>*>(data);
  if (eol < 0) q->failed = true;
  if (info) {
    SinkInfo s;
    s.name = info->name ? info->name : "";
    s.monitor = info->monitor_source_name ? info->monitor_source_name : "";
    s.spec = info->sample_spec;
    s.map = info->channel_map;
    q->items.push_back(std::move(s));
  }
  if (eol != 0) {
    q->done = true;
    Connection::SignalLoop(q->connection->signal_data());
  }
}

// Nameless sources are skipped. The description falls back to the name and is cut to
// kMaxProductNameUnits UTF-16 units. Items keep the server's order, which DeviceNameLocked uses as
// device indexes.
void OnSourceInfo(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* q = static_cast<Query<CaptureDevice>*>(data);
  if (eol < 0) q->failed = true;
  if (info && info->name) {
    const char* description = info->description ? info->description : info->name;
    q->items.push_back(CaptureDevice{info->name, CutToUtf16Units(description, kMaxProductNameUnits)});
  }
  if (eol != 0) {
    q->done = true;
    Connection::SignalLoop(q->connection->signal_data());
  }
}

// Returns the pair (default sink name, default source name).
Result<std::pair<std::string, std::string>> ServerDefaultsLocked(Connection& c) {
  Query<std::pair<std::string, std::string>> q(&c);
  // q lives on this stack. RunLocked either waits until the operation finishes or cancels it, so
  // the callback cannot reach q after this returns.
  const int err = c.RunLocked(pa_context_get_server_info(c.context(), OnServerInfo, &q));
  if (err) return Result<std::pair<std::string, std::string>>::Error(err);
  if (q.items.empty()) return Result<std::pair<std::string, std::string>>::Error(ECONNRESET);
  return q.items.front();
}

}  // namespace

// The user data is the loop itself (see signal_data). A wait_for_accept of 0 keeps the event
// thread from blocking on the waiter.
void Connection::SignalLoop(void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

Result<std::unique_ptr<Connection>> Connection::Open(const char* client_name) {
  // On every early return, the destructor tears down whatever exists so far, because it checks
  // loop_ and context_ separately.
  std::unique_ptr<Connection> c(new Connection());
  c->loop_ = pa_threaded_mainloop_new();
  if (!c->loop_) return Result<std::unique_ptr<Connection>>::Error(ENOMEM);
  c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), client_name);
  if (!c->context_) return Result<std::unique_ptr<Connection>>::Error(ENOMEM);
  // The state callback is installed before the loop starts and before connecting, so no state
  // change goes unsignalled.
  pa_context_set_state_callback(c->context_, ContextStateCallback, c->loop_);
  if (pa_threaded_mainloop_start(c->loop_) < 0) return Result<std::unique_ptr<Connection>>::Error(EAGAIN);

  // Once the loop thread runs, context calls need its lock.
  Lock lock(*c);
  // Only a server that already runs is used: starting one is the session's job.
  if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return Result<std::unique_ptr<Connection>>::Error(ECONNREFUSED);
  pa_context* ctx = c->context_;
  // Stops at READY or at any failed or terminated state. A refused connection reaches FAILED, so
  // done() holds and err is 0. The state check below then turns that into ECONNREFUSED.
  const int err = c->WaitLocked([ctx] {
    const pa_context_state_t s = pa_context_get_state(ctx);
    return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
  });
  if (err == ETIMEDOUT) return Result<std::unique_ptr<Connection>>::Error(ETIMEDOUT);
  if (pa_context_get_state(ctx) != PA_CONTEXT_READY) return Result<std::unique_ptr<Connection>>::Error(ECONNREFUSED);
  return c;
}

// The state callback is unhooked and the context disconnected under the lock. The lock scope ends
// before pa_threaded_mainloop_stop, which must be called without the lock held. Only then are the
// context and the loop released.
Connection::~Connection() {
  if (loop_ && context_) {
    Lock lock(*this);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
  }
  if (loop_) pa_threaded_mainloop_stop(loop_);
  if (context_) pa_context_unref(context_);
  if (loop_) pa_threaded_mainloop_free(loop_);
}

// Arms a one-shot timer at now + timeout_ms on the context's loop (5000 ms adds 5,000,000 µs).
// Each pass checks done, then the context's health, then the timer. pa_threaded_mainloop_wait
// releases the lock while sleeping and takes it again before returning.
int Connection::WaitLocked(const std::function<bool()>& done, int timeout_ms) {
  TimerFlag timer{loop_};
  pa_time_event* event = pa_context_rttime_new(context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeout_ms) * 1000,
                                               TimerCallback, &timer);
  int result = 0;
  for (;;) {
    // done is checked first, so a condition that already holds gives 0 even if the context failed
    // in the meantime.
    if (done()) break;
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
      result = ECONNRESET;
      break;
    }
    // When no timer event could be created, this gives ETIMEDOUT on the first pass unless done
    // already holds.
    if (timer.expired || !event) {
      result = ETIMEDOUT;
      break;
    }
    pa_threaded_mainloop_wait(loop_);
  }
  // The timer is freed before the return because its user data, timer, lives on this stack frame.
  if (event) pa_threaded_mainloop_get_api(loop_)->time_free(event);
  return result;
}

int Connection::RunLocked(pa_operation* op, int timeout_ms) {
  // A null operation means libpulse refused the call. A context that is no longer ready gives
  // ECONNRESET, otherwise the call is taken as invalid (EINVAL).
  if (!op) return CheckLocked() ? ECONNRESET : EINVAL;
  const int err = WaitLocked([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, timeout_ms);
  // On a timeout or reset, the operation is cancelled so its callback, whose user data lives on
  // the caller's stack, does not run later.
  if (err) pa_operation_cancel(op);
  pa_operation_unref(op);
  return err;
}

int Connection::CheckLocked() const { return pa_context_get_state(context_) == PA_CONTEXT_READY ? 0 : ECONNRESET; }

Result<SinkInfo> SinkByNameLocked(Connection& c, const std::string& name) {
  Query<SinkInfo> q(&c);
  const int err = c.RunLocked(pa_context_get_sink_info_by_name(c.context(), name.c_str(), OnSinkInfo, &q));
  if (err) return Result<SinkInfo>::Error(err);
  // An empty result while the context is still ready means no sink has that name (ENODEV). A lost
  // context gives ECONNRESET.
  if (q.items.empty()) return Result<SinkInfo>::Error(c.CheckLocked() ? ECONNRESET : ENODEV);
  return std::move(q.items.front());
}

// Takes two round trips: the server defaults, then the sink by name. An empty default sink name
// gives ENODEV.
Result<SinkInfo> DefaultSinkLocked(Connection& c) {
  auto defaults = ServerDefaultsLocked(c);
  if (!defaults) return Result<SinkInfo>::Error(defaults.error());
  if (defaults->first.empty()) return Result<SinkInfo>::Error(ENODEV);
  return SinkByNameLocked(c, defaults->first);
}

Result<std::string> DefaultSourceLocked(Connection& c) {
  auto defaults = ServerDefaultsLocked(c);
  if (!defaults) return Result<std::string>::Error(defaults.error());
  if (defaults->second.empty()) return Result<std::string>::Error(ENODEV);
  return defaults->second;
}

// failed is set only by an eol < 0 call, so an empty list with no error is a success.
Result<std::vector<CaptureDevice>> SourcesLocked(Connection& c) {
  Query<CaptureDevice> q(&c);
  const int err = c.RunLocked(pa_context_get_source_info_list(c.context(), OnSourceInfo, &q));
  if (err) return Result<std::vector<CaptureDevice>>::Error(err);
  if (q.failed) return Result<std::vector<CaptureDevice>>::Error(c.CheckLocked() ? ECONNRESET : EIO);
  return std::move(q.items);
}

int WaitStreamReadyLocked(Connection& c, pa_stream* stream) {
  // Waits for READY or for a failed or terminated stream. StreamErrorLocked then maps the outcome:
  // a lost context gives ECONNRESET, a stream that is not ready gives ENODEV.
  const int err = c.WaitLocked([stream] {
    const pa_stream_state_t s = pa_stream_get_state(stream);
    return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
  });
  if (err) return err;
  return StreamErrorLocked(c, stream);
}

int StreamErrorLocked(const Connection& c, pa_stream* stream) {
  if (c.CheckLocked()) return ECONNRESET;
  return pa_stream_get_state(stream) == PA_STREAM_READY ? 0 : ENODEV;
}

void ReleaseStreamLocked(pa_stream* stream) {
  if (!stream) return;
  // The callbacks are detached before the disconnect, so no later state or read callback reaches
  // an owner that is being destroyed.
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

pa_sample_spec SpecFromFormat(const SoundFormat& format) {
  // The channel count is narrowed to uint8_t here, so the range check below tests format.channels
  // rather than spec.channels.
  pa_sample_spec spec{PA_SAMPLE_INVALID, format.samples_per_sec, static_cast<uint8_t>(format.channels)};
  if (format.format_tag == kWaveFormatPcm && format.bits_per_sample == 16)
    spec.format = PA_SAMPLE_S16LE;
  else if (format.format_tag == kWaveFormatIeeeFloat && format.bits_per_sample == 32)
    spec.format = PA_SAMPLE_FLOAT32LE;
  // For 16-bit PCM stereo, block_align must be 2 * 16 / 8 = 4. Any other value, 0 channels, or
  // more than PA_CHANNELS_MAX channels gives PA_SAMPLE_INVALID.
  if (format.channels == 0 || format.channels > PA_CHANNELS_MAX ||
      format.block_align != format.channels * format.bits_per_sample / 8 || !pa_sample_spec_valid(&spec))
    spec.format = PA_SAMPLE_INVALID;
  return spec;
}

std::string CutToUtf16Units(std::string_view utf8, size_t units) {
  size_t used = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The length of each UTF-8 sequence is taken from its lead byte. Only 4-byte sequences count
    // as two UTF-16 units. With units 3, "a", "é" and an emoji use 1 + 1 units, the emoji would
    // need 2 more, so the result is "aé". A sequence cut short at the end also stops the loop.
    const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const size_t need = len == 4 ? 2 : 1;  // a surrogate pair past the BMP
    if (used + need > units || i + len > utf8.size()) break;
    used += need;
    i += len;
  }
  return std::string(utf8.substr(0, i));
}

}  // namespace cv::platform::pulse

namespace cv::platform {

SoundServer::SoundServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SoundServer::~SoundServer() = default;

// Each SoundServer owns one Connection. The shared_ptr lets LoopbackCapture keep the server, and
// so that connection, alive.
Result<std::shared_ptr<SoundServer>> SoundServer::Connect() {
  auto connection = pulse::Connection::Open("corvantel-vuruze");
  if (!connection) return Result<std::shared_ptr<SoundServer>>::Error(connection.error());
  auto impl = std::make_unique<Impl>();
  impl->connection = std::move(*connection);
  return std::shared_ptr<SoundServer>(new SoundServer(std::move(impl)));
}

Result<OutputDevice> SoundServer::DefaultOutput() {
  pulse::Connection& c = *impl_->connection;
  pulse::Connection::Lock lock(c);
  auto sink = pulse::DefaultSinkLocked(c);
  if (!sink) return Result<OutputDevice>::Error(sink.error());
  // monitor is the source that records what this sink plays, which LoopbackCapture needs.
  return OutputDevice{sink->name, sink->monitor};
}

Result<std::vector<CaptureDevice>> SoundServer::CaptureDevices() {
  pulse::Connection& c = *impl_->connection;
  pulse::Connection::Lock lock(c);
  return pulse::SourcesLocked(c);
}

}  // namespace cv::platform
