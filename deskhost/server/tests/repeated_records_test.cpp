// The summaries of a flood of one kind of record, as a table of times: no
// test sleeps.
#include "deskhost/server/repeated_records.h"

#include <gtest/gtest.h>

#include "deskhost/server/connection_table.h"

namespace cv::deskhost {
namespace {

using Lines = std::vector<std::string>;
const uint64_t kA = PeerKey(0x0100007F);      // 127.0.0.1
const uint64_t kB = LocalUserPeerKey(65534);  // another local user

TEST(RepeatedRecordsTest, PastTenAMinuteFromOnePeerRecordsAreCountedAndSummarisedOnce) {
  RepeatedRecords r;
  // Ten failed attempts of A and ten of B in full, then 25 from A and 5
  // from B counted.
  for (int i = 0; i < RepeatedRecords::kFullPerPeer; ++i) {
    EXPECT_TRUE(r.Admit(RepeatedRecords::kWrongPassword, kA, i));
    EXPECT_TRUE(r.Admit(RepeatedRecords::kWrongPassword, kB, i));
  }
  for (int i = 0; i < 25; ++i) EXPECT_FALSE(r.Admit(RepeatedRecords::kWrongPassword, kA, 100 + i));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(r.Admit(RepeatedRecords::kWrongPassword, kB, 200 + i));
  // Other kinds have their own twenty.
  EXPECT_TRUE(r.Admit(RepeatedRecords::kProbe, kA, 300));
  const struct {
    uint64_t at_ms;
    Lines due;
  } steps[] = {
      {59999, {}},  // the minute is not over
      {60000,
       {"25 more failed attempts from 127.0.0.1 in the last minute",
        "5 more failed attempts from local user 65534 in the last minute"}},
      {60001, {}},  // given once
  };
  for (const auto& s : steps) EXPECT_EQ(r.Due(s.at_ms), s.due) << s.at_ms;
  // The next minute's first ones are written in full again.
  EXPECT_TRUE(r.Admit(RepeatedRecords::kWrongPassword, kA, 60002));
}

// Rotating addresses: fifty a minute in full in all, then sixteen addresses
// named and the rest counted together.
TEST(RepeatedRecordsTest, ManyAddressesAreNamedUpToSixteenAndTheRestCountedTogether) {
  RepeatedRecords r;
  for (uint32_t a = 1; a <= 1500; ++a) {
    EXPECT_EQ(r.Admit(RepeatedRecords::kProbe, PeerKey(a << 8 | 0x7F), 1), a <= RepeatedRecords::kFullPerMinute) << a;
  }
  // At the stop everything counted is told, whether or not its minute is over.
  const Lines lines = r.Due(2, true);
  ASSERT_EQ(lines.size(), RepeatedRecords::kNamedPeers + 1);
  EXPECT_EQ(lines.back(), "1434 more probes from other addresses in the last minute");
  EXPECT_TRUE(r.Due(3, true).empty());
}

TEST(RepeatedRecordsTest, AQuietMinuteStartsAfresh) {
  RepeatedRecords r;
  for (int i = 0; i < RepeatedRecords::kFullPerPeer; ++i) EXPECT_TRUE(r.Admit(RepeatedRecords::kRefused, kA, i));
  EXPECT_TRUE(r.Admit(RepeatedRecords::kRefused, kA, 60009)) << "a minute after the first, nothing counted";
}

// Connections reset before they were looked at name no peer: their summary
// names none either (they used to be counted as refused from 0.0.0.0).
TEST(RepeatedRecordsTest, ConnectionsEndedBeforeTheyWereLookedAtAreSummarisedAsSuch) {
  RepeatedRecords r;
  for (int i = 0; i < RepeatedRecords::kFullPerPeer; ++i) {
    EXPECT_TRUE(r.Admit(RepeatedRecords::kGone, RepeatedRecords::kNoPeer, i));
  }
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(r.Admit(RepeatedRecords::kGone, RepeatedRecords::kNoPeer, 100 + i));
  EXPECT_EQ(r.Due(60000),
            Lines{"7 more connections ended by their makers before they were looked at in the last minute"});
}

}  // namespace
}  // namespace cv::deskhost
