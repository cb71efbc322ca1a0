#pragma once
// A session client with the media session client's parse and write of
// descriptions, as it registers them, and nothing else.
#include <memory>

#include "netbridge/p2p/session_description.h"
#include "netbridge/session/cvr/media_description.h"

namespace cricket::test {

class MediaDescriptionClient : public SessionClient {
 public:
  void OnSessionCreate(Session*, bool) override {}
  void OnSessionDestroy(Session*) override {}
  std::unique_ptr<SessionDescription> CreateSessionDescription(const buzz::XmlElement* element) override {
    return cricket::CreateSessionDescription(element);
  }
  std::unique_ptr<buzz::XmlElement> TranslateSessionDescription(const SessionDescription* description) override {
    return cricket::TranslateSessionDescription(description);
  }
};

}  // namespace cricket::test
