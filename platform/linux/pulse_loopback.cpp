// LoopbackCapture: a record stream on the monitor of an output, handed out
// in packets of at most one period. SilentPlayback: a playback stream that
// is started and never written.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/linux/pulse_connection.h"
#include "platform/linux/pulse_silence.h"
#include "platform/sound_capture.h"

namespace cv::platform {
namespace {

// Durations use 100 ns units, so kPeriod is 100000 units, or 10 ms.
constexpr int64_t kUnitsPerSecond = 10000000;  // 100-ns units
constexpr int64_t kPeriod = 100000;            // 10 ms

void StreamStateCallback(pa_stream*, void* loop) { pulse::Connection::SignalLoop(loop); }

// Cork completion only wakes RunLocked, which watches the operation's state.
void CorkDone(pa_stream*, int, void* loop) { pulse::Connection::SignalLoop(loop); }

bool AllZero(const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (data[i] != 0) return false;
  return true;
}

}  // namespace

// server keeps the SoundServer alive, and connection points into it without owning it. All stream
// calls go through that shared connection under its lock.
struct LoopbackCapture::Impl {
  std::shared_ptr<SoundServer> server;
  pulse::Connection* connection = nullptr;
  OutputDevice output;
  pa_stream* stream = nullptr;
  SoundFormat format;
  uint32_t buffer_frames = 0;
  uint32_t period_frames = 0;
  // The fragment being handed out: peeked from the stream, dropped once
  // every frame of it was released.
  bool have_fragment = false;
  // A fragment with a null pointer but a size is a hole in the recording. GetBuffer serves it from
  // zeros.
  const uint8_t* fragment = nullptr;  // null for a gap in the recording
  size_t fragment_bytes = 0;
  // offset is the byte position of the next unreleased frame within the fragment.
  size_t offset = 0;
  uint32_t frames_out = 0;     // given by GetBuffer, not yet released
  // Sized to one period, which is also the largest packet, so a hole never reads past it.
  std::vector<uint8_t> zeros;  // one period: what a gap reads as
  // Tracks zero frames across packets, so the silent flag needs at least one period of zeros.
  pulse::SilenceRun silence;

  // A peeked fragment is dropped before the stream is released, because each peek must be paired
  // with a drop.
  ~Impl() {
    if (!stream) return;
    pulse::Connection::Lock lock(*connection);
    if (have_fragment) pa_stream_drop(stream);
    pulse::ReleaseStreamLocked(stream);
  }

  // Lock held. Frames of the next packet, peeking a new fragment when the
  // last one is used up.
  Result<uint32_t> NextPacketLocked() {
    // Checked first, so a failed stream reports ENODEV or ECONNRESET instead of an endless run of
    // empty packets.
    if (const int err = pulse::StreamErrorLocked(*connection, stream)) return Result<uint32_t>::Error(err);
    const size_t block = format.block_align;
    // Less than one frame is left in the current fragment, so it is dropped and a new one is
    // peeked.
    if (have_fragment && fragment_bytes - offset < block) {
      pa_stream_drop(stream);
      have_fragment = false;
    }
    if (!have_fragment) {
      const size_t readable = pa_stream_readable_size(stream);
      // pa_stream_readable_size returns (size_t)-1 on error.
      if (readable == static_cast<size_t>(-1)) return Result<uint32_t>::Error(ECONNRESET);
      if (readable == 0) return 0u;
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0) return Result<uint32_t>::Error(ECONNRESET);
      if (bytes == 0) return 0u;  // nothing after all; no fragment to drop
      have_fragment = true;
      // With a hole, data is null while bytes is non-zero. fragment stays null and the hole's
      // length still counts in frames.
      fragment = static_cast<const uint8_t*>(data);
      fragment_bytes = bytes;
      offset = 0;
      // A fragment shorter than one frame cannot make a packet. It is dropped at once, and 0 tells
      // the caller to poll again.
      if (bytes < block) {
        pa_stream_drop(stream);
        have_fragment = false;
        return 0u;
      }
    }
    // At 48 kHz, period_frames is 480. A 4000-byte fragment of float stereo (block 8) holds 500
    // frames and gives packets of 480 and then 20 frames.
    return static_cast<uint32_t>(std::min<size_t>(period_frames, (fragment_bytes - offset) / block));
  }
};

LoopbackCapture::LoopbackCapture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoopbackCapture::~LoopbackCapture() = default;

