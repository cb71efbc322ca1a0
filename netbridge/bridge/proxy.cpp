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

void RelayLink::Stop() {
  if (socket) socket->Shutdown();
  socket.reset();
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
    talk_base::MutexLock lock(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  TearDown(nullptr);
  std::vector<std::thread> threads;
  {
    talk_base::MutexLock lock(lock_);
    // Links stored while no tear-down could take them (none after the one
    // above) end with their sockets.
    for (RelayLink* link : {&handshake_, &video_ctrl_, &video_data_, &audio_}) link->Stop();
    threads = TakeThreads();
  }
  for (std::thread& t : threads) t.join();
}

std::vector<std::thread> Proxy::TakeThreads() {
  std::vector<std::thread> threads;
  for (RelayLink* link : {&handshake_, &video_data_, &audio_}) {
    if (link->thread.joinable()) threads.push_back(std::move(link->thread));
  }
  return threads;
}

bool Proxy::connected() const {
  talk_base::MutexLock lock(lock_);
  return connected_;
}

bool Proxy::in_progress() const {
  talk_base::MutexLock lock(lock_);
  return in_progress_;
}

bool Proxy::WaitLive(uint64_t generation, int ms) {
  talk_base::MutexLock lock(lock_);
  changed_.wait_for(lock.native(), std::chrono::milliseconds(ms),
                    [&]() NB_REQUIRES(lock_) { return !Live(generation); });
  return Live(generation);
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
  talk_base::MutexLock lock(lock_);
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
    case kEventIncomingAccepted:
      OpenEarlyControl();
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

void Proxy::OpenEarlyControl() {
  talk_base::MutexLock lock(lock_);
  // The call's later sessions keep what its first ones brought.
  if (early_open_) return;
  early_control_.clear();
  early_open_ = true;
}

void Proxy::StartHandshake() {
  std::vector<std::thread> previous;
  uint64_t generation = 0;
  {
    talk_base::MutexLock lock(lock_);
    if (connected_ || in_progress_ || stopping_) return;
    in_progress_ = true;
    generation = ++generation_;
    previous = TakeThreads();
  }
  // The previous peer's threads were stopped by their tear-down, and the new
  // generation keeps them off the new links; joined before the next starts.
  for (std::thread& t : previous) t.join();
  talk_base::MutexLock lock(lock_);
  handshake_.thread = std::thread(&Proxy::HandshakeThread, this, generation);
}

void Proxy::SendReport(const LinkReport& report) {
  if (!peer_) return;
  const auto bytes = report.Encode();
  peer_->SendControlData(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void Proxy::HandshakeThread(uint64_t generation) {
  // deskhost's answer to the peer's AuthRequest, told to the peer.
  const int r = CheckHandshake(generation);
  LOG(LS_INFO) << "handshake with deskhost: " << r;
  {
    talk_base::MutexLock lock(lock_);
    // Torn down meanwhile: the tear-down ended this call, and the next one
    // may have begun; nothing here is this thread's any more.
    if (!Live(generation)) return;
    if (r == 1) connected_ = true;
  }
  LinkReport report;
  report.kind = kLinkReportHandshake;
  report.answered = r >= 0 ? 1 : 0;
  report.accepted = r == 1 ? 1 : 0;
  SendReport(report);
  if (r == 1) {
    ConnectMediaLinks(generation);
    return;
  }
  // Refused or unanswered: the call ends a second later, unless a tear-down
  // ends it first.
  {
    talk_base::MutexLock lock(lock_);
    if (changed_.wait_for(lock.native(), std::chrono::milliseconds(kRefusedHangupMs),
                          [&]() NB_REQUIRES(lock_) { return !Live(generation); }))
      return;
    // The call's waiting bytes go with it.
    early_control_.clear();
    early_open_ = false;
    in_progress_ = false;
  }
  if (peer_) peer_->Hangup();
}

int Proxy::CheckHandshake(uint64_t generation) {
  PipeEndpoint at;
  {
    talk_base::MutexLock lock(lock_);
    at = endpoints_[kHandshakeLink];
  }
  // The handshake link to deskhost's control port.
  auto connected = platform::Socket::Connect(AddressText(at.address), at.port);
  if (!connected) {
    LOG(LS_WARNING) << "handshake link to port " << at.port << " failed: " << connected.error();
    return -1;
  }
  auto socket = std::make_shared<platform::Socket>(std::move(*connected));
  {
    talk_base::MutexLock lock(lock_);
    // Torn down while connecting: nobody waits for this handshake.
    if (!Live(generation)) return -1;
    // Stored first, so that a tear-down can end every write to it.
    handshake_.socket = socket;
    flushing_ = true;
  }
  // From now on the peer's bytes go to deskhost, those that came before first.
  int result = -1;
  if (FlushEarlyControl(generation, *socket)) {
    // The reply: header, then its payload (what does not fit is dropped).
    std::array<uint8_t, kReplyBufferSize> reply{};
    if (RecvAll(reply.data(), *socket, ORLOMsgHeader::kSize) > 0) {
      const auto header = ORLOMsgHeader::Decode(wire::Bytes(reply.data(), ORLOMsgHeader::kSize));
      const size_t size = header->size;
      const size_t kept =
          size < kReplyBufferSize - ORLOMsgHeader::kSize ? size : kReplyBufferSize - ORLOMsgHeader::kSize;
      if (RecvAll(reply.data() + ORLOMsgHeader::kSize, *socket, kept) >= 0 && Discard(*socket, size - kept)) {
        // A reply without a result byte accepts nobody.
        result =
            header->type == ORLO_MSG_REPLY && size > 0 && reply[ORLOMsgHeader::kSize] == AUTH_RESULT_ACCEPTED ? 1 : 0;
      }
    }
  }
  // The handshake link is done with, whatever the result.
  {
    talk_base::MutexLock lock(lock_);
    if (handshake_.socket == socket) handshake_.socket.reset();
    flushing_ = false;
  }
  socket->Shutdown();
  return result;
}

bool Proxy::FlushEarlyControl(uint64_t generation, platform::Socket& socket) {
  for (;;) {
    std::vector<uint8_t> bytes;
    {
      talk_base::MutexLock lock(lock_);
      // After a tear-down the buffer holds the next call's bytes.
      if (!Live(generation)) return false;
      if (early_control_.empty()) {
        flushing_ = false;
        return true;
      }
      bytes.swap(early_control_);
    }
    if (!socket.SendAll(bytes.data(), bytes.size())) return false;
  }
}

std::shared_ptr<platform::Socket> Proxy::ConnectLink(uint64_t generation, Link link) {
  PipeEndpoint at;
  {
    talk_base::MutexLock lock(lock_);
    at = endpoints_[link];
  }
  const std::string host = AddressText(at.address);
  // deskhost listens only after its AuthReply: retried until it takes the
  // connection, or until the links are torn down meanwhile.
  for (;;) {
    if (!WaitLive(generation, kConnectRetryMs)) return nullptr;
    auto s = platform::Socket::Connect(host, at.port);
    if (s) return std::make_shared<platform::Socket>(std::move(*s));
  }
}

bool Proxy::ConnectMediaLinks(uint64_t generation) {
  // deskhost takes the first connection to Port+1 as video control, the
  // second as video data; audio comes last.
  struct Step {
    Link link;
    RelayLink* into;
  };
  const Step steps[] = {{kVideoCtrlLink, &video_ctrl_}, {kVideoDataLink, &video_data_}, {kAudioDataLink, &audio_}};
  for (const Step& step : steps) {
    auto socket = ConnectLink(generation, step.link);
    if (!socket) return false;
    // Single records and SyncAcks go out at once, never held back for an
    // acknowledgement of the previous one.
    if (step.link != kAudioDataLink) socket->SetNoDelay(true);
    if (step.link == kVideoDataLink) {
      const int size = kVideoDataReceiveBuffer;
      ::setsockopt(socket->fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    // Stored only while its generation lives: a tear-down closes whatever is stored.
    talk_base::MutexLock lock(lock_);
    if (!Live(generation) || !connected_) {
      socket->Shutdown();
      return false;
    }
    step.into->socket = std::move(socket);
  }
  talk_base::MutexLock lock(lock_);
  if (!Live(generation) || !connected_) return false;
  video_data_.thread = std::thread(&Proxy::VideoRelayThread, this, generation, video_data_.socket);
  audio_.thread = std::thread(&Proxy::AudioRelayThread, this, generation, audio_.socket);
  return true;
}

void Proxy::OnControlData(int kind, const uint8_t* data, size_t length) {
  if (kind != 0) return;
  std::shared_ptr<platform::Socket> to;
  std::vector<uint8_t> records;
  bool wake = false;
  const uint8_t* out = data;
  size_t out_length = length;
  {
    talk_base::MutexLock lock(lock_);
    const bool before_handshake = !handshake_.socket && !video_ctrl_.socket && !connected_;
    if (early_open_ && (before_handshake || flushing_)) {
      // Kept for the handshake link (the peer may send its AuthRequest
      // before its session is reported in progress), behind what waits.
      const size_t room = kEarlyControlLimit - std::min(kEarlyControlLimit, early_control_.size());
      if (length > room) LOG(LS_WARNING) << "early control bytes beyond " << kEarlyControlLimit << " dropped";
      early_control_.insert(early_control_.end(), data, data + std::min(length, room));
      return;
    }
    if (handshake_.socket) {
      // The handshake link takes everything as it stands.
      to = handshake_.socket;
    } else if (video_ctrl_.socket) {
      to = video_ctrl_.socket;
      wake = TakeControlRecords(data, length, &records);
      out = records.data();
      out_length = records.size();
    } else {
      // Between calls, or after a tear-down: nobody's bytes.
      return;
    }
  }
  if (wake) changed_.notify_all();
  // Written without the lock: a link that stops reading blocks only this
  // delivery, and a tear-down ends it.
  if (out_length > 0 && !to->SendAll(out, out_length)) LOG(LS_WARNING) << "control bytes lost on a link to deskhost";
}

bool Proxy::TakeControlRecords(const uint8_t* data, size_t length, std::vector<uint8_t>* out) {
  bool acks = false;
  auto take = [&](const uint8_t* record) NB_REQUIRES(lock_) {
    const auto message = ControlMessage::Decode(wire::Bytes(record, ControlMessage::kSize));
    if (message->type != CONTROL_MSG_FRAMEACK) {
      out->insert(out->end(), record, record + ControlMessage::kSize);
    } else if (relay_started_) {
      // Before the video relay ever ran there is nobody to wake.
      ++pending_acks_;
      acks = true;
      sync_acks_.push_back(message->wparam < kSyncAckPlain ? kSyncAckPlain : message->wparam);
    }
  };
  // A leftover is completed from the new bytes first.
  if (partial_count_ > 0) {
    const size_t n = std::min(length, ControlMessage::kSize - partial_count_);
    std::memcpy(partial_.data() + partial_count_, data, n);
    partial_count_ += n;
    data += n;
    length -= n;
    if (partial_count_ < ControlMessage::kSize) return acks;
    partial_count_ = 0;
    take(partial_.data());
  }
  // Whole records straight from the delivery; the leftover waits for the next.
  const size_t whole = length - length % ControlMessage::kSize;
  for (size_t at = 0; at < whole; at += ControlMessage::kSize) take(data + at);
  partial_count_ = length - whole;
  std::memcpy(partial_.data(), data + whole, partial_count_);
  return acks;
}

void Proxy::VideoRelayThread(uint64_t generation, std::shared_ptr<platform::Socket> socket) {
  {
    talk_base::MutexLock lock(lock_);
    // The first two values go out before any acknowledgement.
    pending_acks_ = 2;
    sync_acks_.assign({kFirstSyncAck, kSyncAckPlain});
    relay_started_ = true;
  }
  uint32_t sequence = 0;
  for (;;) {
    // Wait until the peer has asked for a frame.
    uint32_t value = kSyncAckPlain;
    {
      talk_base::MutexLock lock(lock_);
      changed_.wait(lock.native(), [&]() NB_REQUIRES(lock_) { return pending_acks_ > 0 || !Live(generation); });
      if (!Live(generation)) break;
      if (!sync_acks_.empty()) {
        value = sync_acks_.front();
        sync_acks_.pop_front();
      }
      --pending_acks_;
    }
    // The SyncAck out, one frame back.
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
    // The frame behind its RVideoFrameHeader, read straight into the buffer
    // the data channel takes over: header and frame leave in one piece.
    std::vector<uint8_t> frame(RVideoFrameHeader::kSize + length);
    if (RecvAll(frame.data() + RVideoFrameHeader::kSize, *socket, length) < 0) break;
    RVideoFrameHeader header;
    header.sequence = sequence++;
    header.length = length;
    const auto head = header.Encode();
    std::memcpy(frame.data(), head.data(), head.size());
    if (!peer_ || peer_->SendVideoFrame(std::move(frame)) == ProxyPeer::VideoResult::kNoCallClient) break;
    // The pace: at most one frame every 20 ms.
    if (!WaitLive(generation, kFramePauseMs)) break;
  }
  EndLinks(generation);
}

void Proxy::AudioRelayThread(uint64_t generation, std::shared_ptr<platform::Socket> socket) {
  // The format, as far as it came, goes to the peer first.
  std::array<uint8_t, AudioFormatMessage::kSize> bytes{};
  const bool read = RecvAll(bytes.data(), *socket, bytes.size()) > 0;
  const auto format = AudioFormatMessage::Decode(bytes);
  LinkReport report;
  report.kind = kLinkReportAudioFormat;
  report.sample_rate = format->sample_rate;
  report.bits_per_sample = format->bits_per_sample;
  report.frame_size = format->frame_size;
  SendReport(report);
  // Packets, each to the current sound channel.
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
  EndLinks(generation);
}

void Proxy::EndLinks(uint64_t generation) { TearDown(&generation); }

bool Proxy::CloseLinks() { return TearDown(nullptr); }

bool Proxy::TearDown(const uint64_t* generation) {
  bool hang_up = false;
  {
    talk_base::MutexLock lock(lock_);
    // A link thread that ends after its links were torn down leaves the
    // next peer's alone.
    if (generation && *generation != generation_) return true;
    // Any thread still serving the old links sees that they are gone.
    ++generation_;
    // The handshake link, and the bytes of the call that waited for it.
    // A stopped link's blocked send or receive fails at once.
    handshake_.Stop();
    early_control_.clear();
    early_open_ = false;
    if (connected_) {
      connected_ = false;
      for (RelayLink* link : {&video_data_, &audio_, &video_ctrl_}) link->Stop();
      partial_count_ = 0;
      sync_acks_.clear();
      pending_acks_ = 0;
    }
    // Of several callers only one hangs the call up. A handshake still
    // running is this call's: it ends on its closed link and leaves the
    // next call alone, so the call is hung up here and the next one may
    // start at once.
    hang_up = in_progress_;
    in_progress_ = false;
  }
  changed_.notify_all();
  if (hang_up && peer_) peer_->Hangup();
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
