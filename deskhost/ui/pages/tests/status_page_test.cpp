// The Status page: its state texts and marks, the Start button's command,
// and the address list built from real interfaces in network namespaces
// (veth pairs with 10.x addresses and a link-local one; loopback alone).
#include "deskhost/ui/pages/status_page.h"

#include <gtest/gtest.h>

#include <QTest>

#include "deskhost/server/settings_store.h"
#include "deskhost/ui/custom_static.h"
#include "deskhost/ui/pages/page_style.h"
#include "deskhost/ui/pages/tests/page_test_support.h"
#include "deskhost/ui/picture_button.h"
#include "tests/support/net_namespace.h"

namespace cv::ui {
namespace {

using test::FakeHost;

using cv::test::NetNamespace;

// Builds the ip commands for a veth pair: create it, give the address to the first end only, then
// bring both ends up. The two link-up commands come last so a caller can drop them.
std::vector<std::string> VethPair(const std::string& a, const std::string& b, const std::string& cidr) {
  return {"link add " + a + " type veth peer name " + b, "addr add " + cidr + " dev " + a, "link set " + a + " up",
          "link set " + b + " up"};
}

// Each test gets a page made over FakeHost and shown before its body runs; an ASSERT failing in
// SetUp stops that test.
class StatusPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = test::MakePage<CDlgStatus>(nullptr, &host_);
    ASSERT_TRUE(page_);
    ASSERT_TRUE(test::ShowAndWait(*page_));
  }
  // Controls are looked up by their numeric id.
  CustomStatic* Static(int id) { return page_->Item<CustomStatic>(id); }
  QWidget* Widget(int id) { return page_->Item<QWidget>(id); }

  // Members are destroyed in reverse order, so page_ goes before host_, whose address it was
  // given, and env_ goes last.
  test::PageEnv env_;
  FakeHost host_;
  std::unique_ptr<CDlgStatus> page_;
};

TEST_F(StatusPageTest, StartsSayingTheServerIsNotRunning) {
  EXPECT_EQ(Static(1020)->text(), "The server is not running!");
  EXPECT_FALSE(Widget(1021)->isVisible());
  EXPECT_FALSE(Widget(1025)->isVisible());
  EXPECT_EQ(Static(1038)->text(), "The server is online with the following IP address(es):");
  auto* app_line = Static(1022);
  ASSERT_EQ(app_line->runs().size(), 2);
  EXPECT_TRUE(app_line->runs()[0].link.isEmpty());
  EXPECT_TRUE(app_line->runs()[1].link.startsWith("https://"));
  EXPECT_TRUE(Static(1025)->runs()[0].link.endsWith("/faq#ipaddress"));
}

// The last case, state 7, is expected to show the same texts as off.
TEST_F(StatusPageTest, StateTextsAndColours) {
  struct Case {
    int state;
    QString device;
    QString title;
    QRgb colour;
    QString button;
  };
  // The viewer state only changes the title, so it follows "on".
  const Case cases[] = {
      {CDlgStatus::kOn, {}, "You can now connect to this computer.", 0xFF6AB702, "Turn off"},
      {CDlgStatus::kViewer, "iPad", "An iPad is controlling this computer", 0xFF6AB702, "Turn off"},
      {CDlgStatus::kOff, {}, "The server is not running!", 0xFFFF0000, "Start"},
      {CDlgStatus::kPortUnreachable, {}, "Your 6783 Port Is Not Reachable.", 0xFFFF0000, "Start"},
      {7, {}, "The server is not running!", 0xFFFF0000, "Start"},
  };
  for (const Case& c : cases) {
    page_->SetServerState(c.state, c.device);
    EXPECT_EQ(Static(1020)->text(), c.title) << c.state;
    EXPECT_EQ(page_->Item<PictureButton>(1023)->text(), c.button) << c.state;
    // Only kOn and kViewer show 1034, 1024 and 1038. In every other state they are hidden and so
    // is 1025.
    const bool on = c.state == CDlgStatus::kOn || c.state == CDlgStatus::kViewer;
    for (int id : {1034, 1024, 1038}) EXPECT_EQ(Widget(id)->isVisible(), on) << c.state << " " << id;
    if (!on) {
      EXPECT_FALSE(Widget(1025)->isVisible());
    }
    // The title is drawn in its colour.
    QImage grab = Static(1020)->grab().toImage();
    // The title passes when at least one grabbed pixel equals the expected ARGB exactly; both
    // loops stop at the first match.
    bool coloured = false;
    for (int y = 0; y < grab.height() && !coloured; ++y)
      for (int x = 0; x < grab.width() && !coloured; ++x) coloured = grab.pixel(x, y) == c.colour;
    EXPECT_TRUE(coloured) << c.state;
  }
  // The port is read from the stored setting when the state is set, so writing 7000 changes "6783"
  // to "7000" in the title.
  ASSERT_TRUE(deskhost::WriteConsoleProfileInt(deskhost::setting::kPort, 7000));
  page_->SetServerState(CDlgStatus::kPortUnreachable);
  EXPECT_EQ(Static(1020)->text(), "Your 7000 Port Is Not Reachable.");
}

