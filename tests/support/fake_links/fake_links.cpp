/*
 * Plays the host side of two loopback TCP links. The constructor listens, and AcceptLinks takes
 * the control link and then the video link. After that, SyncAck values go out on the video link
 * and ControlMessage records on the control link, while FrameHeader-framed frames are read from
 * the video link and kept in frames_ for WriteStream. error_ holds the latest failure text and
 * last_result_ the latest read outcome, for callers to inspect after a call fails.
 */
#include "tests/support/fake_links/fake_links.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"

namespace cv::test {
namespace {

std::string ErrText(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// Accepts one connection within timeout_ms.
bool AcceptWithin(platform::Socket& listener, int timeout_ms, platform::Socket* out, std::string* error) {
  auto ready = listener.WaitReadable(timeout_ms);
  if (!ready.ok()) {
    *error = ErrText("wait for connection", ready.error());
    return false;
  }
  // The wait succeeded but nothing arrived, which is the time-out case.
  if (!*ready) {
    *error = "no connection within " + std::to_string(timeout_ms) + " ms";
    return false;
  }
  auto s = listener.Accept();
  if (!s.ok()) {
    *error = ErrText("accept", s.error());
    return false;
  }
  *out = std::move(*s);
  return true;
}

}  // namespace

const char* LayoutName(FrameLayout layout) {
  switch (layout) {
    case FrameLayout::kPlain:
      return "plain";
    case FrameLayout::kAvSync:
      return "avsync";
    case FrameLayout::kFlowControl:
      return "flow";
  }
  return "?";
}

const char* ReadResultName(ReadResult r) {
  switch (r) {
    case ReadResult::kFrame:
      return "frame";
    case ReadResult::kClosed:
      return "closed";
    case ReadResult::kTimeout:
      return "timeout";
    case ReadResult::kBadHeader:
      return "bad header";
    case ReadResult::kError:
      return "error";
  }
  return "?";
}

FakeVideoHost::FakeVideoHost(uint16_t port) {
  auto l = platform::Socket::Listen("127.0.0.1", port, 4);
  if (!l.ok()) {
    error_ = ErrText("listen", l.error());
    return;
  }
  listener_ = std::move(*l);
  // With port 0 the system picks the port, so it is read back from the socket.
  port_ = listener_.LocalPort();
}

bool FakeVideoHost::AcceptLinks(int timeout_ms) {
  if (!listening()) return false;
  // The first connection accepted becomes the control link and the second the video link; each
  // wait gets the whole timeout_ms, so the call can take up to twice that.
  if (!AcceptWithin(listener_, timeout_ms, &control_, &error_)) return false;
  if (!AcceptWithin(listener_, timeout_ms, &video_, &error_)) return false;
  // No delay, so the small acks and records go out at once instead of being held back.
  control_.SetNoDelay(true);
  video_.SetNoDelay(true);
  return true;
}

bool FakeVideoHost::SendAck(uint32_t value) {
  const auto b = SyncAck{value}.Encode();
  platform::Status st = video_.SendAll(b.data(), b.size());
  if (!st.ok()) error_ = ErrText("send ack", st.error);
  return st.ok();
}

bool FakeVideoHost::SendControl(uint32_t type, uint32_t wparam, uint32_t lparam) {
  const auto b = ControlMessage{type, wparam, lparam}.Encode();
  return SendControlBytes(b.data(), b.size());
}

bool FakeVideoHost::SendControlBytes(const void* data, size_t size) {
  platform::Status st = control_.SendAll(data, size);
  if (!st.ok()) error_ = ErrText("send control", st.error);
  return st.ok();
}

bool FakeVideoHost::RecvWithin(platform::Socket& s, void* buf, size_t len, int timeout_ms, ReadResult* why) {
  uint64_t deadline = platform::MonotonicMs() + static_cast<uint64_t>(timeout_ms);
  auto* p = static_cast<uint8_t*>(buf);
  size_t got = 0;
  while (got < len) {
    uint64_t now = platform::MonotonicMs();
    if (now >= deadline) {
      *why = ReadResult::kTimeout;
      return false;
    }
    // Each pass gets only what is left of one deadline: with 1000 ms, if the first read returns 10
    // of 16 bytes after 300 ms, the next may block for about 700 ms.
    s.SetRecvTimeout(static_cast<int>(deadline - now));
    auto n = s.RecvSome(p + got, len - got);
    if (!n.ok()) {
      // A receive time-out shows as EAGAIN or ETIMEDOUT, and resets count as a close; only other
      // errors set error_.
      if (n.error() == ETIMEDOUT || n.error() == EAGAIN) {
        *why = ReadResult::kTimeout;
      } else if (n.error() == ECONNRESET || n.error() == EPIPE) {
        *why = ReadResult::kClosed;
      } else {
        *why = ReadResult::kError;
        error_ = ErrText("recv", n.error());
      }
      return false;
    }
    // Zero bytes means the peer closed in an orderly way.
    if (*n == 0) {
      *why = ReadResult::kClosed;
      return false;
    }
    got += *n;
  }
  return true;
}

ReadResult FakeVideoHost::ReadFrame(FrameLayout layout, int timeout_ms, RecordedFrame* out) {
  ReadResult why = ReadResult::kFrame;
  uint8_t header[FrameHeader::kMaxSize];
  const size_t header_len = FrameHeader::SizeOf(layout);
  RecordedFrame f;
  if (!RecvWithin(video_, header, header_len, timeout_ms, &why)) return last_result_ = why;
  const auto decoded = FrameHeader::Decode(wire::Bytes(header, header_len), layout);
  // The size is checked before the payload buffer is sized, so a corrupt header cannot ask for
  // more than 32 MiB.
  if (!decoded || decoded->size > kMaxFrameBytes) {
    error_ = "bad frame header";
    return last_result_ = ReadResult::kBadHeader;
  }
  f.size = decoded->size;
  if (layout != FrameLayout::kPlain) f.stamp = decoded->time;
  f.data.resize(static_cast<size_t>(f.size));
  // The payload gets its own full timeout_ms, not what the header read left.
  if (!RecvWithin(video_, f.data.data(), f.data.size(), timeout_ms, &why)) {
    return last_result_ = why;
  }
  f.received_ms = platform::MonotonicMs();
  // Copied into frames_ before f is moved to the caller.
  frames_.push_back(f);
  if (out) *out = std::move(f);
  return last_result_ = ReadResult::kFrame;
}

std::vector<RecordedFrame> FakeVideoHost::Exchange(const std::vector<uint32_t>& acks, FrameLayout layout,
                                                   int timeout_ms) {
  std::vector<RecordedFrame> got;
  for (uint32_t ack : acks) {
    // A failed send ends the exchange with kError; a failed read leaves last_result_ as ReadFrame
    // set it.
    if (!SendAck(ack)) {
      last_result_ = ReadResult::kError;
      break;
    }
    RecordedFrame f;
    if (ReadFrame(layout, timeout_ms, &f) != ReadResult::kFrame) break;
    got.push_back(std::move(f));
  }
  return got;
}

std::vector<uint8_t> FakeVideoHost::ReadAvailable(size_t max, int timeout_ms) {
  std::vector<uint8_t> out;
  auto ready = video_.WaitReadable(timeout_ms);
  if (!ready.ok() || !*ready) return out;
  out.resize(max);
  auto n = video_.RecvSome(out.data(), out.size());
  out.resize(n.ok() ? *n : 0);
  return out;
}

bool FakeVideoHost::VideoSilentFor(int ms) {
  auto ready = video_.WaitReadable(ms);
  return ready.ok() && !*ready;
}

bool FakeVideoHost::ReadBytesThenCloseVideo(size_t bytes, int timeout_ms) {
  std::vector<uint8_t> buf(bytes);
  ReadResult why = ReadResult::kFrame;
  bool ok = RecvWithin(video_, buf.data(), buf.size(), timeout_ms, &why);
  last_result_ = why;
  // The link is closed whether or not all bytes arrived.
  CloseVideo();
  return ok;
}

bool FakeVideoHost::WaitClosed(platform::Socket& s, int timeout_ms) {
  if (!s.valid()) return true;
  uint64_t deadline = platform::MonotonicMs() + static_cast<uint64_t>(timeout_ms);
  uint8_t sink[65536];
  for (;;) {
    uint64_t now = platform::MonotonicMs();
    if (now >= deadline) return false;
    s.SetRecvTimeout(static_cast<int>(deadline - now));
    auto n = s.RecvSome(sink, sizeof sink);
    // Data still arriving is discarded and the wait goes on; a zero-byte read, or any error other
    // than a time-out, means the link is gone.
    if (n.ok() && *n > 0) continue;
    if (!n.ok() && (n.error() == ETIMEDOUT || n.error() == EAGAIN)) return false;
    return true;  // orderly close or reset
  }
}

bool FakeVideoHost::WaitVideoClosed(int timeout_ms) { return WaitClosed(video_, timeout_ms); }
bool FakeVideoHost::WaitControlClosed(int timeout_ms) { return WaitClosed(control_, timeout_ms); }

void FakeVideoHost::CloseVideo() { video_.Close(); }
void FakeVideoHost::CloseControl() { control_.Close(); }

bool FakeVideoHost::WriteStream(const std::string& path) const {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  for (const RecordedFrame& fr : frames_) {
    // Only payloads are written, not headers; after a short write ok stays false, but the file is
    // still closed.
    ok = ok && std::fwrite(fr.data.data(), 1, fr.data.size(), f) == fr.data.size();
  }
  return std::fclose(f) == 0 && ok;
}

}  // namespace cv::test
