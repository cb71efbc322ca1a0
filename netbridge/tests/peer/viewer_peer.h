#pragma once
// A remote viewer for netbridge's end-to-end tests: another resource of
// netbridge's XMPP account that opens one session per kind of content in
// the older session dialect (as the initiator), speaks on its channels and
// keeps what arrives. It runs on its own signalling and worker threads;
// every call is made from the test's thread and every wait is bounded.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/wire_netbridge.h"
#include "netbridge/base/sigslot.h"
#include "netbridge/base/stream.h"
#include "netbridge/p2p/session_description.h"

namespace cv::netbridge::test {

// The RTP fixed header and payload of one packet.
struct RtpPacket {
  int payload_type = 0;
  bool marker = false;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  std::vector<uint8_t> payload;
};
// nullopt for a packet that is not RTP version 2 or is cut short (CSRCs,
// extension and padding are taken off the payload).
std::optional<RtpPacket> ParseRtp(const uint8_t* data, size_t len);

// The "control" content's bytes from netbridge, cut into LinkReports
// whatever the pieces they arrive in.
class LinkReportReader {
 public:
  void Add(const uint8_t* data, size_t len);
  std::vector<LinkReport> TakeReports();

 private:
  std::vector<uint8_t> pending_;
  std::vector<LinkReport> reports_;
};

// One frame of the "rvideo" content: its header's sequence number and the
// H.264 access unit behind it.
struct RVideoFrame {
  uint32_t sequence = 0;
  std::vector<uint8_t> data;
};

// The "rvideo" content's bytes cut into frames. A length beyond
// `max_frame` marks the stream broken: nothing more is taken.
class RVideoReader {
 public:
  explicit RVideoReader(size_t max_frame = 16u << 20) : max_frame_(max_frame) {}
  void Add(const uint8_t* data, size_t len);
  std::vector<RVideoFrame> TakeFrames();
  bool broken() const { return broken_; }

 private:
  size_t max_frame_;
  std::vector<uint8_t> pending_;
  std::vector<RVideoFrame> frames_;
  bool broken_ = false;
};

// One end of a data content's stream, on the stream thread: writes what is
// queued, reads what arrives and hands it to `sink`.
class PeerStream : public sigslot::has_slots {
 public:
  using Sink = std::function<void(const uint8_t* data, size_t len, bool closed)>;
  PeerStream(talk_base::StreamInterface* stream, Sink sink) : stream_(stream), sink_(std::move(sink)) {
    stream_->SignalEvent.connect(this, &PeerStream::OnEvent);
  }
  void Queue(const std::vector<uint8_t>& bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    Flush();
  }
  // The end of this side: no event after it.
  void Close() {
    if (!stream_) return;
    stream_->SignalEvent.disconnect(this);
    stream_->Close();
    stream_ = nullptr;
  }

 private:
  void OnEvent(talk_base::StreamInterface*, int events, int) {
    if (events & (talk_base::SE_OPEN | talk_base::SE_READ)) Read();
    if (events & (talk_base::SE_OPEN | talk_base::SE_WRITE)) Flush();
    if (events & talk_base::SE_CLOSE) {
      Close();
      sink_(nullptr, 0, true);
    }
  }
  void Flush() {
    while (stream_ && !out_.empty()) {
      size_t written = 0;
      if (stream_->Write(out_.data(), out_.size(), &written, nullptr) != talk_base::SR_SUCCESS) return;
      out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(written));
    }
  }
  void Read() {
    uint8_t buffer[65536];
    for (;;) {
      size_t read = 0;
      if (!stream_ || stream_->Read(buffer, sizeof buffer, &read, nullptr) != talk_base::SR_SUCCESS) return;
      sink_(buffer, read, false);
    }
  }

  talk_base::StreamInterface* stream_;
  Sink sink_;
  std::vector<uint8_t> out_;
};

struct ViewerPeerOptions {
  std::string user = "netbridge";
  std::string password;  // never logged
  std::string resource = "viewer";
  std::string domain = "localhost";
  std::string server_host = "127.0.0.1";
  int server_port = 5222;
  std::string ca_file;
  std::vector<std::string> local_addresses = {"127.0.0.1"};
};

// What the peer opens a session for. kControl and kRVideo carry one data
// channel each ("control", "rvideo"); kRtp carries "rtp" and "rtcp"; kRVoice
// is the optional third data content.
enum class PeerKind { kControl, kRVideo, kRtp, kRVoice };
const char* PeerKindNamespace(PeerKind kind);
std::vector<std::string> PeerKindChannels(PeerKind kind);

