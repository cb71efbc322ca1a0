// Offers as the viewer sends them, the contents they become, the answers and
// the accept's description element; the content lookups.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "netbridge/session/cvr/media_description.h"
#include "netbridge/tests/parse_xml.h"

namespace cricket {
namespace {

using netbridge_test::ParseXml;

// A content as the checks see it: its name, namespace and media kind. The kind is -1 when the
// description is not a MediaContentDescription.
struct Content {
  std::string name;
  std::string type;
  int kind;
  bool operator==(const Content&) const = default;
};

std::vector<Content> Contents(const SessionDescription& sdesc) {
  std::vector<Content> out;
  for (const ContentInfo& c : sdesc.contents()) {
    auto* media = dynamic_cast<const MediaContentDescription*>(c.description.get());
    out.push_back({c.name, c.type, media ? media->type() : -1});
  }
  return out;
}

// Lets gtest print contents when an expectation fails.
std::ostream& operator<<(std::ostream& os, const Content& c) {
  return os << "{" << c.name << ", " << c.type << ", " << c.kind << "}";
}

const std::string kRtp = "urn:xmpp:jingle:apps:rtp:1";
const std::string kDc = "http://www.google.com/session/dc";
const std::string kRv = "http://www.google.com/session/rv";
const std::string kRo = "http://www.google.com/session/ro";

struct OfferCase {
  const char* name;
  std::string xml;
  std::vector<Content> offer;
  std::vector<Content> answer;
  std::string accept_ns;  // "" = the accept carries no description
};

class OfferTest : public testing::TestWithParam<OfferCase> {};

// Parses the offer element and checks its contents, then the answer's. Each answer content must
// have no ssrc, no mux and no cryptos. The answer is then written back as the accept's element.
TEST_P(OfferTest, OfferAnswerAndAcceptElement) {
  const OfferCase& c = GetParam();
  auto element = ParseXml(c.xml);
  ASSERT_TRUE(element) << c.xml;
  std::unique_ptr<SessionDescription> offer = CreateSessionDescription(element.get());
  ASSERT_TRUE(offer);
  EXPECT_EQ(Contents(*offer), c.offer);

  std::unique_ptr<SessionDescription> answer = CreateAnswer(offer.get());
  ASSERT_TRUE(answer);
  EXPECT_EQ(Contents(*answer), c.answer);
  for (const ContentInfo& content : answer->contents()) {
    auto* media = dynamic_cast<const MediaContentDescription*>(content.description.get());
    ASSERT_TRUE(media);
    EXPECT_FALSE(media->ssrc_set);
    EXPECT_FALSE(media->rtcp_mux);
    EXPECT_TRUE(media->cryptos.empty());
  }

  // A null element means there was no content to write.
  std::unique_ptr<buzz::XmlElement> accept = TranslateSessionDescription(answer.get());
  if (c.accept_ns.empty()) {
    EXPECT_FALSE(accept);
  } else {
    ASSERT_TRUE(accept);
    EXPECT_EQ(accept->xml(), "<description xmlns='" + c.accept_ns + "'/>");
  }
}

// The kinds in the table are audio 0, video 1, control 2, rvideo 3 and rvoice 4. Contents come
// from the description's namespace, plus, under the RTP namespace, an unprefixed or prefixed `rtp`
// or `video_rtp` attribute.
INSTANTIATE_TEST_SUITE_P(
    Offers, OfferTest,
    testing::Values(
        OfferCase{"control", "<description xmlns='" + kDc + "'/>", {{"control", kDc, 2}}, {{"control", kDc, 2}}, kDc},
        OfferCase{"rvideo", "<description xmlns='" + kRv + "'/>", {{"rvideo", kRv, 3}}, {{"rvideo", kRv, 3}}, kRv},
        OfferCase{"rvoice", "<description xmlns='" + kRo + "'/>", {{"rvoice", kRo, 4}}, {{"rvoice", kRo, 4}}, kRo},
        OfferCase{"rtp_audio",
                  "<description xmlns='" + kRtp + "' rtp='1'/>",
                  {{"audio", kRtp, 0}},
                  {{"audio", kRtp, 0}},
                  kRtp},
        // Document order for the offer, audio first in the answer.
        OfferCase{"video_then_audio",
                  "<description xmlns='" + kRtp + "' video_rtp='1' rtp='1'/>",
                  {{"video", kRtp, 1}, {"audio", kRtp, 0}},
                  {{"audio", kRtp, 0}, {"video", kRtp, 1}},
                  kRtp},
        // Values and attribute namespaces are not looked at.
        OfferCase{"prefixed_attribute_any_value",
                  "<description xmlns='" + kRtp + "' xmlns:x='urn:other' x:rtp='no'/>",
                  {{"audio", kRtp, 0}},
                  {{"audio", kRtp, 0}},
                  kRtp},
        // A namespace declaration named like a content is not one.
        OfferCase{"declaration_named_rtp", "<description xmlns='" + kRtp + "' xmlns:rtp='urn:other'/>", {}, {}, ""},
        OfferCase{"rtp_without_attributes", "<description xmlns='" + kRtp + "' other='1'/>", {}, {}, ""},
        // Children (payload types and the like) change nothing.
        OfferCase{"children_ignored",
                  "<description xmlns='" + kDc + "'><payload-type id='0' name='PCMU'/><rtp xmlns='" + kRtp +
                      "'/></description>",
                  {{"control", kDc, 2}},
                  {{"control", kDc, 2}},
                  kDc},
        OfferCase{"prefixed_element",
                  "<d:description xmlns:d='" + kRv + "'/>",
                  {{"rvideo", kRv, 3}},
                  {{"rvideo", kRv, 3}},
                  kRv},
        OfferCase{"unknown_namespace", "<description xmlns='urn:other' rtp='1'/>", {}, {}, ""},
        OfferCase{"other_name", "<content xmlns='" + kDc + "'/>", {}, {}, ""}),
    [](const testing::TestParamInfo<OfferCase>& info) { return std::string(info.param.name); });

// Null input gives an empty description or answer, no element and no content.
TEST(MediaDescriptionTest, MissingDescriptionsYieldNothing) {
  EXPECT_TRUE(CreateSessionDescription(nullptr)->contents().empty());
  EXPECT_FALSE(TranslateSessionDescription(nullptr));
  EXPECT_TRUE(CreateAnswer(nullptr)->contents().empty());
  EXPECT_EQ(GetFirstAudioContent(nullptr), nullptr);
  EXPECT_EQ(GetFirstRVideoContent(nullptr), nullptr);
}

// "x" is under a foreign namespace and is skipped, and "rvideo" comes before "control", so it is
// the one written.
TEST(MediaDescriptionTest, TranslateTakesTheFirstOwnOrRtpContent) {
  SessionDescription sdesc;
  sdesc.AddContent("x", "urn:other", NewContentDescription(MEDIA_TYPE_CONTROL));
  sdesc.AddContent("rvideo", kRv, NewContentDescription(MEDIA_TYPE_RVIDEO));
  sdesc.AddContent("control", kDc, NewContentDescription(MEDIA_TYPE_CONTROL));
  auto element = TranslateSessionDescription(&sdesc);
  ASSERT_TRUE(element);
  EXPECT_EQ(element->xml(), "<description xmlns='" + kRv + "'/>");
}

// Each kind's lookup takes the first content of that kind within its own namespaces. Audio skips
// "a" for its namespace and takes "b" under the control namespace. The rvideo lookup passes over
// "d" under the RTP namespace and takes "e". No video content exists, so that lookup finds none.
// The kind-only lookup returns "d", the first rvideo content.
TEST(MediaDescriptionTest, LookupsSearchTheirNamespacesForTheirKind) {
  SessionDescription sdesc;
  sdesc.AddContent("a", "urn:other", NewContentDescription(MEDIA_TYPE_AUDIO));  // 0: wrong namespace
  sdesc.AddContent("b", kDc, NewContentDescription(MEDIA_TYPE_AUDIO));          // 1: control ns, audio kind
  sdesc.AddContent("c", kRtp, NewContentDescription(MEDIA_TYPE_CONTROL));       // 2
  sdesc.AddContent("d", kRtp, NewContentDescription(MEDIA_TYPE_RVIDEO));        // 3: rvideo kind, rtp ns
  sdesc.AddContent("e", kRv, NewContentDescription(MEDIA_TYPE_RVIDEO));         // 4
  sdesc.AddContent("f", kRo, NewContentDescription(MEDIA_TYPE_RVOICE));         // 5
  sdesc.AddContent("g", kRtp, NewContentDescription(MEDIA_TYPE_AUDIO));         // 6
  auto name = [](const ContentInfo* c) { return c ? c->name : std::string("none"); };
  EXPECT_EQ(name(GetFirstAudioContent(&sdesc)), "b");
  EXPECT_EQ(name(GetFirstVideoContent(&sdesc)), "none");
  EXPECT_EQ(name(GetFirstControlContent(&sdesc)), "c");
  EXPECT_EQ(name(GetFirstRVideoContent(&sdesc)), "e");
  EXPECT_EQ(name(GetFirstRVoiceContent(&sdesc)), "f");
  EXPECT_EQ(name(GetFirstMediaContent(&sdesc, MEDIA_TYPE_RVIDEO)), "d");
}

}  // namespace
}  // namespace cricket