// Only checks its arguments and records the output. No stream exists until Initialize.
Result<std::unique_ptr<LoopbackCapture>> LoopbackCapture::Activate(std::shared_ptr<SoundServer> server,
                                                                   const OutputDevice& output) {
  if (!server || output.monitor.empty()) return Result<std::unique_ptr<LoopbackCapture>>::Error(EINVAL);
  auto impl = std::make_unique<Impl>();
  impl->connection = server->impl()->connection.get();
  impl->server = std::move(server);
  impl->output = output;
  return std::unique_ptr<LoopbackCapture>(new LoopbackCapture(std::move(impl)));
}

// Always reports 32-bit float with the sink's channel count and rate, whatever the sink's own
// sample format. For 2 channels at 48000 Hz, block_align is 8 and avg_bytes_per_sec is 384000.
Result<SoundFormat> LoopbackCapture::GetMixFormat() {
  pulse::Connection& c = *impl_->connection;
  pulse::Connection::Lock lock(c);
  auto sink = pulse::SinkByNameLocked(c, impl_->output.name);
  if (!sink) return Result<SoundFormat>::Error(sink.error());
  SoundFormat f;
  f.format_tag = kWaveFormatIeeeFloat;
  f.channels = sink->spec.channels;
  f.samples_per_sec = sink->spec.rate;
  f.bits_per_sample = 32;
  f.block_align = static_cast<uint16_t>(f.channels * 4);
  f.avg_bytes_per_sec = f.samples_per_sec * f.block_align;
  f.extra_size = 0;
  return f;
}

Status LoopbackCapture::Initialize(int64_t buffer_duration, const SoundFormat& format) {
  Impl& d = *impl_;
  const pa_sample_spec spec = pulse::SpecFromFormat(format);
  // Needs a float32 format, a buffer of at least one period, and no earlier successful stream
  // creation.
  if (d.stream || spec.format != PA_SAMPLE_FLOAT32LE || buffer_duration < kPeriod) return {EINVAL};
  d.format = format;
  // At 48 kHz, a 200 ms buffer (2,000,000 units) is 9600 frames and a period is 480 frames. zeros
  // then holds 480 * 8 = 3840 bytes for stereo.
  d.buffer_frames = static_cast<uint32_t>(buffer_duration * format.samples_per_sec / kUnitsPerSecond);
  d.period_frames = static_cast<uint32_t>(kPeriod * format.samples_per_sec / kUnitsPerSecond);
  d.zeros.assign(static_cast<size_t>(d.period_frames) * format.block_align, 0);
  d.silence = pulse::SilenceRun(d.period_frames);

  pulse::Connection& c = *d.connection;
  pulse::Connection::Lock lock(c);
  pa_channel_map map;
  pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  d.stream = pa_stream_new(c.context(), "loopback capture", &spec, &map);
  if (!d.stream) return {c.CheckLocked() ? ECONNRESET : EINVAL};
  pa_stream_set_state_callback(d.stream, StreamStateCallback, c.signal_data());
  pa_buffer_attr attr;
  // Filling with 0xff sets every attribute to (uint32_t)-1, the server default. maxlength and
  // fragsize are then overridden.
  std::memset(&attr, 0xff, sizeof attr);
  attr.maxlength = d.buffer_frames * format.block_align;
  attr.fragsize = d.period_frames * format.block_align;
  // The stream follows no other output: when this one goes, capture fails,
  // as a capture client on a removed device does.
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(d.stream, d.output.monitor.c_str(), &attr, flags) < 0)
    return {c.CheckLocked() ? ECONNRESET : ENODEV};
  if (const int err = pulse::WaitStreamReadyLocked(c, d.stream)) return {err};
  // The server may grant a different maxlength. The reported buffer size follows what was granted.
  if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(d.stream))
    d.buffer_frames = granted->maxlength / format.block_align;
  return {};
}

Result<uint32_t> LoopbackCapture::GetBufferSize() {
  if (!impl_->stream) return Result<uint32_t>::Error(EINVAL);
  return impl_->buffer_frames;
}

// Always a fixed 10 ms, whatever the device.
Status LoopbackCapture::GetDevicePeriod(int64_t* default_period, int64_t* minimum_period) {
  if (default_period) *default_period = kPeriod;
  if (minimum_period) *minimum_period = kPeriod;
  return {};
}

// The stream was created corked, so nothing is recorded before Start uncorks it.
Status LoopbackCapture::Start() {
  Impl& d = *impl_;
  if (!d.stream) return {EINVAL};
  pulse::Connection& c = *d.connection;
  pulse::Connection::Lock lock(c);
  if (const int err = pulse::StreamErrorLocked(c, d.stream)) return {err};
  if (const int err = c.RunLocked(pa_stream_cork(d.stream, 0, CorkDone, c.signal_data()))) return {err};
  // Checked again, because the stream can fail while the cork request is pending.
  return {pulse::StreamErrorLocked(c, d.stream)};
}

