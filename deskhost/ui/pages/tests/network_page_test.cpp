// The Network page with the real settings store: the port box and Reset,
// the account stored with its password encrypted (checked with OpenSSL's
// AES under the key text of the system hive's AccountKeyText), the login
// result marks, the entry mode and the layout without `ProxyEnable`.
#include "deskhost/ui/pages/network_page.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTest>
#include <fstream>

#include "deskhost/server/settings_store.h"
#include "deskhost/ui/custom_static.h"
#include "deskhost/ui/pages/tests/page_test_support.h"
#include "deskhost/ui/picture_button.h"
#include "deskhost/ui/picture_edit.h"
#include "deskhost/ui/picture_static.h"

namespace cv::ui {
namespace {

using test::FakeHost;

constexpr const char* kKeyText = "Test-Key-Text-For-Pages";

// AES-128-ECB decryption by OpenSSL, no padding.
std::string Decrypt(const std::string& key_text, const std::vector<uint8_t>& data) {
  // Runs AES-128 in ECB mode with padding turned off, so the data must be a whole number of
  // 16-byte blocks. Any zero bytes at the end of the last block stay in the returned string. The
  // cipher reads exactly 16 bytes of `key_text`, which is why callers pass a 16-character prefix.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // One block of room beyond the input, because DecryptUpdate and DecryptFinal may write up to a
  // block past the input length. The resize below trims it to what was produced.
  std::vector<uint8_t> out(data.size() + 16);
  int n1 = 0, n2 = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const uint8_t*>(key_text.data()), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_DecryptUpdate(ctx, out.data(), &n1, data.data(), static_cast<int>(data.size()));
  EVP_DecryptFinal_ex(ctx, out.data() + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n1 + n2);
  return std::string(out.begin(), out.end());
}

class NetworkPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The machine hive has to exist before any page is built, because the page derives the
    // password key from this AccountKeyText.
    std::ofstream(env_.env.machine_hive())
        << "# corvantel-vuruze hive 1\n[Software\\Corvantel Inc.\\Corvantel Vuruze Server]\n\"AccountKeyText\" sz \""
        << kKeyText << "\"\n";
  }
  void Build(bool proxy_enable) {
    // ProxyEnable is stored before the page is created, because the page chooses between the
    // account layout and the port-only layout while it is built.
    if (proxy_enable) {
      ASSERT_TRUE(deskhost::WriteConsoleProfileInt(deskhost::setting::kProxyEnable, 1));
    }
    page_ = test::MakePage<CDlgNetwork>(nullptr, &host_);
    ASSERT_TRUE(page_);
    ASSERT_TRUE(test::ShowAndWait(*page_));
  }
  PictureEdit* Edit(int id) { return page_->Item<PictureEdit>(id); }
  QWidget* Widget(int id) { return page_->Item<QWidget>(id); }
  QString Text(int id) { return page_->Item<CustomStatic>(id)->text(); }
  void Click(int id) { QTest::mouseClick(page_->Item<PictureButton>(id), Qt::LeftButton); }
  // Typing alone changes nothing: the port is only checked and stored when button 1013 is clicked.
  void ApplyPort(const QString& text) {
    Edit(1024)->setText(text);
    Click(1013);
  }
  uint32_t StoredPort() { return deskhost::GetConsoleProfileInt(deskhost::setting::kPort, 0); }
  std::vector<uint8_t> StoredPw() {
    std::vector<uint8_t> pw;
    deskhost::GetConsoleProfileBinary(deskhost::setting::kProxyPassword, &pw);
    return pw;
  }

  test::PageEnv env_;
  FakeHost host_;
  std::unique_ptr<CDlgNetwork> page_;
};

TEST_F(NetworkPageTest, FirstStartStoresTheDefaultPort) {
  Build(false);
  // With nothing stored, the page shows and stores 6783 on its first start. The note below names
  // the two following ports, 6784 and 6785, since the server also uses port+1 and port+2.
  EXPECT_EQ(Edit(1024)->text(), "6783");
  EXPECT_EQ(StoredPort(), 6783u);
  EXPECT_EQ(Text(1014), "Port numbers 6784 and 6785 will also be used.");
  EXPECT_EQ(Text(1010), "Use the following port to connect to this computer:");
}

