#include "audpump/audio_sink.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "audpump/audpump_state.h"
#include "common/wire_media.h"
#include "platform/socket_owner.h"

namespace cv::audpump {
namespace {

constexpr uint32_t kConnectDelayMs = 2000;
constexpr uint32_t kAttemptSleepMs = 200;
constexpr int kConnectAttempts = 3;

// Out of descriptors or memory: no socket can be had at all.
bool NoSocket(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

}  // namespace

MyAudioSink::MyAudioSink(uint16_t port, SinkServices services) : port_(port), services_(services) {}

MyAudioSink::~MyAudioSink() {
  encoder_input_.reset();
  if (encoder_) opus_custom_encoder_destroy(encoder_);
  if (mode_) opus_custom_mode_destroy(mode_);
  packet_.reset();
  if (socket_.valid()) {
    socket_.Shutdown();
    socket_.Close();
  }
}

int MyAudioSink::AudioInit(int32_t sample_rate, int32_t bits, int32_t block_align, int32_t sample_type) {
  // 1. Keep the format and log it.
  sample_rate_ = sample_rate;
  bits_ = bits;
  block_align_ = block_align;
  sample_type_ = sample_type;
  frame_size_ = kFrameSize;
  CV_LOG(&Logger(), LOG_INFO, "Audio encoder init");
  CV_LOG(&Logger(), LOG_INFO, "%d Hz, %d bit, framesize %d, blockalign %d", sample_rate, bits, frame_size_,
         block_align);
  // 2. Rate 0: no audio, no encoder.
  if (sample_rate == 0) {
    CV_LOG(&Logger(), LOG_WARNING, "set sample rate to 0, ignore audio setting");
    return 0;
  }
  // 3. Every step is checked: a sink without its encoder announces no audio
  // rather than sending what no one can decode.
  int error = OPUS_OK;
  if (const char* failed = CreateEncoder(&error)) {
    CV_LOG(&Logger(), LOG_ERROR, "%s fail: %d, running without audio", failed, error);
    if (encoder_) opus_custom_encoder_destroy(encoder_);
    encoder_ = nullptr;
    sample_rate_ = 0;
  }
  return 0;
}

const char* MyAudioSink::CreateEncoder(int* error) {
  const size_t frame_bytes = static_cast<size_t>(kFrameSize) * static_cast<size_t>(block_align_);
  if (block_align_ <= 0 || frame_bytes > kEncoderInputBytes) return "audio block align";
  if (fifo_.Init(static_cast<int32_t>(frame_bytes)) != 0) return "audio buffer init";
  encoder_input_.reset(new (std::nothrow) uint8_t[kEncoderInputBytes]);
  if (!encoder_input_) return "encoder input allocation";
  mode_ = opus_custom_mode_create(sample_rate_, kFrameSize, error);
  if (!mode_) return "celt_mode_create";
  encoder_ = opus_custom_encoder_create(mode_, kCeltChannels, error);
  if (!encoder_) return "celt_encoder_create";
  // Variable bit rate at about kCeltBitRate.
  if ((*error = opus_custom_encoder_ctl(encoder_, OPUS_SET_VBR(1))) != OPUS_OK) return "celt_encoder_ctl";
  if ((*error = opus_custom_encoder_ctl(encoder_, OPUS_SET_BITRATE(kCeltBitRate))) != OPUS_OK)
    return "celt_encoder_ctl";
  packet_.reset(new (std::nothrow) uint8_t[kPacketBytes]);
  if (!packet_) return "packet buffer allocation";
  return nullptr;
}

void MyAudioSink::Connect() {
  // 2. deskhost starts accepting once it has started us.
  services_.sleep(kConnectDelayMs);
  // 3-5. Connect to deskhost on 127.0.0.1:port_, a few times.
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    services_.sleep(kAttemptSleepMs);
    // Any local user may listen on a loopback port: only deskhost's is taken.
    auto socket = platform::ConnectToOwnLoopbackServer(port_);
    if (!socket && socket.error() == EACCES) {
      CV_LOG(&Logger(), LOG_ERROR, "port %d is not deskhost's, not connected", port_);
    }
    if (socket) {
      socket_ = std::move(*socket);
      break;
    }
    if (NoSocket(socket.error())) return;
  }
  // 6. Sent even without a connection: the failing send ends the program.
  SetFormat();
}

void MyAudioSink::SetFormat() {
  CV_LOG(&Logger(), LOG_INFO, "Send mix format to client: %d Hz, %d bit, framesize %d", sample_rate_, bits_,
         frame_size_);
  const AudioFormatMessage message{static_cast<uint32_t>(sample_rate_), static_cast<uint16_t>(bits_),
                                   static_cast<uint16_t>(frame_size_)};
  const auto bytes = message.Encode();
  SendAllBytes(socket_, bytes.data(), bytes.size());
}

uint32_t MyAudioSink::GetTimeStamp() {
  const uint32_t now = services_.clock();
  if (State().AvSync) return now;
  if (base_time_ == 0) base_time_ = now;
  return now - base_time_;  // wraps modulo 2^32
}

void MyAudioSink::SendSilence(uint32_t stamp) {
  const auto header = AudioPacket{0, stamp}.Encode();
  SendAllBytes(socket_, header.data(), header.size());
}

int32_t MyAudioSink::EncodeFrame(const uint8_t* input, uint8_t* output, int32_t max_bytes) {
  if (sample_type_ == kSampleTypeInt16)
    return opus_custom_encode(encoder_, reinterpret_cast<const opus_int16*>(input), kFrameSize, output, max_bytes);
  return opus_custom_encode_float(encoder_, reinterpret_cast<const float*>(input), kFrameSize, output, max_bytes);
}

int MyAudioSink::CopyData(const uint8_t* data, uint32_t frames) {
  // 1. Log what arrived.
  CV_LOG(&Logger(), LOG_DEBUG, "try to copy %d frames", static_cast<int>(frames));
  // No audio was announced: nothing may follow the format message.
  if (!encoder_) return 0;
  // 2. Silence: an unfinished frame is dropped.
  if (!data) {
    fifo_.Reset();
    const uint32_t stamp = GetTimeStamp();
    SendSilence(stamp);
    held_stamp_ = 0;
    return 0;
  }
  // 3. What does not fit is dropped.
  const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(block_align_);
  fifo_.Push(data, n);
  // 4. Not a whole frame yet: wait for more, keeping the first piece's time.
  if (!fifo_.IsFull()) {
    CV_LOG(&Logger(), LOG_DEBUG, "local audio buffer is not full");
    if (held_stamp_ == 0) held_stamp_ = GetTimeStamp();
    return 0;
  }
  // 5. One frame per call; the rest waits for the next one.
  fifo_.Pop(encoder_input_.get(), static_cast<size_t>(fifo_.capacity()));
  const int32_t length = EncodeFrame(encoder_input_.get(), packet_.get() + AudioPacket::kHeaderSize, kMaxCeltBytes);
  CV_LOG(&Logger(), LOG_DEBUG, "to write size %d...", length);
  // 6. The frame's time is that of its first piece.
  const uint32_t stamp = held_stamp_ != 0 ? held_stamp_ : GetTimeStamp();
  held_stamp_ = 0;
  if (length < 0 || length > kMaxCeltBytes) {
    // An error code is no byte count: the frame goes out as silence.
    CV_LOG(&Logger(), LOG_ERROR, "celt encode fail: %d, frame sent as silence", length);
    SendSilence(stamp);
    return 0;
  }
  const auto header = AudioPacket{static_cast<uint32_t>(length), stamp}.Encode();
  std::memcpy(packet_.get(), header.data(), header.size());
  // 7. Header and payload in one send.
  SendAllBytes(socket_, packet_.get(), static_cast<size_t>(length) + AudioPacket::kHeaderSize);
  return 0;
}

size_t SendAllBytes(platform::Socket& socket, const uint8_t* data, size_t length) {
  const platform::Status sent = socket.SendAll(data, length);
  if (!sent.ok())
    EndProgram(platform::ToWsaError(sent.error) == platform::kWsaTimedOut ? kExitSocketTimeout : kExitSocketError);
  return length;
}

}  // namespace cv::audpump
