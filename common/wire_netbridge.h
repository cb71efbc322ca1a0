#pragma once
// Records between deskhost and netbridge (the pipe cvr_netbridge_orloserver)
// and what netbridge sends its peer (LinkReport, RVideoFrameHeader). All
// little-endian except the port and address inside START's endpoints.
// A pipe message is one whole record, so pipe record decoders refuse any
// other length; the peer records refuse bytes shorter than the record.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/wire_bytes.h"

namespace cv {

// PipeRecordHeader types.
constexpr uint16_t PIPE_RECORD_START = 0;
constexpr uint16_t PIPE_RECORD_STOP = 1;
constexpr uint16_t PIPE_RECORD_STATUS = 2;

struct PipeRecordHeader {
  static constexpr size_t kSize = 8;
  uint16_t length = 0;  // payload bytes
  uint16_t flag = 0;    // 1, 0 in STOP
  uint16_t type = 0;
  uint16_t reserved = 0;

  std::array<uint8_t, kSize> Encode() const;
  // Reads the header at the start of a message of any length >= 8.
  static std::optional<PipeRecordHeader> Decode(wire::Bytes bytes);
};

// One loopback endpoint of START, laid out as a Windows sockaddr_in:
// u16 family (2, little-endian), u16 port and u32 address in network order,
// 8 zero bytes. port and address are held in host order here.
struct PipeEndpoint {
  uint16_t family = 2;
  uint16_t port = 0;
  uint32_t address = 0x7F000001;  // 127.0.0.1
};

// START (deskhost -> netbridge). The password travels in the clear: that is
// what netbridge reads, over a pipe only this user can open.
struct PipeStartRecord {
  static constexpr size_t kSize = 328;
  static constexpr size_t kAccountLength = 64;
  static constexpr size_t kPasswordLength = 60;
  static constexpr size_t kHostNameLength = 128;

  int32_t one = 1;
  std::string account;    // at most 63 bytes are sent
  std::string password;   // at most 59 bytes are sent
  std::string host_name;  // at most 127 bytes are sent
  // Handshake (Port), video control (Port+1), video data (Port+1), audio (Port+2).
  std::array<PipeEndpoint, 4> endpoints{};

  // The four loopback endpoints of a control port.
  static std::array<PipeEndpoint, 4> EndpointsFor(int port);
  std::array<uint8_t, kSize> Encode() const;
  static std::optional<PipeStartRecord> Decode(wire::Bytes bytes);
};

// STOP: the header alone, {0, 0, 1, 0}.
struct PipeStopRecord {
  static constexpr size_t kSize = PipeRecordHeader::kSize;
  std::array<uint8_t, kSize> Encode() const;
  static std::optional<PipeStopRecord> Decode(wire::Bytes bytes);
};

// STATUS values.
constexpr int32_t kNetbridgeStatusConnecting = 0;
constexpr int32_t kNetbridgeStatusLoggingIn = 1;
constexpr int32_t kNetbridgeStatusLoggedIn = 2;
constexpr int32_t kNetbridgeStatusFailed = -1;

// STATUS (netbridge -> deskhost), exactly 140 bytes; the payload starts at 8.
struct PipeStatusRecord {
  static constexpr size_t kSize = 140;
  static constexpr size_t kPayloadOffset = 8;
  static constexpr size_t kTextLength = 120;

  int32_t one = 1;
  int32_t status = 0;
  int32_t value = 0;
  std::string text;  // at most 119 bytes are sent

  std::array<uint8_t, kSize> Encode() const;
  static std::optional<PipeStatusRecord> Decode(wire::Bytes bytes);
};

// LinkReport kinds.
constexpr uint32_t kLinkReportHandshake = 0;
constexpr uint32_t kLinkReportAudioFormat = 1;

// 20 bytes on the "control" content.
struct LinkReport {
  static constexpr size_t kSize = 20;
  uint8_t answered = 0;  // kind 0 only
  uint8_t accepted = 0;  // kind 0 only
  uint32_t kind = kLinkReportHandshake;
  uint32_t sample_rate = 0;      // kind 1 only
  uint32_t bits_per_sample = 0;  // kind 1 only
  uint32_t frame_size = 0;       // kind 1 only

  std::array<uint8_t, kSize> Encode() const;
  static std::optional<LinkReport> Decode(wire::Bytes bytes);
};

// 16 bytes before each frame on the "rvideo" content.
struct RVideoFrameHeader {
  static constexpr size_t kSize = 16;
  uint32_t sequence = 0;
  uint32_t length = 0;  // frame bytes that follow

  std::array<uint8_t, kSize> Encode() const;
  static std::optional<RVideoFrameHeader> Decode(wire::Bytes bytes);
};

}  // namespace cv
