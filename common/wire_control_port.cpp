/*
 * Encodes and decodes the control port's messages: a header of big-endian type and payload size,
 * the probe request and reply, and the authentication request and reply. Each Encode writes its
 * fields at fixed offsets, and each Decode first checks the span's length against the layout, then
 * reads the same offsets back. No decoder checks the header's type or size fields, so the caller
 * must choose the right decoder for the bytes. DeviceWord turns an AuthRequest's device_type into
 * a name.
 */
#include "common/wire_control_port.h"

namespace cv {

using namespace cv::wire;

std::array<uint8_t, ORLOMsgHeader::kSize> ORLOMsgHeader::Encode() const {
  std::array<uint8_t, kSize> b{};
  PutU16Be(b, 0, type);
  PutU16Be(b, 2, size);
  return b;
}

std::optional<ORLOMsgHeader> ORLOMsgHeader::Decode(Bytes b) {
  if (b.size() < kSize) return std::nullopt;
  return ORLOMsgHeader{GetU16Be(b, 0), GetU16Be(b, 2)};
}

std::array<uint8_t, ProbeRequest::kSize> ProbeRequest::Encode() const {
  std::array<uint8_t, kSize> b{};
  PutU16Be(b, 0, ORLO_MSG_PROBE_REQUEST);
  // The size field counts payload only: 12 - 4 = 8.
  PutU16Be(b, 2, kSize - ORLOMsgHeader::kSize);
  b[kFlagOffset] = extended ? 1 : 0;
  return b;
}

std::optional<ProbeRequest> ProbeRequest::Decode(Bytes b) {
  if (b.size() < ORLOMsgHeader::kSize) return std::nullopt;
  ProbeRequest r;
  // A message of 4 to 10 bytes yields the plain reply; only bit 0 of byte 10 counts, so 0x03 asks
  // for the extended reply and 0x02 does not.
  r.extended = b.size() > kFlagOffset && (b[kFlagOffset] & 1);
  return r;
}

Encoded<ProbeReply::kExtendedSize> ProbeReply::Encode() const {
  Encoded<kExtendedSize> e;
  MutableBytes b(e.bytes);
  PutU16Be(b, 0, ORLO_MSG_REPLY);
  // The size field stays 72 even in the extended reply; the extension announces its own 24 bytes
  // at offset 76: uuid 80..95, wireless 96..97, mac 98..103, ending at 104.
  PutU16Be(b, 2, kSizeField);
  PutU32Be(b, 4, features);
  PutU16Be(b, 8, version);
  b[10] = extended ? 1 : 0;
  b[11] = 0;
  PutText(b, 12, kHostNameLength, host_name);
  // e.size says how many of e.bytes form the message: 76 for the plain reply, raised to 104 below
  // when extended.
  e.size = kSize;
  if (extended) {
    PutU32Be(b, 76, kExtensionLength);
    PutRaw(b, 80, server_uuid);
    PutU16Be(b, 96, wireless);
    PutRaw(b, 98, mac);
    e.size = kExtendedSize;
  }
  return e;
}

std::optional<ProbeReply> ProbeReply::Decode(Bytes b) {
  // The flag at byte 10 is read before the length is checked again: a 76-byte reply flagged
  // extended is refused. The extension length at 76 is not read back.
  if (b.size() < kSize) return std::nullopt;
  ProbeReply r;
  r.features = GetU32Be(b, 4);
  r.version = GetU16Be(b, 8);
  r.extended = b[10] != 0;
  r.host_name = GetText(b, 12, kHostNameLength);
  if (r.extended) {
    if (b.size() < kExtendedSize) return std::nullopt;
    r.server_uuid = GetRaw<16>(b, 80);
    r.wireless = GetU16Be(b, 96);
    r.mac = GetRaw<6>(b, 98);
  }
  return r;
}

std::array<uint8_t, AuthRequest::kSize> AuthRequest::Encode() const {
  std::array<uint8_t, kSize> b{};
  PutU16Be(b, 0, ORLO_MSG_AUTH_REQUEST);
  PutU16Be(b, 2, kSizeField);
  PutRaw(b, 4, password_hash);
  PutU16Be(b, 24, width);
  PutU16Be(b, 26, height);
  PutU32Be(b, 28, optional_features);
  PutU32Be(b, 32, mandatory_features);
  PutU16Be(b, 36, device_type);
  b[38] = use_host_resolution;
  // Byte 39 stays zero; the name fills 40..71 and the target 72..199, which ends at kSize 200.
  PutText(b, 40, kNameLength, client_name);
  PutText(b, 72, kTargetLength, launch_target);
  return b;
}

std::optional<AuthRequest> AuthRequest::Decode(Bytes b) {
  if (b.size() < kSize) return std::nullopt;
  AuthRequest r;
  // The header at 0..3 is skipped; the hash fills bytes 4..23.
  r.password_hash = GetRaw<20>(b, 4);
  r.width = GetU16Be(b, 24);
  r.height = GetU16Be(b, 26);
  r.optional_features = GetU32Be(b, 28);
  r.mandatory_features = GetU32Be(b, 32);
  r.device_type = GetU16Be(b, 36);
  r.use_host_resolution = b[38];
  r.client_name = GetText(b, 40, kNameLength);
  r.launch_target = GetText(b, 72, kTargetLength);
  return r;
}

const char* DeviceWord(uint16_t device_type) {
  switch (device_type) {
    case 1:
      return "iPhone";
    case 6:
      return "iPod";
    default:
      return "iPad";
  }
}

std::array<uint8_t, AuthReply::kSize> AuthReply::Encode() const {
  std::array<uint8_t, kSize> b{};
  PutU16Be(b, 0, ORLO_MSG_REPLY);
  PutU16Be(b, 2, kSizeField);
  b[4] = result;
  // Byte 5 is padding; the session id fills 8..27, and display_size ends at 43.
  b[5] = 0;
  PutU16Be(b, 6, version);
  PutRaw(b, 8, session_id);
  PutU32Be(b, 28, feature_reply);
  PutU32Be(b, 32, file_version_ms);
  PutU32Be(b, 36, file_version_ls);
  PutU32Be(b, 40, display_size);
  return b;
}

std::optional<AuthReply> AuthReply::Decode(Bytes b) {
  if (b.size() < kSize) return std::nullopt;
  AuthReply r;
  r.result = b[4];
  r.version = GetU16Be(b, 6);
  r.session_id = GetRaw<20>(b, 8);
  r.feature_reply = GetU32Be(b, 28);
  r.file_version_ms = GetU32Be(b, 32);
  r.file_version_ls = GetU32Be(b, 36);
  r.display_size = GetU32Be(b, 40);
  return r;
}

}  // namespace cv
