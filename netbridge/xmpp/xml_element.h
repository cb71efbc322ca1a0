#pragma once
// Stanza elements are gloox tags: attributes in document order, with prefix.
#include <gloox/tag.h>

namespace buzz {
using XmlElement = gloox::Tag;
}  // namespace buzz
