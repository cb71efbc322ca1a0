// WaveInput: a record stream on a capture device whose samples are copied
// into the caller's queued buffers on the connection's event thread; a full
// buffer goes back through the callback.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/linux/pulse_connection.h"
#include "platform/sound_capture.h"

namespace cv::platform {
namespace {

// The requested size of each recorded fragment, in milliseconds.
constexpr uint32_t kFragmentMs = 10;

void StreamStateCallback(pa_stream*, void* loop) { pulse::Connection::SignalLoop(loop); }
void CorkDone(pa_stream*, int, void* loop) { pulse::Connection::SignalLoop(loop); }

// The device's name on the server: kWaveMapper is the default capture device.
Result<std::string> DeviceNameLocked(pulse::Connection& c, int device) {
  // Any other index selects an entry from a fresh list, in the server's order. An index outside
  // that list gives ENODEV.
  if (device == kWaveMapper) return pulse::DefaultSourceLocked(c);
  auto devices = pulse::SourcesLocked(c);
  if (!devices) return Result<std::string>::Error(devices.error());
  if (device < 0 || static_cast<size_t>(device) >= devices->size()) return Result<std::string>::Error(ENODEV);
  return (*devices)[static_cast<size_t>(device)].name;
}

}  // namespace

struct WaveInput::Impl {
  std::unique_ptr<pulse::Connection> connection;
  pa_stream* stream = nullptr;
  WaveInCallback callback = nullptr;
  void* instance = nullptr;
  // Set only once kOpen has been sent, so kClose is never sent without it.
  bool opened = false;  // kOpen was sent, so kClose follows
  uint32_t block_align = 0;
  // Guards queue between the caller's thread (AddBuffer) and the event thread (Deliver). The lock
  // is held only while the queue is touched, never around the copy or the callback.
  std::mutex queue_lock;
  std::deque<WaveHeader*> queue;

  // The stream is released first, which detaches OnRead under the loop lock, so no kData can
  // follow kClose.
  ~Impl() {
    if (stream) {
      pulse::Connection::Lock lock(*connection);
      pulse::ReleaseStreamLocked(stream);
    }
    if (opened) callback(WaveInMessage::kClose, instance, nullptr);
  }

  // Copies `bytes` (zeros when data is null) into the queued buffers; hands
  // back each one that fills up. Runs on the event thread.
  void Deliver(const uint8_t* data, size_t bytes) {
    // With a queued 960-byte buffer and 1500 bytes arriving, the first buffer fills, goes back as
    // kData and leaves the queue. The remaining 540 bytes go into the next buffer.
    while (bytes > 0) {
      WaveHeader* h = nullptr;
      {
        std::lock_guard<std::mutex> lock(queue_lock);
        if (queue.empty()) return;  // no buffer queued: this sound is lost
        h = queue.front();
      }
      // A buffer may be partly filled from an earlier call. Only its free space is written.
      const size_t n = std::min<size_t>(bytes, h->buffer_length - h->bytes_recorded);
      if (data) {
        std::memcpy(h->data + h->bytes_recorded, data, n);
        data += n;
      } else {
        std::memset(h->data + h->bytes_recorded, 0, n);
      }
      h->bytes_recorded += static_cast<uint32_t>(n);
      bytes -= n;
      if (h->bytes_recorded == h->buffer_length) {
        {
          std::lock_guard<std::mutex> lock(queue_lock);
          queue.pop_front();
        }
        h->done = true;
        // Runs on the event thread after the header has left the queue, so the caller may queue it
        // again from within the callback.
        callback(WaveInMessage::kData, instance, h);
      }
    }
  }

  // Drains everything that is readable. A null chunk with a non-zero size is a hole, which Deliver
  // writes as zeros. A zero size ends the loop without a drop.
  static void OnRead(pa_stream* s, size_t, void* data) {
    auto* self = static_cast<Impl*>(data);
    while (pa_stream_readable_size(s) > 0) {
      const void* chunk = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(s, &chunk, &bytes) < 0 || bytes == 0) return;
      self->Deliver(static_cast<const uint8_t*>(chunk), bytes);
      pa_stream_drop(s);
    }
  }
};

WaveInput::WaveInput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WaveInput::~WaveInput() = default;

