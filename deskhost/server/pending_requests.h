#pragma once
// Control-port connections before they have a place: their request is being
// read, or it has arrived and waits for its peer's guessing delay, for its
// turn to have a password compared (GuessLimiter's bound on all peers) or for
// a place (ConnectionTable). Many can wait, so that a connection that sends
// nothing costs no place; only the accepting thread uses them.
//
// Which waiting request is served next:
//  1. only a whole request whose guessing delay is over;
//  2. this user's own loopback connections first (netbridge's viewers);
//  3. then fairly across the address space: at each bit where the waiting
//     peers' keys (FairKey) part, the half served less lately goes first, so
//     however many addresses a flood has, a peer outside their block is
//     served at least every other time; between halves never served
//     lately, the one that has waited longer.
// When more than kMaxWaiting wait, one is given up, never this user's own:
// first a connection whose request is overdue (it has not come within
// kRequestGraceMs, the time a request sent with its connection takes), so
// that a flood of silent connections cannot push out a request that came,
// from inside the flood's block or outside it; the longest waiting of the
// most crowded part of the address space goes. Else any other, a whole
// request or one still on its way (a slow link): the newest of the most
// crowded part, so that a flood of whole requests cannot push out a viewer
// whose request comes a moment after its connection; where parts are as
// crowded (and within one address), one still on its way counts as newer
// than a whole one, so that young silent connections around a viewer whose
// request came go before it.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <optional>
#include <vector>

#include "common/wire_control_port.h"
#include "platform/socket.h"
#include "platform/unique_fd.h"

namespace cv::deskhost {

// A request as the connection's thread keeps it: the header, then the first
// 196 payload bytes; bytes not received read as zero.
using MessageRecord = std::array<uint8_t, AuthRequest::kSize>;

// Reads one request as it arrives, without waiting: the header, then the
// payload (up to 64 KB, of which what fits the record is kept).
class RequestReader {
 public:
  enum class State { kReading, kWhole, kFailed, kRefused };
  // kFailed: the peer closed, or the socket failed, before it was whole.
  // kRefused: the header names no message the port takes (a web page's
  // HTTP request, say); nothing more is read.
  State ReadAvailable(platform::Socket& s);
  State state() const { return state_; }
  bool header_read() const { return got_ >= ORLOMsgHeader::kSize; }
  const MessageRecord& record() const { return record_; }
  uint16_t type() const { return static_cast<uint16_t>(record_[0] << 8 | record_[1]); }

 private:
  MessageRecord record_{};
  size_t got_ = 0;  // header and payload bytes read
  State state_ = State::kReading;
};

// Where a peer (PeerKey) lies for serving peers fairly: each address by its
// bits, most significant first; other local users beyond every address.
uint64_t FairKey(uint64_t peer);

// A waiting request as the fairness rules see it.
struct WaitingRequest {
  uint64_t key = 0;       // FairKey
  uint64_t since_ms = 0;  // accepted at
};
// Which of `waiting` (not empty) goes next, given the keys served lately
// with their times (rule 3).
size_t FairestNext(const std::vector<WaitingRequest>& waiting, const std::deque<std::pair<uint64_t, uint64_t>>& served);
// Which of `waiting` (not empty) is given up when too many wait: in the
// most crowded part of the address space (at each bit where the keys part,
// the fuller half; of two as full, the one holding the newest request, or
// the longest waiting when `oldest`), the newest of its key (or the longest
// waiting).
size_t MostCrowded(const std::vector<WaitingRequest>& waiting, bool oldest = false);

class PendingRequests {
 public:
  static constexpr size_t kMaxWaiting = 256;
  // A request sent with its connection has come within this time.
  static constexpr uint64_t kRequestGraceMs = 1000;
  // A connection this young may still be sending its request: at its
  // address's cap a silent newcomer does not push it out.
  static constexpr uint64_t kJustConnectedMs = 100;
  // Serves remembered for rule 3.
  static constexpr size_t kRemembered = 64;

  struct Connection {
    platform::Socket socket;
    uint64_t peer = 0;  // PeerKey
    bool own = false;   // this user's own loopback connection
    uint64_t accepted_ms = 0;
    RequestReader request;
    uint64_t ready_ms = 0;  // once whole: when its peer's guessing delay is over
    bool whole() const { return request.state() == RequestReader::State::kWhole; }
    bool ready(uint64_t now_ms) const { return whole() && now_ms >= ready_ms; }
    // Not come within the time a request sent with its connection takes.
    bool overdue(uint64_t now_ms) const {
      return request.state() == RequestReader::State::kReading && now_ms >= accepted_ms + kRequestGraceMs;
    }
    // A password: compared only in its peer's turn (GuessLimiter).
    bool takes_turn() const { return request.type() == ORLO_MSG_AUTH_REQUEST; }
    // A password counted against the bound on all peers.
    bool compares() const { return !own && takes_turn(); }
    // This user's own request (rule 2; whole ones are all probes and
    // authentications: RequestReader refuses the rest).
    bool goes_first() const { return own; }
  };
  using List = std::list<Connection>;

  PendingRequests();

  // Adds a connection accepted now (its accepted_ms). When more than
  // kMaxWaiting wait then, one of them (perhaps this one) is taken out and
  // returned, to be closed.
  std::optional<Connection> Add(Connection c);
  // Connections of `peer` waiting.
  int Count(uint64_t peer) const;
  // Which of the waiting connections of `c`'s peer goes for `c` (accepted
  // now) at the peer's cap, each read as far as it came: one whose request
  // cannot come any more (its peer ended it, or its header names no message
  // the port takes) first, however young; else the oldest whose request has
  // not come, but, when `c`'s has not come either, none younger than
  // kJustConnectedMs. end() when none may go: `c` goes itself.
  List::iterator MakeWayFor(const Connection& c);
  List& connections() { return list_; }
  // The ready request to serve next among those `may` allows; end() when none.
  List::iterator Next(uint64_t now_ms, const std::function<bool(const Connection&)>& may = nullptr);
  // Takes `it` out as served at now_ms.
  Connection Serve(List::iterator it, uint64_t now_ms);
  // Takes `it` out to be closed.
  Connection Remove(List::iterator it);

  // Wakes the accepting thread's wait (any thread).
  void Wake();
  int wake_fd() const { return wake_.get(); }
  void ClearWake();

 private:
  List list_;
  std::deque<std::pair<uint64_t, uint64_t>> served_;  // key, at
  platform::UniqueFd wake_;
};

}  // namespace cv::deskhost
