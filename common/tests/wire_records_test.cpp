// Every wire record against bytes written out by hand from the record
// layouts: the encoder must produce them, the decoder must read them back,
// and every decoder must refuse bytes that do not hold a whole record.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/wire_records.h"

namespace cv {
namespace {

// Builds a golden byte string from hex text and padded text fields.
class Golden {
 public:
  // Appends one byte per pair of hex digits and skips every space, so double spaces between groups
  // are harmless; the text must hold digits in whole pairs between spaces.
  Golden& Hex(const char* hex) {
    for (const char* p = hex; *p;) {
      if (*p == ' ') {
        ++p;
        continue;
      }
      // Parses exactly the two characters at p as base-16, so "C4" becomes 196.
      bytes_.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
      p += 2;
    }
    return *this;
  }
  // Emits exactly `field` bytes: the text without its NUL, then zeros; the text must be no longer
  // than the field, and a text of exactly `field` characters gets no NUL.
  Golden& Text(const char* text, size_t field) {
    const size_t n = std::strlen(text);
    bytes_.insert(bytes_.end(), text, text + n);
    bytes_.insert(bytes_.end(), field - n, 0);
    return *this;
  }
  Golden& Zeros(size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
  }
  // Bytes wrap modulo 256, so Count(0xF0, 20) ends at 0x03.
  Golden& Count(uint8_t first, size_t n) {  // first, first+1, ...
    for (size_t i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(first + i));
    return *this;
  }
  // Implicit conversion lets a Golden chain initialise the `golden` field and compare with encoder
  // output in EXPECT_EQ.
  operator std::vector<uint8_t>() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Copies any byte container, such as an encoder's array, into a vector so it compares with the
// golden bytes.
template <class C>
std::vector<uint8_t> Vec(const C& c) {
  return std::vector<uint8_t>(c.begin(), c.end());
}
// Non-template overload taken for the spans returned by Encoded::span(), whose size is the used
// length rather than the buffer maximum.
std::vector<uint8_t> Vec(wire::Bytes s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A heap copy of exactly `len` bytes, so that AddressSanitizer catches a
// decoder that reads one byte too far.
std::unique_ptr<uint8_t[]> Exact(const std::vector<uint8_t>& v, size_t len) {
  // make_unique of an array value-initialises, so bytes past v.size() are zero; a zero length
  // still allocates one byte, while the span given to the decoder stays empty.
  auto p = std::make_unique<uint8_t[]>(len ? len : 1);
  // Copies only the prefix that fits, so a `len` shorter than the golden yields its first `len`
  // bytes.
  std::memcpy(p.get(), v.data(), std::min(len, v.size()));
  return p;
}

// Seq20(1) yields 0x01 through 0x14, the same bytes as Golden().Count(0x01, 20).
std::array<uint8_t, 20> Seq20(uint8_t first) {
  std::array<uint8_t, 20> a;
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(first + i);
  return a;
}

// The same 20 bytes appear literally in the AuthRequest golden right after its header, checking
// that the hash is copied verbatim at offset 4.
const std::array<uint8_t, 20> kHash = {0x5b, 0xaa, 0x61, 0xe4, 0xc9, 0xb9, 0x3f, 0x3f, 0x06, 0x82,
                                       0x25, 0x0b, 0x6c, 0xf8, 0x33, 0x1b, 0x7e, 0xe6, 0x8f, 0xd8};

// One record under test, shared by the three parameterised tests below.
struct WireCase {
  const char* name;
  std::vector<uint8_t> golden;
  // Runs the real encoder and returns its bytes for comparison with `golden`.
  std::function<std::vector<uint8_t>()> encode;
  // Decodes and checks every field; returns false when the decoder refused.
  std::function<bool(wire::Bytes)> decode_and_check;
  // Equals golden.size() in every case except ProbeRequestExtended, whose 4-byte header alone is
  // the least it accepts.
  size_t min_size;     // shorter input must be refused
  bool exact = false;  // a pipe message: longer input must be refused too
};

// Byte orders differ by record: ORLO, probe, auth and audio-format records are big-endian,
// control, frame, audio-packet, pipe and link records little-endian.
std::vector<WireCase> Cases() {
  std::vector<WireCase> c;

  // Big-endian type then size: 2 gives 00 02, 196 gives 00 C4.
  c.push_back({"OrloHeader", Golden().Hex("00 02 00 C4"),
               [] {
                 return Vec(ORLOMsgHeader{2, 196}.Encode());
               },
               [](wire::Bytes b) {
                 auto h = ORLOMsgHeader::Decode(b);
                 if (!h) return false;
                 EXPECT_EQ(h->type, 2);
                 EXPECT_EQ(h->size, 196);
                 return true;
               },
               4});

  // Header says type 1 with an 8-byte payload; payload byte 6, overall offset 10, is 01 and asks
  // for the extended reply.
  c.push_back({"ProbeRequestExtended", Golden().Hex("00 01 00 08  00 00 00 00 00 00 01 00"),
               [] { return Vec(ProbeRequest{true}.Encode()); },
               [](wire::Bytes b) {
                 auto r = ProbeRequest::Decode(b);
                 if (!r) return false;
                 // Byte 6 of the payload sits at offset 10, so extended can only be set when the
                 // input is longer than 10 bytes; the golden is 12.
                 EXPECT_EQ(r->extended, b.size() > 10);
                 return true;
               },
               4});

  // Leading word 0x48 is 72, the bytes after it: 4 of features, 2 of version, the 00 extended
  // flag, one pad byte and the 64-byte name, 76 in all.
  c.push_back({"ProbeReplyPlain", Golden().Hex("00 00 00 48  00 00 00 0E  00 05  00  00").Text("desk-pc", 64),
               [] {
                 ProbeReply r;
                 r.host_name = "desk-pc";
                 // Setting a uuid byte that the golden lacks shows the plain encoding leaves the
                 // uuid out entirely.
                 r.server_uuid[0] = 0xFF;  // not sent in the plain reply
                 return Vec(r.Encode().span());
               },
               [](wire::Bytes b) {
                 auto r = ProbeReply::Decode(b);
                 if (!r) return false;
                 EXPECT_EQ(r->features, 0x0Eu);
                 EXPECT_EQ(r->version, 5);
                 EXPECT_FALSE(r->extended);
                 EXPECT_EQ(r->host_name, "desk-pc");
                 return true;
               },
               76});

  // Flag byte 01 appends a big-endian 0x18, which is 24: the 16 uuid bytes, 2 wireless bytes and 6
  // MAC bytes that follow, for 104 in all; the leading 72 still counts only the plain part.
  c.push_back({"ProbeReplyExtended",
               Golden()
                   .Hex("00 00 00 48  00 00 00 0E  00 05  01  00")
                   .Text("desk-pc", 64)
                   .Hex("00 00 00 18")
                   .Count(0x00, 16)
                   .Hex("00 01  00 1A 2B 3C 4D 5E"),
               [] {
                 ProbeReply r;
                 r.extended = true;
                 r.host_name = "desk-pc";
                 for (int i = 0; i < 16; ++i) r.server_uuid[i] = static_cast<uint8_t>(i);
                 r.wireless = 1;
                 r.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
                 return Vec(r.Encode().span());
               },
               [](wire::Bytes b) {
                 auto r = ProbeReply::Decode(b);
                 if (!r) return false;
                 EXPECT_TRUE(r->extended);
                 EXPECT_EQ(r->host_name, "desk-pc");
                 EXPECT_EQ(r->server_uuid[15], 15);
                 EXPECT_EQ(r->wireless, 1);
                 EXPECT_EQ(r->mac[5], 0x5E);
                 return true;
               },
               104});

  // Layout: header (type 2, size 196 = 200 - 4), hash at 4, width at 24, height at 26, optional
  // features at 28, mandatory at 32, device type at 36, flag at 38, pad at 39, name at 40, launch
  // target at 72, 200 bytes in all.
  c.push_back({"AuthRequest",
               Golden()
                   .Hex("00 02 00 C4")
                   .Hex("5b aa 61 e4 c9 b9 3f 3f 06 82 25 0b 6c f8 33 1b 7e e6 8f d8")
                   .Hex("04 00  03 00  00 00 00 0F  00 00 00 01  00 06  01  00")
                   .Text("Anna's iPod", 32)
                   .Text("http://example.com/", 128),
               [] {
                 AuthRequest r;
                 r.password_hash = kHash;
                 r.width = 1024;
                 r.height = 768;
                 r.optional_features = 0x0F;
                 // The golden word 00 00 00 01 and the decoder check of 1u together pin this
                 // constant to 1.
                 r.mandatory_features = FEATURE_ORLC_MODE;
                 r.device_type = 6;
                 r.use_host_resolution = 1;
                 r.client_name = "Anna's iPod";
                 r.launch_target = "http://example.com/";
                 return Vec(r.Encode());
               },
               [](wire::Bytes b) {
                 auto r = AuthRequest::Decode(b);
                 if (!r) return false;
                 EXPECT_EQ(r->password_hash, kHash);
                 EXPECT_EQ(r->width, 1024);
                 EXPECT_EQ(r->height, 768);
                 EXPECT_EQ(r->optional_features, 0x0Fu);
                 EXPECT_EQ(r->mandatory_features, 1u);
                 EXPECT_EQ(r->device_type, 6);
                 EXPECT_EQ(r->use_host_resolution, 1);
                 EXPECT_EQ(r->client_name, "Anna's iPod");
                 EXPECT_EQ(r->launch_target, "http://example.com/");
                 return true;
               },
               200});

  // Size word 0x28 is 40, i.e. 44 - 4; result 00 and version 00 05 are the defaults, as the
  // encoder sets neither.
  c.push_back({"AuthReplyAccepted",
               Golden()
                   .Hex("00 00 00 28  00  00  00 05")
                   .Count(0x01, 20)
                   .Hex("00 00 00 0E  00 02 00 00  00 00 00 07  07 80 04 38"),
               [] {
                 AuthReply r;
                 r.session_id = Seq20(1);
                 r.feature_reply = 0x0E;
                 r.file_version_ms = 0x00020000;
                 r.file_version_ls = 7;
                 // 1920 is 0x0780 in the high half and 1080 is 0x0438 in the low half, giving the
                 // golden 07 80 04 38.
                 r.display_size = 1920u << 16 | 1080;
                 return Vec(r.Encode());
               },
               [](wire::Bytes b) {
                 auto r = AuthReply::Decode(b);
                 if (!r) return false;
                 EXPECT_EQ(r->result, AUTH_RESULT_ACCEPTED);
                 EXPECT_EQ(r->version, 5);
                 EXPECT_EQ(r->session_id, Seq20(1));
                 EXPECT_EQ(r->feature_reply, 0x0Eu);
                 EXPECT_EQ(r->file_version_ms, 0x00020000u);
                 EXPECT_EQ(r->file_version_ls, 7u);
                 EXPECT_EQ(r->display_size, 0x07800438u);
                 return true;
               },
               44});

  // Unset fields encode as zeros: the 20-byte session id and the trailing 12 bytes of version and
  // size words.
  c.push_back({"AuthReplyUnsupportedFeature",
               Golden().Hex("00 00 00 28  03  00  00 05").Zeros(20).Hex("00 00 00 02").Zeros(12),
               [] {
                 AuthReply r;
                 r.result = AUTH_RESULT_UNSUPPORTED_FEATURE;
                 // 0x3 with bit 0 cleared leaves 2, matching the golden 00 00 00 02.
                 r.feature_reply = 0x00000003 & ~FEATURE_ORLC_MODE;
                 return Vec(r.Encode());
               },
               [](wire::Bytes b) {
                 auto r = AuthReply::Decode(b);
                 if (!r) return false;
                 EXPECT_EQ(r->result, 3);
                 EXPECT_EQ(r->feature_reply, 2u);
                 return true;
               },
               44});

  // Three little-endian words: type 10, wparam 0, and lparam 0x01800200, whose bytes 00 02 80 01
  // hold 512 in the low half and 384 in the high half.
  c.push_back({"ControlMessageMouseMove", Golden().Hex("0A 00 00 00  00 00 00 00  00 02 80 01"),
               [] {
                 return Vec(ControlMessage{CONTROL_MSG_MOUSEMOVE, 0, 384u << 16 | 512}.Encode());
               },
               [](wire::Bytes b) {
                 auto m = ControlMessage::Decode(b);
                 if (!m) return false;
                 EXPECT_EQ(m->type, 10u);
                 EXPECT_EQ(m->lparam & 0xFFFF, 512u);
                 EXPECT_EQ(m->lparam >> 16, 384u);
                 return true;
               },
               12});

  // Type 0x80000000 little-endian puts its only nonzero byte last.
  c.push_back({"ControlMessageHeartbeat", Golden().Hex("00 00 00 80").Zeros(8),
               [] {
                 return Vec(ControlMessage{CONTROL_MSG_HEARTBEAT, 0, 0}.Encode());
               },
               [](wire::Bytes b) {
                 auto m = ControlMessage::Decode(b);
                 if (!m) return false;
                 EXPECT_EQ(m->type, 0x80000000u);
                 return true;
               },
               12});

  // Type bytes 00 05 00 00 read little-endian as 0x500, 1280; the sync-ack value rides in wparam
  // as 0x12340011.
  c.push_back({"ControlMessageFrameAck", Golden().Hex("00 05 00 00  11 00 34 12  00 00 00 00"),
               [] {
                 return Vec(ControlMessage{CONTROL_MSG_FRAMEACK, kSyncAckScale1, 0}.Encode());
               },
               [](wire::Bytes b) {
                 auto m = ControlMessage::Decode(b);
                 if (!m) return false;
                 EXPECT_EQ(m->type, 1280u);
                 EXPECT_EQ(m->wparam, 0x12340011u);
                 return true;
               },
               12});

  // Size 1500 is 0x05DC, written DC 05; the time word follows as zeros.
  c.push_back({"FrameHeaderFlowControl", Golden().Hex("DC 05 00 00  00 00 00 00"),
               [] {
                 return Vec(FrameHeader{1500, 0}.Encode(FrameHeaderLayout::kFlowControl).span());
               },
               [](wire::Bytes b) {
                 auto h = FrameHeader::Decode(b, FrameHeaderLayout::kFlowControl);
                 if (!h) return false;
                 EXPECT_EQ(h->size, 1500);
                 EXPECT_EQ(h->time, 0u);
                 return true;
               },
               8});

  // Both fields are little-endian: 0x1234 then 0xA1B2C3D4 reversed.
  c.push_back({"FrameHeaderAvSync", Golden().Hex("34 12 00 00  D4 C3 B2 A1"),
               [] {
                 return Vec(FrameHeader{0x1234, 0xA1B2C3D4}.Encode(FrameHeaderLayout::kAvSync).span());
               },
               [](wire::Bytes b) {
                 auto h = FrameHeader::Decode(b, FrameHeaderLayout::kAvSync);
                 if (!h) return false;
                 EXPECT_EQ(h->size, 0x1234);
                 EXPECT_EQ(h->time, 0xA1B2C3D4u);
                 return true;
               },
               8});

  // The plain layout has no time field, so the 99 passed in is dropped and decodes as 0.
  c.push_back({"FrameHeaderPlain", Golden().Hex("2A 00 00 00"),
               [] {
                 return Vec(FrameHeader{42, 99}.Encode(FrameHeaderLayout::kPlain).span());
               },
               [](wire::Bytes b) {
                 auto h = FrameHeader::Decode(b, FrameHeaderLayout::kPlain);
                 if (!h) return false;
                 EXPECT_EQ(h->size, 42);
                 EXPECT_EQ(h->time, 0u);
                 return true;
               },
               4});

  // Same value layout as the wparam of the frame-ack control message, 0x12340012 written low byte
  // first.
  c.push_back({"SyncAckScale1_5", Golden().Hex("12 00 34 12"), [] { return Vec(SyncAck{kSyncAckScale1_5}.Encode()); },
               [](wire::Bytes b) {
                 auto a = SyncAck::Decode(b);
                 if (!a) return false;
                 EXPECT_EQ(a->value, 0x12340012u);
                 return true;
               },
               4});

  c.push_back({"SyncAckNewStream", Golden().Hex("AF BE AD DE"), [] { return Vec(SyncAck{kSyncAckNewStream}.Encode()); },
               [](wire::Bytes b) {
                 auto a = SyncAck::Decode(b);
                 if (!a) return false;
                 EXPECT_EQ(a->value, 0xDEADBEAFu);
                 return true;
               },
               4});

  // Big-endian: 48000 is 0xBB80, 16 is 0x0010, 480 is 0x01E0.
  c.push_back({"AudioFormatMessage", Golden().Hex("00 00 BB 80  00 10  01 E0"),
               [] {
                 return Vec(AudioFormatMessage{48000, 16, 480}.Encode());
               },
               [](wire::Bytes b) {
                 auto f = AudioFormatMessage::Decode(b);
                 if (!f) return false;
                 EXPECT_EQ(f->sample_rate, 48000u);
                 EXPECT_EQ(f->bits_per_sample, 16);
                 EXPECT_EQ(f->frame_size, 480);
                 return true;
               },
               8});

  // Little-endian length 0x123 then timestamp 1000, which is 0x03E8.
  c.push_back({"AudioPacketHeader", Golden().Hex("23 01 00 00  E8 03 00 00"),
               [] {
                 return Vec(AudioPacket{0x123, 1000}.Encode());
               },
               [](wire::Bytes b) {
                 auto p = AudioPacket::Decode(b);
                 if (!p) return false;
                 EXPECT_EQ(p->length, 0x123u);
                 EXPECT_EQ(p->timestamp, 1000u);
                 return true;
               },
               8});

  // Little-endian: length 132 as 84 00, flag 1 as 01 00, then the status type 2.
  c.push_back({"PipeRecordHeader", Golden().Hex("84 00 01 00 02 00 00 00"),
               [] {
                 return Vec(PipeRecordHeader{132, 1, PIPE_RECORD_STATUS, 0}.Encode());
               },
               [](wire::Bytes b) {
                 auto h = PipeRecordHeader::Decode(b);
                 if (!h) return false;
                 EXPECT_EQ(h->length, 132);
                 EXPECT_EQ(h->flag, 1);
                 EXPECT_EQ(h->type, 2);
                 return true;
               },
               8});

  // Header length 0x140 is 320, the 328 bytes after the 8-byte header; four 16-byte endpoints
  // follow the three text fields, each a little-endian family 2, a big-endian port (1A 7F is 6783)
  // and an address in network order, padded with 8 zeros.
  c.push_back({"PipeStart",
               Golden()
                   .Hex("40 01 01 00 00 00 00 00  01 00 00 00")
                   .Text("user@example.com", 64)
                   .Text("secret", 60)
                   .Text("desk-pc", 128)
                   .Hex("02 00 1A 7F 7F 00 00 01")
                   .Zeros(8)
                   .Hex("02 00 1A 80 7F 00 00 01")
                   .Zeros(8)
                   .Hex("02 00 1A 80 7F 00 00 01")
                   .Zeros(8)
                   .Hex("02 00 1A 81 7F 00 00 01")
                   .Zeros(8),
               [] {
                 PipeStartRecord r;
                 r.account = "user@example.com";
                 r.password = "secret";
                 r.host_name = "desk-pc";
                 r.endpoints = PipeStartRecord::EndpointsFor(6783);
                 return Vec(r.Encode());
               },
               [](wire::Bytes b) {
                 auto r = PipeStartRecord::Decode(b);
                 if (!r) return false;
                 EXPECT_EQ(r->one, 1);
                 EXPECT_EQ(r->account, "user@example.com");
                 EXPECT_EQ(r->password, "secret");
                 EXPECT_EQ(r->host_name, "desk-pc");
                 const int ports[4] = {6783, 6784, 6784, 6785};
                 for (int i = 0; i < 4; ++i) {
                   EXPECT_EQ(r->endpoints[i].family, 2);
                   EXPECT_EQ(r->endpoints[i].port, ports[i]);
                   EXPECT_EQ(r->endpoints[i].address, 0x7F000001u);
                 }
                 return true;
               },
               328, true});

  // Header only: length 0, flag 0, type word 1; the decoder is checked just for accepting it.
  c.push_back({"PipeStop", Golden().Hex("00 00 00 00 01 00 00 00"), [] { return Vec(PipeStopRecord{}.Encode()); },
               [](wire::Bytes b) { return PipeStopRecord::Decode(b).has_value(); }, 8, true});

  // Length 132 is 140 - 8; after the 1 come status FF FF FF FF, which decodes as -1, value 4, and
  // a 120-byte text field.
  c.push_back({"PipeStatusFailed",
               Golden()
                   .Hex("84 00 01 00 02 00 00 00  01 00 00 00  FF FF FF FF  04 00 00 00")
                   .Text("User is not authorized (Check your username and password)", 120),
               [] {
                 PipeStatusRecord r;
                 r.status = kNetbridgeStatusFailed;
                 r.value = 4;
                 r.text = "User is not authorized (Check your username and password)";
                 return Vec(r.Encode());
               },
               [](wire::Bytes b) {
                 auto r = PipeStatusRecord::Decode(b);
                 if (!r) return false;
                 EXPECT_EQ(r->one, 1);
                 EXPECT_EQ(r->status, -1);
                 EXPECT_EQ(r->value, 4);
                 EXPECT_EQ(r->text, "User is not authorized (Check your username and password)");
                 return true;
               },
               140, true});

  // Five little-endian words; only the first is set, everything else encodes as zeros.
  c.push_back({"LinkReportHandshakeRefused", Golden().Hex("01 00 00 00  00 00 00 00").Zeros(12),
               [] {
                 LinkReport r;
                 r.answered = 1;
                 return Vec(r.Encode());
               },
               [](wire::Bytes b) {
                 auto r = LinkReport::Decode(b);
                 if (!r) return false;
                 EXPECT_EQ(r->answered, 1);
                 EXPECT_EQ(r->accepted, 0);
                 EXPECT_EQ(r->kind, kLinkReportHandshake);
                 return true;
               },
               20});

  // Kind 1 sits in the second word, followed by 48000 (0xBB80), 16 and 480 (0x01E0), low byte
  // first.
  c.push_back({"LinkReportAudioFormat", Golden().Hex("00 00 00 00  01 00 00 00  80 BB 00 00  10 00 00 00  E0 01 00 00"),
               [] {
                 LinkReport r;
                 r.kind = kLinkReportAudioFormat;
                 r.sample_rate = 48000;
                 r.bits_per_sample = 16;
                 r.frame_size = 480;
                 return Vec(r.Encode());
               },
               [](wire::Bytes b) {
                 auto r = LinkReport::Decode(b);
                 if (!r) return false;
                 EXPECT_EQ(r->kind, 1u);
                 EXPECT_EQ(r->sample_rate, 48000u);
                 EXPECT_EQ(r->bits_per_sample, 16u);
                 EXPECT_EQ(r->frame_size, 480u);
                 return true;
               },
               20});

  // Sequence 7 and length 0x12345 little-endian, then 8 zero bytes, 16 in all.
  c.push_back({"RVideoFrameHeader", Golden().Hex("07 00 00 00  45 23 01 00").Zeros(8),
               [] {
                 return Vec(RVideoFrameHeader{7, 0x12345}.Encode());
               },
               [](wire::Bytes b) {
                 auto h = RVideoFrameHeader::Decode(b);
                 if (!h) return false;
                 EXPECT_EQ(h->sequence, 7u);
                 EXPECT_EQ(h->length, 0x12345u);
                 return true;
               },
               16});
  return c;
}

class WireRecordTest : public ::testing::TestWithParam<WireCase> {};

// Byte-for-byte comparison, so any field moved, resized or reordered fails here first.
TEST_P(WireRecordTest, EncoderWritesTheGoldenBytes) { EXPECT_EQ(GetParam().encode(), GetParam().golden); }

TEST_P(WireRecordTest, DecoderReadsTheGoldenBytes) {
  const auto& g = GetParam().golden;
  // The decoder sees a heap block of exactly the golden length, so a read past the end is reported
  // by AddressSanitizer.
  auto buf = Exact(g, g.size());
  EXPECT_TRUE(GetParam().decode_and_check(wire::Bytes(buf.get(), g.size())));
}

TEST_P(WireRecordTest, DecoderRefusesBytesThatDoNotHoldTheRecord) {
  const WireCase& c = GetParam();
  // Every prefix from empty to one byte short is offered, built from the real golden bytes, so
  // size words and flags read early still hold their true values.
  for (size_t len = 0; len < c.min_size; ++len) {
    auto buf = Exact(c.golden, len);
    EXPECT_FALSE(c.decode_and_check(wire::Bytes(buf.get(), len))) << "length " << len;
  }
  // Pipe messages must match their length exactly, so one extra zero byte must also be refused.
  if (c.exact) {
    std::vector<uint8_t> longer = c.golden;
    longer.push_back(0);
    auto buf = Exact(longer, longer.size());
    EXPECT_FALSE(c.decode_and_check(wire::Bytes(buf.get(), longer.size())));
  }
}

// Test names come from the case names, so each must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(AllRecords, WireRecordTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeRequest, OnlyBitZeroOfPayloadByteSixAsksForTheExtendedReply) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool extended;
  } cases[] = {
      {Golden().Hex("00 01 00 00"), false},                        // no payload at all
      {Golden().Hex("00 01 00 06  00 00 00 00 00 00"), false},     // too short for byte 6
      {Golden().Hex("00 01 00 07  FF FF FF FF FF FF 02"), false},  // bit 1 only
      {Golden().Hex("00 01 00 07  00 00 00 00 00 00 03"), true},
      {Golden().Hex("00 01 00 20  00 00 00 00 00 00 01 00 00 00"), true},
  };
  // The last case's header claims 32 payload bytes yet only 10 are present, and the decoder still
  // accepts it and reads byte 6.
  for (const auto& c : cases) {
    auto buf = Exact(c.bytes, c.bytes.size());
    auto r = ProbeRequest::Decode(wire::Bytes(buf.get(), c.bytes.size()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->extended, c.extended);
  }
}

TEST(FrameHeader, SizeThatIsNotPositiveIsRefused) {
  // The size is read as a signed little-endian word: zero, -1 and 0x80000000 are all refused.
  for (const char* hex : {"00 00 00 00", "FF FF FF FF", "00 00 00 80"}) {
    std::vector<uint8_t> b = Golden().Hex(hex);
    EXPECT_FALSE(FrameHeader::Decode(b, FrameHeaderLayout::kPlain)) << hex;
  }
}

TEST(FrameHeader, LayoutFollowsTheOptionalFeatureWord) {
  EXPECT_EQ(FrameHeaderLayoutFor(0), FrameHeaderLayout::kPlain);
  EXPECT_EQ(FrameHeaderLayoutFor(FEATURE_AV_SYNC), FrameHeaderLayout::kAvSync);
  EXPECT_EQ(FrameHeaderLayoutFor(FEATURE_AV_SYNC | FEATURE_FLOW_CONTROL), FrameHeaderLayout::kFlowControl);
  // 0x0E, the feature word sent in the probe and auth replies above, selects kAvSync, not flow
  // control.
  EXPECT_EQ(FrameHeaderLayoutFor(0x0E), FrameHeaderLayout::kAvSync);
}

TEST(AudioPacket, LengthAboveTheCeltLimitIsRefused) {
  // 0x2710 is 10000, which is accepted; one more is refused.
  std::vector<uint8_t> at_limit = Golden().Hex("10 27 00 00  00 00 00 00");    // 10000
  std::vector<uint8_t> over_limit = Golden().Hex("11 27 00 00  00 00 00 00");  // 10001
  EXPECT_TRUE(AudioPacket::Decode(at_limit));
  EXPECT_FALSE(AudioPacket::Decode(over_limit));
}

TEST(TextFields, LongTextIsCutToLeaveTheNulAndFullFieldIsReadWithoutOne) {
  AuthRequest r;
  r.client_name = std::string(40, 'n');
  r.launch_target = std::string(300, 't');
  auto bytes = r.Encode();
  // The 40-character name is cut to 31 bytes in the 32-byte field at offset 40, leaving its last
  // byte NUL; the 300-character target keeps 127 bytes at offset 72.
  EXPECT_EQ(bytes[40 + 30], 'n');
  EXPECT_EQ(bytes[40 + 31], 0);
  EXPECT_EQ(bytes[72 + 127], 0);

  // A peer that fills the whole name field: read up to the field's end only.
  std::memset(bytes.data() + 40, 'x', 32);
  // With no NUL in the name field, GetText stops at the field's 32nd byte instead of running into
  // the launch target.
  auto d = AuthRequest::Decode(bytes);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->client_name, std::string(32, 'x'));
  EXPECT_EQ(d->launch_target, std::string(127, 't'));
}

TEST(PipeStartRecord, EndpointsFollowTheControlPort) {
  // Ports come out as the given port, port + 1 twice, then port + 2, as in the PipeStart golden.
  auto e = PipeStartRecord::EndpointsFor(40000);
  EXPECT_EQ(e[0].port, 40000);
  EXPECT_EQ(e[1].port, 40001);
  EXPECT_EQ(e[2].port, 40001);
  EXPECT_EQ(e[3].port, 40002);
}

}  // namespace
}  // namespace cv