// Opens a SoundServer only for this listing, and closes it on return.
Result<std::vector<CaptureDevice>> WaveInput::Devices() {
  auto server = SoundServer::Connect();
  if (!server) return Result<std::vector<CaptureDevice>>::Error(server.error());
  return (*server)->CaptureDevices();
}

Status WaveInput::QueryFormat(int device, const SoundFormat& format) {
  // Accepts only formats SpecFromFormat allows, with at most 2 channels, and succeeds only if the
  // device index resolves on the server.
  if (pulse::SpecFromFormat(format).format == PA_SAMPLE_INVALID || format.channels > 2) return {EINVAL};
  auto connection = pulse::Connection::Open("corvantel-vuruze");
  if (!connection) return {connection.error()};
  pulse::Connection::Lock lock(**connection);
  auto name = DeviceNameLocked(**connection, device);
  return {name ? 0 : name.error()};
}

Result<std::unique_ptr<WaveInput>> WaveInput::Open(int device, const SoundFormat& format, WaveInCallback callback,
                                                   void* instance) {
  using R = Result<std::unique_ptr<WaveInput>>;
  const pa_sample_spec spec = pulse::SpecFromFormat(format);
  if (!callback || spec.format == PA_SAMPLE_INVALID || format.channels > 2) return R::Error(EINVAL);
  auto connection = pulse::Connection::Open("corvantel-vuruze");
  if (!connection) return R::Error(connection.error());
  auto impl = std::make_unique<Impl>();
  impl->connection = std::move(*connection);
  impl->callback = callback;
  impl->instance = instance;
  impl->block_align = format.block_align;
  pulse::Connection& c = *impl->connection;
  {
    pulse::Connection::Lock lock(c);
    auto name = DeviceNameLocked(c, device);
    if (!name) return R::Error(name.error());
    pa_channel_map map;
    pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    impl->stream = pa_stream_new(c.context(), "wave input", &spec, &map);
    if (!impl->stream) return R::Error(c.CheckLocked() ? ECONNRESET : EINVAL);
    pa_stream_set_state_callback(impl->stream, StreamStateCallback, c.signal_data());
    // impl.get() stays valid after impl is moved into the WaveInput, because the Impl object
    // itself does not move.
    pa_stream_set_read_callback(impl->stream, Impl::OnRead, impl.get());
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    // 10 ms in the stream's bytes. For 44100 Hz 16-bit mono this is 882 bytes.
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentMs * 1000, &spec));
    // Starts corked, so no data reaches Deliver before Start.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    int err = 0;
    if (pa_stream_connect_record(impl->stream, name->c_str(), &attr, flags) < 0)
      err = c.CheckLocked() ? ECONNRESET : ENODEV;
    else
      err = pulse::WaitStreamReadyLocked(c, impl->stream);
    if (err) return R::Error(err);
  }
  impl->opened = true;
  // kOpen is sent only after the stream is ready and the lock is released.
  callback(WaveInMessage::kOpen, instance, nullptr);
  return std::unique_ptr<WaveInput>(new WaveInput(std::move(impl)));
}

Status WaveInput::PrepareHeader(WaveHeader* header) {
  // A buffer must hold whole frames. With block_align 4, a length of 1000 is accepted and 1001
  // gives EINVAL.
  if (!header || !header->data || header->buffer_length == 0 || header->buffer_length % impl_->block_align != 0)
    return {EINVAL};
  header->prepared = true;
  header->done = false;
  return {};
}

Status WaveInput::AddBuffer(WaveHeader* header) {
  if (!header || !header->prepared) return {EINVAL};
  std::lock_guard<std::mutex> lock(impl_->queue_lock);
  // A header already in the queue cannot be added again. Its done flag and recorded count are
  // reset only on a successful add.
  if (std::find(impl_->queue.begin(), impl_->queue.end(), header) != impl_->queue.end()) return {EINVAL};
  header->done = false;
  header->bytes_recorded = 0;
  impl_->queue.push_back(header);
  return {};
}

Status WaveInput::Start() {
  pulse::Connection& c = *impl_->connection;
  pulse::Connection::Lock lock(c);
  if (const int err = pulse::StreamErrorLocked(c, impl_->stream)) return {err};
  // Open returns only with a stream, so this uncorks it. Recording then flows through OnRead into
  // the queued buffers.
  return {c.RunLocked(pa_stream_cork(impl_->stream, 0, CorkDone, c.signal_data()))};
}

}  // namespace cv::platform
