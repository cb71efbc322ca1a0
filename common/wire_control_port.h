#pragma once
// Messages of deskhost's control port. Every multi-byte field is big-endian;
// offsets count from the first byte of the message, header included.
// Decode takes the bytes received and refuses (nullopt) a message that is
// shorter than its layout; it never reads past the span.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/wire_bytes.h"

namespace cv {

// Feature words of AuthRequest, handed on to the companion programs.
constexpr uint32_t FEATURE_FLOW_CONTROL = 0x1;   // optional word
constexpr uint32_t FEATURE_AV_SYNC = 0x2;        // optional word
constexpr uint32_t FEATURE_UNICODE_KEY = 0x4;    // optional word
constexpr uint32_t FEATURE_WAN_TRANSPORT = 0x8;  // optional word
constexpr uint32_t FEATURE_ORLC_MODE = 0x1;      // mandatory word: input only
// What this server grants of each word.
constexpr uint32_t kServerOptionalFeatures = 0x0E;
constexpr uint32_t kServerMandatoryFeatures = 0x01;

constexpr uint16_t kOrloProtocolVersion = 5;

// ORLOMsgHeader types. Replies carry type 0.
constexpr uint16_t ORLO_MSG_REPLY = 0;
constexpr uint16_t ORLO_MSG_PROBE_REQUEST = 1;
constexpr uint16_t ORLO_MSG_AUTH_REQUEST = 2;

struct ORLOMsgHeader {
  static constexpr size_t kSize = 4;
  uint16_t type = 0;
  uint16_t size = 0;  // payload bytes that follow

  std::array<uint8_t, kSize> Encode() const;
  static std::optional<ORLOMsgHeader> Decode(wire::Bytes bytes);
};

// Only payload byte 6 (message offset 10) means anything: bit 0 asks for the
// extended reply. Any payload length is accepted.
struct ProbeRequest {
  static constexpr size_t kFlagOffset = 10;
  static constexpr size_t kSize = 12;  // what Encode writes: header + 8 payload bytes
  bool extended = false;

  std::array<uint8_t, kSize> Encode() const;
  // A message too short to carry the flag byte asks for the plain reply.
  static std::optional<ProbeRequest> Decode(wire::Bytes bytes);
};

struct ProbeReply {
  static constexpr size_t kSize = 76;
  static constexpr size_t kExtendedSize = 104;
  static constexpr uint16_t kSizeField = 72;  // also in the extended reply
  static constexpr uint32_t kExtensionLength = 24;
  static constexpr size_t kHostNameLength = 64;

  uint32_t features = kServerOptionalFeatures;
  uint16_t version = kOrloProtocolVersion;
  bool extended = false;
  std::string host_name;  // UTF-8, at most 63 bytes are sent
  // Extended reply only.
  std::array<uint8_t, 16> server_uuid{};
  uint16_t wireless = 0;
  std::array<uint8_t, 6> mac{};

  wire::Encoded<kExtendedSize> Encode() const;
  // Refuses a reply shorter than its extended flag says.
  static std::optional<ProbeReply> Decode(wire::Bytes bytes);
};

struct AuthRequest {
  static constexpr size_t kSize = 200;  // the whole message record
  static constexpr uint16_t kSizeField = 196;
  static constexpr size_t kNameLength = 32;
  static constexpr size_t kTargetLength = 128;

  std::array<uint8_t, 20> password_hash{};
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t optional_features = 0;
  uint32_t mandatory_features = 0;
  uint16_t device_type = 0;
  uint8_t use_host_resolution = 0;  // nonzero: the host's display size replaces width x height
  std::string client_name;          // UTF-8, read up to its NUL within 32 bytes
  std::string launch_target;        // read up to its NUL within 128 bytes

  std::array<uint8_t, kSize> Encode() const;
  static std::optional<AuthRequest> Decode(wire::Bytes bytes);
};

// What a viewer's device type is called: "iPhone" (1), "iPod" (6), "iPad"
// for any other.
const char* DeviceWord(uint16_t device_type);

// AuthReply result codes.
constexpr uint8_t AUTH_RESULT_ACCEPTED = 0;
constexpr uint8_t AUTH_RESULT_WRONG_PASSWORD = 1;
constexpr uint8_t AUTH_RESULT_BUSY = 2;
constexpr uint8_t AUTH_RESULT_UNSUPPORTED_FEATURE = 3;

struct AuthReply {
  static constexpr size_t kSize = 44;
  static constexpr uint16_t kSizeField = 40;

  uint8_t result = AUTH_RESULT_ACCEPTED;
  uint16_t version = kOrloProtocolVersion;
  std::array<uint8_t, 20> session_id{};
  uint32_t feature_reply = 0;
  uint32_t file_version_ms = 0;
  uint32_t file_version_ls = 0;
  uint32_t display_size = 0;  // width << 16 | height, or 0

  std::array<uint8_t, kSize> Encode() const;
  static std::optional<AuthReply> Decode(wire::Bytes bytes);
};

}  // namespace cv
