/*
 * Turns a received "description" element into a SessionDescription, builds the answer to an offer
 * and the element of an accept, and finds contents by kind. Parsing adds one content for a data
 * namespace, or one per recognised attribute for the RTP namespace, each with an empty typed
 * description from NewContentDescription. CreateAnswer is built from the GetFirst lookups, so a
 * content reaches the answer only when its lookup finds it. TranslateSessionDescription looks only
 * at the namespace of the first qualifying content.
 */
#include "netbridge/session/cvr/media_description.h"

#include <gloox/tag.h>

namespace cricket {

// One web host for the three own namespaces, the same as the caps node's.
const char NS_JINGLE_RTP[] = "urn:xmpp:jingle:apps:rtp:1";
const char NS_CONTROL_DESC[] = "http://www.google.com/session/dc";
const char NS_RVIDEO_DESC[] = "http://www.google.com/session/rv";
const char NS_RVOICE_DESC[] = "http://www.google.com/session/ro";

const std::string CN_CONTROL = "control";
const std::string CN_RVIDEO = "rvideo";
const std::string CN_RVOICE = "rvoice";

namespace {

const char kDescription[] = "description";
const std::string CN_AUDIO = "audio";
const std::string CN_VIDEO = "video";

// Default declarations (name "xmlns") and prefixed ones (prefix "xmlns") are both skipped, so a
// declaration such as xmlns:rtp is not read as a request for audio.
bool IsNamespaceDeclaration(const gloox::Tag::Attribute& attr) {
  return attr.name() == "xmlns" || attr.prefix() == "xmlns";
}

void AddContent(SessionDescription* sdesc, const std::string& name, const char* ns, MediaType type) {
  sdesc->AddContent(name, ns, NewContentDescription(type));
}

const MediaContentDescription* AsMedia(const ContentInfo& content) {
  return dynamic_cast<const MediaContentDescription*>(content.description.get());
}

// A content matches when its type equals either namespace and its description is a media
// description of the wanted kind; passing one namespace twice searches just that namespace. The
// first match in content order wins.
const ContentInfo* FindContent(const SessionDescription* sdesc, const char* ns1, const char* ns2, MediaType type) {
  if (!sdesc) return nullptr;
  for (const ContentInfo& content : sdesc->contents()) {
    if (content.type != ns1 && content.type != ns2) continue;
    const MediaContentDescription* media = AsMedia(content);
    if (media && media->type() == type) return &content;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<MediaContentDescription> NewContentDescription(MediaType type) {
  switch (type) {
    case MEDIA_TYPE_AUDIO:
      return std::make_unique<AudioContentDescription>();
    case MEDIA_TYPE_VIDEO:
      return std::make_unique<VideoContentDescription>();
    case MEDIA_TYPE_CONTROL:
      return std::make_unique<ControlContentDescription>();
    case MEDIA_TYPE_RVIDEO:
      return std::make_unique<RVideoContentDescription>();
    case MEDIA_TYPE_RVOICE:
      return std::make_unique<RVoiceContentDescription>();
  }
  // Reached only for a value outside the five kinds.
  return nullptr;
}

std::unique_ptr<SessionDescription> CreateSessionDescription(const buzz::XmlElement* element) {
  // 1. Start an empty description.
  auto sdesc = std::make_unique<SessionDescription>();
  // A null element, a wrongly named one, or an unknown namespace all end with the same empty
  // description, so callers need no null check.
  if (!element || element->name() != kDescription) return sdesc;
  // 2. The element's namespace names the content; child elements are never read.
  const std::string ns = element->xmlns();
  if (ns == NS_CONTROL_DESC) {
    AddContent(sdesc.get(), CN_CONTROL, NS_CONTROL_DESC, MEDIA_TYPE_CONTROL);
  } else if (ns == NS_RVIDEO_DESC) {
    AddContent(sdesc.get(), CN_RVIDEO, NS_RVIDEO_DESC, MEDIA_TYPE_RVIDEO);
  } else if (ns == NS_RVOICE_DESC) {
    AddContent(sdesc.get(), CN_RVOICE, NS_RVOICE_DESC, MEDIA_TYPE_RVOICE);
  } else if (ns == NS_JINGLE_RTP) {
    // Attributes in document order, by local name; values are not looked at.
    for (const gloox::Tag::Attribute* attr : element->attributes()) {
      if (IsNamespaceDeclaration(*attr)) continue;
      // Example: attributes xmlns, rtp and video_rtp give an audio content and then a video
      // content; a repeated rtp attribute adds a second audio content under the same name.
      if (attr->name() == "rtp") {
        AddContent(sdesc.get(), CN_AUDIO, NS_JINGLE_RTP, MEDIA_TYPE_AUDIO);
      } else if (attr->name() == "video_rtp") {
        AddContent(sdesc.get(), CN_VIDEO, NS_JINGLE_RTP, MEDIA_TYPE_VIDEO);
      }
    }
  }
  return sdesc;
}

std::unique_ptr<buzz::XmlElement> TranslateSessionDescription(const SessionDescription* description) {
  if (!description) return nullptr;
  for (const ContentInfo& content : description->contents()) {
    // The first content in a known namespace decides; any later contents change nothing.
    if (content.type == NS_CONTROL_DESC || content.type == NS_RVIDEO_DESC || content.type == NS_RVOICE_DESC ||
        content.type == NS_JINGLE_RTP) {
      // The element carries only the namespace, so one RTP element stands for both an audio and a
      // video content.
      auto element = std::make_unique<gloox::Tag>(kDescription);
      element->setXmlns(content.type);
      return element;
    }
  }
  return nullptr;
}

std::unique_ptr<SessionDescription> CreateAnswer(const SessionDescription* offer) {
  auto answer = std::make_unique<SessionDescription>();
  const struct {
    const ContentInfo* content;
    MediaType type;
  } kinds[] = {
      {GetFirstAudioContent(offer), MEDIA_TYPE_AUDIO},     {GetFirstVideoContent(offer), MEDIA_TYPE_VIDEO},
      {GetFirstControlContent(offer), MEDIA_TYPE_CONTROL}, {GetFirstRVideoContent(offer), MEDIA_TYPE_RVIDEO},
      {GetFirstRVoiceContent(offer), MEDIA_TYPE_RVOICE},
  };
  for (const auto& kind : kinds) {
    // Kinds missing from the offer are skipped, and the answer's order is always audio, video,
    // control, rvideo, rvoice, whatever the offer's order. Only the first content of each kind is
    // answered, under the offer's name and namespace.
    if (kind.content) answer->AddContent(kind.content->name, kind.content->type, NewContentDescription(kind.type));
  }
  return answer;
}

const ContentInfo* GetFirstMediaContent(const SessionDescription* description, MediaType type) {
  // Audio and video live in the RTP namespace and control in its own, so both are searched
  // together and the type check keeps the kinds apart.
  return FindContent(description, NS_JINGLE_RTP, NS_CONTROL_DESC, type);
}
const ContentInfo* GetFirstAudioContent(const SessionDescription* description) {
  return GetFirstMediaContent(description, MEDIA_TYPE_AUDIO);
}
const ContentInfo* GetFirstVideoContent(const SessionDescription* description) {
  return GetFirstMediaContent(description, MEDIA_TYPE_VIDEO);
}
const ContentInfo* GetFirstControlContent(const SessionDescription* description) {
  return GetFirstMediaContent(description, MEDIA_TYPE_CONTROL);
}
const ContentInfo* GetFirstRVideoContent(const SessionDescription* description) {
  return FindContent(description, NS_RVIDEO_DESC, NS_RVIDEO_DESC, MEDIA_TYPE_RVIDEO);
}
const ContentInfo* GetFirstRVoiceContent(const SessionDescription* description) {
  return FindContent(description, NS_RVOICE_DESC, NS_RVOICE_DESC, MEDIA_TYPE_RVOICE);
}

}  // namespace cricket
