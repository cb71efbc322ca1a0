// The main window against a core that fires its callbacks from threads of
// its own and a recording fake of the system effects: start-up with and
// without a password, the tray menu, server start and stop, the connect and
// disconnect sequences across threads (no deadlock while the core stops, a
// late callback never undoes "off"), the bubble, close to tray, Alt keys.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "common/logger.h"
#include "deskhost/server/account_cipher.h"
#include "deskhost/server/server_log.h"
#include "deskhost/server/settings_store.h"
#include "deskhost/ui/app_setup.h"
#include "deskhost/ui/bubble_wnd.h"
#include "deskhost/ui/custom_static.h"
#include "deskhost/ui/dialog_ext.h"
#include "deskhost/ui/main_window.h"
#include "deskhost/ui/picture_button.h"
#include "deskhost/ui/png_store.h"
#include "deskhost/ui/system_effects.h"
#include "deskhost/ui/system_tray.h"
#include "deskhost/ui/ui_string_ids.h"
#include "deskhost/ui/ui_strings.h"
#include "deskhost/ui/window_pages.h"
#include "deskhost/ui/tests/test_pictures.h"
#include "platform/socket.h"
#include "tests/support/test_env.h"
#include "tests/support/test_ports.h"
#include "tests/support/wait_until.h"

namespace cv::ui {
namespace {

using deskhost::GetConsoleProfileInt;
using deskhost::WriteConsoleProfileBinary;
using deskhost::WriteConsoleProfileInt;

// A core that runs nothing: Start and Stop as CMonitor does them, the
// callbacks fired by the test from threads of its own.
class FakeCore : public ServerCore {
 public:
  int Start(int first) override {
    std::lock_guard<std::mutex> hold(lock);
    starts.push_back(first);
    if (running || fail_start) return -1;
    running = true;
    return 0;
  }
  int Stop() override {
    if (!running) return 0;
    // A session that ends on its own thread while the stop waits for it.
    if (session_thread_reports_on_stop) {
      std::thread session([this] { Fire(0); });
      session.join();
    }
    Fire(0);  // ControlManager::Stop on the stopping thread
    running = false;
    ++stops;
    return 0;
  }
  bool IsRunning() const override { return running; }
  void SetPort(int p) override { port = p; }
  void SetAccount(const std::string& e, const std::string& p) override {
    email = e;
    password = p;
  }
  void SetPasswordHashProvider(PasswordHashProvider p, void* u) override {
    hash_provider = p;
    hash_user = u;
  }
  void SetSessionCallback(SessionCallback cb, void* u) override {
    session_cb = cb;
    session_user = u;
  }
  void SetNetbridgeStatusCallback(NetbridgeStatusCallback cb, void* u) override {
    status_cb = cb;
    status_user = u;
  }
  void RestartNetbridge(const std::string&, const std::string&, int p) override { restart_port = p; }
  std::string ViewerName() const override {
    std::lock_guard<std::mutex> hold(lock);
    return viewer_name;
  }
  std::string LaunchTargetInCallback() const override { return launch_target; }

  // As the core calls it: state 1 with the session's fields set, state 0
  // after the session (fields cleared afterwards).
  void Fire(int state, uint16_t device = 2, int32_t mandatory = 0) {
    SessionState s;
    s.state = state;
    s.device_type = state ? device : 0;
    s.mandatory_features = state ? mandatory : 0;
    if (session_cb) session_cb(session_user, &s);
  }
  void FireOnThread(int state, uint16_t device = 2, int32_t mandatory = 0) {
    std::thread t([=, this] { Fire(state, device, mandatory); });
    t.join();
  }
  void SetViewer(const std::string& name, const std::string& target) {
    std::lock_guard<std::mutex> hold(lock);
    viewer_name = name;
    launch_target = target;
  }

