#include "netbridge/bridge/proxy.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "common/wire_control_port.h"
#include "common/wire_media.h"
#include "netbridge/base/logging.h"
#include "netbridge/bridge/deskshare.h"

namespace cv::netbridge {

namespace {

constexpr int kConnectRetryMs = 200;
constexpr int kRefusedHangupMs = 1000;
constexpr int kFramePauseMs = 20;
constexpr int kCloseSettleMs = 100;
constexpr int kVideoDataReceiveBuffer = 65536;
constexpr uint32_t kFirstSyncAck = 0x12340001;

// Receives exactly n bytes: n, or -1 as soon as a receive ends the link.
// `got` (when given) counts what did arrive.
int RecvAll(uint8_t* buffer, platform::Socket& socket, size_t n, size_t* got = nullptr) {
  size_t have = 0;
  while (have < n) {
    auto r = socket.RecvSome(buffer + have, n - have);
    if (!r || *r == 0) {
      if (got) *got = have;
      return -1;
    }
    have += *r;
  }
  if (got) *got = have;
  return static_cast<int>(n);
}

// Reads and forgets n bytes.
bool Discard(platform::Socket& socket, size_t n) {
  uint8_t sink[256];
  while (n > 0) {
    const size_t step = n < sizeof sink ? n : sizeof sink;
    if (RecvAll(sink, socket, step) < 0) return false;
    n -= step;
  }
  return true;
}

std::string AddressText(uint32_t address) {
  in_addr a{};
  a.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace

std::shared_ptr<platform::Socket> LinkSocket::Get() const {
  std::lock_guard<std::mutex> lock(lock_);
  return socket_;
}

void LinkSocket::Set(std::shared_ptr<platform::Socket> socket) {
  std::lock_guard<std::mutex> lock(lock_);
  socket_ = std::move(socket);
}

void LinkSocket::Close() {
  std::shared_ptr<platform::Socket> socket;
  {
    std::lock_guard<std::mutex> lock(lock_);
    socket.swap(socket_);
  }
  if (socket) socket->Shutdown();
}

void ControlData_CallBack::Invoke(const void* data, size_t length) {
  if (length > 0) proxy_->OnControlData(0, static_cast<const uint8_t*>(data), length);
}

void AudioChannelState_CallBack::Invoke(const void* data, size_t length) {
  if (length != sizeof(int32_t)) return;
  int32_t state = 0;
  std::memcpy(&state, data, sizeof state);
  proxy_->OnChannelState(1, state);
}

Proxy::Proxy(PipeClient* pipe, CVR_DeskShare* share, ProxyPeer* peer) : pipe_(pipe), share_(share), peer_(peer) {}

Proxy::~Proxy() { Shutdown(); }

void Proxy::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(stop_lock_);
    stopping_ = true;
  }
  stop_changed_.notify_all();
  CloseLinks();
  if (handshake_thread_.joinable()) handshake_thread_.join();
  // A relay that never met the tear-down (the links closed before it
  // started) ends on its closed socket.
  video_ctrl_.Close();
  video_data_.Close();
  audio_.Close();
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    pending_acks_ = 2;
    wake_signalled_ = true;
  }
  wake_.notify_all();
  if (video_relay_.joinable()) video_relay_.join();
  if (audio_relay_.joinable()) audio_relay_.join();
}

