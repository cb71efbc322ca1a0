#pragma once
// A test viewer: speaks deskhost's control port (probe, authentication) and
// the session's three connections, as a viewer on the local network does.
// Every wait is bounded. Used by deskhost's tests and by the testviewer tool.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/wire_control_port.h"
#include "common/wire_media.h"
#include "platform/socket.h"

namespace cv::test {

// What one connection to the control port gave back.
struct RawExchange {
  bool connected = false;
  std::vector<uint8_t> reply;  // every byte until the server closed
  bool closed = false;         // the server closed (else the wait ran out)
  uint64_t elapsed_ms = 0;     // from connect to close (or time-out)
};

// A connection to host:port from the local address `source` (another
// loopback address is another peer to the server); invalid when it failed.
platform::Socket ConnectFrom(const std::string& source, const std::string& host, uint16_t port);

// Connects (from `source` when given), sends `request` (nothing when empty),
// optionally half-closes its sending side, and reads until the server closes
// or timeout_ms ran out.
RawExchange ExchangeRaw(const std::string& host, uint16_t port, const std::vector<uint8_t>& request, int timeout_ms,
                        bool half_close = false, const std::string& source = {});

// A request's bytes.
std::vector<uint8_t> ProbeRequestBytes(bool extended);
std::vector<uint8_t> AuthRequestBytes(const AuthRequest& request);
// AuthRequest with the SHA-1 of `password` (its bytes as typed).
AuthRequest MakeAuthRequest(const std::string& password, uint16_t width, uint16_t height,
                            uint32_t optional_features = 0, uint32_t mandatory_features = 0);

std::optional<ProbeReply> Probe(const std::string& host, uint16_t port, bool extended, int timeout_ms = 5000);

// Human-readable dumps of every field (the testviewer prints these).
std::string DescribeProbeReply(const ProbeReply& reply, size_t wire_size);
std::string DescribeAuthReply(const AuthReply& reply);

// An authenticated viewer and its session connections.
class Viewer {
 public:
  Viewer(std::string host, uint16_t port) : host_(std::move(host)), port_(port) {}

  // Sends the request and reads the 44-byte reply. The connection stays
  // open, as the server keeps it for the session.
  std::optional<AuthReply> Authenticate(const AuthRequest& request, int timeout_ms = 10000);
  // The same with the request's bytes as given.
  std::optional<AuthReply> AuthenticateRaw(const std::vector<uint8_t>& request, int timeout_ms = 10000);

  // Opens video control and video data on Port+1 (in that order) and audio on
  // Port+2, one attempt each: the server listens before it sends a
  // successful AuthReply, so a refused connection is a failure.
  bool OpenSessionLinks(int timeout_ms = 10000);
  // The connections one by one, for tests that open them out of order.
  bool OpenVideoControl(int timeout_ms);
  bool OpenVideoData(int timeout_ms);
  bool OpenAudio(int timeout_ms);

  bool SendAck(uint32_t value = kSyncAckPlain);
  bool SendControl(uint32_t type, uint32_t wparam, uint32_t lparam);

  struct Frame {
    int32_t size = 0;
    std::optional<uint32_t> time;
    std::vector<uint8_t> data;
    uint64_t received_ms = 0;  // MonotonicMs when complete
  };
  // One FrameHeader and its H.264 within timeout_ms.
  std::optional<Frame> ReadFrame(FrameHeaderLayout layout, int timeout_ms);
  // The AudioFormatMessage at the start of the audio stream.
  std::optional<AudioFormatMessage> ReadAudioFormat(int timeout_ms);
  // Reads whatever arrives on the audio connection for up to timeout_ms.
  size_t DrainAudio(int timeout_ms);

  // True when the server closed the link (read 0 or error) within timeout_ms.
  bool WaitClosed(platform::Socket& s, int timeout_ms);
  bool WaitVideoDataClosed(int timeout_ms) { return WaitClosed(video_data_, timeout_ms); }

  void CloseAll();
  platform::Socket& control() { return control_; }
  platform::Socket& video_control() { return video_control_; }
  platform::Socket& video_data() { return video_data_; }
  platform::Socket& audio() { return audio_; }
  const std::string& error() const { return error_; }

 private:
  bool ConnectLink(uint16_t port, int timeout_ms, platform::Socket& out);
  bool RecvWithin(platform::Socket& s, void* buf, size_t len, int timeout_ms);

  std::string host_;
  uint16_t port_;
  platform::Socket control_, video_control_, video_data_, audio_;
  std::string error_;
};

}  // namespace cv::test