  mutable std::mutex lock;
  std::vector<int> starts;
  std::atomic<bool> running{false};
  bool fail_start = false;
  bool session_thread_reports_on_stop = false;
  int stops = 0;
  int port = 0;
  int restart_port = -1;
  std::string email, password, viewer_name, launch_target;
  PasswordHashProvider hash_provider = nullptr;
  void* hash_user = nullptr;
  SessionCallback session_cb = nullptr;
  void* session_user = nullptr;
  NetbridgeStatusCallback status_cb = nullptr;
  void* status_user = nullptr;
};

// Records every effect with the thread it ran on.
class FakeEffects : public SystemEffects {
 public:
  bool TrayAvailable() override { return tray_available; }
  void SetKeepAwake(bool on) override { Record(on ? "awake on" : "awake off"); }
  void NudgeControlKey() override { Record("nudge"); }
  bool ScreenSaverRunning() override { return saver_running; }
  void StartScreenSaver() override { Record("saver"); }
  void LockWorkstation() override { Record("lock"); }
  bool SessionLocked() override { return false; }
  void ToggleDesktop() override { Record("toggle desktop"); }
  void OpenLaunchTarget(const std::string& target) override {
    Record("open " + target);
    open_thread = std::this_thread::get_id();
  }
  void NotifyPlugins(int connected) override { Record("plugins " + std::to_string(connected)); }
  void AddFirewallExceptions() override { Record("firewall"); }
  void WriteDiagnosticDump() override { Record("dump"); }
  int MuteState() override { return 0; }
  void SetMute(bool) override {}
  void Inform(QWidget*, const QString& caption, const QString&) override { Record("inform " + caption.toStdString()); }

  bool Ask(QWidget*, const QString& caption, const QString&) override {
    Record("ask " + caption.toStdString());
    return answer_yes;
  }
  bool answer_yes = true;

  void Record(const std::string& what) {
    std::lock_guard<std::mutex> hold(lock);
    events.push_back(what);
  }
  int Count(const std::string& what) {
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<int>(std::count(events.begin(), events.end(), what));
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock);
    events.clear();
  }

  std::mutex lock;
  std::vector<std::string> events;
  std::atomic<bool> tray_available{true};
  bool saver_running = false;
  std::thread::id open_thread;
};

// Pages that keep what they are told.
class FakePages : public WindowPages {
 public:
  void Create(QWidget* window, const PngStore*) override {
    // Pages that paint as the real ones do: the page picture inside their
    // margins, the window's skin around.
    for (auto& p : pages) p = new DlgChildBase(103, window);
  }
  QWidget* page(int index) const override { return pages[index]; }
  void SetServerState(int state, const QString& device) override {
    server_state = state;
    this->device = device;
  }
  QString FirstAddressText() override { return "10.1.2.3\n"; }
  void RefreshAddressList() override {}
  void ShowAddresses() override {}
  void SetPublicIpText(const QString& text) override { public_ip = text; }
  void EnterFirstPasswordMode() override { first_password_mode = true; }
  void ApplyAutoMute(int connected, int) override {
    std::lock_guard<std::mutex> hold(lock);
    mutes.push_back(connected);
  }
  void SetDefaultCheck(int id, bool checked) override { defaults.push_back({id, checked}); }
  void RestoreMuteState() override { mute_restored = true; }
  void SetAccountEntryMode(bool on) override { account_entry = on; }
  void ShowLoginResult(bool ok) override { login_results.push_back(ok); }

  std::array<QWidget*, kCount> pages{};
  int server_state = -1;
  QString device, public_ip;
  bool first_password_mode = false, mute_restored = false, account_entry = false;
  std::mutex lock;
  std::vector<int> mutes;
  std::vector<std::pair<int, bool>> defaults;
  std::vector<bool> login_results;
};

class MainWindowTest : public ::testing::Test {
 protected:
  void StorePassword() {
    const auto hash = deskhost::HashPassword("secret12");
    WriteConsoleProfileBinary(deskhost::setting::kPassword, hash);
    WriteConsoleProfileInt(deskhost::setting::kPort, port_);
  }
  void Make(bool hidden) {
    auto core = std::make_unique<FakeCore>();
    auto effects = std::make_unique<FakeEffects>();
    auto pages = std::make_unique<FakePages>();
    core_ = core.get();
    effects_ = effects.get();
    pages_ = pages.get();
    window_ = std::make_unique<CORLOServDlg>(std::move(core), std::move(effects), std::move(pages));
    window_->Start(hidden);
  }
  void MakeWithoutTray(bool hidden) {
    auto effects = std::make_unique<FakeEffects>();
    effects->tray_available = false;
    effects_ = effects.get();
    auto core = std::make_unique<FakeCore>();
    core_ = core.get();
    auto pages = std::make_unique<FakePages>();
    pages_ = pages.get();
    window_ = std::make_unique<CORLOServDlg>(std::move(core), std::move(effects), std::move(pages));
    window_->Start(hidden);
  }
  void Drain() { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); }
  void TearDown() override {
    window_.reset();
    Drain();
  }