void Proxy::Pause(int ms) {
  std::unique_lock<std::mutex> lock(stop_lock_);
  stop_changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void Proxy::WriteStatus(int32_t status, int32_t value, const char* text, size_t length) {
  if (!pipe_) return;
  PipeStatusRecord record;
  record.status = status;
  record.value = value;
  if (text) record.text.assign(text, strnlen(text, length));
  pipe_->WritePipeStatus(record);
}

void Proxy::SetLinkEndpoints(const std::array<PipeEndpoint, 4>& endpoints) {
  std::lock_guard<std::mutex> lock(endpoints_lock_);
  endpoints_ = endpoints;
}

void Proxy::OnSessionEvent(int code, int value, const char* text, size_t length) {
  switch (code) {
    case kEventConnecting:
      WriteStatus(kNetbridgeStatusConnecting, 0, nullptr, 0);
      break;
    case kEventLoggingIn:
      WriteStatus(kNetbridgeStatusLoggingIn, 0, nullptr, 0);
      break;
    case kEventLoggedIn:
      if (pipe_) pipe_->SetLoggedIn(true);
      WriteStatus(kNetbridgeStatusLoggedIn, 0, nullptr, 0);
      break;
    case kEventLoggedOut:
      if (pipe_) pipe_->SetLoggedIn(false);
      WriteStatus(kNetbridgeStatusFailed, value, text, length);
      break;
    case kEventPeerLeft:
    case kEventTerminateReceived:
      CloseLinks();
      break;
    case kEventInProgress:
      StartHandshake();
      break;
    default:
      break;
  }
}

void Proxy::StartHandshake() {
  if (connected_ || in_progress_) return;
  in_progress_ = true;
  {
    std::lock_guard<std::mutex> lock(control_lock_);
    handshake_abandoned_ = false;
  }
  // The previous peer's threads have met their tear-down by now: once they
  // are joined, none of them can close a link of the new handshake.
  if (handshake_thread_.joinable()) handshake_thread_.join();
  if (video_relay_.joinable()) video_relay_.join();
  if (audio_relay_.joinable()) audio_relay_.join();
  handshake_thread_ = std::thread(&Proxy::HandshakeThread, this);
}

void Proxy::SendReport(const LinkReport& report) {
  if (!peer_) return;
  const auto bytes = report.Encode();
  peer_->SendControlData(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void Proxy::HandshakeThread() {
  // 1. deskhost's answer to the peer's AuthRequest.
  const int r = CheckHandshake();
  // 2. Tell the peer.
  LinkReport report;
  report.kind = kLinkReportHandshake;
  report.answered = r >= 0 ? 1 : 0;
  report.accepted = r == 1 ? 1 : 0;
  SendReport(report);
  LOG(LS_INFO) << "handshake with deskhost: " << r;
  // 3. Accepted: the media links.
  if (r == 1) {
    {
      std::lock_guard<std::mutex> lock(proxy_lock_);
      connected_ = true;
    }
    ConnectMediaLinks();
    return;
  }
  // 4. Refused or unanswered: the call ends a second later.
  Pause(kRefusedHangupMs);
  if (peer_) peer_->Hangup();
  {
    std::lock_guard<std::mutex> lock(control_lock_);
    early_control_.clear();
  }
  in_progress_ = false;
}

int Proxy::CheckHandshake() {
  PipeEndpoint at;
  {
    std::lock_guard<std::mutex> lock(endpoints_lock_);
    at = endpoints_[kHandshakeLink];
  }
  // 1. The handshake link to deskhost's control port.
  auto connected = platform::Socket::Connect(AddressText(at.address), at.port);
  if (!connected) {
    LOG(LS_WARNING) << "handshake link to port " << at.port << " failed: " << connected.error();
    return -1;
  }
  auto socket = std::make_shared<platform::Socket>(std::move(*connected));
  // 2. From now on the peer's bytes go straight to deskhost, those that came
  // before first.
  {
    std::lock_guard<std::mutex> lock(control_lock_);
    // Torn down while connecting: nobody waits for this handshake.
    if (handshake_abandoned_) return -1;
    if (!early_control_.empty()) {
      const bool sent = static_cast<bool>(socket->SendAll(early_control_.data(), early_control_.size()));
      early_control_.clear();
      if (!sent) return -1;
    }
    handshake_.Set(socket);
  }
  // 3. The reply: header, then its payload (what does not fit is dropped).
  std::array<uint8_t, kReplyBufferSize> reply{};
  int result = -1;
  if (RecvAll(reply.data(), *socket, ORLOMsgHeader::kSize) > 0) {
    const auto header = ORLOMsgHeader::Decode(wire::Bytes(reply.data(), ORLOMsgHeader::kSize));
    const size_t size = header->size;
    const size_t kept = size < kReplyBufferSize - ORLOMsgHeader::kSize ? size : kReplyBufferSize - ORLOMsgHeader::kSize;
    if (RecvAll(reply.data() + ORLOMsgHeader::kSize, *socket, kept) >= 0 && Discard(*socket, size - kept)) {
      // 4. A reply without a result byte accepts nobody.
      result = header->type == ORLO_MSG_REPLY && size > 0 && reply[ORLOMsgHeader::kSize] == AUTH_RESULT_ACCEPTED ? 1 : 0;
    }
  }
  // 5. The handshake link is done with, whatever the result.
  {
    std::lock_guard<std::mutex> lock(control_lock_);
    handshake_.Close();
  }
  return result;
}

std::shared_ptr<platform::Socket> Proxy::ConnectLink(Link link) {
  PipeEndpoint at;
  {
    std::lock_guard<std::mutex> lock(endpoints_lock_);
    at = endpoints_[link];
  }
  const std::string host = AddressText(at.address);
  // deskhost listens only after its AuthReply: retried until it takes the
  // connection, or until the links are torn down meanwhile.
  for (;;) {
    Pause(kConnectRetryMs);
    if (!connected_) return nullptr;
    auto s = platform::Socket::Connect(host, at.port);
    if (s) return std::make_shared<platform::Socket>(std::move(*s));
  }
}

bool Proxy::ConnectMediaLinks() {
  // deskhost takes the first connection to Port+1 as video control, the
  // second as video data; audio comes last.
  struct Step {
    Link link;
    LinkSocket* into;
  };
  const Step steps[] = {{kVideoCtrlLink, &video_ctrl_}, {kVideoDataLink, &video_data_}, {kAudioDataLink, &audio_}};
  for (const Step& step : steps) {
    auto socket = ConnectLink(step.link);
    if (!socket) return false;
    if (step.link == kVideoCtrlLink) socket->SetNoDelay(true);
    if (step.link == kVideoDataLink) {
      const int size = kVideoDataReceiveBuffer;
      ::setsockopt(socket->fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    // Stored only while connected: CloseLinks closes whatever is stored.
    std::lock_guard<std::mutex> lock(proxy_lock_);
    if (!connected_) {
      socket->Shutdown();
      return false;
    }
    step.into->Set(std::move(socket));
  }
  video_relay_ = std::thread(&Proxy::VideoRelayThread, this);
  audio_relay_ = std::thread(&Proxy::AudioRelayThread, this);
  return true;
}

void Proxy::OnControlData(int kind, const uint8_t* data, size_t length) {
  // 1.
  if (kind != 0) return;
  std::vector<uint32_t> acks;
  {
    std::lock_guard<std::mutex> lock(control_lock_);
    // 2. The handshake link takes everything as it stands.
    if (auto handshake = handshake_.Get()) {
      if (!handshake->SendAll(data, length)) LOG(LS_WARNING) << "control bytes lost on the handshake link";
      return;
    }
    auto video_ctrl = video_ctrl_.Get();
    if (!video_ctrl) {
      // 3. Before any handshake: kept for the handshake link (the peer may
      // send its AuthRequest before its session is reported in progress).
      if (!connected_) {
        const size_t room = kEarlyControlLimit - early_control_.size();
        if (length > room) LOG(LS_WARNING) << "early control bytes beyond " << kEarlyControlLimit << " dropped";
        early_control_.insert(early_control_.end(), data, data + (length < room ? length : room));
      }
      return;
    }
    // 4. A leftover is completed from the new bytes first.
    if (partial_count_ > 0) {
      const size_t take = std::min(length, ControlMessage::kSize - partial_count_);
      std::memcpy(partial_.data() + partial_count_, data, take);
      partial_count_ += take;
      data += take;
      length -= take;
      if (partial_count_ < ControlMessage::kSize) return;
      partial_count_ = 0;
      RelayControlRecords(partial_.data(), ControlMessage::kSize, *video_ctrl, &acks);
    }
    // 5. Whole records straight from the delivery.
    const size_t whole = length - length % ControlMessage::kSize;
    RelayControlRecords(data, whole, *video_ctrl, &acks);
    // 6. The leftover waits for the next delivery.
    partial_count_ = length - whole;
    std::memcpy(partial_.data(), data + whole, partial_count_);
  }
  if (!acks.empty()) QueueAcks(acks);
}

void Proxy::RelayControlRecords(const uint8_t* data, size_t length, platform::Socket& video_ctrl,
                                std::vector<uint32_t>* acks) {
  for (size_t at = 0; at + ControlMessage::kSize <= length; at += ControlMessage::kSize) {
    const auto record = ControlMessage::Decode(wire::Bytes(data + at, ControlMessage::kSize));
    if (record->type == CONTROL_MSG_FRAMEACK) {
      acks->push_back(record->wparam < kSyncAckPlain ? kSyncAckPlain : record->wparam);
    } else if (!video_ctrl.SendAll(data + at, ControlMessage::kSize)) {
      LOG(LS_WARNING) << "control record lost on the video-control link";
    }
  }
}

void Proxy::QueueAcks(const std::vector<uint32_t>& acks) {
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    // Before the video relay ever ran there is nobody to wake.
    if (!relay_started_) return;
    for (uint32_t value : acks) {
      ++pending_acks_;
      sync_acks_.push_back(value);
    }
    wake_signalled_ = true;
  }
  wake_.notify_all();
}

void Proxy::VideoRelayThread() {
  auto socket = video_data_.Get();
  if (connected_ && socket) {
    // 1. The first two values go out before any acknowledgement.
    {
      std::lock_guard<std::mutex> lock(queue_lock_);
      pending_acks_ = 2;
      sync_acks_.clear();
      sync_acks_.push_back(kFirstSyncAck);
      sync_acks_.push_back(kSyncAckPlain);
      relay_started_ = true;
      wake_signalled_ = false;
    }
    uint32_t sequence = 0;
    for (;;) {
      // 2. Wait until the peer has asked for a frame.
      uint32_t value = kSyncAckPlain;
      {
        std::unique_lock<std::mutex> lock(queue_lock_);
        while (pending_acks_ <= 0) {
          wake_.wait(lock, [this] { return wake_signalled_; });
          wake_signalled_ = false;
          if (pending_acks_ <= 0) pending_acks_ = 0;
        }
        // 3.
        if (!sync_acks_.empty()) {
          value = sync_acks_.front();
          sync_acks_.pop_front();
        }
        --pending_acks_;
      }
      // 4. The SyncAck out, one frame back.
      uint8_t word[4];
      wire::PutU32Le(word, 0, value);
      if (!socket->SendAll(word, sizeof word)) break;
      if (RecvAll(word, *socket, sizeof word) < 0) break;
      const uint32_t length = wire::GetU32Le(word, 0);
      if (length == kFrameEnd) break;
      if (length > kMaxFrameLength) {
        LOG(LS_WARNING) << "frame of " << length << " bytes on the video-data link: the relay ends";
        break;
      }
      // 5. The frame behind its RVideoFrameHeader, read straight into the
      // buffer the data channel takes over.
      std::vector<uint8_t> frame(RVideoFrameHeader::kSize + length);
      if (RecvAll(frame.data() + RVideoFrameHeader::kSize, *socket, length) < 0) break;
      RVideoFrameHeader header;
      header.sequence = sequence++;
      header.length = length;
      const auto head = header.Encode();
      std::memcpy(frame.data(), head.data(), head.size());
      if (!peer_ || peer_->SendVideoFrame(std::move(frame)) == ProxyPeer::VideoResult::kNoCallClient) break;
      // 6.
      Pause(kFramePauseMs);
    }
  }
  CloseLinks();
}

void Proxy::AudioRelayThread() {
  auto socket = audio_.Get();
  if (connected_ && socket) {
    // 1. The format, as far as it came, goes to the peer first.
    std::array<uint8_t, AudioFormatMessage::kSize> bytes{};
    const bool read = RecvAll(bytes.data(), *socket, bytes.size()) > 0;
    const auto format = AudioFormatMessage::Decode(bytes);
    LinkReport report;
    report.kind = kLinkReportAudioFormat;
    report.sample_rate = format->sample_rate;
    report.bits_per_sample = format->bits_per_sample;
    report.frame_size = format->frame_size;
    SendReport(report);
    // 2. Packets, each to the current sound channel.
    std::vector<uint8_t> payload;
    for (bool ok = read; ok;) {
      std::array<uint8_t, AudioPacket::kHeaderSize> head{};
      if (RecvAll(head.data(), *socket, head.size()) < 0) break;
      const auto packet = AudioPacket::Decode(head);
      if (!packet) {
        LOG(LS_WARNING) << "audio packet longer than " << AudioPacket::kMaxPayload << " bytes: the relay ends";
        break;
      }
      payload.resize(packet->length);
      if (RecvAll(payload.data(), *socket, payload.size()) < 0) break;
      if (peer_) peer_->SendAudioPacket(payload.data(), payload.size());
    }
  }
  // 3.
  CloseLinks();
}

bool Proxy::CloseLinks() {
  // 1.
  {
    std::lock_guard<std::mutex> lock(control_lock_);
    handshake_.Close();
    early_control_.clear();
    if (in_progress_ && !connected_) handshake_abandoned_ = true;
  }
  // 2., 3. Of several callers only one tears the media links down.
  {
    std::lock_guard<std::mutex> lock(proxy_lock_);
    if (!connected_) return true;
    connected_ = false;
  }
  // 4.
  video_data_.Close();
  audio_.Close();
  video_ctrl_.Close();
  // 5. A video relay waiting for an acknowledgement wakes and ends.
  Pause(kCloseSettleMs);
  {
    std::lock_guard<std::mutex> lock(control_lock_);
    partial_count_ = 0;
  }
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    pending_acks_ = 2;
    wake_signalled_ = true;
  }
  wake_.notify_all();
  // 6.
  if (peer_) peer_->Hangup();
  // 7.
  in_progress_ = false;
  return true;
}

void Proxy::OnChannelState(int, int state) {
  if (state == 0) CloseLinks();
}

void Proxy::OnNetworkBroken(int) {
  WriteStatus(kNetbridgeStatusFailed, kNetworkBrokenCode, kNetworkBrokenText, std::strlen(kNetworkBrokenText));
  CloseLinks();
  StopSession();
}

void Proxy::StopSession() {
  if (share_) share_->Stop();
}

}  // namespace cv::netbridge
