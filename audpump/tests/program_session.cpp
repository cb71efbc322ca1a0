/*
 * Sets up one audpump run for a test: a temporary environment, an optional private sound server,
 * then the log collector and the audio-link peer, and only after those audpump itself, spawned
 * with "-p <peer port>" and the extra arguments. Any step that fails stores its reason in error_
 * and returns, so the members after it stay unset. The destructor ends audpump before it drops the
 * two listeners. Boxes are read back from the file that CV_MSGBOX_RECORD names.
 */
#include "audpump/tests/program_session.h"

#include <chrono>
#include <thread>

namespace cv::audpump::test {

std::string BinDir() {
  const std::string path = cv::test::BinPath("audpump");
  // Keeps everything before the last '/' of audpump's path, and the other programs are spawned
  // from that directory too.
  return path.substr(0, path.rfind('/'));
}

ProgramSession::ProgramSession(const SessionOptions& options) {
  boxes_path_ = env_.Path("boxes.txt");
  env_.Set("CV_MSGBOX_RECORD", boxes_path_);
  if (options.lang) {
    env_.Set("LANGUAGE", std::nullopt);
    env_.Set("LC_ALL", std::nullopt);
    env_.Set("LC_MESSAGES", std::nullopt);
    env_.Set("LANG", *options.lang);
  }
  if (options.sound_server) {
    pulse_ = std::make_unique<cv::test::PulseServer>(options.pulse);
    if (!pulse_->started()) {
      error_ = pulse_->error();
      return;
    }
    env_.Set("PULSE_SERVER", pulse_->address());
  } else {
    // Naming a socket that does not exist keeps the program from reaching any sound server in the
    // surrounding environment.
    env_.Set("PULSE_SERVER", "unix:" + env_.Path("no-such-server"));
  }
  // Threads from here on: the environment is set.
  logs_ = std::make_unique<LogCollector>();
  peer_ = std::make_unique<AudioLinkPeer>();
  if (!logs_->listening() || !peer_->listening()) {
    error_ = "cannot listen for the log or the audio link";
    return;
  }
  logs_->Start();
  peer_->Start();
  std::vector<std::string> args = {"-p", std::to_string(peer_->port())};
  args.insert(args.end(), options.args.begin(), options.args.end());
  auto program = platform::ChildProcess::Spawn("audpump", args, BinDir());
  if (!program) {
    error_ = "cannot start audpump: " + std::to_string(program.error());
    return;
  }
  program_ = std::move(*program);
}

ProgramSession::~ProgramSession() {
  // audpump gets up to 2 s to end before the peer and log listeners are closed.
  if (program_.running()) program_.Terminate(2000);
  peer_.reset();
  logs_.reset();
}

std::string ProgramSession::Boxes() { return cv::test::ReadFileText(boxes_path_); }

std::string ProgramSession::WaitBoxes(int timeout_ms) {
  const long long deadline = NowMs() + timeout_ms;
  for (;;) {
    std::string boxes = Boxes();
    // A box counts only once its "\n\f\n" terminator is written. The file is polled every 50 ms,
    // and a timeout returns an empty string even if part of a box is there.
    if (boxes.find("\n\f\n") != std::string::npos) return boxes;
    if (NowMs() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace cv::audpump::test
