#pragma once
// A private PulseAudio server for one test binary: the user daemon for the
// test's own HOME and XDG_RUNTIME_DIR (create a TempEnv first), without its
// default script, with only the native protocol (anonymous, on the unix
// socket <runtime dir>/pulse/native) and one null sink, which is the
// default output. It never exits when idle and never autospawns a second
// one. Run as root (CI), the daemon warns that it is not meant for root and
// runs all the same; nothing here depends on the user.
//
// Programs under test reach it through PULSE_SERVER=address(); the tools
// below are pointed at it with --server, whatever the environment holds.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "tests/support/test_env.h"

namespace cv::test {

struct PulseOptions {
  uint32_t rate = 48000;
  int channels = 2;
  std::string sink_name = "cvtest";
  int start_timeout_ms = 60000;  // generous: a busy machine can take many seconds
};

// Interleaved 16-bit samples of a sine on every channel.
std::vector<int16_t> SineWave(double frequency, uint32_t rate, int channels, double seconds, double amplitude = 0.5);

class PulseServer {
 public:
  // Starts the server and waits (bounded) until it answers.
  explicit PulseServer(const PulseOptions& options = {});
  // Ends the server and reaps it.
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool started() const { return !address_.empty(); }
  // Why the start failed (with the server's log), empty when started.
  const std::string& error() const { return error_; }
  // "unix:<socket>", for PULSE_SERVER.
  const std::string& address() const { return address_; }
  const std::string& sink_name() const { return options_.sink_name; }
  // The server's own log.
  std::string Log() const;

  // Runs pactl with `args` against this server; its exit code, or -1 when
  // it could not run or did not end within timeout_ms.
  int Pactl(const std::vector<std::string>& args, int timeout_ms = 10000) const;

  // A background pacat playing samples into the sink; ended (if still
  // playing) when destroyed.
  class Player {
   public:
    ~Player();
    // Waits until everything was played; false on time-out or failure.
    bool Wait(int timeout_ms);

   private:
    friend class PulseServer;
    platform::ChildProcess process_;
    std::string file_;
  };
  // Starts playing interleaved 16-bit samples at `rate`; nullptr when pacat
  // cannot be started.
  std::unique_ptr<Player> Play(const std::vector<int16_t>& samples, uint32_t rate, int channels) const;

  // Ends the server now (a test of a server that goes away).
  void Stop();

 private:
  PulseOptions options_;
  platform::ChildProcess daemon_;
  std::string address_;
  std::string error_;
  std::string log_path_;
  std::string dir_;  // this server's files (log, played samples)
};

// Runs `program` from `dir` (found on PATH when empty) with `args` and waits
// up to timeout_ms; its exit code, or -1 when it could not run or did not
// end in time (it is then ended).
int RunTool(const std::string& program, const std::vector<std::string>& args, int timeout_ms,
            const std::string& dir = {});

}  // namespace cv::test