// The button shows the label of the state at once, both ways, after it was
// painted with the other one: its pixels are those of a button dressed alike
// that shows that label from its first paint.
TEST_F(StatusPageTest, TheButtonIsRedrawnWithTheLabelOfTheState) {
  // Only kOn is labelled "Turn off"; here label_of is called only with kOn and kOff.
  const auto label_of = [](int state) { return state == CDlgStatus::kOn ? "Turn off" : "Start"; };
  // 1 - first is taken as the other state, which holds only when kOn and kOff are 0 and 1 in some
  // order.
  for (int first : {CDlgStatus::kOn, CDlgStatus::kOff}) {
    SCOPED_TRACE(first);
    // A page first painted in this state.
    auto page = test::MakePage<CDlgStatus>(nullptr, &host_);
    ASSERT_TRUE(page);
    page->SetServerState(first);
    ASSERT_TRUE(test::ShowAndWait(*page));
    auto* button = page->Item<PictureButton>(1023);
    // The button compares equal to a fresh one of the same geometry, dressed with
    // DressButton(alike, 10), that had the label from the start. Equality means the faces were
    // rendered again with the new label.
    const auto painted_as = [&](const QString& label) {
      PictureButton alike(page.get());
      alike.setGeometry(button->geometry());
      DressButton(alike, 10);
      alike.setText(label);
      return test::Grab(*button) == test::Grab(alike);
    };
    ASSERT_TRUE(painted_as(label_of(first)));
    // If both labels drew the same pixels, the checks below would prove nothing.
    ASSERT_FALSE(painted_as(label_of(1 - first))) << "the labels must look different";
    const int second = 1 - first;
    // The state changes three times: to the other state, back, and to the other again.
    for (int state : {second, first, second}) {
      page->SetServerState(state);
      EXPECT_TRUE(painted_as(label_of(state))) << "state " << state << " shows " << label_of(state);
    }
  }
}

// In every language the app line's text stays inside its band, clear of
// both edges (the band's border is its last column), as the English one is.
TEST(StatusPageLayoutTest, TheAppLineStaysInsideItsBandInEveryLanguage) {
  // The minimum gap in pixels between the ink and each side of the band.
  constexpr int kClear = 3;
  test::ForEachLanguage<CDlgStatus>([&](const std::string&, CDlgStatus& page) {
    auto* line = page.Item<CustomStatic>(1022);
    const QImage image = test::Grab(*line);
    // Text (dark and link blue) on the light band, its border left out.
    QRect ink;
    // Skipping the top and bottom rows and the last column leaves the border out. A pixel counts
    // as ink when any channel is below 150, and the union of the 1x1 rects gives the ink's
    // bounding box.
    for (int y = 1; y < image.height() - 1; ++y)
      for (int x = 0; x < image.width() - 1; ++x) {
        const QColor c = image.pixelColor(x, y);
        if (std::min({c.red(), c.green(), c.blue()}) < 150) ink |= QRect(x, y, 1, 1);
      }
    ASSERT_FALSE(ink.isEmpty()) << "the line is drawn";
    // For a band 200 pixels wide, the ink must lie within columns 3 to 196.
    EXPECT_GE(ink.left(), kClear) << "ink from " << ink.left() << " to " << ink.right() << " of " << image.width();
    EXPECT_LE(ink.right(), image.width() - 1 - kClear)
        << "ink from " << ink.left() << " to " << ink.right() << " of " << image.width();
  });
}

TEST_F(StatusPageTest, StartButtonTogglesTheServer) {
  // One click sends exactly one ID_SERVER_TOGGLE to the host.
  QTest::mouseClick(page_->Item<PictureButton>(1023), Qt::LeftButton);
  EXPECT_EQ(host_.commands, (std::vector<int>{ID_SERVER_TOGGLE}));
}

