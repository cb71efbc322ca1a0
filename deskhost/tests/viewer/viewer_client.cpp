/*
 * Drives a deskhost server from the viewer's side for tests: one-shot exchanges on the control
 * port, and a Viewer that authenticates and then holds the session's connections. Each wait is
 * bounded by a deadline taken from MonotonicMs, and Left turns it into the milliseconds still left
 * for each WaitReadable, so a run of partial reads never waits longer in total than the caller
 * allowed. Viewer keeps the control connection after authenticating, opens the other links on
 * ports counted from its own, and leaves a short reason in error_ when a step fails.
 */
#include "deskhost/tests/viewer/viewer_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "deskhost/server/sha1.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"
#include "tests/support/hex_text.h"

namespace cv::test {

using platform::MonotonicMs;
using platform::Socket;

namespace {

// Clamps at 0 once the deadline has passed instead of wrapping the unsigned difference: deadline
// 1500 at now 1200 gives 300, at now 1600 gives 0.
int Left(uint64_t deadline) {
  const uint64_t now = MonotonicMs();
  return now >= deadline ? 0 : static_cast<int>(deadline - now);
}

}  // namespace

// Binding to `source` with port 0 (from is zero-filled) makes it the connection's local address on
// an ephemeral port; this connect is blocking and has no time limit of its own.
Socket ConnectFrom(const std::string& source, const std::string& host, uint16_t port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in from{};
  from.sin_family = AF_INET;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  // Any failing step (socket, an address that is not dotted IPv4, bind, connect) yields an invalid
  // Socket.
  if (!fd.valid() || ::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
      ::inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1 ||
      ::bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    return Socket();
  }
  return Socket(std::move(fd));
}

RawExchange ExchangeRaw(const std::string& host, uint16_t port, const std::vector<uint8_t>& request, int timeout_ms,
                        bool half_close, const std::string& source) {
  RawExchange out;
  const uint64_t start = MonotonicMs();
  // The deadline counts from before the connect, so time spent connecting shortens the reading
  // window.
  const uint64_t deadline = start + timeout_ms;
  std::optional<Socket> s;
  if (source.empty()) {
    if (auto connected = Socket::Connect(host, port, timeout_ms)) s = std::move(*connected);
  } else if (Socket from = ConnectFrom(source, host, port); from.valid()) {
    s = std::move(from);
  }
  // Without a connection the result keeps connected false and an empty reply.
  if (!s) return out;
  out.connected = true;
  // The send's result is not checked; the read loop runs either way.
  if (!request.empty()) s->SendAll(request.data(), request.size());
  // Shutting down only the sending side tells the server no more bytes come while replies can
  // still be read.
  if (half_close) ::shutdown(s->fd(), SHUT_WR);
  uint8_t buf[4096];
  for (;;) {
    auto ready = s->WaitReadable(Left(deadline));
    // A wait error or time-out ends the loop with closed left false.
    if (!ready || !*ready) break;
    auto n = s->RecvSome(buf, sizeof buf);
    // A read error and an orderly close (0 bytes) both count as the server having closed.
    if (!n || *n == 0) {
      out.closed = true;
      break;
    }
    out.reply.insert(out.reply.end(), buf, buf + *n);
  }
  out.elapsed_ms = MonotonicMs() - start;
  return out;
}

std::vector<uint8_t> ProbeRequestBytes(bool extended) {
  ProbeRequest r;
  r.extended = extended;
  const auto b = r.Encode();
  return {b.begin(), b.end()};
}

std::vector<uint8_t> AuthRequestBytes(const AuthRequest& request) {
  const auto b = request.Encode();
  return {b.begin(), b.end()};
}

AuthRequest MakeAuthRequest(const std::string& password, uint16_t width, uint16_t height, uint32_t optional_features,
                            uint32_t mandatory_features) {
  AuthRequest r;
  // Hashes the string's bytes as stored, without a terminator, straight into password_hash.
  deskhost::Sha1Digest(reinterpret_cast<const uint8_t*>(password.data()), password.size(), r.password_hash.data());
  r.width = width;
  r.height = height;
  r.optional_features = optional_features;
  r.mandatory_features = mandatory_features;
  r.device_type = 1;
  r.client_name = "testviewer";
  return r;
}

std::optional<ProbeReply> Probe(const std::string& host, uint16_t port, bool extended, int timeout_ms) {
  // Whatever arrived before close or time-out, possibly nothing, goes to ProbeReply::Decode, which
  // alone decides whether it is a reply.
  auto x = ExchangeRaw(host, port, ProbeRequestBytes(extended), timeout_ms);
  return ProbeReply::Decode(wire::Bytes(x.reply.data(), x.reply.size()));
}

std::string DescribeProbeReply(const ProbeReply& r, size_t wire_size) {
  std::ostringstream o;
  // std::dec follows each std::hex so later numbers print in decimal again.
  o << "ProbeReply (" << wire_size << " bytes)\n"
    << "  features:      0x" << std::hex << r.features << std::dec << "\n"
    << "  version:       " << r.version << "\n"
    << "  extended:      " << (r.extended ? 1 : 0) << "\n"
    << "  host name:     " << r.host_name << "\n";
  // The extended fields are printed only when the reply itself says extended.
  if (r.extended) {
    o << "  server uuid:   " << HexText(r.server_uuid.data(), r.server_uuid.size()) << "\n"
      << "  wireless:      " << r.wireless << "\n"
      << "  mac:           " << HexText(r.mac.data(), r.mac.size(), "-") << "\n";
  }
  return o.str();
}

// Versions are two 32-bit words split into 16-bit halves, e.g. file_version_ms 0x00020001 prints
// "2.1"; display_size holds width above height, so 0x07800438 prints 1920 x 1080.
std::string DescribeAuthReply(const AuthReply& r) {
  static const char* const kResults[] = {"accepted", "wrong password", "busy", "unsupported mandatory feature"};
  std::ostringstream o;
  // int{} prints the result code as a number; codes 4 and above have no name and show "?".
  o << "AuthReply\n"
    << "  result:        " << int{r.result} << " (" << (r.result < 4 ? kResults[r.result] : "?") << ")\n"
    << "  version:       " << r.version << "\n"
    << "  session id:    " << HexText(r.session_id.data(), r.session_id.size()) << "\n"
    << "  feature reply: 0x" << std::hex << r.feature_reply << std::dec << "\n"
    << "  server version " << (r.file_version_ms >> 16) << "." << (r.file_version_ms & 0xFFFF) << "."
    << (r.file_version_ls >> 16) << "." << (r.file_version_ls & 0xFFFF) << "\n"
    << "  display size:  0x" << std::hex << r.display_size << std::dec << " (" << (r.display_size >> 16) << " x "
    << (r.display_size & 0xFFFF) << ")\n";
  return o.str();
}

// Reads exactly len bytes; all partial reads share one deadline, and failure leaves "time-out"
// (also for a wait error) or "closed" in error_.
bool Viewer::RecvWithin(Socket& s, void* buf, size_t len, int timeout_ms) {
  const uint64_t deadline = MonotonicMs() + timeout_ms;
  auto* p = static_cast<uint8_t*>(buf);
  while (len > 0) {
    auto ready = s.WaitReadable(Left(deadline));
    if (!ready || !*ready) {
      error_ = "time-out";
      return false;
    }
    auto n = s.RecvSome(p, len);
    if (!n || *n == 0) {
      error_ = "closed";
      return false;
    }
    p += *n;
    len -= *n;
  }
  return true;
}

std::optional<AuthReply> Viewer::Authenticate(const AuthRequest& request, int timeout_ms) {
  return AuthenticateRaw(AuthRequestBytes(request), timeout_ms);
}

// Each call makes a new control connection and moves it into control_, which the session links
// later rely on.
std::optional<AuthReply> Viewer::AuthenticateRaw(const std::vector<uint8_t>& bytes, int timeout_ms) {
  auto s = Socket::Connect(host_, port_, timeout_ms);
  if (!s) {
    error_ = "connect: " + std::string(std::strerror(s.error()));
    return std::nullopt;
  }
  control_ = std::move(*s);
  if (!control_.SendAll(bytes.data(), bytes.size())) {
    error_ = "send failed";
    return std::nullopt;
  }
  uint8_t reply[AuthReply::kSize];
  // The reply has a fixed size, so exactly kSize bytes are awaited before decoding.
  if (!RecvWithin(control_, reply, sizeof reply, timeout_ms)) return std::nullopt;
  return AuthReply::Decode(wire::Bytes(reply, sizeof reply));
}

// On failure `out` is left as it was.
bool Viewer::ConnectLink(uint16_t port, int timeout_ms, Socket& out) {
  auto s = Socket::Connect(host_, port, timeout_ms);
  if (!s) {
    error_ = "connect to " + std::to_string(port) + ": " + std::strerror(s.error());
    return false;
  }
  out = std::move(*s);
  return true;
}

bool Viewer::OpenVideoControl(int timeout_ms) {
  // Video control and video data share port_ + 1; which one the server takes as control depends
  // only on which connects first.
  return ConnectLink(static_cast<uint16_t>(port_ + 1), timeout_ms, video_control_);
}
bool Viewer::OpenVideoData(int timeout_ms) {
  return ConnectLink(static_cast<uint16_t>(port_ + 1), timeout_ms, video_data_);
}
bool Viewer::OpenAudio(int timeout_ms) { return ConnectLink(static_cast<uint16_t>(port_ + 2), timeout_ms, audio_); }

bool Viewer::OpenSessionLinks(int timeout_ms) {
  // The server takes the first connection to Port+1 as the control one; a
  // connect returns once the connection waits in the server's queue, so the
  // order holds.
  if (!OpenVideoControl(timeout_ms)) return false;
  // Audio is tried only once video data has connected.
  return OpenVideoData(timeout_ms) && OpenAudio(timeout_ms);
}

// Acks go on the video data connection, control messages on the video control one.
bool Viewer::SendAck(uint32_t value) {
  const auto b = SyncAck{value}.Encode();
  return video_data_.SendAll(b.data(), b.size()).ok();
}

bool Viewer::SendControl(uint32_t type, uint32_t wparam, uint32_t lparam) {
  const auto b = ControlMessage{type, wparam, lparam}.Encode();
  return video_control_.SendAll(b.data(), b.size()).ok();
}

// One deadline covers header and body: the header read gets the full timeout, the body what Left
// leaves of it.
std::optional<Viewer::Frame> Viewer::ReadFrame(FrameHeaderLayout layout, int timeout_ms) {
  const uint64_t deadline = MonotonicMs() + timeout_ms;
  uint8_t header[FrameHeader::kMaxSize];
  // The header's size depends on the layout; kMaxSize bounds every layout.
  const size_t header_size = FrameHeader::SizeOf(layout);
  if (!RecvWithin(video_data_, header, header_size, timeout_ms)) return std::nullopt;
  auto h = FrameHeader::Decode(wire::Bytes(header, header_size), layout);
  // The cap, 64 << 20 = 67,108,864 bytes, bounds the buffer a decoded size can make us allocate.
  if (!h || h->size > (64 << 20)) {
    error_ = "bad frame header";
    return std::nullopt;
  }
  Frame f;
  f.size = h->size;
  // Only non-plain layouts carry a time; for kPlain it stays empty.
  if (layout != FrameHeaderLayout::kPlain) f.time = h->time;
  f.data.resize(static_cast<size_t>(h->size));
  if (!RecvWithin(video_data_, f.data.data(), f.data.size(), Left(deadline))) return std::nullopt;
  f.received_ms = MonotonicMs();
  return f;
}

std::optional<AudioFormatMessage> Viewer::ReadAudioFormat(int timeout_ms) {
  uint8_t b[AudioFormatMessage::kSize];
  if (!RecvWithin(audio_, b, sizeof b, timeout_ms)) return std::nullopt;
  return AudioFormatMessage::Decode(wire::Bytes(b, sizeof b));
}

// Counts and discards bytes until the deadline, a close or a read error, whichever comes first.
size_t Viewer::DrainAudio(int timeout_ms) {
  const uint64_t deadline = MonotonicMs() + timeout_ms;
  size_t total = 0;
  uint8_t buf[4096];
  for (;;) {
    auto ready = audio_.WaitReadable(Left(deadline));
    if (!ready || !*ready) return total;
    auto n = audio_.RecvSome(buf, sizeof buf);
    if (!n || *n == 0) return total;
    total += *n;
  }
}

// True on a wait error, read error or zero-byte read; false only when the deadline passes first.
// Data that arrives meanwhile is discarded and the wait goes on.
bool Viewer::WaitClosed(Socket& s, int timeout_ms) {
  const uint64_t deadline = MonotonicMs() + timeout_ms;
  uint8_t buf[4096];
  for (;;) {
    auto ready = s.WaitReadable(Left(deadline));
    if (!ready) return true;
    if (!*ready) return false;
    auto n = s.RecvSome(buf, sizeof buf);
    if (!n || *n == 0) return true;
  }
}

void Viewer::CloseAll() {
  // Closes all four, the control connection included.
  for (Socket* s : {&control_, &video_control_, &video_data_, &audio_}) s->Close();
}

}  // namespace cv::test
