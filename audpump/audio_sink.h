#pragma once
// MyAudioSink: captured PCM in, the audio stream out. It connects to
// deskhost's audio port, announces the format once (AudioFormatMessage),
// gathers samples in a FIFO until a frame of 480 samples per channel is
// whole, encodes it with CELT (the custom-mode API of libopus) and sends it
// as one AudioPacket stamped in milliseconds. One caller at a time.
#include <opus/opus_custom.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "audpump/audio_fifo.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace cv::audpump {

inline constexpr int32_t kFrameSize = 480;  // samples per channel in one CELT frame
inline constexpr int kCeltChannels = 2;
inline constexpr int32_t kCeltBitRate = 64000;  // variable, about this many bit/s
inline constexpr size_t kEncoderInputBytes = 10000;
inline constexpr int32_t kMaxCeltBytes = 10000;
inline constexpr size_t kPacketBytes = 8 + kMaxCeltBytes;
inline constexpr int32_t kSampleTypeFloat = 0;  // 32-bit float samples
inline constexpr int32_t kSampleTypeInt16 = 1;  // 16-bit integer samples

// What the sink takes from the system; tests give their own clock and skip
// the waits.
struct SinkServices {
  uint32_t (*clock)() = platform::MultimediaMs;
  void (*sleep)(uint32_t ms) = platform::SleepMs;
};

class MyAudioSink {
 public:
  static constexpr const char* kLogScope = "MyAudioSink";

  explicit MyAudioSink(uint16_t port, SinkServices services = {});
  virtual ~MyAudioSink();
  MyAudioSink(const MyAudioSink&) = delete;
  MyAudioSink& operator=(const MyAudioSink&) = delete;

  // Sets the capture format and, for a rate other than 0, makes the FIFO,
  // the buffers and the encoder. Returns 0. An encoder that cannot be made
  // turns the sink into one without audio: rate 0 is announced and nothing
  // is sent after it.
  int AudioInit(int32_t sample_rate, int32_t bits, int32_t block_align, int32_t sample_type);
  // Connects to 127.0.0.1:port (after 2 s, three attempts 200 ms apart) and
  // sends the format, connected or not: an unconnected sink's send fails
  // and ends the program.
  void Connect();
  // Sends the AudioFormatMessage.
  void SetFormat();
  // Takes `frames` sample frames at `data` (null: silence); sends at most
  // one packet. Returns 0.
  int CopyData(const uint8_t* data, uint32_t frames);
  // Milliseconds of the multimedia clock: absolute with AV sync, else since
  // the first stamp.
  uint32_t GetTimeStamp();

  int32_t sample_rate() const { return sample_rate_; }
  int32_t bits() const { return bits_; }
  int32_t frame_size() const { return frame_size_; }
  int32_t block_align() const { return block_align_; }
  int32_t sample_type() const { return sample_type_; }
  bool has_encoder() const { return encoder_ != nullptr; }

 protected:
  // Encodes one frame at `input` into `output` (room for max_bytes): the
  // number of CELT bytes, or a negative error.
  virtual int32_t EncodeFrame(const uint8_t* input, uint8_t* output, int32_t max_bytes);

 private:
  // The FIFO, buffers and encoder for the stored format; the name of the
  // step that failed, or nullptr.
  const char* CreateEncoder(int* error);
  void SendSilence(uint32_t stamp);

  platform::Socket socket_;
  OpusCustomMode* mode_ = nullptr;
  OpusCustomEncoder* encoder_ = nullptr;
  uint16_t port_ = 0;
  AudioFifo fifo_;
  std::unique_ptr<uint8_t[]> packet_;  // 8-byte header, then the CELT bytes
  int32_t sample_rate_ = 0;
  int32_t bits_ = 0;
  int32_t frame_size_ = 0;
  int32_t block_align_ = 0;
  int32_t sample_type_ = kSampleTypeFloat;
  std::unique_ptr<uint8_t[]> encoder_input_;
  uint32_t base_time_ = 0;
  uint32_t held_stamp_ = 0;
  SinkServices services_;
};

// Sends every byte; a failure ends the program with -3 when the send timed
// out, else -2. Returns `length`.
size_t SendAllBytes(platform::Socket& socket, const uint8_t* data, size_t length);

}  // namespace cv::audpump
