#include "audpump/audio_capture.h"

#include <cstdio>
#include <memory>

#include "audpump/audpump_state.h"
#include "audpump/message_box.h"
#include "platform/clock.h"

namespace cv::audpump {
namespace {

// Report, RunWithoutAudio and ShowFormatBox write their records in the name
// of the function that calls them.
void Report(const char* caller, const char* text, HResult hr) {
  const char* const kLogName = caller;
  CV_LOG(&Logger(), LOG_ERROR, "%s: %d(%x)", text, hr, static_cast<unsigned>(hr));
}

HResult Hr(const platform::Status& status) { return HrFromError(status.error); }
template <class T>
HResult Hr(const platform::Result<T>& result) {
  return result ? 0 : HrFromError(result.error());
}

// The channel and sample-rate boxes share their steps.
[[noreturn]] void ShowFormatBox(MyAudioSink& sink, const char* caller, const std::string& box_text) {
  const char* const kLogName = caller;
  CV_LOG(&Logger(), LOG_INFO, "error, but not exit. Go to sleep");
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

void RunWithoutAudio(MyAudioSink& sink, const char* caller, const char* text, HResult hr) {
  const char* const kLogName = caller;
  Report(caller, text, hr);
  CV_LOG(&Logger(), LOG_INFO, "Force running without audio support");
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
    Report(__func__, "", hr);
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
  CV_LOG(&Logger(), LOG_DEBUG, "%s", text);
}

void FakeToClient(MyAudioSink& sink, int keep_going) {
  // 1. Say that a channel without audio is made.
  CV_LOG(&Logger(), LOG_INFO, "Create a fake audio channel for client side");
  // 2. Rate 0: the format lines are logged, nothing is allocated.
  sink.AudioInit(0, 32, 8, kSampleTypeFloat);
  // 3. Announces {0, 32, 480}: no audio.
  sink.Connect();
  // 4. Unless asked to go on, stay here for good.
  if (keep_going == 0) {
    CV_LOG(&Logger(), LOG_INFO, "Enter a dummy while loop");
    SleepForever();
  }
}

void ChannelNumberError(MyAudioSink& sink, const platform::SoundFormat& format) {
  ShowFormatBox(sink, __func__, ChannelBoxText(format.channels, UserLanguage()));
}

void SampleRateError(MyAudioSink& sink, const platform::SoundFormat& format) {
  ShowFormatBox(sink, __func__, SampleRateBoxText(static_cast<int>(format.samples_per_sec), UserLanguage()));
}

void SLEEP_ON_ERROR(const char* text, HResult hr) {
  if (hr >= 0) return;
  Report(__func__, text, hr);
  CV_LOG(&Logger(), LOG_INFO, "error, but not exit. Go to sleep");
  const UiLanguage language = UserLanguage();
  const std::string caption = BoxCaption(language);
  ShowMessageBox(caption, SettingsBoxText(caption, language));
  SleepForever();
}

HResult RecordAudioStream(MyAudioSink& sink) {
  // 2. Server, default output, capture client, mix format.
  auto server = platform::SoundServer::Connect();
  if (!server) RunWithoutAudio(sink, __func__, "CoCreateInstance fail", Hr(server));
  auto device = (*server)->DefaultOutput();
  if (!device) RunWithoutAudio(sink, __func__, "GetDefaultAudioEndpoint fail", Hr(device));
  auto activated = platform::LoopbackCapture::Activate(*server, *device);
  if (!activated) RunWithoutAudio(sink, __func__, "Activate audio client fail", Hr(activated));
  platform::LoopbackCapture& client = **activated;
  auto mix_format = client.GetMixFormat();
  if (!mix_format) RunWithoutAudio(sink, __func__, "GetMixFormat fail", Hr(mix_format));
  const platform::SoundFormat format = *mix_format;
  // 3. Dump the format (debug records).
  DumpMixFormat(format);
  // 4. Stereo only.
  if (format.channels != 2) {
    CV_LOG(&Logger(), LOG_ERROR, "Channels number %d is not supported", format.channels);
    ChannelNumberError(sink, format);
  }
  // 5. Both bounds inclusive.
  if (format.samples_per_sec < kMinSampleRate || format.samples_per_sec > kMaxSampleRate) {
    CV_LOG(&Logger(), LOG_ERROR, "Sampling rate (%d) is not supported by celt",
           static_cast<int>(format.samples_per_sec));
    SampleRateError(sink, format);
  }
  // 6. The format will do.
  CV_LOG(&Logger(), LOG_INFO, "Mix format is supported!");
  // 7. Set up the loopback capture in it.
  HResult hr = Hr(client.Initialize(kLoopbackBufferDuration, format));
  if (hr < 0) {
    Report(__func__, "audio client initialize fail", hr);
    return hr;
  }
  // 8. The buffer's size in frames.
  auto buffer_frames = client.GetBufferSize();
  if (!buffer_frames) {
    Report(__func__, "get buffer size fail", Hr(buffer_frames));
    return Hr(buffer_frames);
  }
  CV_LOG(&Logger(), LOG_DEBUG, "audio client buffer size: %d", static_cast<int>(*buffer_frames));
  // 9. The client hands out the packets itself; the periods are not used.
  int64_t default_period = 0;
  int64_t minimum_period = 0;
  hr = Hr(client.GetDevicePeriod(&default_period, &minimum_period));
  if (hr < 0) {
    Report(__func__, "get device period fail", hr);
    return hr;
  }
  // 10. Set up the encoder for the format and announce it to deskhost.
  sink.AudioInit(static_cast<int32_t>(format.samples_per_sec), format.bits_per_sample, format.block_align,
                 kSampleTypeFloat);
  sink.Connect();
  // 11. The buffer's duration in 100-ns units.
  const int64_t actual_duration = 10000000LL * *buffer_frames / format.samples_per_sec;
  CV_LOG(&Logger(), LOG_DEBUG, "actual duration = %d", static_cast<int>(actual_duration));
  // 12. Start capturing.
  hr = Hr(client.Start());
  if (hr < 0) {
    Report(__func__, "start recording fail", hr);
    return hr;
  }
  // 13. A tenth of the buffer: 20 ms for 200 ms.
  const uint32_t period_ms = static_cast<uint32_t>(actual_duration / 10000 / 10);
  // 14. Every period, hand each captured packet to the sink.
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
