// The logger library against a real log pipe (a test server on the pipe in a
// temporary runtime directory), real files and the real standard output.
// GCC 12 warns falsely inside <regex> once the sanitizers are on.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "common/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fd_capture.h"
#include "tests/support/test_env.h"

// Counts operator new on threads that asked for it: a log call must not allocate.
namespace {
// The flag is per thread, so only allocations on the thread that switched it on are counted; other
// threads that allocate meanwhile leave the count alone.
thread_local bool g_count_allocations = false;
// Reset to 0 just before the measured window; read only on the thread that counted.
thread_local int g_allocations = 0;
}  // namespace

// new and delete are replaced as a pair, both on malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  // Counted before malloc, so every request counts, including size 0 and ones that then fail.
  if (g_count_allocations) ++g_allocations;
  // A zero-byte request asks malloc for 1 byte, so a null pointer can only mean no memory, and
  // only then is bad_alloc thrown.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the replaced new comes from malloc, so both forms of delete must return it with
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace cv {
namespace {

using platform::MessagePipe;
using platform::MessagePipeServer;

// Standard output, where the logger prints its own diagnostics.
class StdoutCapture : public test::FdCapture {
 public:
  StdoutCapture() : FdCapture(1) {}
};

using ::cv::test::ReadFileText;

// The temporary stream is closed at the end of the statement, so the empty file exists on disk
// before the next line runs; an existing file is truncated.
void Touch(const std::string& path) { std::ofstream(path) << ""; }

// Searching again from one past each hit counts overlapping matches: "aa" in "aaa" gives 2.
int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Calls Write through a variadic front, as LogPrint does.
void Log(CLogger& logger, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Packs the arguments into a va_list so Write can be tested directly on one back end, without a
// LoggerList.
void Log(CLogger& logger, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logger.Write(level, format, args);
  va_end(args);
}

class LoggerTest : public ::testing::Test {
 protected:
  // A test log server on the pipe; Accept returns the next client's end.
  void Listen() {
    // Must run before the logger under test is set up, because the logger connects to the pipe
    // during Init.
    auto s = MessagePipeServer::Listen(kLogPipeName);
    ASSERT_TRUE(s) << s.error();
    server_ = std::move(s.value());
  }
  MessagePipe Accept() {
    // Waits up to 5000 ms; on failure it records the error and returns an unconnected pipe, so
    // later Next calls yield "" instead of blocking.
    auto c = server_.Accept(5000);
    EXPECT_TRUE(c) << c.error();
    return c ? std::move(c.value()) : MessagePipe();
  }
  // One message, or "" when none came within the time-out.
  static std::string Next(MessagePipe& pipe, int timeout_ms = 5000) {
    char buf[4096];
    auto n = pipe.Receive(buf, sizeof buf, timeout_ms);
    if (!n) return "";
    return std::string(buf, *n);
  }
  std::string LogPath(const std::string& file = "vidpump_log.txt") const { return env_.state_home() + "/" + file; }

  test::TempEnv env_;
  MessagePipeServer server_;
};

// tm_mon counts from 0, so 11 prints as Dec. The day is space-padded to two places ("Dec  2") and
// the time fields are zero-padded. An empty tag still leaves ": " after the time.
TEST(LogHeader, FieldsArePaddedAsTheRecordFormatSays) {
  struct Case {
    int level, mon, mday, hour, min, sec;
    const char* tag;
    const char* expected;
  } cases[] = {
      {1, 11, 2, 9, 5, 7, "monitor", "<1>Dec  2 09:05:07 monitor: "},
      {0, 0, 31, 23, 59, 59, "vidpump", "<0>Jan 31 23:59:59 vidpump: "},
      {3, 5, 10, 0, 0, 0, "", "<3>Jun 10 00:00:00 : "},
      {2, 8, 9, 12, 1, 2, "ctrlagen", "<2>Sep  9 12:01:02 ctrlagen: "},
  };
  for (const Case& c : cases) {
    std::tm when{};
    when.tm_mon = c.mon;
    when.tm_mday = c.mday;
    when.tm_hour = c.hour;
    when.tm_min = c.min;
    when.tm_sec = c.sec;
    char buf[64];
    const size_t n = FormatLogHeader(buf, sizeof buf, c.level, when, c.tag);
    EXPECT_EQ(std::string(buf, n), c.expected);
  }
}

// Tags are cut to 8 characters, so "ctrlagent" becomes "ctrlagen". This holds for both
// CStdoutLogger's constructor and LoggerList::SetTag; CServerLogger's default tag is empty.
TEST(LoggerTag, KeepsAtMostEightCharacters) {
  struct Case {
    const char* given;
    const char* kept;
  } cases[] = {
      {"vidpump", "vidpump"}, {"12345678", "12345678"}, {"123456789", "12345678"}, {"ctrlagent", "ctrlagen"}, {"", ""}};
  for (const Case& c : cases) {
    EXPECT_STREQ(CStdoutLogger(c.given).tag(), c.kept);
    LoggerList list;
    list.SetTag(c.given);
    EXPECT_STREQ(list.tag(), c.kept);
  }
  EXPECT_STREQ(CServerLogger().tag(), "");
}

// Each LogPrint reaches the server as one pipe message ending in a line feed and a NUL. LOG_INFO
// shows as <1>, and the day field is space-padded, hence [ 123]\d.
TEST_F(LoggerTest, ServerLoggerSendsOneRecordWithLineFeedAndNulPerMessage) {
  Listen();
  LoggerList list;
  list.SetTag("vidpump");
  ASSERT_EQ(list.AddServerLogger(LogPath().c_str()), 0);
  MessagePipe peer = Accept();

  LogPrint(&list, LOG_INFO, "(%s) hello %d", "main", 42);
  const std::string m = Next(peer);
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(m.substr(m.size() - 2), std::string("\n\0", 2));
  const std::string text = m.substr(0, m.size() - 2);
  EXPECT_TRUE(
      std::regex_match(text, std::regex(R"(<1>[A-Z][a-z]{2} [ 123]\d \d\d:\d\d:\d\d vidpump: \(main\) hello 42)")))
      << text;
}

TEST_F(LoggerTest, LongMessageIsCutToTheRecordLimit) {
  Listen();
  CServerLogger logger("audpump");
  ASSERT_EQ(logger.Init(LogPath().c_str()), 0);
  MessagePipe peer = Accept();

  // 2000 characters exceed one record, so the text is cut. The checks show the x's run through
  // index 1021, with the line feed and NUL in the last two places; the cut keeps room for both
  // terminators.
  const std::string long_text(2000, 'x');
  Log(logger, LOG_ERROR, "%s", long_text.c_str());
  const std::string m = Next(peer);
  ASSERT_EQ(m.size(), CLogger::kRecordSize);
  EXPECT_EQ(m[1022], '\n');
  EXPECT_EQ(m[1023], '\0');
  EXPECT_EQ(m.find('\0'), 1023u);
  EXPECT_EQ(m[1021], 'x');
}

// Debug records go to the server only when debug.dvm was beside the log path
// when the logger started.
TEST_F(LoggerTest, DebugRecordsFollowTheMarkerBesideTheLogPath) {
  // LOG_DEBUG prints as <3> and LOG_WARNING as <2>. So the first message received is the debug
  // record when debug is on, and the warning when it is off.
  struct Case {
    const char* name;
    bool marker_in_state_dir;
    bool path_has_directory;
    bool marker_after_init;
    bool sent;
  } cases[] = {
      {"marker beside path", true, true, false, true},
      {"no marker", false, true, false, false},
      {"path without directory", true, false, false, false},
      {"marker made after init", false, true, true, false},
  };
  Listen();
  // The cwd is moved to the same directory. The bare-file-name case then shows the marker probe
  // uses only a directory taken from the log path: with no directory in the path, debug stays off
  // even though the marker sits in the cwd.
  const std::string marker = env_.state_home() + "/debug.dvm";
  char cwd[4096];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  ASSERT_EQ(::chdir(env_.state_home().c_str()), 0);  // the marker is also in the cwd
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(marker.c_str());
    // Each case deletes the marker first, so one left by an earlier case cannot switch debug on.
    // This line creates it before Init when the case asks for it.
    if (c.marker_in_state_dir) Touch(marker);
    CServerLogger logger("vidpump");
    const std::string path = c.path_has_directory ? LogPath() : "vidpump_log.txt";
    ASSERT_EQ(logger.Init(path.c_str()), 0);
    MessagePipe peer = Accept();
    // Made after Init, the marker has no effect, because the logger checks for it only while
    // starting.
    if (c.marker_after_init) Touch(marker);
    Log(logger, LOG_DEBUG, "debug line");
    Log(logger, LOG_WARNING, "warning line");
    const std::string first = Next(peer);
    if (c.sent) {
      EXPECT_NE(first.find("<3>"), std::string::npos) << first;
      EXPECT_NE(Next(peer).find("warning line"), std::string::npos);
    } else {
      EXPECT_NE(first.find("<2>"), std::string::npos) << first;
    }
  }
  ASSERT_EQ(::chdir(cwd), 0);
}

TEST_F(LoggerTest, OverlongDirectorySkipsTheMarkerProbe) {
  Listen();
  // A directory of 5000 characters: Init still succeeds, but the marker probe is skipped and debug
  // stays off.
  const std::string path = "/" + std::string(5000, 'd') + "/vidpump_log.txt";
  CServerLogger logger("vidpump");
  EXPECT_EQ(logger.Init(path.c_str()), 0);
  EXPECT_FALSE(logger.debug());
}

// No server is listening, so each open fails with ENOENT. The expected output has that line
// exactly 11 times. The back end is not added, and LogPrint on the empty list still returns 0.
TEST_F(LoggerTest, WithoutServerInitGivesUpAfterTwelveOpens) {
  StdoutCapture out;
  LoggerList list;
  list.SetTag("vidpump");
  EXPECT_EQ(list.AddServerLogger(LogPath().c_str()), -1);
  const std::string text = out.Finish();
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(CountOf(text, "Could not open pipe. GLE=" + std::to_string(ENOENT) + "\n"), 11) << text;
  EXPECT_EQ(LogPrint(&list, LOG_ERROR, "nowhere"), 0);
}

TEST_F(LoggerTest, ServerGoneTurnsTheBackEndOffAfterOneErrorPair) {
  Listen();
  CServerLogger logger("vidpump");
  ASSERT_EQ(logger.Init(LogPath().c_str()), 0);
  {
    MessagePipe peer = Accept();
    Log(logger, LOG_INFO, "before");
    EXPECT_NE(Next(peer).find("before"), std::string::npos);
  }  // the server closes its end
  // Also drops the listening end, so the logger has nothing to reconnect to.
  server_ = MessagePipeServer();

  StdoutCapture out;
  // Five writes produce a single error pair: after the first failed write the logger reports once,
  // marks itself disconnected and stops trying.
  for (int i = 0; i < 5; ++i) Log(logger, LOG_INFO, "after %d", i);
  const std::string text = out.Finish();
  EXPECT_EQ(text, "WriteFile to pipe failed. GLE=" + std::to_string(EPIPE) + "\nLogServer is not existed!\n");
  EXPECT_FALSE(logger.connected());
}

TEST_F(LoggerTest, ThreadsSharingOneBackEndNeverMixTheirRecords) {
  Listen();
  LoggerList list;
  list.SetTag("deskhost");
  ASSERT_EQ(list.AddServerLogger(LogPath().c_str()), 0);
  MessagePipe peer = Accept();

  constexpr int kThreads = 8, kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&list, t] {
      for (int i = 0; i < kRecords; ++i) LogPrint(&list, LOG_INFO, "thread %d record %d end", t, i);
    });
  // Records from different threads may interleave, but each thread's own numbers must arrive as 0,
  // 1, 2 and so on. next[t] holds the index expected from thread t.
  std::vector<int> next(kThreads, 0);
  // One digit is enough for the thread number, because kThreads is 8.
  const std::regex record(R"(<1>.{15} deskhost: thread (\d) record (\d+) end\n)");
  for (int i = 0; i < kThreads * kRecords; ++i) {
    std::string m = Next(peer);
    ASSERT_FALSE(m.empty()) << "record " << i << " missing";
    // The trailing NUL is removed so the regex only has to match the text and its line feed.
    ASSERT_EQ(m.back(), '\0');
    m.pop_back();
    std::smatch g;
    ASSERT_TRUE(std::regex_match(m, g, record)) << m;
    const int t = std::stoi(g[1]);
    EXPECT_EQ(std::stoi(g[2]), next[t]++);
  }
  for (auto& th : threads) th.join();
}