// A description of one content in namespace `ns`, and the element either
// side of a test session writes for it (RTP's carries rtp='1').
std::unique_ptr<cricket::SessionDescription> OneContentDescription(const std::string& ns);
std::unique_ptr<buzz::XmlElement> DescriptionElement(const cricket::SessionDescription* description);

class ViewerPeer {
 public:
  explicit ViewerPeer(ViewerPeerOptions options);
  // Ends what is left (sessions terminated, logged out) and stops the threads.
  ~ViewerPeer();
  ViewerPeer(const ViewerPeer&) = delete;
  ViewerPeer& operator=(const ViewerPeer&) = delete;

  // Logs in and waits until the session layer is ready; false on a login
  // error (xmpp_error() then tells which) or time-out.
  bool Login(int timeout_ms = 20000);
  std::string jid() const;
  int xmpp_state() const;
  int xmpp_error() const;

  // Sends the initiate of `kind` to `to` (netbridge's full JID) with the
  // kind's channels made. One session per kind at a time.
  bool Open(PeerKind kind, const std::string& to);
  // Every state the kind's current (or last) session went through, in order
  // (the codes of cricket::Session::State; 13 once it is gone).
  std::vector<int> States(PeerKind kind) const;
  // Waits until the kind's session has passed through `state`.
  bool WaitState(PeerKind kind, int state, int timeout_ms = 15000) const;
  bool WaitInProgress(PeerKind kind, int timeout_ms = 15000) const { return WaitState(kind, 12, timeout_ms); }
  // Waits until the kind's session is gone (rejected, terminated).
  bool WaitEnded(PeerKind kind, int timeout_ms = 15000) const { return WaitState(kind, 13, timeout_ms); }
  // The description element of the accept of the kind's current session
  // (XML), "" when the accept carried none in the offer's namespace.
  std::string AcceptDescription(PeerKind kind) const;
  std::string session_id(PeerKind kind) const;
  // The peer hangs up the kind's session.
  bool Terminate(PeerKind kind);

  // The peer's TCP connection to the server is cut without the end of the
  // stream (a viewer that vanished); its sessions are dropped unannounced.
  void LeaveAbruptly();
  // An orderly log-out (sessions terminated first).
  void Logout();

  // The data contents' streams. Bytes queued on
  // "control" go out in order once the stream is open.
  bool SendControl(const std::vector<uint8_t>& bytes);
  // The AuthRequest with the SHA-1 of `password` (as deskhost expects it).
  bool SendAuthRequest(const std::string& password, uint16_t width = 1024, uint16_t height = 768);
  bool SendFrameAck(uint32_t wparam);
  // One ControlMessage input record.
  bool SendInput(uint32_t type, uint32_t wparam, uint32_t lparam);
  // LinkReports read from "control", and frames from "rvideo", so far.
  std::vector<LinkReport> LinkReports() const;
  bool WaitLinkReports(size_t count, int timeout_ms = 15000) const;
  std::vector<RVideoFrame> Frames() const;
  bool WaitFrames(size_t count, int timeout_ms = 15000) const;
  // The frame at `index` (from the first of this peer), once it is there.
  std::optional<RVideoFrame> FrameAt(size_t index, int timeout_ms = 15000) const;
  // Bytes read from a kind's stream; true once that stream was closed.
  size_t stream_bytes(PeerKind kind) const;
  bool stream_closed(PeerKind kind) const;

  // Raw packets on one of a session's channels (from the worker thread;
  // with streams, the data contents' packets are pseudo-TCP segments).
  size_t packets_received(const std::string& channel) const;
  bool WaitPackets(const std::string& channel, size_t count, int timeout_ms = 10000) const;
  bool SendPacket(PeerKind kind, const std::string& channel, const std::vector<uint8_t>& bytes);
  bool channel_writable(PeerKind kind, const std::string& channel) const;

  // RTP packets that arrived on "rtp", in order of arrival.
  std::vector<RtpPacket> RtpPackets() const;
  bool WaitRtp(size_t count, int timeout_ms = 15000) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// CELT frames of an RTP stream decoded (custom mode, `rate`, stereo, 480
// samples per channel a frame); left channel; refused frames counted.
std::vector<float> DecodeCeltPayloads(const std::vector<RtpPacket>& packets, uint32_t rate, int* errors = nullptr);

}  // namespace cv::netbridge::test