  cv::test::TempEnv env_;
  // A port of this test's own, below the ephemeral range: one picked from
  // the process id could be an outgoing connection's of another test, and
  // the window then found it taken and did not start the server.
  const int port_ = cv::test::ReservePort();
  std::unique_ptr<CORLOServDlg> window_;
  FakeCore* core_ = nullptr;
  FakeEffects* effects_ = nullptr;
  FakePages* pages_ = nullptr;
};

TEST_F(MainWindowTest, WithoutAPasswordOnlySecurityIsEnabledAndTheWindowShowsEvenHidden) {
  Make(/*hidden=*/true);
  ASSERT_TRUE(window_->initialised());
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(window_->size(), QSize(506, 366));
  EXPECT_EQ(window_->windowTitle(), LoadUiString(kStrProductName));
  EXPECT_TRUE(pages_->first_password_mode);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(window_->tab(i)->isEnabled(), i == WindowPages::kSecurity) << i;
  EXPECT_TRUE(window_->tab(WindowPages::kSecurity)->latched());
  EXPECT_TRUE(core_->starts.empty()) << "no server without a password";
  EXPECT_TRUE(window_->tray().added());
  EXPECT_EQ(window_->tray().tip(), LoadUiString(kStrServerOff));
  // The menu: Turn on/off greyed without a password, Open greyed while visible.
  window_->tray().RefreshMenu();
  EXPECT_FALSE(window_->tray().toggle_action()->isEnabled());
  EXPECT_FALSE(window_->tray().open_action()->isEnabled());
  EXPECT_EQ(window_->tray().menu()->defaultAction(), window_->tray().open_action());
}

// The real window's own pixels are its skin (141): the caption band, the
// blue rule under the tabs, the frame, the page margins the pages leave, and
// the column the picture does not cover in the frame's colour.
TEST_F(MainWindowTest, TheWindowPaintsItsSkinBehindTabsCaptionAndPages) {
  Make(false);
  ASSERT_TRUE(test::ShowAndWait(*window_));
  const QImage skin = PngStore::Resources().image(CORLOServDlg::kBackgroundId);
  const QImage page = PngStore::Resources().image(DlgChildBase::kPageBackground);
  ASSERT_FALSE(skin.isNull());
  const QImage shown = window_->grab().toImage();
  ASSERT_EQ(shown.size(), QSize(506, 366));
  const auto rgb = [](QRgb p) { return p & 0xFFFFFF; };
  const struct {
    const char* what;
    QPoint at;
  } skin_points[] = {{"caption band, left", {20, 6}},
                     {"caption band, under the title", {84, 30}},
                     {"caption band, bottom", {250, 33}},
                     {"rule under the tabs", {50, 65}},
                     {"rule under the tabs, middle", {250, 66}},
                     {"rule under the tabs, right", {480, 64}},
                     {"frame, left", {1, 200}},
                     {"frame, right", {504, 200}},
                     {"page margin, left", {3, 200}},
                     {"page margin, top", {250, 77}},
                     {"page margin, right", {500, 200}},
                     {"page margin, bottom", {250, 362}}};
  for (const auto& p : skin_points)
    EXPECT_EQ(rgb(shown.pixel(p.at)), rgb(skin.pixel(p.at))) << p.what << " at " << p.at.x() << "," << p.at.y();
  EXPECT_NE(rgb(skin.pixel(50, 65)), rgb(skin.pixel(50, 40))) << "the rule differs from the tab strip";
  EXPECT_EQ(rgb(shown.pixel(505, 200)), rgb(skin.pixel(skin.width() - 1, skin.height() / 2))) << "uncovered column";
  EXPECT_EQ(rgb(shown.pixel(250, 200)), rgb(page.pixel(250 - 2 - 4, 200 - 75 - 4))) << "inside the page";
}