// Init empties an existing file, and without a marker debug records are dropped. The second logger
// starts after the marker exists beside the path, so it writes debug records.
TEST_F(LoggerTest, FileLoggerTruncatesAtInitAndFiltersDebug) {
  const std::string path = LogPath("file_log.txt");
  std::ofstream(path) << "old content\n";
  CFileLogger logger("vidpump");
  ASSERT_EQ(logger.Init(path.c_str()), 0);
  Log(logger, LOG_DEBUG, "hidden");
  Log(logger, LOG_INFO, "shown %s", "here");
  const std::string text = ReadFileText(path);
  EXPECT_EQ(text.find("old content"), std::string::npos);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(<1>.{15} vidpump: shown here\n)"))) << text;

  Touch(env_.state_home() + "/debug.dvm");
  CFileLogger with_marker("vidpump");
  ASSERT_EQ(with_marker.Init(path.c_str()), 0);
  Log(with_marker, LOG_DEBUG, "now shown");
  EXPECT_NE(ReadFileText(path).find("now shown"), std::string::npos);
}

// Writes 900-character records until the file passes kWrapOffset. The next record then goes to
// offset 0, overwriting the oldest data. The file keeps its size, and the tail of the first old
// record survives between the new record and the next <1>. The 2000-write limit stops the loop if
// wrapping never happens.
TEST_F(LoggerTest, FileLoggerContinuesAtTheStartPastOneMebibyte) {
  const std::string path = LogPath("file_log.txt");
  CFileLogger logger("vidpump");
  ASSERT_EQ(logger.Init(path.c_str()), 0);
  const std::string filler(900, 'f');
  int written = 0;
  struct stat st {};
  while (::stat(path.c_str(), &st) == 0 && st.st_size <= CFileLogger::kWrapOffset) {
    Log(logger, LOG_INFO, "%s", filler.c_str());
    ASSERT_LT(++written, 2000);
  }
  const off_t full_size = st.st_size;
  Log(logger, LOG_INFO, "wrapped record");
  const std::string text = ReadFileText(path);
  EXPECT_EQ(static_cast<off_t>(text.size()), full_size);  // overwritten, not truncated
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(^<1>.{15} vidpump: wrapped record\nf+\n<1>)")))
      << text.substr(0, 80);
}

