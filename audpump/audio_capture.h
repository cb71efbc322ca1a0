#pragma once
// Capture of what the PC plays, handed to MyAudioSink, and the ways a
// capture that cannot work keeps the program alive: it announces that there
// is no audio (sample rate 0) or stops sending, shows a box about the sound
// settings where there is one, and sleeps until deskhost ends the process.
//
// Two paths: the loopback path records the default output's monitor
// (RecordAudioStream); the XP path records a capture device chosen by name
// (`SoundDevice` in the user's hive) at 44,100 Hz, 16-bit stereo
// (RecordAudioStreamXP).
#include <cstdint>
#include <string>

#include "audpump/audio_sink.h"
#include "platform/sound_capture.h"

namespace cv::audpump {

// Result codes in the shape the log lines print: 0 or positive for success,
// negative for failure. A platform error e (an errno value) is -e.
using HResult = int32_t;
HResult HrFromError(int err);

inline constexpr int64_t kLoopbackBufferDuration = 2000000;  // 200 ms in 100-ns units
inline constexpr uint32_t kMinSampleRate = 32000;
inline constexpr uint32_t kMaxSampleRate = 48000;
inline constexpr uint32_t kForeverSleepMs = 30000;
inline constexpr uint32_t kBoxDelayMs = 2000;

// Starts the silent playback stream, which runs until the process ends.
HResult PlayAudioStream();
// Returns only when it gives up (before streaming, or when the start fails).
HResult RecordAudioStream(MyAudioSink& sink);
// Never returns; ends the program with 5 when its buffers cannot be queued.
[[noreturn]] void RecordAudioStreamXP(MyAudioSink& sink);

// Logs the format's fields at level 3.
void DumpMixFormat(const platform::SoundFormat& format);
// A device or format failure before streaming: logs `text` with hr, then
// FakeToClient with 0.
[[noreturn]] void RunWithoutAudio(MyAudioSink& sink, const char* tag, const char* text, HResult hr);
// Announces sample rate 0 (no audio); with keep_going 0 never returns.
void FakeToClient(MyAudioSink& sink, int keep_going);
// Announce no audio, wait 2 s, show the channel / sample-rate box, sleep.
[[noreturn]] void ChannelNumberError(MyAudioSink& sink, const platform::SoundFormat& format);
[[noreturn]] void SampleRateError(MyAudioSink& sink, const platform::SoundFormat& format);
// Returns when hr is not negative; otherwise logs, shows the settings box
// and never returns (the connection stays open, nothing more is sent).
void SLEEP_ON_ERROR(const char* text, HResult hr);
[[noreturn]] void SleepForever();

// The XP path's device: `SoundDevice` from the user's hive (0), or -1.
int GetAudioDevName(std::string* name);
// Index of the capture device whose product name is `name` exactly, or -1.
int FindMatchedWaveinIdByName(const std::string& name);
// Makes and queues the three 10-ms buffers of the open device: 0 or -1.
int PrepareBuffers(const platform::SoundFormat& format);
// The capture callback: encodes and sends each full buffer, then queues it again.
void waveInProc(platform::WaveInMessage message, void* instance, platform::WaveHeader* header);
// The XP path's fixed format: PCM, 2 channels, 44,100 Hz, 16 bits.
platform::SoundFormat XpCaptureFormat();

}  // namespace cv::audpump
