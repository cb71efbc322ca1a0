#pragma once
// One run of the audpump program for a test: a private environment and
// sound server, deskhost's side of the audio link, its log server, and the
// message boxes recorded to a file instead of shown.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audpump/tests/audio_link_peer.h"
#include "platform/child_process.h"
#include "tests/support/pulse_server.h"
#include "tests/support/test_env.h"

namespace cv::audpump::test {

struct SessionOptions {
  bool sound_server = true;
  cv::test::PulseOptions pulse;
  std::vector<std::string> args;    // beyond "-p <port>"
  std::optional<std::string> lang;  // LANG for the program
};

class ProgramSession {
 public:
  explicit ProgramSession(const SessionOptions& options = {});
  ~ProgramSession();

  // Empty when everything started; otherwise why not.
  const std::string& error() const { return error_; }

  cv::test::TempEnv& env() { return env_; }
  cv::test::PulseServer* pulse() { return pulse_.get(); }
  AudioLinkPeer& peer() { return *peer_; }
  LogCollector& logs() { return *logs_; }
  platform::ChildProcess& program() { return program_; }

  // The recorded boxes ("caption\ntext\n\f\n" each), once at least one is
  // complete within timeout_ms; empty otherwise.
  std::string WaitBoxes(int timeout_ms);
  std::string Boxes();

 private:
  cv::test::TempEnv env_;
  std::unique_ptr<cv::test::PulseServer> pulse_;
  std::unique_ptr<LogCollector> logs_;
  std::unique_ptr<AudioLinkPeer> peer_;
  platform::ChildProcess program_;
  std::string boxes_path_;
  std::string error_;
};

// The directory of the built programs.
std::string BinDir();

}  // namespace cv::audpump::test