// Init fails both on a directory and on a path whose parent does not exist. AddLogger then returns
// -1 and does not keep the back end.
TEST_F(LoggerTest, FileLoggerThatCannotOpenIsNotRegistered) {
  LoggerList list;
  list.SetTag("vidpump");
  EXPECT_EQ(list.AddLogger<CFileLogger>(env_.state_home().c_str()), -1);  // a directory
  EXPECT_EQ(list.AddLogger<CFileLogger>((env_.root() + "/missing/dir/log.txt").c_str()), -1);
  EXPECT_EQ(list.size(), 0u);
}

// The stdout back end needs no marker: debug (<3>) and error (<0>) both print.
TEST_F(LoggerTest, StdoutLoggerPrintsEveryLevel) {
  LoggerList list;
  list.SetTag("CInput");
  ASSERT_EQ(list.AddLogger<CStdoutLogger>("CInput_log.txt"), 0);
  StdoutCapture out;
  LogPrint(&list, LOG_DEBUG, "debug %d", 3);
  LogPrint(&list, LOG_ERROR, "error %d", 0);
  EXPECT_TRUE(std::regex_match(out.Finish(), std::regex(R"(<3>.{15} CInput: debug 3\n<0>.{15} CInput: error 0\n)")));
}

// Both files receive the record. A null list is accepted and returns 0.
TEST_F(LoggerTest, LogPrintReachesEveryBackEndInOrder) {
  LoggerList list;
  list.SetTag("audpump");
  ASSERT_EQ(list.AddLogger<CFileLogger>(LogPath("a.txt").c_str()), 0);
  ASSERT_EQ(list.AddLogger<CFileLogger>(LogPath("b.txt").c_str()), 0);
  EXPECT_EQ(LogPrint(&list, LOG_WARNING, "to both %s", "files"), 0);
  for (const char* f : {"a.txt", "b.txt"}) EXPECT_NE(ReadFileText(LogPath(f)).find("<2>"), std::string::npos) << f;
  EXPECT_EQ(LogPrint(nullptr, LOG_ERROR, "dropped"), 0);
}