TEST_F(NetworkPageTest, ResetAppliesAPortInRangeAndRefusesTheRest) {
  Build(false);
  // 65533 is the highest port accepted, because its two companion ports 65534 and 65535 are the
  // last valid ones. Applying it sends a single ID_SERVER_RESTART to the host.
  ApplyPort("65533");
  EXPECT_EQ(StoredPort(), 65533u);
  EXPECT_EQ(host_.commands, (std::vector<int>{ID_SERVER_RESTART}));
  EXPECT_EQ(Text(1014), "Port numbers 65534 and 65535 will also be used.");
  EXPECT_FALSE(Widget(1015)->isVisible());

  // 65534 is above the limit, 0 is below it, 99999 does not fit in 16 bits, and "00000" parses to
  // 0. Each one leaves the stored port and the box at 65533, shows the range message in 1015 and
  // puts focus back in the edit.
  for (const char* refused : {"65534", "0", "99999", "00000"}) {
    ApplyPort(refused);
    EXPECT_EQ(StoredPort(), 65533u) << refused;
    EXPECT_EQ(Edit(1024)->text(), "65533") << refused;
    EXPECT_TRUE(Widget(1015)->isVisible()) << refused;
    EXPECT_EQ(Text(1015), "Port number must be between 1 to 65533.") << refused;
    EXPECT_TRUE(Edit(1024)->hasFocus());
  }
  // No refused value sends a restart, so the only command is still the one from the 65533 apply.
  EXPECT_EQ(host_.commands.size(), 1u);

  ApplyPort("7000");
  EXPECT_EQ(StoredPort(), 7000u);
  EXPECT_EQ(page_->port(), 7000);
  EXPECT_FALSE(Widget(1015)->isVisible());
  EXPECT_EQ(host_.commands.size(), 2u);
}

// An empty box is reported through the host's ShowMessage rather than the 1015 label. It neither
// stores a port nor restarts the server.
TEST_F(NetworkPageTest, EmptyPortBoxOnlyTellsTheUser) {
  Build(false);
  ApplyPort("");
  EXPECT_EQ(host_.messages, QStringList{"Enter an integer"});
  EXPECT_TRUE(host_.commands.empty());
  EXPECT_EQ(StoredPort(), 6783u);
}

TEST_F(NetworkPageTest, APortThatCannotListenLeavesTheOldOne) {
  Build(false);
  // Another program holds a port on all interfaces.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address means any interface and port 0, so bind lets the kernel pick a free port.
  // getsockname then reads back which port it chose.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int taken = ntohs(address.sin_port);
  // A kernel-chosen port above kHighestPort would be refused by the range rule, not by the
  // reachability check this case is about.
  if (taken > CDlgNetwork::kHighestPort) GTEST_SKIP() << "the system gave port " << taken;
  // The socket is still listening while the page checks the port, so the page's own listen attempt
  // fails. It is closed only after the click.
  ApplyPort(QString::number(taken));
  ::close(fd);
  EXPECT_EQ(StoredPort(), 6783u);
  EXPECT_EQ(Edit(1024)->text(), "6783");
  EXPECT_TRUE(Widget(1015)->isVisible());
  EXPECT_EQ(Text(1015), QString("Your %1 Port Is Not Reachable.").arg(taken));
  EXPECT_TRUE(host_.commands.empty());
}

// Hiding the page puts the last applied port back into the box and drops the text that was typed
// but never applied.
TEST_F(NetworkPageTest, HidingDropsAnUnappliedPort) {
  Build(false);
  ApplyPort("7001");
  Edit(1024)->setText("1234");
  page_->hide();
  EXPECT_EQ(Edit(1024)->text(), "7001");
}

