#pragma once
// Stanzas for tests, from text.
#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>

#include <memory>
#include <string>

namespace netbridge_test {

// The first element of `xml`, parsed as gloox parses the stream.
inline std::unique_ptr<gloox::Tag> ParseXml(const std::string& xml) {
  struct Keeper : gloox::TagHandler {
    std::unique_ptr<gloox::Tag> tag;
    void handleTag(gloox::Tag* t) override {
      if (!tag) tag.reset(t->clone());
    }
  } keeper;
  gloox::Parser parser(&keeper);
  std::string copy = xml;
  parser.feed(copy);
  return std::move(keeper.tag);
}

}  // namespace netbridge_test