TEST_F(StatusPageTest, ListsThreeAddressesWithoutLinkLocal) {
  // The namespace gets loopback up, a link-local pair, four 10.66 pairs and one pair left down.
  // Only the four 10.66 addresses are expected, each name and address ending in a newline.
  std::vector<std::string> commands = {"link set lo up"};
  for (const auto& pair : {VethPair("cvl0", "cvl1", "169.254.10.2/16"), VethPair("cva0", "cvb0", "10.66.0.1/24"),
                           VethPair("cva1", "cvb1", "10.66.1.1/24"), VethPair("cva2", "cvb2", "10.66.2.1/24"),
                           VethPair("cva3", "cvb3", "10.66.3.1/24")})
    commands.insert(commands.end(), pair.begin(), pair.end());
  // Down: not listed.
  const auto down = VethPair("cvd0", "cvd1", "10.66.9.1/24");
  // Dropping the last two commands gives cvd0 its address but leaves both ends down.
  commands.insert(commands.end(), down.begin(), down.end() - 2);
  NetNamespace ns("cvuia", commands);
  // Without the namespace the test is skipped, not failed.
  if (!ns.ok()) GTEST_SKIP() << "needs root and ip netns";

  std::vector<AddressEntry> list;
  bool refreshed = false;
  // As the address-change thread does it.
  ASSERT_TRUE(ns.Inside([&] {
    list = ListAddresses();
    refreshed = page_->RefreshAddressList();
  }));
  const std::vector<AddressEntry> expected = {
      {"10.66.0.1\n", "cva0\n"}, {"10.66.1.1\n", "cva1\n"}, {"10.66.2.1\n", "cva2\n"}, {"10.66.3.1\n", "cva3\n"}};
  EXPECT_EQ(list, expected);
  EXPECT_TRUE(refreshed);

  page_->SetServerState(CDlgStatus::kViewer, "iPhone");
  page_->ShowAddresses();
  // Showing the addresses sets the title back.
  EXPECT_EQ(Static(1020)->text(), "You can now connect to this computer.");
  // Only the first three of the four listed addresses are shown; the names column matches them
  // line by line.
  EXPECT_EQ(Static(1034)->text(), "10.66.0.1\n10.66.1.1\n10.66.2.1\n");
  EXPECT_EQ(Static(1024)->text(), "cva0\ncva1\ncva2\n");
  // The help link shows here with three addresses; with one address it stays hidden
  // (OneAddressHasNoHelpLink).
  EXPECT_TRUE(Widget(1025)->isVisible());

  page_->SetPublicIpText("203.0.113.9");
  page_->ShowAddresses();
  // The public IP follows the listed addresses with no newline after it, and the names column
  // gains "Public IP".
  EXPECT_EQ(Static(1034)->text(), "10.66.0.1\n10.66.1.1\n10.66.2.1\n203.0.113.9");
  EXPECT_EQ(Static(1024)->text(), "cva0\ncva1\ncva2\nPublic IP");
}

TEST_F(StatusPageTest, OneAddressHasNoHelpLink) {
  std::vector<std::string> commands = {"link set lo up"};
  const auto pair = VethPair("cva0", "cvb0", "10.67.0.1/24");
  commands.insert(commands.end(), pair.begin(), pair.end());
  NetNamespace ns("cvuib", commands);
  if (!ns.ok()) GTEST_SKIP() << "needs root and ip netns";
  ASSERT_TRUE(ns.Inside([&] { page_->RefreshAddressList(); }));
  page_->ShowAddresses();
  EXPECT_EQ(Static(1034)->text(), "10.67.0.1\n");
  EXPECT_FALSE(Widget(1025)->isVisible());
}

TEST_F(StatusPageTest, LoopbackAloneIsLocalhost) {
  NetNamespace ns("cvuic", {"link set lo up"});
  if (!ns.ok()) GTEST_SKIP() << "needs root and ip netns";
  std::vector<AddressEntry> list;
  ASSERT_TRUE(ns.Inside([&] {
    list = ListAddresses();
    page_->RefreshAddressList();
  }));
  // With only loopback up, the list is one entry of "localhost" on lo. GetAddressList returns true
  // and copies the page's list.
  EXPECT_EQ(list, (std::vector<AddressEntry>{{"localhost\n", "lo\n"}}));
  std::vector<AddressEntry> copy;
  EXPECT_TRUE(page_->GetAddressList(&copy));
  EXPECT_EQ(copy, list);
}

TEST_F(StatusPageTest, NothingUpListsNothingAndChangesNothing) {
  NetNamespace ns("cvuid", {});
  if (!ns.ok()) GTEST_SKIP() << "needs root and ip netns";
  bool any = true;
  // any starts true, so it ends false only if the lambda ran and neither call found an address.
  // Nothing is up, not even loopback.
  ASSERT_TRUE(ns.Inside([&] { any = page_->RefreshAddressList() || !ListAddresses().empty(); }));
  EXPECT_FALSE(any);
  page_->SetServerState(CDlgStatus::kViewer, "iPod");
  // An empty list returns before any widget is touched.
  ASSERT_TRUE(ns.Inside([&] { page_->ShowAddresses(); }));
  EXPECT_EQ(Static(1020)->text(), "An iPod is controlling this computer");
}

}  // namespace
}  // namespace cv::ui