Result<uint32_t> LoopbackCapture::GetNextPacketSize() {
  Impl& d = *impl_;
  if (!d.stream) return Result<uint32_t>::Error(EINVAL);
  pulse::Connection::Lock lock(*d.connection);
  return d.NextPacketLocked();
}

Result<CapturePacket> LoopbackCapture::GetBuffer() {
  Impl& d = *impl_;
  // Only one packet may be out at a time. A second GetBuffer before ReleaseBuffer gives EINVAL.
  if (!d.stream || d.frames_out != 0) return Result<CapturePacket>::Error(EINVAL);
  uint32_t frames = 0;
  {
    // The lock covers only the stream calls. The peeked memory is read after unlocking.
    pulse::Connection::Lock lock(*d.connection);
    auto next = d.NextPacketLocked();
    if (!next) return Result<CapturePacket>::Error(next.error());
    frames = *next;
  }
  CapturePacket packet;
  if (frames == 0) return packet;
  // The fragment stays put until it is dropped, which only this thread does.
  packet.frames = frames;
  packet.data = d.fragment ? d.fragment + d.offset : d.zeros.data();
  // With period 480 and packets of 100 zero frames, the run reaches 100, 200, 300 and 400, then
  // 500 on the fifth packet. Only from that packet on is the data reported as silent.
  const bool zeros = !d.fragment || AllZero(packet.data, static_cast<size_t>(frames) * d.format.block_align);
  packet.silent = d.silence.Add(zeros, frames);
  d.frames_out = frames;
  return packet;
}

Status LoopbackCapture::ReleaseBuffer(uint32_t frames) {
  Impl& d = *impl_;
  // Must release exactly the frame count GetBuffer returned. 0 is accepted after an empty packet.
  if (!d.stream || frames != d.frames_out) return {EINVAL};
  if (frames == 0) return {};
  d.frames_out = 0;
  d.offset += static_cast<size_t>(frames) * d.format.block_align;
  // Once less than a frame remains, the fragment is dropped here, so the next NextPacketLocked
  // peeks a new one.
  if (d.fragment_bytes - d.offset < d.format.block_align) {
    pulse::Connection::Lock lock(*d.connection);
    pa_stream_drop(d.stream);
    d.have_fragment = false;
  }
  return {};
}

// --- SilentPlayback ---------------------------------------------------------

struct SilentPlayback::Impl {
  // Unlike LoopbackCapture, this owns its own Connection. It is declared first, so it is destroyed
  // after ~Impl has released the stream.
  std::unique_ptr<pulse::Connection> connection;
  pa_stream* stream = nullptr;

  ~Impl() {
    if (!stream) return;
    pulse::Connection::Lock lock(*connection);
    pulse::ReleaseStreamLocked(stream);
  }
};

SilentPlayback::SilentPlayback(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SilentPlayback::~SilentPlayback() = default;

Result<std::unique_ptr<SilentPlayback>> SilentPlayback::Start() {
  using R = Result<std::unique_ptr<SilentPlayback>>;
  auto connection = pulse::Connection::Open("corvantel-vuruze");
  if (!connection) return R::Error(connection.error());
  auto impl = std::make_unique<Impl>();
  impl->connection = std::move(*connection);
  pulse::Connection& c = *impl->connection;
  {
    // The lock belongs to this block. On an early return it is released before impl and its
    // connection are destroyed.
    pulse::Connection::Lock lock(c);
    auto sink = pulse::DefaultSinkLocked(c);
    if (!sink) return R::Error(sink.error());
    // Uses the default sink's own sample spec and channel map, so the server does no conversion
    // for this stream.
    impl->stream = pa_stream_new(c.context(), "silence", &sink->spec, &sink->map);
    if (!impl->stream) return R::Error(c.CheckLocked() ? ECONNRESET : EINVAL);
    pa_stream_set_state_callback(impl->stream, StreamStateCallback, c.signal_data());
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    // 100 ms expressed in the sink's bytes. For 48000 Hz float32 stereo this is 38400 bytes.
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(100000, &sink->spec));  // 100 ms
    if (pa_stream_connect_playback(impl->stream, sink->name.c_str(), &attr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0)
      return R::Error(c.CheckLocked() ? ECONNRESET : ENODEV);
    if (const int err = pulse::WaitStreamReadyLocked(c, impl->stream)) return R::Error(err);
  }
  return std::unique_ptr<SilentPlayback>(new SilentPlayback(std::move(impl)));
}

}  // namespace cv::platform