// The warm-up call comes first, so one-time setup is not counted. The server then receives exactly
// 101 records: the warm-up and the 100 counted calls. The debug record is filtered and never sent.
TEST_F(LoggerTest, LogCallAllocatesNothing) {
  Listen();
  LoggerList list;
  list.SetTag("vidpump");
  ASSERT_EQ(list.AddServerLogger(LogPath().c_str()), 0);
  ASSERT_EQ(list.AddLogger<CFileLogger>(LogPath("file_log.txt").c_str()), 0);
  MessagePipe peer = Accept();
  LogPrint(&list, LOG_INFO, "warm-up");  // first use of the clock and stdio
  g_allocations = 0;
  g_count_allocations = true;
  for (int i = 0; i < 100; ++i) LogPrint(&list, LOG_INFO, "(%s) record %d of %s", "main", i, "many");
  LogPrint(&list, LOG_DEBUG, "dropped");
  g_count_allocations = false;
  EXPECT_EQ(g_allocations, 0);
  for (int i = 0; i < 101; ++i) ASSERT_FALSE(Next(peer).empty());
}

// A back end that counts the records it was given.
class CountingLogger : public CLogger {
 public:
  explicit CountingLogger(const char* tag) : CLogger(tag) {}
  int Init(const char*) override { return 0; }
  int Write(int, const char*, va_list) override {
    ++count;
    return 0;
  }
  // Atomic, because several logging threads call Write at the same time while the test thread
  // reads the count.
  std::atomic<int> count{0};
};

