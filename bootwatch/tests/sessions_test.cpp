/*
 * Unit tests for the rules behind bootwatch's session and control handling: which session counts
 * as the console, which handler events follow from two session snapshots, whether a sender may
 * send a control code, how a logind session file becomes a session, and how a control socket
 * record becomes a code. Each test runs a table of cases under SCOPED_TRACE, so a failure names
 * its case. Snapshots are built through Snap, so the console is always chosen by the service's own
 * SetConsole rule rather than set by hand.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "bootwatch/control_socket.h"
#include "bootwatch/sessions.h"

namespace cv::bootwatch {
namespace {

// Fields follow the order the cases below use: id, uid, seat, type, class, display, leader. A
// session built here is the kind that becomes the console when it is the active one.
LoginSession X11(const std::string& id, uid_t uid) { return {id, uid, "seat0", "x11", "user", ":0", 0}; }

SessionSnapshot Snap(std::vector<LoginSession> sessions, const std::string& active) {
  // The console starts empty and SetConsole fills it only when the active id names a qualifying
  // session. Leaving it empty makes a wrong pick show up as a mismatch.
  SessionSnapshot s{std::move(sessions), ""};
  SetConsole(s, active);
  return s;
}

TEST(ConsoleSession, IsTheActiveX11UserSessionOnSeat0) {
  struct Case {
    const char* what;
    LoginSession session;
    bool console;
  };
  const Case cases[] = {
      {"x11 user session", X11("1", 1000), true},
      {"wayland", {"1", 1000, "seat0", "wayland", "user", "", 0}, false},
      {"greeter", {"1", 113, "seat0", "x11", "greeter", ":0", 0}, false},
      {"text console", {"1", 1000, "seat0", "tty", "user", "", 0}, false},
      {"other seat", {"1", 1000, "seat1", "x11", "user", ":1", 0}, false},
      {"no seat (ssh)", {"1", 1000, "", "tty", "user", "", 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each session is checked twice: once named active, and once with no active id, which must
    // never give a console whatever the session is.
    EXPECT_EQ(Snap({c.session}, "1").console, c.console ? "1" : "");
    EXPECT_EQ(Snap({c.session}, "").console, "");
  }
  // An active id that matches no listed session gives no console.
  EXPECT_EQ(Snap({X11("1", 1000)}, "2").console, "") << "active id of a session that is gone";
}

TEST(SessionChanges, TurnTwoSnapshotsIntoTheHandlersEvents) {
  const LoginSession a = X11("a", 1000), b = X11("b", 1001);
  const LoginSession ssh{"s", 1000, "", "tty", "user", "", 0};
  const LoginSession tty{"t", 1000, "seat0", "tty", "user", "", 0};
  const LoginSession greeter{"g", 113, "seat0", "x11", "greeter", ":0", 0};
  const LoginSession wayland{"w", 1000, "seat0", "wayland", "user", "", 0};
  struct Case {
    const char* what;
    SessionSnapshot before, after;
    std::vector<uint32_t> events;
  };
  // Where one change yields two events, the expected order is disconnect before logon or connect,
  // and logoff before connect. Wayland sessions take part in logon and logoff but never become the
  // console. Greeters and seatless sessions produce no event, nor does a seat0 text session
  // logging on; switching to one does produce a disconnect.
  const Case cases[] = {
      {"nothing changed", Snap({a}, "a"), Snap({a}, "a"), {}},
      {"first logon at the console", Snap({greeter}, "g"), Snap({greeter, a}, "a"), {kSessionLogon}},
      {"logon without becoming active", Snap({a}, "a"), Snap({a, b}, "a"), {kSessionLogon}},
      {"logoff of the console session", Snap({a}, "a"), Snap({}, ""), {kSessionLogoff}},
      {"logoff back to the greeter", Snap({greeter, a}, "a"), Snap({greeter}, "g"), {kSessionLogoff}},
      {"switch between two sessions", Snap({a, b}, "a"), Snap({a, b}, "b"), {kConsoleDisconnect, kConsoleConnect}},
      {"switch to a new session", Snap({a}, "a"), Snap({a, b}, "b"), {kConsoleDisconnect, kSessionLogon}},
      {"switch away to a text console", Snap({a, tty}, "a"), Snap({a, tty}, "t"), {kConsoleDisconnect}},
      {"switch back from a text console", Snap({a, tty}, "t"), Snap({a, tty}, "a"), {kConsoleConnect}},
      {"logoff of one, switch to the other", Snap({a, b}, "a"), Snap({b}, "b"), {kSessionLogoff, kConsoleConnect}},
      {"ssh logon and logoff are not the console's", Snap({a}, "a"), Snap({a, ssh}, "a"), {}},
      {"ssh logoff", Snap({a, ssh}, "a"), Snap({a}, "a"), {}},
      {"text console logon on seat0", Snap({a}, "a"), Snap({a, tty}, "a"), {}},
      {"greeter comes and goes", Snap({a}, "a"), Snap({a, greeter}, "a"), {}},
      {"wayland logon counts, but is no console", Snap({}, ""), Snap({wayland}, "w"), {kSessionLogon}},
      {"wayland logoff", Snap({wayland}, "w"), Snap({}, ""), {kSessionLogoff}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SessionChanges(c.before, c.after), c.events);
  }
}

TEST(ControlVerdict, RootAnythingSeat0UsersTheUserControlsOthersNothing) {
  // Sender 1000 holds the console (x11, active), 1001 has an inactive text session on seat0, and
  // 1002 has only a seatless session.
  const SessionSnapshot sessions =
      Snap({X11("a", 1000), {"b", 1001, "seat0", "tty", "user", "", 0}, {"s", 1002, "", "tty", "user", "", 0}}, "a");
  struct Case {
    uid_t sender;
    uint32_t code;
    uint32_t verdict;
  };
  // Root may send any code from 1 to 255; 0 and 256 are invalid. A seat0 user may send only codes
  // 128 to 255. For that user, 256 comes back invalid rather than denied, so the range check is
  // made before the access check.
  const Case cases[] = {
      {0, 1, kControlAccepted},          {0, 5, kControlAccepted},
      {0, 128, kControlAccepted},        {0, 255, kControlAccepted},
      {0, 0, kControlInvalid},           {0, 256, kControlInvalid},
      {1000, 128, kControlAccepted},     {1000, 129, kControlAccepted},
      {1000, 130, kControlAccepted},     {1000, 255, kControlAccepted},
      {1000, 1, kControlAccessDenied},   {1000, 5, kControlAccessDenied},
      {1000, 127, kControlAccessDenied}, {1000, 256, kControlInvalid},
      {1001, 128, kControlAccepted},      // an inactive text session on seat0
      {1002, 128, kControlAccessDenied},  // a session without a seat
      {4242, 128, kControlAccessDenied},  // no session at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("sender " + std::to_string(c.sender) + " code " + std::to_string(c.code));
    EXPECT_EQ(ControlVerdict(c.sender, c.code, sessions), c.verdict);
  }
}

TEST(SessionFiles, KeyValueLinesMakeASessionOnlyWithAValidUid) {
  struct Case {
    const char* what;
    const char* text;
    bool session;
    uid_t uid;
    pid_t leader;
    const char* seat;
  };
  // The value is everything after the first '=' ("SEAT=b=c" gives "b=c"). UID must be an exact
  // number from 0 to 2^31-1, with no trailing text. A LEADER of 0 or a non-number reads as 0.
  const Case cases[] = {
      {"logind's layout", "# This is private data. Do not parse.\nUID=1000\nSEAT=seat0\nLEADER=42\n", true, 1000, 42,
       "seat0"},
      {"the last of a key wins", "UID=5\nUID=6\nSEAT=a\nSEAT=b=c", true, 6, 0, "b=c"},
      {"lines without '=' and comments pass", "junk\n#UID=7\nUID=8", true, 8, 0, ""},
      {"a leader out of range is not known", "UID=0\nLEADER=0", true, 0, 0, ""},
      {"a leader that is no number is not known", "UID=1\nLEADER=12x", true, 1, 0, ""},
      {"no UID", "SEAT=seat0\n", false, 0, 0, ""},
      {"a negative UID", "UID=-1", false, 0, 0, ""},
      {"a UID beyond 31 bits", "UID=2147483648", false, 0, 0, ""},
      {"a UID with a tail", "UID=1000 ", false, 0, 0, ""},
      {"an empty file", "", false, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::istringstream in(c.text);
    // The id comes from the caller, here "c1", and never from the file's text.
    const auto session = SessionFromRecords("c1", ParseKeyValues(in));
    ASSERT_EQ(session.has_value(), c.session);
    if (!session) continue;
    EXPECT_EQ(session->id, "c1");
    EXPECT_EQ(session->uid, c.uid);
    EXPECT_EQ(session->leader, c.leader);
    EXPECT_EQ(session->seat, c.seat);
  }
}

TEST(ControlRecord, OnlyARecordOfOneU32IsAControl) {
  const uint8_t record[8] = {0x80, 0x01, 0x00, 0x02, 0xff, 0xff, 0xff, 0xff};
  // Lengths 0 to 8 are tried, and only exactly 4 bytes decode. Bytes 0x80 0x01 0x00 0x02 are read
  // least-significant first, giving 0x02000180.
  for (size_t length = 0; length <= sizeof record; ++length) {
    SCOPED_TRACE(length);
    const auto code = DecodeControlRecord(record, length);
    if (length == 4) {
      EXPECT_EQ(code, std::optional<uint32_t>(0x02000180));
    } else {
      EXPECT_FALSE(code);
    }
  }
}

}  // namespace
}  // namespace cv::bootwatch
