// Text from outside as the log shows it.
#include <gtest/gtest.h>

#include "deskhost/server/server_log.h"

namespace cv::deskhost {
namespace {

// Each case pairs an input with its expected output and a name; every control byte and every byte
// outside a valid UTF-8 sequence becomes one question mark, so a sequence cut off at the end gives
// one mark per byte left, while valid multibyte text passes through unchanged.
TEST(PrintableTextTest, ControlCharactersAndBytesThatAreNotUtf8BecomeQuestionMarks) {
  const struct {
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "viewer", "viewer"},
      {"UTF-8 kept", "J\xc3\xbcrgen \xe2\x82\xac \xf0\x9f\x98\x80", "J\xc3\xbcrgen \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"line feed and escape", "a\nb\x1b[1m\x7f", "a?b?[1m?"},
      {"lone continuation byte",
       "a\x80"
       "b",
       "a?b"},
      {"Latin-1 byte", "J\xfcrgen", "J?rgen"},
      {"cut sequence at the end", "ab\xe2\x82", "ab??"},
      {"overlong slash", "\xc0\xaf", "??"},
      {"overlong three bytes", "\xe0\x80\xaf", "???"},
      {"surrogate", "\xed\xa0\x80", "???"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "????"},
      {"invalid lead bytes", "\xf8\xff", "??"},
  };
  for (const auto& c : cases) EXPECT_EQ(PrintableText(c.in), c.out) << c.name;
  // A null pointer gives an empty string rather than failing.
  EXPECT_EQ(PrintableText(nullptr), "");
}

}  // namespace
}  // namespace cv::deskhost
