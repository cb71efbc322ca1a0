#pragma once
// Capture of what the PC plays, and of a named capture device, from the
// user's sound server.
//
//   SoundServer     one connection to the server: the default output and the
//                   capture devices.
//   LoopbackCapture records what an output plays (its monitor), in 32-bit
//                   float samples at the output's own rate and channel count.
//                   The steps follow the shared-mode capture client: Activate,
//                   GetMixFormat, Initialize, GetBufferSize, Start, then
//                   GetNextPacketSize / GetBuffer / ReleaseBuffer.
//   SilentPlayback  a started playback stream on the default output that is
//                   never fed; it keeps the output running.
//   WaveInput       a capture device at a fixed PCM format, delivered in the
//                   caller's buffers (headers) through a callback.
//
// Errors are errno values: ECONNREFUSED no sound server answers, ETIMEDOUT
// it did not answer in time, ENODEV no such device (or it went away),
// ECONNRESET the server went away, EINVAL a call out of order or a format
// that cannot be captured.
//
// Threads: the server's events are handled on a thread of the connection.
// A LoopbackCapture is used from one thread. A WaveInput calls its callback
// on that event thread, one buffer at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

namespace cv::platform {

inline constexpr uint16_t kWaveFormatPcm = 1;
inline constexpr uint16_t kWaveFormatIeeeFloat = 3;

// The layout of a stream's samples (the wave format record).
struct SoundFormat {
  uint16_t format_tag = 0;  // kWaveFormatPcm (16-bit) or kWaveFormatIeeeFloat (32-bit)
  uint16_t channels = 0;
  uint32_t samples_per_sec = 0;
  uint32_t avg_bytes_per_sec = 0;
  uint16_t block_align = 0;  // bytes of one sample frame, all channels
  uint16_t bits_per_sample = 0;
  uint16_t extra_size = 0;  // bytes of format data beyond this record: always 0 here
};

// An output as the server names it.
struct OutputDevice {
  std::string name;
  std::string monitor;  // the capture source that carries what it plays
};

// A capture device, in the server's order. Monitors of outputs count: they
// are what a "stereo mix" input is elsewhere.
struct CaptureDevice {
  std::string name;          // the server's name, used to open it
  std::string product_name;  // its description, cut to kMaxProductNameUnits UTF-16 units
};
inline constexpr size_t kMaxProductNameUnits = 31;

class SoundServer {
 public:
  // Connects to the user's server (never starts one).
  static Result<std::shared_ptr<SoundServer>> Connect();
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // The output the server plays to by default. ENODEV when there is none.
  Result<OutputDevice> DefaultOutput();
  // Every capture device. ECONNRESET once the server has gone.
  Result<std::vector<CaptureDevice>> CaptureDevices();

  struct Impl;
  Impl* impl() { return impl_.get(); }

 private:
  explicit SoundServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One capture packet: `frames` sample frames at `data`, valid until
// ReleaseBuffer. `silent` is set when the packet holds nothing but silence:
// digital zeros (or a gap the server filled) that, with those just before
// it, last at least one period. A short run of zeros inside sound is not
// silence. The data is readable either way.
struct CapturePacket {
  const uint8_t* data = nullptr;
  uint32_t frames = 0;
  bool silent = false;
};

class LoopbackCapture {
 public:
  // A capture client for what `output` plays; nothing is recorded before
  // Initialize and Start.
  static Result<std::unique_ptr<LoopbackCapture>> Activate(std::shared_ptr<SoundServer> server,
                                                           const OutputDevice& output);
  ~LoopbackCapture();
  LoopbackCapture(const LoopbackCapture&) = delete;
  LoopbackCapture& operator=(const LoopbackCapture&) = delete;

  // The output's channel count and rate, with 32-bit float samples: the
  // format in which packets are delivered.
  Result<SoundFormat> GetMixFormat();
  // Sets up the stream with a buffer of `buffer_duration` (100-ns units) in
  // `format`, which must be the mix format. EINVAL when called twice or with
  // another format.
  Status Initialize(int64_t buffer_duration, const SoundFormat& format);
  // The buffer's size in sample frames (after Initialize).
  Result<uint32_t> GetBufferSize();
  // Default and minimum periods in 100-ns units: packets are at most one
  // default period (10 ms) long.
  Status GetDevicePeriod(int64_t* default_period, int64_t* minimum_period);
  Status Start();

  // Frames in the next packet, 0 when none is ready. At most one period, so
  // a packet never holds more than 480 frames at rates up to 48,000 Hz.
  // ENODEV once the output went away, ECONNRESET once the server did.
  Result<uint32_t> GetNextPacketSize();
  // The next packet (GetNextPacketSize frames). EINVAL when none is ready
  // or the last one was not released.
  Result<CapturePacket> GetBuffer();
  // Frees the packet; `frames` must be the count GetBuffer gave.
  Status ReleaseBuffer(uint32_t frames);

  struct Impl;

 private:
  explicit LoopbackCapture(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class SilentPlayback {
 public:
  // Connects, opens a playback stream on the default output in its own
  // format and starts it. The stream plays silence for the object's life.
  static Result<std::unique_ptr<SilentPlayback>> Start();
  ~SilentPlayback();
  SilentPlayback(const SilentPlayback&) = delete;
  SilentPlayback& operator=(const SilentPlayback&) = delete;

  struct Impl;

 private:
  explicit SilentPlayback(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The caller's buffer for WaveInput. The caller owns the header and its
// data, and keeps both alive while the header is queued.
struct WaveHeader {
  uint8_t* data = nullptr;
  uint32_t buffer_length = 0;   // bytes at data
  uint32_t bytes_recorded = 0;  // set when the buffer is handed back
  uintptr_t user = 0;           // the caller's own value
  bool prepared = false;
  bool done = false;  // set when the buffer is handed back full
};

inline constexpr int kWaveMapper = -1;  // the server's default capture device

enum class WaveInMessage { kOpen, kData, kClose };
// kData hands back a full buffer (done set); it is no longer queued. The
// callback may queue it again with AddBuffer.
using WaveInCallback = void (*)(WaveInMessage message, void* instance, WaveHeader* header);

class WaveInput {
 public:
  // The capture devices (as SoundServer::CaptureDevices) on a connection of
  // their own; device indices of Open refer to this list.
  static Result<std::vector<CaptureDevice>> Devices();
  // 0 when `device` (an index or kWaveMapper) exists and can record
  // `format` (16-bit PCM or 32-bit float, 1 or 2 channels, 8,000 to
  // 192,000 Hz).
  static Status QueryFormat(int device, const SoundFormat& format);
  // Opens the device; nothing is recorded before Start.
  static Result<std::unique_ptr<WaveInput>> Open(int device, const SoundFormat& format, WaveInCallback callback,
                                                 void* instance);
  // Stops recording; queued buffers are dropped unfilled.
  ~WaveInput();
  WaveInput(const WaveInput&) = delete;
  WaveInput& operator=(const WaveInput&) = delete;

  // EINVAL for a header without data or whose length is not a whole number
  // of sample frames.
  Status PrepareHeader(WaveHeader* header);
  // Queues a prepared header (EINVAL otherwise). Buffers fill in queue
  // order; sound that arrives while none is queued is lost.
  Status AddBuffer(WaveHeader* header);
  Status Start();

  struct Impl;

 private:
  explicit WaveInput(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace cv::platform
