/*
 * Starts and drives a private PulseAudio daemon for tests through ChildProcess. The constructor
 * spawns pulseaudio with a native-protocol socket under XDG_RUNTIME_DIR and one null sink. It then
 * polls until pactl can make that sink the default; only that sets address_, and with it
 * started(). Pactl and Play point pactl and pacat at that address with --server. Play writes the
 * samples to a raw file in the server's folder and returns a Player that owns both the pacat
 * process and the file. RunTool is the bounded runner both use.
 */
#include "tests/support/pulse_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace cv::test {
namespace {

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

int RunTool(const std::string& program, const std::vector<std::string>& args, int timeout_ms, const std::string& dir) {
  const std::string where = dir.empty() ? FindOnPath(program) : dir;
  if (where.empty()) return -1;
  auto child = platform::ChildProcess::Spawn(program, args, where);
  if (!child) return -1;
  // An empty result from Wait means time ran out. The tool is then ended with 500 ms of grace, and
  // -1 is returned as for a start failure.
  auto code = child->Wait(timeout_ms);
  if (!code) {
    child->Terminate(500);
    return -1;
  }
  return *code;
}

std::vector<int16_t> SineWave(double frequency, uint32_t rate, int channels, double seconds, double amplitude) {
  // Frames are truncated: 0.1 s at 44100 Hz gives 4410 frames, and with 2 channels 8820 samples.
  // Each frame holds the same value on every channel.
  const size_t frames = static_cast<size_t>(seconds * rate);
  std::vector<int16_t> samples(frames * static_cast<size_t>(channels));
  for (size_t i = 0; i < frames; ++i) {
    // With amplitude 0.5 the peak is 0.5 * 32767 = 16383.5, which lround makes 16384.
    const double v = amplitude * 32767.0 * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate);
    for (int c = 0; c < channels; ++c)
      samples[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = static_cast<int16_t>(std::lround(v));
  }
  return samples;
}

PulseServer::PulseServer(const PulseOptions& options) : options_(options) {
  const std::string runtime = Env("XDG_RUNTIME_DIR");
  // Both variables must be set, so the daemon only uses the test's own folders and never the real
  // user's.
  if (runtime.empty() || Env("HOME").empty()) {
    error_ = "PulseServer needs HOME and XDG_RUNTIME_DIR (a TempEnv)";
    return;
  }
  dir_ = runtime + "/pulse-test";
  ::mkdir(dir_.c_str(), 0700);
  log_path_ = dir_ + "/server.log";
  const std::string socket = runtime + "/pulse/native";
  const std::string daemon_dir = FindOnPath("pulseaudio");
  if (daemon_dir.empty()) {
    error_ = "pulseaudio is not installed";
    return;
  }
  auto daemon = platform::ChildProcess::Spawn(
      "pulseaudio",
      {"--daemonize=no", "--system=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=no",
       "--high-priority=no", "--disallow-exit=no", "--log-level=info", "--log-target=newfile:" + log_path_, "-L",
       "module-native-protocol-unix auth-anonymous=1 socket=" + socket, "-L",
       "module-null-sink sink_name=" + options_.sink_name + " rate=" + std::to_string(options_.rate) +
           " channels=" + std::to_string(options_.channels)},
      daemon_dir);
  if (!daemon) {
    error_ = "cannot start pulseaudio";
    return;
  }
  daemon_ = std::move(*daemon);
  const std::string address = "unix:" + socket;
  const long long deadline = NowMs() + options_.start_timeout_ms;
  while (NowMs() < deadline) {
    // Checked on every round, so a daemon that died ends the wait at once with its log instead of
    // at the deadline.
    if (!daemon_.running() || daemon_.Poll()) {
      error_ = "pulseaudio exited at start; its log:\n" + Log();
      return;
    }
    // The socket file alone is not enough. set-default-sink succeeds only once the daemon answers
    // and has the sink, and it also makes that sink the default output.
    if (::access(socket.c_str(), F_OK) == 0 &&
        RunTool("pactl", {"--server=" + address, "set-default-sink", options_.sink_name}, 5000) == 0) {
      address_ = address;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  error_ = "pulseaudio did not answer in time; its log:\n" + Log();
  // After a time-out the daemon is ended; address_ stays empty, so started() is false.
  Stop();
}

PulseServer::~PulseServer() { Stop(); }

void PulseServer::Stop() {
  // The daemon gets 3 s to end. Clearing address_ makes started() false, so Pactl and Play refuse
  // from then on.
  if (daemon_.running()) daemon_.Terminate(3000);
  address_.clear();
}

std::string PulseServer::Log() const { return ReadFileText(log_path_); }

int PulseServer::Pactl(const std::vector<std::string>& args, int timeout_ms) const {
  if (!started()) return -1;
  std::vector<std::string> all = {"--server=" + address_};
  all.insert(all.end(), args.begin(), args.end());
  return RunTool("pactl", all, timeout_ms);
}

std::unique_ptr<PulseServer::Player> PulseServer::Play(const std::vector<int16_t>& samples, uint32_t rate,
                                                       int channels) const {
  if (!started()) return nullptr;
  // The counter is shared by every server in the process, so each clip gets its own file:
  // play-1.raw, play-2.raw and so on.
  static int counter = 0;
  auto player = std::unique_ptr<Player>(new Player());
  player->file_ = dir_ + "/play-" + std::to_string(++counter) + ".raw";
  {
    std::ofstream out(player->file_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(int16_t)));
    // A failed write returns nullptr, and the Player's destructor then removes the partial file.
    if (!out) return nullptr;
  }
  const std::string dir = FindOnPath("pacat");
  if (dir.empty()) return nullptr;
  // The latency covers the whole clip plus a second. For example, 2 s of stereo at 48000 Hz is
  // 192000 samples; 192000 * 1000 / 96000 = 2000 ms, plus 1000 gives 3000 ms.
  auto child = platform::ChildProcess::Spawn(
      "pacat",
      {"--server=" + address_, "--playback", "--raw", "--format=s16le", "--rate=" + std::to_string(rate),
       "--channels=" + std::to_string(channels), "--device=" + options_.sink_name,
       // The whole clip sits in the server before it plays: a player starved
       // on a busy machine must not put gaps of silence into what it plays.
       "--latency-msec=" + std::to_string(samples.size() * 1000 / (rate * channels) + 1000), player->file_},
      dir);
  if (!child) return nullptr;
  player->process_ = std::move(*child);
  return player;
}

PulseServer::Player::~Player() {
  // pacat is ended before the file it reads is removed.
  if (process_.running()) process_.Terminate(500);
  if (!file_.empty()) ::unlink(file_.c_str());
}

bool PulseServer::Player::Wait(int timeout_ms) {
  auto code = process_.Wait(timeout_ms);
  // Both a time-out (no code) and a nonzero exit give false.
  return code && *code == 0;
}

}  // namespace cv::test
