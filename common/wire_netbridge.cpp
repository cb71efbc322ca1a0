/*
 * Encodes and decodes the netbridge pipe records and the two records netbridge sends its peer.
 * Each pipe record starts with a PipeRecordHeader written by PutHeader, whose length field is the
 * record's size less the eight header bytes. START and STATUS carry fixed-offset fields after it,
 * while STOP is the header alone. The pipe record decoders demand the exact record size and do not
 * check the header's type, so the type is read with PipeRecordHeader::Decode before one of them is
 * chosen. EndpointsFor fills START's four endpoints from one control port.
 */
#include "common/wire_netbridge.h"

#include <algorithm>

namespace cv {

using namespace cv::wire;

std::array<uint8_t, PipeRecordHeader::kSize> PipeRecordHeader::Encode() const {
  std::array<uint8_t, kSize> b{};
  PutU16Le(b, 0, length);
  PutU16Le(b, 2, flag);
  PutU16Le(b, 4, type);
  PutU16Le(b, 6, reserved);
  return b;
}

std::optional<PipeRecordHeader> PipeRecordHeader::Decode(Bytes b) {
  if (b.size() < kSize) return std::nullopt;
  return PipeRecordHeader{GetU16Le(b, 0), GetU16Le(b, 2), GetU16Le(b, 4), GetU16Le(b, 6)};
}

namespace {
// The host name ends at 136 + 128 = 264; four 16-byte endpoints then end at 328, START's size.
constexpr size_t kEndpointsOffset = 264;
constexpr size_t kEndpointSize = 16;

// b must hold at least 8 bytes; reserved is always written as 0.
void PutHeader(MutableBytes b, uint16_t length, uint16_t flag, uint16_t type) {
  const auto h = PipeRecordHeader{length, flag, type, 0}.Encode();
  std::copy(h.begin(), h.end(), b.begin());
}
}  // namespace

std::array<PipeEndpoint, 4> PipeStartRecord::EndpointsFor(int port) {
  // Port 5000 gives 5000, 5001, 5001, 5002. The uint16_t cast takes ports above 65535 modulo
  // 65536.
  const int ports[4] = {port, port + 1, port + 1, port + 2};
  std::array<PipeEndpoint, 4> e{};
  for (int i = 0; i < 4; ++i) e[i].port = static_cast<uint16_t>(ports[i]);
  return e;
}

std::array<uint8_t, PipeStartRecord::kSize> PipeStartRecord::Encode() const {
  std::array<uint8_t, kSize> b{};
  // Length 328 - 8 = 320; flag 1.
  PutHeader(b, kSize - PipeRecordHeader::kSize, 1, PIPE_RECORD_START);
  PutU32Le(b, 8, static_cast<uint32_t>(one));
  // The account fills 12..75, the password 76..135, the host name 136..263.
  PutText(b, 12, kAccountLength, account);
  PutText(b, 76, kPasswordLength, password);
  PutText(b, 136, kHostNameLength, host_name);
  for (size_t i = 0; i < endpoints.size(); ++i) {
    const size_t at = kEndpointsOffset + i * kEndpointSize;
    PutU16Le(b, at, endpoints[i].family);
    // Family is little-endian, port and address big-endian; each endpoint's last 8 bytes stay
    // zero.
    PutU16Be(b, at + 2, endpoints[i].port);
    PutU32Be(b, at + 4, endpoints[i].address);
  }
  return b;
}

std::optional<PipeStartRecord> PipeStartRecord::Decode(Bytes b) {
  // Exactly 328 bytes: a 329-byte message is refused, not truncated.
  if (b.size() != kSize) return std::nullopt;
  PipeStartRecord r;
  r.one = static_cast<int32_t>(GetU32Le(b, 8));
  r.account = GetText(b, 12, kAccountLength);
  r.password = GetText(b, 76, kPasswordLength);
  r.host_name = GetText(b, 136, kHostNameLength);
  for (size_t i = 0; i < r.endpoints.size(); ++i) {
    const size_t at = kEndpointsOffset + i * kEndpointSize;
    r.endpoints[i].family = GetU16Le(b, at);
    r.endpoints[i].port = GetU16Be(b, at + 2);
    r.endpoints[i].address = GetU32Be(b, at + 4);
  }
  return r;
}

std::array<uint8_t, PipeStopRecord::kSize> PipeStopRecord::Encode() const {
  std::array<uint8_t, kSize> b{};
  PutHeader(b, 0, 0, PIPE_RECORD_STOP);
  return b;
}

std::optional<PipeStopRecord> PipeStopRecord::Decode(Bytes b) {
  if (b.size() != kSize) return std::nullopt;
  // Only the length is checked; the header's contents are ignored.
  return PipeStopRecord{};
}

std::array<uint8_t, PipeStatusRecord::kSize> PipeStatusRecord::Encode() const {
  std::array<uint8_t, kSize> b{};
  // Length 140 - 8 = 132; one, status and value fill 8..19 and the text 20..139.
  PutHeader(b, kSize - PipeRecordHeader::kSize, 1, PIPE_RECORD_STATUS);
  PutU32Le(b, 8, static_cast<uint32_t>(one));
  PutU32Le(b, 12, static_cast<uint32_t>(status));
  PutU32Le(b, 16, static_cast<uint32_t>(value));
  PutText(b, 20, kTextLength, text);
  return b;
}

std::optional<PipeStatusRecord> PipeStatusRecord::Decode(Bytes b) {
  if (b.size() != kSize) return std::nullopt;
  PipeStatusRecord r;
  r.one = static_cast<int32_t>(GetU32Le(b, 8));
  r.status = static_cast<int32_t>(GetU32Le(b, 12));
  r.value = static_cast<int32_t>(GetU32Le(b, 16));
  r.text = GetText(b, 20, kTextLength);
  return r;
}

std::array<uint8_t, LinkReport::kSize> LinkReport::Encode() const {
  std::array<uint8_t, kSize> b{};
  // Bytes 2..3 stay zero; all fields are written whatever the kind.
  b[0] = answered;
  b[1] = accepted;
  PutU32Le(b, 4, kind);
  PutU32Le(b, 8, sample_rate);
  PutU32Le(b, 12, bits_per_sample);
  PutU32Le(b, 16, frame_size);
  return b;
}

std::optional<LinkReport> LinkReport::Decode(Bytes b) {
  // Every field is read whatever the kind; the kind decides which of them mean anything.
  if (b.size() < kSize) return std::nullopt;
  LinkReport r;
  r.answered = b[0];
  r.accepted = b[1];
  r.kind = GetU32Le(b, 4);
  r.sample_rate = GetU32Le(b, 8);
  r.bits_per_sample = GetU32Le(b, 12);
  r.frame_size = GetU32Le(b, 16);
  return r;
}

std::array<uint8_t, RVideoFrameHeader::kSize> RVideoFrameHeader::Encode() const {
  std::array<uint8_t, kSize> b{};
  // Only bytes 0..7 are written; 8..15 stay zero and Decode ignores them.
  PutU32Le(b, 0, sequence);
  PutU32Le(b, 4, length);
  return b;
}

std::optional<RVideoFrameHeader> RVideoFrameHeader::Decode(Bytes b) {
  if (b.size() < kSize) return std::nullopt;
  return RVideoFrameHeader{GetU32Le(b, 0), GetU32Le(b, 4)};
}

}  // namespace cv