// A page that goes takes its focus with it: the next page's first button
// (Turn off after Reset on the Network page) does not light up on its own.
TEST_F(MainWindowTest, APageThatGoesDoesNotHandItsFocusToTheNextPagesButton) {
  StorePassword();
  Make(false);
  ASSERT_TRUE(test::ShowAndWait(*window_));
  const auto add_button = [](QWidget* page) {
    auto* button = new PictureButton(page);
    button->SetFaces(131, 129, 132, 130);
    button->setGeometry(170, 160, 155, 29);
    button->show();
    return button;
  };
  PictureButton* turn_off = add_button(pages_->pages[WindowPages::kStatus]);
  PictureButton* reset = add_button(pages_->pages[WindowPages::kNetwork]);
  window_->ShowPage(WindowPages::kNetwork);
  reset->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(reset->hasFocus());
  window_->OnCommand(ID_SERVER_RESTART);
  EXPECT_TRUE(turn_off->isVisible());
  EXPECT_FALSE(turn_off->hasFocus());
  EXPECT_EQ(turn_off->CurrentFace(), PictureButton::kNormal);
}

TEST_F(MainWindowTest, WithAPasswordAHiddenStartServesWithoutBalloonAndTheMenuFollowsTheServer) {
  StorePassword();
  Make(/*hidden=*/true);
  ASSERT_TRUE(window_->initialised());
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(core_->starts, std::vector<int>{1}) << "the first start asks for the trial run";
  EXPECT_EQ(GetConsoleProfileInt(deskhost::setting::kFirstTimeMonitor, 1), 0u);
  EXPECT_EQ(GetConsoleProfileInt(deskhost::setting::kAutoStart, 7), 1u);
  EXPECT_EQ(core_->port, port_);
  EXPECT_EQ(pages_->server_state, 1);
  EXPECT_EQ(window_->tray().tip(), LoadUiString(kStrRunningAt) + "10.1.2.3\n");
  EXPECT_EQ(window_->tray().icon_key(), window_->state_icon(1).cacheKey());
  EXPECT_FALSE(window_->shown_once());

  // The stored hash reaches the core's connection threads.
  uint8_t hash[20] = {};
  std::thread([&] { core_->hash_provider(core_->hash_user, hash); }).join();
  const auto expected = deskhost::HashPassword("secret12");
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), hash));

  auto& tray = window_->tray();
  tray.RefreshMenu();
  EXPECT_TRUE(tray.open_action()->isEnabled());
  EXPECT_EQ(tray.open_action()->text(), LoadUiString(kStrTrayOpen));
  EXPECT_EQ(tray.exit_action()->text(), LoadUiString(kStrTrayExit));
  EXPECT_EQ(tray.toggle_action()->text(), LoadUiString(kStrTurnOffProduct));
  // "Turn off": the server stops, the next menu says "Turn on".
  tray.toggle_action()->trigger();
  EXPECT_FALSE(core_->running);
  EXPECT_EQ(pages_->server_state, 0);
  EXPECT_EQ(window_->tray().icon_key(), window_->state_icon(0).cacheKey());
  EXPECT_EQ(window_->tray().tip(), LoadUiString(kStrServerOff));
  tray.RefreshMenu();
  EXPECT_EQ(tray.toggle_action()->text(), LoadUiString(kStrTurnOnProduct));
  tray.toggle_action()->trigger();
  EXPECT_TRUE(core_->running);
  // A left click opens the window.
  tray.OnLeftClick();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(window_->shown_once());
}

// Only a 20-byte hash that is not all zero is a password, as the core reads
// it: any other stored PW leaves the port closed and asks for a first one.
TEST_F(MainWindowTest, AStoredPwOfAnyOtherLengthIsNoPassword) {
  const std::vector<std::vector<uint8_t>> malformed = {
      {1, 2, 3, 4}, std::vector<uint8_t>(19, 7), std::vector<uint8_t>(21, 7), std::vector<uint8_t>(20, 0)};
  for (const auto& pw : malformed) {
    SCOPED_TRACE(pw.size());
    StorePassword();
    WriteConsoleProfileBinary(deskhost::setting::kPassword, pw);
    Make(/*hidden=*/true);
    EXPECT_TRUE(core_->starts.empty()) << "the server must not run";
    EXPECT_TRUE(pages_->first_password_mode);
    EXPECT_TRUE(window_->isVisible());
    window_.reset();
    Drain();
  }
}