// A list may take back ends while other threads log through it (deskhost's
// log takes its back ends once its first threads run, and tests add theirs
// later): each back end added takes records from then on, and no log call
// reads the list half made.
TEST(LoggerListTest, BackEndsAddedWhileOtherThreadsLogAllTakeRecords) {
  // Repeated 20 times, so back ends are added at different points in the logging threads' loops.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    LoggerList list;
    std::atomic<bool> done{false};
    std::vector<std::thread> logging;
    for (int t = 0; t < 4; ++t) {
      logging.emplace_back([&] {
        while (!done) LogPrint(&list, LOG_INFO, "record");
      });
    }
    // Adds back ends up to the limit while four threads keep logging; the next add past
    // kMaxBackends returns -1.
    for (size_t i = 0; i < LoggerList::kMaxBackends; ++i) ASSERT_EQ(list.AddLogger<CountingLogger>(""), 0) << i;
    EXPECT_EQ(list.AddLogger<CountingLogger>(""), -1) << "past the most a list holds";
    // Each has taken some.
    for (size_t i = 0; i < list.size(); ++i) {
      // The cast holds because every back end added in this test is a CountingLogger.
      const auto& counting = static_cast<const CountingLogger&>(*list.backend(i));
      // Yields up to 5000 times while waiting for this back end's first record; the logging
      // threads are still running at this point.
      for (int wait = 0; wait < 5000 && counting.count == 0; ++wait) std::this_thread::yield();
      EXPECT_GT(counting.count.load(), 0) << i;
    }
    // Stops the loops. The threads are joined before the list goes out of scope, so no thread uses
    // a destroyed list.
    done = true;
    for (auto& t : logging) t.join();
    EXPECT_EQ(list.size(), LoggerList::kMaxBackends);
  }
}
}  // namespace
}  // namespace cv
