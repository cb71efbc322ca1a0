#include "audpump/startup.h"

#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audpump/audio_capture.h"
#include "audpump/audio_sink.h"
#include "common/program_util.h"
#include "platform/socket.h"

namespace cv::audpump {
namespace {

// deskhost ends the program "with code 2".
void OnTerminate(int) { _exit(kExitTrial); }

void InstallTerminateHandler() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnTerminate;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
}

std::string CurrentDirectory() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) ? buffer : ".";
}

}  // namespace

bool ParseCommandLine(int argc, const char* const* argv, AudpumpState& state) {
  // argv[0] is the bare program name, never an option: the look starts at 1.
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!arg || (arg[0] != '-' && arg[0] != '/')) continue;  // not an option: ignored
    const char letter = arg[1];
    const bool takes_value = letter == 'c' || letter == 'p';
    if (takes_value && i + 1 >= argc) continue;  // a value option standing last is ignored
    const char* value = takes_value ? argv[++i] : nullptr;
    switch (letter) {
      case 'c': {
        unsigned optional = state.OptionalFeatures;
        unsigned mandatory = state.MandatoryFeatures;
        std::sscanf(value, "0x%08x,0x%08x", &optional, &mandatory);
        state.OptionalFeatures = optional;
        state.MandatoryFeatures = mandatory;
        break;
      }
      case 'f':
        state.FirstTime = true;
        break;
      case 'p': {
        // atoi; a number that is no port connects nowhere rather than to
        // the port its low 16 bits would name.
        const int port = std::atoi(value);
        state.Port = port >= 0 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

bool IsXpVersion(const OsVersion& v) {
  if (!v.windows_nt) return false;
  if (!v.read) return true;
  if (v.major < 5) return true;
  if (v.major == 5 && (v.minor == 0 || v.minor == 1)) return true;
  if (v.major == 5 && v.minor == 2 && !v.server_r2 && v.amd64) return true;
  return false;
}

OsVersion QueryOsVersion() {
  OsVersion v;
  utsname name{};
  if (::uname(&name) != 0) return v;
  unsigned major = 0;
  unsigned minor = 0;
  std::sscanf(name.release, "%u.%u", &major, &minor);
  v.major = major;
  v.minor = minor;
  v.amd64 = std::strcmp(name.machine, "x86_64") == 0;
  return v;
}

std::string GetVersionText() { return VersionText(); }

int AudpumpMain(int argc, const char* const* argv) {
  platform::IgnoreSigpipe();
  InstallTerminateHandler();
  AudpumpState& state = State();

  // 1. The command line.
  if (!ParseCommandLine(argc, argv, state)) return kExitBadOption;
  // 2. The log path lies in the current directory (deskhost's, inherited):
  // debug.dvm is looked for beside it. The version is compiled in.
  const std::string log_path = CurrentDirectory() + "/audpump_log.txt";
  // 3. Which capture path: the version decides.
  const OsVersion os = QueryOsVersion();
  state.IsXp = IsXpVersion(os);
  // 4. Before the logger: a failure leaves no log line.
  PlayAudioStream();
  // 5. The logger.
  Logger().SetTag("audpump");
  Logger().AddServerLogger(log_path.c_str());
  // 6. Log the start, the versions, the command line and the path chosen.
  constexpr const char* kLogName = "main";  // the program's main records
  CV_LOG(&Logger(), LOG_INFO, "==== audpump start ====");
  CV_LOG(&Logger(), LOG_INFO, "Prod Ver: %s, Module Ver: %s", GetVersionText().c_str(), GetVersionText().c_str());
  CV_LOG(&Logger(), LOG_INFO, "Using port: %d, first time: %d", state.Port, state.FirstTime ? 1 : 0);
  CV_LOG(&Logger(), LOG_INFO, "OS ver: major (%d) minor (%d)", static_cast<int>(os.major), static_cast<int>(os.minor));
  CV_LOG(&Logger(), LOG_INFO, "Is XP ? (%s)", state.IsXp ? "yes" : "no");
  // 7. The client's optional features.
  if (state.OptionalFeatures & kFeatureAvSync) {
    CV_LOG(&Logger(), LOG_INFO, "client AV sync enable [*]");
    state.AvSync = true;
  }
  {
    // 8. The sink that encodes and sends to deskhost.
    MyAudioSink sink(state.Port);
    // 9. Trial start: the format of a sink that was never set up, {0, 0, 0}.
    if (state.FirstTime) {
      sink.Connect();
      return kExitTrial;  // after the teardown of step 11
    }
    // 10. Capture and stream until the program is ended.
    if (state.IsXp) RecordAudioStreamXP(sink);
    RecordAudioStream(sink);
    // 11. The sink goes at the end of this scope.
  }
  return 0;
}

}  // namespace cv::audpump
