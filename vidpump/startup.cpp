#include "vidpump/startup.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/input_injector.h"
#include "platform/named_event.h"
#include "platform/screen_capture.h"
#include "platform/settings_hive.h"
#include "platform/socket_owner.h"
#include "vidpump/capture_loop.h"
#include "common/program_util.h"
#include "vidpump/control_thread.h"
#include "vidpump/display_mode.h"
#include "vidpump/keyboard_layout.h"
#include "vidpump/stream_h264.h"
#include "vidpump/vidpump_log.h"

namespace cv::vidpump {
namespace {

constexpr const char* kGdiExitEventName = "GdiExitEvent";
constexpr uint32_t kConnectDelayMs = 2000;
constexpr uint32_t kAttemptSleepMs = 200;
constexpr int kControlAttempts = 3;
constexpr int kVideoAttempts = 5;
constexpr uint32_t kShutdownGraceMs = 3000;

// "%d,%d" with two even sides of kMinClientSide..kMaxClientSide.
bool ParseResolution(const char* text, int32_t* width, int32_t* height) {
  errno = 0;
  char* end = nullptr;
  const long w = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != ',') return false;
  const char* second = end + 1;
  const long h = std::strtol(second, &end, 10);
  if (errno != 0 || end == second || *end != '\0') return false;
  if (w < kMinClientSide || w > kMaxClientSide || h < kMinClientSide || h > kMaxClientSide) return false;
  if (w % 2 != 0 || h % 2 != 0) return false;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return true;
}

// Leaves the process: nothing of ours is buffered but standard output, and
// static destructors must not run under the threads still working.
[[noreturn]] void EndProcess(int code) {
  // A character that ControlThread holds on a spare key code is let go.
  platform::ReleaseSpareKeyCodes();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code & 0xFF);
}

// On the thread that waits for the ending signals.
void SignalWatchThread(VidpumpState& state, int sig) {
  CV_LOG(&Logger(), LOG_INFO, "ended by signal %d", sig);
  GdiCleanup(state);
  EndProcess(sig == SIGTERM ? kExitTrial : 128 + sig);
}

void LogFeature(bool on, const char* text) {
  constexpr const char* kLogName = "main";
  if (on) CV_LOG(&Logger(), LOG_INFO, "%s", text);
}

}  // namespace

std::string UsageText() {
  return "Usage: vidpump [-h] [-p <port_num>] [-r <X_resolution>,<Y_resolution>] [-b <benchmark_seconds>]\n";
}

CommandLine ParseCommandLine(int argc, const char* const* argv, VidpumpState& state) {
  CommandLine result;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!arg || (arg[0] != '-' && arg[0] != '/')) continue;
    const char letter = arg[1];
    const bool takes_value = letter == 'b' || letter == 'c' || letter == 'p' || letter == 'r';
    if (takes_value && i + 1 >= argc) continue;  // a value option standing last is ignored
    const char* value = takes_value ? argv[++i] : nullptr;
    long number = 0;
    switch (letter) {
      case 'b':
        if (!ParseInt(value, 0, INT_MAX / 1000, &number)) return {true, false};
        state.BenchmarkSeconds = static_cast<int32_t>(number);
        state.BenchmarkMode = true;
        break;
      case 'c': {
        unsigned optional = 0, mandatory = 0;
        // The second word (the client's mandatory features) is not used.
        if (std::sscanf(value, "0x%08x,0x%08x", &optional, &mandatory) < 1) return {true, false};
        state.OptionalFeatures = optional;
        break;
      }
      case 'f':
        result.trial = true;
        break;
      case 'p':
        if (!ParseInt(value, 1, 65535, &number)) return {true, false};
        state.LoopbackPort = static_cast<uint16_t>(number);
        break;
      case 'r': {
        int32_t width = 0, height = 0;
        if (!ParseResolution(value, &width, &height)) return {true, false};
        state.ClientWidth = width;
        state.ClientHeight = height;
        state.EncodeWidth = width;
        state.EncodeHeight = height;
        break;
      }
      default:
        return {true, false};
    }
  }
  return result;
}

LoopbackDialer SystemDialer() {
  return LoopbackDialer{
      // Any local user may listen on a loopback port: only deskhost's is taken.
      [](uint16_t port) {
        constexpr const char* kLogName = "ConnectLoopback";  // whose dialer this is
        auto link = platform::ConnectToOwnLoopbackServer(port);
        if (!link && link.error() == EACCES) {
          CV_LOG(&Logger(), LOG_ERROR, "port %d is not deskhost's, not connected", port);
        }
        return link;
      },
      [](uint32_t ms) { platform::SleepMs(ms); },
  };
}

