#include "audpump/audio_capture.h"

#include <cstdio>
#include <memory>

#include "audpump/audpump_state.h"
#include "audpump/message_box.h"
#include "platform/clock.h"

namespace cv::audpump {
namespace {

void Report(const char* tag, const char* text, HResult hr) {
  LogPrint(&Logger(), LOG_ERROR, "(%s) %s: %d(%x)", tag, text, hr, static_cast<unsigned>(hr));
}

HResult Hr(const platform::Status& status) { return HrFromError(status.error); }
template <class T>
HResult Hr(const platform::Result<T>& result) {
  return result ? 0 : HrFromError(result.error());
}

// The channel and sample-rate boxes share their steps.
[[noreturn]] void ShowFormatBox(MyAudioSink& sink, const char* tag, const std::string& box_text) {
  LogPrint(&Logger(), LOG_INFO, "(%s) error, but not exit. Go to sleep", tag);
  FakeToClient(sink, 1);
  platform::SleepMs(kBoxDelayMs);
  ShowMessageBox(BoxCaption(UserLanguage()), box_text);
  SleepForever();
}

std::unique_ptr<platform::SilentPlayback>& SilentStream() {
  static std::unique_ptr<platform::SilentPlayback> stream;
  return stream;
}

}  // namespace

HResult HrFromError(int err) { return err > 0 ? -err : err; }

void RunWithoutAudio(MyAudioSink& sink, const char* tag, const char* text, HResult hr) {
  Report(tag, text, hr);
  LogPrint(&Logger(), LOG_INFO, "(%s) Force running without audio support", tag);
  FakeToClient(sink, 0);
  SleepForever();  // not reached: FakeToClient with 0 does not return
}

void SleepForever() {
  for (;;) platform::SleepMs(kForeverSleepMs);
}

HResult PlayAudioStream() {
  // 1-3. Connect, open a stream on the default output in its own format,
  // start it; nothing is ever written to it.
  auto stream = platform::SilentPlayback::Start();
  if (!stream) {
    // 4. The logger does not exist yet: this line goes nowhere.
    const HResult hr = HrFromError(stream.error());
    Report("PlayAudioStream", "", hr);
    return hr;
  }
  SilentStream() = std::move(*stream);
  return 0;
}

void DumpMixFormat(const platform::SoundFormat& f) {
  char text[256];
  std::snprintf(text, sizeof text,
                "\nDump Mix Format\nwFormatTag = %d\nnChannels = %d\nnSamplesPerSec = %d\nnAvgBytesPerSec = %d\n"
                "nBlockAlign = %d\nwBitsPerSample = %d\ncbSize = %d",
                f.format_tag, f.channels, static_cast<int>(f.samples_per_sec), static_cast<int>(f.avg_bytes_per_sec),
                f.block_align, f.bits_per_sample, f.extra_size);
  LogPrint(&Logger(), LOG_DEBUG, "(%s) %s", "DumpMixFormat", text);
}

void FakeToClient(MyAudioSink& sink, int keep_going) {
  static const char* const tag = "FakeToClient";
  // 1.
  LogPrint(&Logger(), LOG_INFO, "(%s) Create a fake audio channel for client side", tag);
  // 2. Rate 0: the format lines are logged, nothing is allocated.
  sink.AudioInit(0, 32, 8, kSampleTypeFloat);
  // 3. Announces {0, 32, 480}: no audio.
  sink.Connect();
  // 4.
  if (keep_going == 0) {
    LogPrint(&Logger(), LOG_INFO, "(%s) Enter a dummy while loop", tag);
    SleepForever();
  }
}

void ChannelNumberError(MyAudioSink& sink, const platform::SoundFormat& format) {
  ShowFormatBox(sink, "ChannelNumberError", ChannelBoxText(format.channels, UserLanguage()));
}

void SampleRateError(MyAudioSink& sink, const platform::SoundFormat& format) {
  ShowFormatBox(sink, "SampleRateError",
                SampleRateBoxText(static_cast<int>(format.samples_per_sec), UserLanguage()));
}

void SLEEP_ON_ERROR(const char* text, HResult hr) {
  static const char* const tag = "SLEEP_ON_ERROR";
  if (hr >= 0) return;
  Report(tag, text, hr);
  LogPrint(&Logger(), LOG_INFO, "(%s) error, but not exit. Go to sleep", tag);
  const UiLanguage language = UserLanguage();
  const std::string caption = BoxCaption(language);
  ShowMessageBox(caption, SettingsBoxText(caption, language));
  SleepForever();
}

HResult RecordAudioStream(MyAudioSink& sink) {
  static const char* const tag = "RecordAudioStream";
  // 1. The sound server needs no per-thread set-up.
  // 2. Server, default output, capture client, mix format.
  auto server = platform::SoundServer::Connect();
  if (!server) RunWithoutAudio(sink, tag, "CoCreateInstance fail", Hr(server));
  auto device = (*server)->DefaultOutput();
  if (!device) RunWithoutAudio(sink, tag, "GetDefaultAudioEndpoint fail", Hr(device));
  auto activated = platform::LoopbackCapture::Activate(*server, *device);
  if (!activated) RunWithoutAudio(sink, tag, "Activate audio client fail", Hr(activated));
  platform::LoopbackCapture& client = **activated;
  auto mix_format = client.GetMixFormat();
  if (!mix_format) RunWithoutAudio(sink, tag, "GetMixFormat fail", Hr(mix_format));
  const platform::SoundFormat format = *mix_format;
  // 3.
  DumpMixFormat(format);
  // 4.
  if (format.channels != 2) {
    LogPrint(&Logger(), LOG_ERROR, "(%s) Channels number %d is not supported", tag, format.channels);
    ChannelNumberError(sink, format);
  }
  // 5. Both bounds inclusive.
  if (format.samples_per_sec < kMinSampleRate || format.samples_per_sec > kMaxSampleRate) {
    LogPrint(&Logger(), LOG_ERROR, "(%s) Sampling rate (%d) is not supported by celt", tag,
             static_cast<int>(format.samples_per_sec));
    SampleRateError(sink, format);
  }
  // 6.
  LogPrint(&Logger(), LOG_INFO, "(%s) Mix format is supported!", tag);
  // 7.
  HResult hr = Hr(client.Initialize(kLoopbackBufferDuration, format));
  if (hr < 0) {
    Report(tag, "audio client initialize fail", hr);
    return hr;
  }
  // 8.
  auto buffer_frames = client.GetBufferSize();
  if (!buffer_frames) {
    Report(tag, "get buffer size fail", Hr(buffer_frames));
    return Hr(buffer_frames);
  }
  LogPrint(&Logger(), LOG_DEBUG, "(%s) audio client buffer size: %d", tag, static_cast<int>(*buffer_frames));
  // 9. The client hands out the packets itself; the periods are not used.
  int64_t default_period = 0;
  int64_t minimum_period = 0;
  hr = Hr(client.GetDevicePeriod(&default_period, &minimum_period));
  if (hr < 0) {
    Report(tag, "get device period fail", hr);
    return hr;
  }
  // 10.
  sink.AudioInit(static_cast<int32_t>(format.samples_per_sec), format.bits_per_sample, format.block_align,
                 kSampleTypeFloat);
  sink.Connect();
  // 11.
  const int64_t actual_duration = 10000000LL * *buffer_frames / format.samples_per_sec;
  LogPrint(&Logger(), LOG_DEBUG, "(%s) actual duration = %d", tag, static_cast<int>(actual_duration));
  // 12.
  hr = Hr(client.Start());
  if (hr < 0) {
    Report(tag, "start recording fail", hr);
    return hr;
  }
  // 13. A tenth of the buffer: 20 ms for 200 ms.
  const uint32_t period_ms = static_cast<uint32_t>(actual_duration / 10000 / 10);
  // 14.
  for (;;) {
    platform::SleepMs(period_ms);
    auto packet_size = client.GetNextPacketSize();
    SLEEP_ON_ERROR("capture client get next packet size fail", Hr(packet_size));
    while (*packet_size != 0) {
      auto packet = client.GetBuffer();
      SLEEP_ON_ERROR("capture client get buffer fail", Hr(packet));
      const uint8_t* data = packet->silent ? nullptr : packet->data;
      SLEEP_ON_ERROR("copy data to audio sink fail", sink.CopyData(data, packet->frames));
      SLEEP_ON_ERROR("capture client release buffer fail", Hr(client.ReleaseBuffer(packet->frames)));
      packet_size = client.GetNextPacketSize();
      SLEEP_ON_ERROR("capture client get next packet size fail", Hr(packet_size));
    }
  }
}

}  // namespace cv::audpump