TEST_F(NetworkPageTest, WithoutProxyEnableOnlyThePortPartShowsNearTheTop) {
  Build(false);
  // Without ProxyEnable every account widget stays hidden, including the mail edit 1039, the
  // password edit 1040, buttons 1044 and 1047, and the result picture 1046.
  for (int id : {1043, 1041, 1042, 1045, 1044, 1047, 1039, 1040, 1046}) EXPECT_FALSE(Widget(id)->isVisible()) << id;
  for (int id : {1010, 1011, 1012, 1013, 1014, 1024}) EXPECT_TRUE(Widget(id)->isVisible()) << id;
  // The template's places moved up, truncated toward zero.
  const std::pair<int, QRect> places[] = {
      {1010, {29, 22, 444, 39}},  {1011, {95, 76, 104, 26}}, {1012, {29, 232, 444, 18}}, {1014, {30, 251, 444, 21}},
      {1015, {62, 115, 378, 21}}, {1013, {333, 76, 92, 23}}, {1024, {207, 76, 108, 23}},
  };
  for (const auto& [id, rect] : places) EXPECT_EQ(Widget(id)->geometry(), rect) << id;
  // Leaving entry mode does not bring the account part in, nor does a result.
  page_->SetAccountEntryMode(false);
  EXPECT_FALSE(Widget(1047)->isVisible());
  EXPECT_FALSE(Widget(1046)->isVisible());
  // ShowLoginResult returns 0 when the page has no account part to show a result in. It returns 1
  // in the account layout.
  EXPECT_EQ(page_->ShowLoginResult(true), 0);
  EXPECT_FALSE(Widget(1046)->isVisible());
}

TEST_F(NetworkPageTest, AccountIsStoredWithItsPasswordEncrypted) {
  Build(true);
  EXPECT_EQ(Text(1043), "Google credentials to find this computer remotely (BETA)");
  EXPECT_TRUE(Widget(1039)->isVisible());
  QTest::keyClicks(Edit(1039), "user@example.com");
  QTest::mouseClick(Edit(1040), Qt::LeftButton);
  // The 16-character mail is itself the whole 16-byte key here, so kKeyText adds nothing to it.
  // Each keystroke re-encrypts and stores the password, and this exact-block input encrypts to
  // exactly 16 bytes.
  QTest::keyClicks(Edit(1040), "0123456789abcdef");  // 16 bytes: one block
  EXPECT_EQ(deskhost::GetConsoleProfileString(deskhost::setting::kProxyMail, ""), "user@example.com");
  std::vector<uint8_t> pw = StoredPw();
  ASSERT_EQ(pw.size(), 16u);
  const std::string key = std::string("user@example.com") + kKeyText;
  // The key is the mail followed by the hive's key text, cut to its first 16 characters.
  EXPECT_EQ(Decrypt(key.substr(0, 16), pw), "0123456789abcdef");
  QTest::keyClicks(Edit(1040), "g");  // 17 bytes: two blocks
  pw = StoredPw();
  ASSERT_EQ(pw.size(), 32u);
  // 17 bytes are padded with zero bytes up to the next block, giving 32 bytes: the text plus 15
  // NULs.
  EXPECT_EQ(Decrypt(key.substr(0, 16), pw), std::string("0123456789abcdefg") + std::string(15, '\0'));
  // The plain password must not appear anywhere in the stored user hive.
  EXPECT_EQ(env_.HiveText().find("0123456789abcdef"), std::string::npos);
}

TEST_F(NetworkPageTest, StoredAccountShowsAPlaceholderThatIsNeverStored) {
  Build(true);
  QTest::keyClicks(Edit(1039), "user@example.com");
  QTest::mouseClick(Edit(1040), Qt::LeftButton);
  QTest::keyClicks(Edit(1040), "account-pw1");
  const std::vector<uint8_t> stored = StoredPw();
  // The next start of the page.
  page_.reset();
  page_ = test::MakePage<CDlgNetwork>(nullptr, &host_);
  ASSERT_TRUE(test::ShowAndWait(*page_));
  EXPECT_EQ(Edit(1039)->text(), "user@example.com");
  // A stored account brings back its mail. The password box shows a seven-digit placeholder in
  // place of the encrypted password.
  EXPECT_EQ(Edit(1040)->text(), "1111111");
  // Save in entry mode with the placeholder still there keeps the stored password.
  page_->SetAccountEntryMode(true);
  Click(1044);
  // Save in entry mode with the placeholder untouched must not overwrite the stored password with
  // the placeholder text.
  EXPECT_EQ(StoredPw(), stored);
  // Clicking into the password box clears the placeholder, not the account.
  page_->SetAccountEntryMode(false);
  QTest::mouseClick(Edit(1039), Qt::LeftButton);
  EXPECT_EQ(Edit(1040)->text(), "1111111");
  QTest::mouseClick(Edit(1040), Qt::LeftButton);
  EXPECT_TRUE(Edit(1040)->text().isEmpty());
  EXPECT_EQ(StoredPw(), stored);
}