void ApplyFeatures(VidpumpState& state) {
  // 6. The client's optional features.
  const uint32_t features = state.OptionalFeatures.load();
  state.FlowControl = (features & kFeatureFlowControl) != 0;
  state.AvSync = (features & kFeatureAvSync) != 0;
  state.UnicodeKeys = (features & kFeatureUnicodeKey) != 0;
  state.WanTransport = (features & kFeatureWanTransport) != 0;
  LogFeature(state.FlowControl, "flow control enable [*]");
  LogFeature(state.AvSync, "client AV sync enable [*]");
  LogFeature(state.UnicodeKeys, "client unicode key enable [*]");
  LogFeature(state.WanTransport, "wan transport enable [*]");

  // 7. Encoder quality over a wide-area link.
  if (state.WanTransport) {
    state.Quality = 32;
    auto quality = platform::SettingsHive::System().GetDword(platform::kProductKey, "VideoQuality");
    if (quality && *quality != 0) state.Quality = *quality;
  }
}

int32_t ConnectLoopback(VidpumpState& state, const LoopbackDialer& dialer) {
  // 1. Address 127.0.0.1:LoopbackPort.
  const uint16_t port = state.LoopbackPort.load();
  // 2. deskhost starts accepting once it has started us.
  dialer.sleep(kConnectDelayMs);
  // 3-4. Control link first, then the video link: deskhost takes them in
  // this order.
  auto connect = [&](int attempts, platform::Socket* link) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
      dialer.sleep(kAttemptSleepMs);
      auto socket = dialer.connect(port);
      if (socket) {
        *link = std::move(*socket);
        return true;
      }
      // Out of descriptors or memory: the socket itself cannot be had.
      const int err = socket.error();
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) return false;
    }
    return true;  // not connected: the first read or write says so
  };
  if (!connect(kControlAttempts, &state.ControlSocket)) return kEFail;
  if (state.ControlSocket.valid()) state.ControlSocket.SetNoDelay(true);
  if (!connect(kVideoAttempts, &state.VideoSocket)) return kEFail;
  return 0;
}

int RecvExact(platform::Socket& socket, void* buffer, size_t count) {
  const platform::Status st = socket.RecvAll(buffer, count);
  if (st.ok()) return static_cast<int>(count);
  return platform::ToWsaError(st.error) == platform::kWsaTimedOut ? kExitSocketTimeout : kExitSocketError;
}

namespace {

int SendResult(const platform::Status& st, size_t count) {
  if (st.ok()) return static_cast<int>(count);
  return platform::ToWsaError(st.error) == platform::kWsaTimedOut ? kExitSocketTimeout : kExitSocketError;
}

}  // namespace

int SendExactOn(platform::Socket& socket, const void* buffer, size_t count) {
  return SendResult(socket.SendAll(buffer, count), count);
}

int SendFrameOn(platform::Socket& socket, const uint8_t* header, size_t header_size, const uint8_t* data, size_t size) {
  const platform::Status st =
      socket.SendAllGather({iovec{const_cast<uint8_t*>(header), header_size}, iovec{const_cast<uint8_t*>(data), size}});
  return SendResult(st, header_size + size);
}

int SendExact(VidpumpState& state, const void* buffer, size_t count) {
  return SendExactOn(state.VideoSocket, buffer, count);
}

void GdiCleanup(VidpumpState& state) {
  // 1. One desktop on X.
  CheckDesktop();
  // 2. The display back in the saved mode.
  RestoreDisplayMode(state);
  // 3. The event is forgotten; the object stays, the watcher may wait on it.
  state.GdiExitEventOpen.store(false);
}

void ShutdownAndExit(VidpumpState& state, int code) {
  // 1. Remember the code for whichever thread ends the process.
  state.ExitCode.store(code);
  // 2. The watcher cleans up and ends the process, normally within the sleep.
  if (state.GdiExitEventOpen.load() && state.GdiExitEvent) {
    state.GdiExitEvent->Set();
    platform::SleepMs(kShutdownGraceMs);
  }
  // 3. The watcher did not end it: clean up here.
  GdiCleanup(state);
  // 4. End with the code.
  EndProcess(code);
}