// The process log's records, as their text, for the tests that read them.
class RecordsKept : public CLogger {
 public:
  explicit RecordsKept(const char* tag) : CLogger(tag) {}
  int Init(const char*) override { return 0; }
  int Write(int, const char* format, va_list args) override {
    char text[kRecordSize];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard<std::mutex> l(lock_);
    text_ += text;
    text_ += '\n';
    return 0;
  }
  static std::string Text() {
    std::lock_guard<std::mutex> l(lock_);
    return text_;
  }

 private:
  static inline std::mutex lock_;
  static inline std::string text_;
};

TEST_F(MainWindowTest, APortThatCannotBeServedShowsState3AndDoesNotStartAndTheLogSaysWhy) {
  auto& log = deskhost::ServerLog();
  // Once for the whole run (a test may run again).
  static const bool added = log.AddLogger<RecordsKept>("") == 0;
  ASSERT_TRUE(added);
  // Another program holding it on one address (another user's, on the
  // loopback address before deskhost started) keeps it from all.
  auto taken = platform::Socket::Listen("127.0.0.1", static_cast<uint16_t>(port_));
  ASSERT_TRUE(taken);
  const struct {
    int port;
    std::string why;
  } cases[] = {
      {0, "port 0 is out of range, the server is not started"},
      {port_, "port " + std::to_string(port_) + " cannot be listened on: " + std::strerror(EADDRINUSE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    window_.reset();
    StorePassword();
    WriteConsoleProfileInt(deskhost::setting::kPort, static_cast<uint32_t>(c.port));
    Make(false);
    EXPECT_TRUE(core_->starts.empty());
    EXPECT_EQ(pages_->server_state, 3);
    EXPECT_NE(RecordsKept::Text().find(c.why), std::string::npos) << RecordsKept::Text();
  }
}

TEST_F(MainWindowTest, AStopWithoutViewerRunsTheDisconnectSequenceAndLocksWhenAsked) {
  StorePassword();
  WriteConsoleProfileInt(deskhost::setting::kScreenLock, 1);
  Make(false);
  effects_->Clear();
  EXPECT_EQ(window_->StopServer(), 1);
  EXPECT_EQ(effects_->Count("nudge"), 1);
  EXPECT_EQ(effects_->Count("lock"), 1);
  EXPECT_EQ(effects_->Count("plugins 0"), 1);
  EXPECT_EQ(pages_->server_state, 0) << "off comes after the disconnect sequence";
  // A stop of a stopped server only releases keep-awake.
  effects_->Clear();
  EXPECT_EQ(window_->StopServer(), 0);
  EXPECT_EQ(effects_->events, std::vector<std::string>{"awake off"});
}

TEST_F(MainWindowTest, AConnectOnACoreThreadOpensTheTargetBeforeReturningAndPostsTheRest) {
  StorePassword();
  Make(false);
  core_->SetViewer("Ann's iPad", "https://example.com/x");
  core_->FireOnThread(1, 6);
  // Done on the core's thread, before the viewer's answer.
  EXPECT_EQ(effects_->Count("open https://example.com/x"), 1);
  EXPECT_NE(effects_->open_thread, std::this_thread::get_id());
  EXPECT_EQ(effects_->Count("plugins 1"), 1);
  EXPECT_EQ(pages_->mutes, std::vector<int>{1});
  // The widgets only once the UI thread runs.
  EXPECT_EQ(pages_->server_state, 1);
  Drain();
  EXPECT_EQ(pages_->server_state, 2);
  EXPECT_EQ(pages_->device, "iPod");
  EXPECT_EQ(window_->tray().icon_key(), window_->state_icon(2).cacheKey());
  EXPECT_TRUE(window_->timer_active(CORLOServDlg::kBubbleTimer));
  EXPECT_TRUE(window_->timer_active(CORLOServDlg::kKeepAwakeTimer));
  // The bubble after about 3 s, with the viewer's name, at the bottom right.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->bubble() && window_->bubble()->isVisible(); }, 15000));
  EXPECT_EQ(window_->bubble()->name_text(), "Ann's iPad");
  // The viewer leaves: on, the bubble goes within a second, keep-awake ends at its next tick.
  core_->FireOnThread(0);
  Drain();
  EXPECT_EQ(pages_->server_state, 1);
  EXPECT_EQ(window_->tray().icon_key(), window_->state_icon(1).cacheKey());
  EXPECT_TRUE(window_->keep_awake_pending());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->bubble()->isVisible(); }, 15000));
  EXPECT_EQ(pages_->mutes, (std::vector<int>{1, 0}));
}