TEST_F(NetworkPageTest, ConfirmShowsBusyThenTheLoginResult) {
  Build(true);
  auto* picture = page_->Item<PictureStatic>(1046);
  // Confirm 1047 sends ID_PROXY_ACCOUNT_CHANGED, disables itself until a result comes in, and
  // shows picture 174 in 1046 meanwhile.
  Click(1047);
  EXPECT_EQ(host_.commands, (std::vector<int>{ID_PROXY_ACCOUNT_CHANGED}));
  EXPECT_FALSE(Widget(1047)->isEnabled());
  EXPECT_TRUE(picture->isVisible());
  EXPECT_EQ(picture->picture(), 174);
  // A result re-enables Confirm and swaps the picture: 162 for true, 163 for false.
  EXPECT_EQ(page_->ShowLoginResult(true), 1);
  EXPECT_TRUE(Widget(1047)->isEnabled());
  EXPECT_EQ(picture->picture(), 162);
  EXPECT_TRUE(picture->rendered());
  EXPECT_EQ(page_->ShowLoginResult(false), 1);
  EXPECT_EQ(picture->picture(), 163);
  // A new e-mail hides the result.
  QTest::mouseClick(Edit(1040), Qt::LeftButton);
  QTest::keyClicks(Edit(1040), "pw");
  QTest::keyClicks(Edit(1039), "x");
  EXPECT_FALSE(picture->isVisible());
}

TEST_F(NetworkPageTest, EntryModeSavesTheAccountAndAsksToStart) {
  Build(true);
  page_->SetAccountEntryMode(true);
  EXPECT_EQ(Text(1043), "The easiest way to find this computer from a remote network is using your Google credentials");
  EXPECT_TRUE(Widget(1044)->isVisible());
  EXPECT_TRUE(Widget(1045)->isVisible());
  for (int id : {1013, 1047, 1010, 1011, 1012, 1014, 1024}) EXPECT_FALSE(Widget(id)->isVisible()) << id;
  QTest::keyClicks(Edit(1039), "me@example.org");
  QTest::mouseClick(Edit(1040), Qt::LeftButton);
  QTest::keyClicks(Edit(1040), "pw-of-me");
  // With the host answering no to the start question, Save sends ID_SETUP_DONE after the account
  // command.
  host_.answer_yes = false;
  Click(1044);
  EXPECT_EQ(host_.commands, (std::vector<int>{ID_PROXY_ACCOUNT_CHANGED, ID_SETUP_DONE}));
  // Leaving entry mode through Save turns the heading back to its normal text and brings the port
  // part back.
  EXPECT_EQ(Text(1043), "Google credentials to find this computer remotely");
  EXPECT_FALSE(Widget(1044)->isVisible());
  EXPECT_TRUE(Widget(1024)->isVisible());
  // Here the mail is 14 characters, so the key is the mail plus "Te", the first two characters of
  // kKeyText.
  const std::string key = std::string("me@example.org") + kKeyText;
  // Comparing through c_str() stops at the first zero byte, which drops the zero padding after the
  // 8 password bytes.
  EXPECT_EQ(Decrypt(key.substr(0, 16), StoredPw()).c_str(), std::string("pw-of-me"));
}

TEST_F(NetworkPageTest, EntryModeWithoutAnAccountStoresNothingAndStillAsks) {
  Build(true);
  page_->SetAccountEntryMode(true);
  // With no mail or password typed, Save stores nothing and skips the account command. The host's
  // default yes answer turns the question into ID_SETUP_START.
  Click(1044);
  EXPECT_EQ(host_.commands, (std::vector<int>{ID_SETUP_START}));
  EXPECT_TRUE(StoredPw().empty());
  EXPECT_FALSE(Widget(1046)->isVisible());
}

}  // namespace
}  // namespace cv::ui
