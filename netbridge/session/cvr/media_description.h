#pragma once
// The contents of netbridge's Jingle sessions: one "description" element per
// session, whose namespace is the session's type. A received description
// becomes a list of contents; the answer names the same contents with empty
// descriptions; the accept carries an empty element in the offer's namespace.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "netbridge/p2p/session_description.h"
#include "netbridge/xmpp/xml_element.h"

namespace cricket {

extern const char NS_JINGLE_RTP[];
extern const char NS_CONTROL_DESC[];
extern const char NS_RVIDEO_DESC[];
extern const char NS_RVOICE_DESC[];

// The names of the contents; the media engine names its data channels with
// the first two.
extern const std::string CN_CONTROL;
extern const std::string CN_RVIDEO;
extern const std::string CN_RVOICE;

enum MediaType {
  MEDIA_TYPE_AUDIO = 0,
  MEDIA_TYPE_VIDEO = 1,
  MEDIA_TYPE_CONTROL = 2,
  MEDIA_TYPE_RVIDEO = 3,
  MEDIA_TYPE_RVOICE = 4,
};

struct CryptoParams {
  int tag = 0;
  std::string cipher_suite;
  std::string key_params;
  std::string session_params;
};

class MediaContentDescription : public ContentDescription {
 public:
  virtual MediaType type() const = 0;

  uint32_t ssrc = 0;
  bool ssrc_set = false;
  bool rtcp_mux = false;
  std::vector<CryptoParams> cryptos;
};

class MediaContentDescriptionImpl : public MediaContentDescription {};

template <MediaType kType>
class TypedContentDescription : public MediaContentDescriptionImpl {
 public:
  MediaType type() const override { return kType; }
};

class AudioContentDescription : public TypedContentDescription<MEDIA_TYPE_AUDIO> {};
class VideoContentDescription : public TypedContentDescription<MEDIA_TYPE_VIDEO> {};
class ControlContentDescription : public TypedContentDescription<MEDIA_TYPE_CONTROL> {};
class RVideoContentDescription : public TypedContentDescription<MEDIA_TYPE_RVIDEO> {};
class RVoiceContentDescription : public TypedContentDescription<MEDIA_TYPE_RVOICE> {};

// A new empty description of that kind.
std::unique_ptr<MediaContentDescription> NewContentDescription(MediaType type);

// The contents of a received "description" element; never nullptr, maybe empty.
std::unique_ptr<SessionDescription> CreateSessionDescription(const buzz::XmlElement* element);
// The "description" element of an accept; nullptr when no content qualifies.
std::unique_ptr<buzz::XmlElement> TranslateSessionDescription(const SessionDescription* description);
// The answer to an offer: the same contents, each with an empty description.
std::unique_ptr<SessionDescription> CreateAnswer(const SessionDescription* offer);

// The first content of that kind among the RTP and control contents.
const ContentInfo* GetFirstMediaContent(const SessionDescription* description, MediaType type);
const ContentInfo* GetFirstAudioContent(const SessionDescription* description);
const ContentInfo* GetFirstVideoContent(const SessionDescription* description);
const ContentInfo* GetFirstControlContent(const SessionDescription* description);
const ContentInfo* GetFirstRVideoContent(const SessionDescription* description);
const ContentInfo* GetFirstRVoiceContent(const SessionDescription* description);

}  // namespace cricket