TEST_F(MainWindowTest, AViewerThatLeavesWithin3sGetsNoBubbleAndAnInputOnlyViewerNoMute) {
  StorePassword();
  Make(false);
  core_->SetViewer("Bob", "");
  core_->FireOnThread(1, 1, /*mandatory=*/1);
  EXPECT_EQ(effects_->Count("plugins 1"), 1);
  EXPECT_TRUE(pages_->mutes.empty()) << "input-only sessions never mute";
  EXPECT_EQ(effects_->open_thread, std::thread::id()) << "an empty target opens nothing";
  Drain();
  core_->SetViewer("", "");  // the core clears the name when the session ends
  core_->FireOnThread(0);
  Drain();
  QTest::qWait(3300);
  EXPECT_TRUE(!window_->bubble() || !window_->bubble()->isVisible());
}

// After a session, keep-awake is let go at its next 5-s tick and stops
// ticking, and a screen saver that was running is started again.
TEST_F(MainWindowTest, AfterAViewerLeavesKeepAwakeEndsAtItsNextTickAndARunningScreenSaverStartsAgain) {
  StorePassword();
  Make(false);
  core_->SetViewer("Ann", "");
  core_->FireOnThread(1);
  Drain();
  ASSERT_TRUE(window_->timer_active(CORLOServDlg::kKeepAwakeTimer));
  effects_->saver_running = true;
  effects_->Clear();
  core_->FireOnThread(0);
  const auto process_until = [this](auto done) { return cv::test::WaitUntil([&] { return Drain(), done(); }, 20000); };
  EXPECT_TRUE(process_until([&] { return effects_->Count("saver") == 1; })) << "the screen saver again";
  ASSERT_TRUE(process_until([&] { return !window_->timer_active(CORLOServDlg::kKeepAwakeTimer); }));
  EXPECT_FALSE(window_->keep_awake_pending());
  std::lock_guard<std::mutex> hold(effects_->lock);
  ASSERT_FALSE(effects_->events.empty());
  EXPECT_EQ(effects_->events.back(), "awake off") << "let go at the tick";
}

TEST_F(MainWindowTest, AStopDuringASessionNeitherDeadlocksNorLetsALateCallbackUndoOff) {
  StorePassword();
  Make(false);
  core_->SetViewer("Ann", "");
  core_->FireOnThread(1);
  Drain();
  ASSERT_EQ(pages_->server_state, 2);
  // The session's own thread reports its end while the UI thread is inside
  // the stop; a connect that was posted just before the stop is still queued.
  core_->session_thread_reports_on_stop = true;
  core_->FireOnThread(1);
  window_->OnCommand(ID_SERVER_TOGGLE);
  EXPECT_FALSE(core_->running);
  EXPECT_EQ(pages_->server_state, 0);
  Drain();
  Drain();
  EXPECT_EQ(pages_->server_state, 0) << "late callbacks of the ended run change nothing";
  EXPECT_EQ(window_->tray().icon_key(), window_->state_icon(0).cacheKey());
  EXPECT_FALSE(window_->timer_active(CORLOServDlg::kKeepAwakeTimer));
}

TEST_F(MainWindowTest, NetbridgeStatusPostsTheLoginResultOnlyFor2AndMinus1) {
  StorePassword();
  Make(false);
  for (int32_t status : {0, 1, 2, -1, 5}) {
    PipeStatusRecord record;
    record.status = status;
    std::thread([&] { core_->status_cb(core_->status_user, record); }).join();
  }
  EXPECT_TRUE(pages_->login_results.empty());
  Drain();
  EXPECT_EQ(pages_->login_results, (std::vector<bool>{true, false}));
}

