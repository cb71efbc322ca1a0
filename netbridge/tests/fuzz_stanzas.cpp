// libFuzzer target: any bytes, parsed as XMPP stanzas the way the stream is
// parsed, then handed to netbridge's stanza handlers.
#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "netbridge/xmpp/tasks.h"

namespace {

struct Handlers : gloox::TagHandler {
  void handleTag(gloox::Tag* tag) override {
    if (!tag) return;
    if (auto status = buzz::ParsePresence(*tag)) {
      // What the roster keeps and what a reply would carry.
      std::unique_ptr<gloox::Tag> echo(buzz::PresenceFromStatus(*status));
      (void)echo->xml();
    }
    if (auto info = buzz::ParseJingleInfo(*tag)) {
      (void)buzz::JingleInfoSenderAllowed(tag->findAttribute("from"), "me@example.com", "example.com");
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Handlers handlers;
  gloox::Parser parser(&handlers);
  std::string stream = "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>";
  parser.feed(stream);
  std::string input(reinterpret_cast<const char*>(data), size);
  parser.feed(input);
  return 0;
}
