// The XP path: a capture device chosen by name, at a fixed format, recorded
// into three 10-ms buffers that the capture callback encodes, sends and
// queues again while the main thread sleeps.
#include <memory>

#include "audpump/audio_capture.h"
#include "audpump/audpump_state.h"
#include "platform/settings_hive.h"

namespace cv::audpump {
namespace {

constexpr int kWaveBufferCount = 3;
// The registry read's buffer: 31 UTF-16 characters and the terminator.
constexpr size_t kDeviceNameBytes = 64;

// Process-wide wave-input state: the open device and its three buffers.
struct WaveInState {
  std::unique_ptr<platform::WaveInput> handle;
  platform::WaveHeader headers[kWaveBufferCount];
  std::unique_ptr<uint8_t[]> blocks[kWaveBufferCount];
};

WaveInState& WaveIn() {
  static WaveInState state;
  return state;
}

}  // namespace

platform::SoundFormat XpCaptureFormat() {
  platform::SoundFormat f;
  f.format_tag = platform::kWaveFormatPcm;
  f.channels = 2;
  f.samples_per_sec = 44100;
  f.avg_bytes_per_sec = 176400;
  f.block_align = 4;
  f.bits_per_sample = 16;
  return f;
}

int GetAudioDevName(std::string* name) {
  // The hive read is the console user's own: every program here runs as that user.
  const platform::SettingsHive hive = platform::SettingsHive::User();
  auto value = hive.Get(platform::kProductKey, "SoundDevice");
  if (!value || value->data.size() > kDeviceNameBytes) return -1;
  if (value->type != platform::HiveType::kSz) {
    CV_LOG(&Logger(), LOG_DEBUG, "%s key type is not REG_SZ", "SoundDevice");
    return -1;
  }
  auto text = hive.GetString(platform::kProductKey, "SoundDevice");
  if (!text) return -1;
  *name = *text;
  CV_LOG(&Logger(), LOG_DEBUG, "get wavein device in reg: %s", name->c_str());
  return 0;
}

int FindMatchedWaveinIdByName(const std::string& name) {
  auto devices = platform::WaveInput::Devices();
  if (!devices) return -1;
  for (size_t i = 0; i < devices->size(); ++i) {
    const std::string& product = (*devices)[i].product_name;
    CV_LOG(&Logger(), LOG_DEBUG, "Wavein device name: %s", product.c_str());
    if (product == name) return static_cast<int>(i);  // exact, case-sensitive
  }
  return -1;
}

int PrepareBuffers(const platform::SoundFormat& format) {
  WaveInState& wave = WaveIn();
  const uint32_t length = format.avg_bytes_per_sec / 100;  // 10 ms
  for (int i = 0; i < kWaveBufferCount; ++i) {
    wave.blocks[i] = std::make_unique<uint8_t[]>(length);  // zeroed
    platform::WaveHeader& h = wave.headers[i];
    h = platform::WaveHeader{};
    h.data = wave.blocks[i].get();
    h.buffer_length = length;
    h.user = static_cast<uintptr_t>(i);
    CV_LOG(&Logger(), LOG_DEBUG, "set (%d) buffer size to %d bytes", i, static_cast<int>(length));
    const platform::Status prepared = wave.handle->PrepareHeader(&h);
    if (!prepared.ok()) {
      CV_LOG(&Logger(), LOG_ERROR, "waveInPrepareHeader error ret=%d", prepared.error);
      return -1;
    }
    const platform::Status queued = wave.handle->AddBuffer(&h);
    if (!queued.ok()) {
      CV_LOG(&Logger(), LOG_ERROR, "waveInAddBuffer error ret=%d", queued.error);
      return -1;
    }
  }
  return 0;
}

void waveInProc(platform::WaveInMessage message, void* instance, platform::WaveHeader* header) {
  if (message != platform::WaveInMessage::kData || !header || !header->done) return;
  auto* sink = static_cast<MyAudioSink*>(instance);
  sink->CopyData(header->data, header->bytes_recorded / 4);
  const platform::Status queued = WaveIn().handle->AddBuffer(header);
  if (!queued.ok()) CV_LOG(&Logger(), LOG_ERROR, "waveInAddBuffer error ret=%d", queued.error);
}

void RecordAudioStreamXP(MyAudioSink& sink) {
  // 1. The device chosen on the Settings page, else the default one.
  int device = platform::kWaveMapper;
  std::string name;
  if (GetAudioDevName(&name) == 0) {
    const int id = FindMatchedWaveinIdByName(name);
    if (id >= 0) device = id;
  } else {
    CV_LOG(&Logger(), LOG_WARNING, "can not read wavein device name in registry");
  }
  CV_LOG(&Logger(), LOG_INFO, "wavein device id is %d", device);
  // 2. The device must take 16-bit stereo at 44.1 kHz.
  const platform::SoundFormat format = XpCaptureFormat();
  if (!platform::WaveInput::QueryFormat(device, format).ok())
    RunWithoutAudio(sink, __func__, "waveformat not support", -1);
  // 3. Open it, with waveInProc receiving the buffers.
  auto handle = platform::WaveInput::Open(device, format, waveInProc, &sink);
  if (!handle) RunWithoutAudio(sink, __func__, "waveInOpen fail", -1);
  WaveIn().handle = std::move(*handle);
  // 4. Set up the encoder for the format and announce it to deskhost.
  sink.AudioInit(static_cast<int32_t>(format.samples_per_sec), format.bits_per_sample, format.block_align,
                 kSampleTypeInt16);
  sink.Connect();
  // 5. Queue the capture buffers.
  if (PrepareBuffers(format) < 0) {
    CV_LOG(&Logger(), LOG_ERROR, "%s: %d(%x)", "prepare buffer fail", -1, -1);
    EndProgram(kExitWaveBuffers);
  }
  // 6. The callback does the rest.
  WaveIn().handle->Start();
  SleepForever();
}

}  // namespace cv::audpump