TEST_F(MainWindowTest, CloseToTrayAsksOncePerUser) {
  StorePassword();
  Make(false);
  window_->OnCommand(BaseDialog::kCloseId);
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(effects_->Count("inform " + LoadUiString(kStrStillRunning).toStdString()), 1);
  EXPECT_EQ(GetConsoleProfileInt(deskhost::setting::kFirstTimeMinimize, 1), 0u);
  window_->OnCommand(ID_TRAY_OPEN);
  QTest::mouseClick(window_->close_button(), Qt::LeftButton);
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(effects_->Count("inform " + LoadUiString(kStrStillRunning).toStdString()), 1);
  EXPECT_TRUE(core_->running) << "the server goes on";
}

TEST_F(MainWindowTest, AltF1DumpsAltF4EndsOtherAltKeysDoNothing) {
  StorePassword();
  Make(false);
  QSignalSpy ended(window_.get(), &CORLOServDlg::ended);
  for (Qt::Key key : {Qt::Key_Space, Qt::Key_X, Qt::Key_Tab}) QTest::keyClick(window_.get(), key, Qt::AltModifier);
  EXPECT_EQ(effects_->Count("dump"), 0);
  EXPECT_EQ(ended.count(), 0);
  QTest::keyClick(window_.get(), Qt::Key_F1, Qt::AltModifier);
  EXPECT_EQ(effects_->Count("dump"), 1);
  EXPECT_TRUE(window_->isVisible());
  QTest::keyClick(window_.get(), Qt::Key_F4, Qt::AltModifier);
  EXPECT_EQ(ended.count(), 1);
  EXPECT_FALSE(core_->running) << "the end stops the server";
}

// No notification area: the start waits for one (here 3 s of the
// `TrayWaitSeconds` setting), and one that comes in time starts it all.
TEST_F(MainWindowTest, NoTrayHostMeansTheWindowWaitsAndStartsOnceOneAppears) {
  StorePassword();
  WriteConsoleProfileInt(deskhost::setting::kTrayWaitSeconds, 3);
  MakeWithoutTray(/*hidden=*/false);
  QTest::qWait(1200);
  EXPECT_FALSE(window_->initialised());
  EXPECT_FALSE(window_->isVisible());
  EXPECT_TRUE(core_->starts.empty());
  effects_->tray_available = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->initialised(); }, 15000));
  EXPECT_TRUE(window_->tray().added());
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(core_->running);
}

// A desktop that never gets one: after the wait the window shows (even for
// a hidden start: nothing else could show it) and serves, and a tray host
// that starts later gets the icon in the state the server is in.
TEST_F(MainWindowTest, WithoutATrayHostItServesAfterTheWaitAndAddsTheIconLater) {
  StorePassword();
  WriteConsoleProfileInt(deskhost::setting::kTrayWaitSeconds, 2);
  MakeWithoutTray(/*hidden=*/true);
  EXPECT_FALSE(window_->initialised());
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->initialised(); }, 15000));
  EXPECT_TRUE(core_->running) << "it serves";
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(window_->tray().added());
  QTest::qWait(300);
  EXPECT_TRUE(window_->isVisible()) << "not hidden again";
  effects_->tray_available = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->tray().added(); }, 15000));
  EXPECT_EQ(window_->tray().icon_key(), window_->state_icon(1).cacheKey());
  EXPECT_EQ(window_->tray().tip(), LoadUiString(kStrRunningAt) + "10.1.2.3\n");
  // It follows the server from then on.
  window_->OnCommand(ID_SERVER_TOGGLE);
  EXPECT_EQ(window_->tray().icon_key(), window_->state_icon(0).cacheKey());
}

// The toolkit's own buttons speak the user's language, from the system's Qt
// translations; English needs none.
TEST(ToolkitTranslations, MessageBoxButtonsFollowTheUserLanguage) {
  cv::test::TempEnv env;
  env.Set("LANGUAGE", std::string("de"));
  std::unique_ptr<QTranslator> translator(LoadToolkitTranslations());
  ASSERT_NE(translator, nullptr) << "the system's Qt translations (qt6-translations-l10n)";
  QMessageBox box(QMessageBox::Question, "t", "x", QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok);
  EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove('&'), "Ja");
  EXPECT_EQ(box.button(QMessageBox::No)->text().remove('&'), "Nein");
  translator.reset();
  env.Set("LANGUAGE", std::string("en"));
  EXPECT_EQ(LoadToolkitTranslations(), nullptr);
  QMessageBox english(QMessageBox::Question, "t", "x", QMessageBox::Yes);
  EXPECT_EQ(english.button(QMessageBox::Yes)->text().remove('&'), "Yes");
}

