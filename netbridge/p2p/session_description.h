#pragma once
// What a session carries: an ordered list of contents, each typed by its
// description namespace, and the client that parses and writes them for the
// session manager (one client per namespace).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "netbridge/xmpp/xml_element.h"

namespace cricket {

class Session;

class ContentDescription {
 public:
  virtual ~ContentDescription() = default;
};

struct ContentInfo {
  std::string name;
  std::string type;  // the description namespace
  std::unique_ptr<ContentDescription> description;
};

class SessionDescription {
 public:
  void AddContent(const std::string& name, const std::string& type, std::unique_ptr<ContentDescription> description) {
    contents_.push_back(ContentInfo{name, type, std::move(description)});
  }
  const std::vector<ContentInfo>& contents() const { return contents_; }

 private:
  std::vector<ContentInfo> contents_;
};

class SessionClient {
 public:
  virtual ~SessionClient() = default;
  virtual void OnSessionCreate(Session* session, bool received_initiate) = 0;
  virtual void OnSessionDestroy(Session* session) = 0;
  // Parses the description element of a received initiate; nullptr refuses it.
  virtual std::unique_ptr<SessionDescription> CreateSessionDescription(const buzz::XmlElement* element) = 0;
  // Writes the description element of an accept; nullptr writes none.
  virtual std::unique_ptr<buzz::XmlElement> TranslateSessionDescription(const SessionDescription* description) = 0;
};

}  // namespace cricket