void ExitWatchThread(VidpumpState& state) {
  if (!state.GdiExitEventOpen.load() || !state.GdiExitEvent) return;
  if (state.GdiExitEvent->Wait(-1) != platform::NamedEvent::WaitResult::kSignalled) {
    CV_LOG(&Logger(), LOG_ERROR, "wait for GdiExitEvent failed");
    return;
  }
  GdiCleanup(state);
  EndProcess(state.ExitCode.load());
}

std::string GetVersionText() { return VersionText(); }

int VidpumpMain(int argc, const char* const* argv, VidpumpState& state) {
  constexpr const char* kLogName = "main";
  platform::IgnoreSigpipe();

  // 1. The command line.
  const CommandLine command_line = ParseCommandLine(argc, argv, state);
  if (command_line.usage) {
    std::fputs(UsageText().c_str(), stdout);
    std::fflush(stdout);
    return kExitUsage;
  }
  // Every thread started from here on leaves the ending signals to one.
  WatchTerminationSignals([&state](int sig) { SignalWatchThread(state, sig); });

  // 2. The logger: only the path's directory counts (debug.dvm).
  AddProgramServerLogger(Logger(), "vidpump", "vidpump_log.txt");
  // 3-4. Log the start, the versions and the command line.
  CV_LOG(&Logger(), LOG_INFO, "==== vidpump start ====");
  CV_LOG(&Logger(), LOG_INFO, "Prod Ver: %s, Module Ver: %s", GetVersionText().c_str(), GetVersionText().c_str());
  CV_LOG(&Logger(), LOG_INFO, "CommandLine: Using port: %d, Width: %d, Hieght: %d", state.LoopbackPort.load(),
         state.ClientWidth.load(), state.ClientHeight.load());

  // 5. deskhost's stop request; vidpump never creates it.
  auto exit_event = platform::NamedEvent::Open(kGdiExitEventName);
  if (exit_event) {
    state.GdiExitEvent = std::make_unique<platform::NamedEvent>(std::move(*exit_event));
    state.GdiExitEventOpen.store(true);
  } else {
    CV_LOG(&Logger(), LOG_ERROR, "open GdiExitEvent fail: %d", exit_event.error());
  }

  // 6-7. Feature flags and encoder quality.
  ApplyFeatures(state);

  // 8. Trial start.
  if (command_line.trial) {
    ConnectLoopback(state);
    ShutdownAndExit(state, kExitTrial);
  }
  // 9. The two links.
  if (!state.BenchmarkMode) ConnectLoopback(state);

  // 10. The buffers of the client resolution.
  const size_t pixels = static_cast<size_t>(state.ClientWidth.load()) * static_cast<size_t>(state.ClientHeight.load());
  // (The capture loop owns the capture frames: it captures into them directly.)
  state.ScaledBuffer.assign(pixels * 4, 0);
  state.Bgr24Buffer.assign(pixels * 3, 0);

  // 11. The monitors. This thread's own display connections.
  auto display = platform::DisplayConfig::Open();
  auto screen = platform::ScreenSource::Open();
  if (!display || !screen) CV_LOG(&Logger(), LOG_ERROR, "cannot open the X display");
  platform::DisplayConfig* display_config = display ? display->get() : nullptr;
  if (display_config) state.Monitors.Enumerate(*display_config);

  // 12. The display in the client resolution.
  CheckDesktop();
  if (display_config) ChangeResolution(*display_config, state);

  // 13. No picture yet.
  state.FrameReadyEvent.Reset();

  // 14. The threads; nobody waits for them.
  std::thread(StreamH264Thread, std::ref(state)).detach();
  if (!state.BenchmarkMode) std::thread(ControlThread, std::ref(state)).detach();
  if (state.UnicodeKeys) std::thread(KeyboardLayoutThread).detach();
  std::thread(ExitWatchThread, std::ref(state)).detach();

  // 15. The buffer may be written.
  state.BufferFreeEvent.Set();

  // 16. The capture loop; it returns only in a benchmark run.
  CaptureLoop loop(state, screen ? screen->get() : nullptr, display_config);
  loop.Run();

  // End of a benchmark run.
  const uint32_t used_ms = platform::TickCountMs() - loop.FirstFrameTick();
  const int32_t samples = state.Samples.load();
  std::printf("Total samples: %d\n", samples);
  std::printf("Time used: %.3f\n", used_ms / 1000.0);
  std::printf("FPS is: %.1f\n", used_ms ? samples * 1000.0 / used_ms : 0.0);
  // The encoder may still read the buffers: the process end releases them.
  GdiCleanup(state);
  EndProcess(0);
}

}  // namespace cv::vidpump