TEST(LaunchTargetTest, OptionsAndControlCharactersAreRefused) {
  struct Case {
    std::string target;
    bool allowed;
  } cases[] = {{"https://example.com/a?b=c", true},
               {"/home/u/file.pdf", true},
               {"", false},
               {"-e", false},
               {"--help", false},
               {"a\nb", false},
               {"x\x7f", false},
               {"m\xc3\xa4rz", true}};
  for (const Case& c : cases) EXPECT_EQ(LaunchTargetAllowed(c.target), c.allowed) << c.target;
}

// In every language the bubble's texts stay inside their box: left of the
// close button, above the link line, inside the border. The close button and
// link are hidden, so text running under them would show.
TEST(BubbleTest, TheTextsStayInsideTheirBoxInEveryLanguage) {
  const char* languages[] = {"en", "de", "fr", "it", "es", "ja", "ko", "zh_CN", "zh_TW"};
  test::SolidStore store;
  for (const char* language : languages) {
    SCOPED_TRACE(language);
    cv::test::TempEnv env;
    env.Set("LANGUAGE", std::string(language));
    QWidget owner;
    CBubbleWnd bubble;
    ASSERT_TRUE(bubble.CreateBubble(&owner, &store));
    ASSERT_EQ(bubble.message_text(), LoadUiString(kStrIsControlling));
    bubble.SetNameText("Ann's iPad");
    const QRect close = bubble.close_button()->geometry();
    const int link_top = bubble.link()->geometry().top();
    bubble.close_button()->hide();
    bubble.link()->hide();
    const QImage shown = test::Grab(bubble);
    // Text is black; the picture (solid) ends at x 58, the border is 2 wide.
    QRect ink;
    for (int y = 3; y < shown.height() - 3; ++y)
      for (int x = 58; x < shown.width() - 3; ++x) {
        const QColor c = shown.pixelColor(x, y);
        if (std::max({c.red(), c.green(), c.blue()}) < 160) ink |= QRect(x, y, 1, 1);
      }
    ASSERT_FALSE(ink.isEmpty()) << "the texts are drawn";
    EXPECT_LT(ink.right(), close.left()) << "text under the close button, bubble " << shown.width() << " wide";
    EXPECT_LT(ink.bottom(), link_top) << "text on the link line";
  }
}

TEST(BubbleTest, SlidesUpToItsRestingPlaceAndWidensForALongMessage) {
  QWidget owner;
  CBubbleWnd bubble;
  ASSERT_TRUE(bubble.CreateBubble(&owner, &PngStore::Resources()));
  EXPECT_FALSE(CBubbleWnd().CreateBubble(nullptr, &PngStore::Resources()));
  EXPECT_GE(bubble.width(), CBubbleWnd::kWidth);
  EXPECT_EQ(bubble.height(), CBubbleWnd::kHeight);
  EXPECT_DOUBLE_EQ(bubble.windowOpacity(), 200.0 / 255.0);
  EXPECT_EQ(bubble.close_button()->geometry(), QRect(bubble.width() - 32, 5, 25, 25));
  bubble.SetNameText("Ann");
  bubble.show();
  EXPECT_TRUE(bubble.sliding());
  ASSERT_TRUE(QTest::qWaitFor([&] { return bubble.resting(); }, 15000));
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(bubble.pos(), CBubbleWnd::RestingPlace(work, bubble.size()));
  EXPECT_EQ(bubble.pos().y() + bubble.height() + 5, work.bottom() + 1);
  // The close button hides it and resets its count.
  QTest::mouseClick(bubble.close_button(), Qt::LeftButton);
  EXPECT_FALSE(bubble.isVisible());
  EXPECT_FALSE(bubble.resting());
  EXPECT_EQ(bubble.slide_offset(), -1);
}

}  // namespace
}  // namespace cv::ui
