// The Security page: the password rule, the first-password set-up and the
// normal change, with the real settings store; the stored PW is checked
// against Qt's own SHA-1, and the password text must be nowhere on disk.
#include "deskhost/ui/pages/security_page.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QTest>
#include <cstring>

#include "deskhost/server/settings_store.h"
#include "deskhost/ui/custom_static.h"
#include "deskhost/ui/picture_button.h"
#include "deskhost/ui/picture_edit.h"
#include "deskhost/ui/picture_static.h"
#include "deskhost/ui/pages/tests/page_test_support.h"

namespace cv::ui {
namespace {

using test::FakeHost;

struct RuleCase {
  const char* text;
  // -1 means the length is taken with strlen.
  int count;  // -1: strlen
  int expected;
};

TEST(PasswordRule, Table) {
  // Results seen below: -1 for a null text, -2 for a length outside 8 to 20, -3 for a character
  // outside letters, digits and the symbol set, and 0 when the text passes.
  const RuleCase cases[] = {
      {nullptr, 8, -1},
      {"", -1, -2},
      {"abc1234", -1, -2},                // 7
      {"abcd1234", -1, 0},                // 8
      {"abcdefghij0123456789", -1, 0},    // 20
      {"abcdefghij01234567890", -1, -2},  // 21
      {"abcdefgh", -1, -3},               // no digit
      {"12345678", -1, -3},               // no letter (the placeholder)
      {"abcd 1234", -1, -3},              // space
      {"abcd-1234", -1, -3},              // outside the symbol set
      {"abcd+1234", -1, -3},
      {"abcd=1234", -1, -3},
      {"abcd:1234", -1, -3},
      {"abcd?1234", -1, -3},
      {"abcd`1234", -1, -3},
      {"abcd1234\xc3\xa9", -1, -3},  // a byte above 0x7F
      {"abcd1234tail", 8, 0},        // only count bytes are looked at
      {"abc\0"
       "defgh1",
       10, -2},  // the text ends at its NUL
  };
  for (const RuleCase& c : cases) {
    const int count = c.count >= 0 ? c.count : static_cast<int>(std::strlen(c.text));
    EXPECT_EQ(ValidatePassword(c.text, count), c.expected) << (c.text ? c.text : "(null)");
  }
}

TEST(PasswordRule, EveryRuleSymbolIsAccepted) {
  // Each symbol is wrapped as "abc123" + symbol + "x", making 8 characters with a letter and a
  // digit, so only the symbol itself is being tested.
  for (const char symbol : std::string_view("/()$&@\".,!'[]{}#%^*_\\|~<>")) {
    std::string text = "abc123";
    text += symbol;
    text += 'x';
    EXPECT_EQ(ValidatePassword(text.c_str(), static_cast<int>(text.size())), 0) << symbol;
  }
}

class SecurityPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The page is built but not shown, so a test can enter first-password mode before the page
    // appears.
    page_ = test::MakePage<CDlgSecurity>(nullptr, &host_);
    ASSERT_TRUE(page_);
  }
  PictureEdit* Password() { return page_->Item<PictureEdit>(1025); }
  PictureEdit* Confirm() { return page_->Item<PictureEdit>(1026); }
  PictureStatic* Mark(int id) { return page_->Item<PictureStatic>(id); }
  QWidget* Widget(int id) { return page_->Item<QWidget>(id); }
  void Type(PictureEdit* edit, const QString& text) { QTest::keyClicks(edit, text); }
  std::vector<uint8_t> StoredPw() {
    std::vector<uint8_t> pw;
    deskhost::GetConsoleProfileBinary(deskhost::setting::kPassword, &pw);
    return pw;
  }
  static std::vector<uint8_t> Sha1Of(const QByteArray& text) {
    // The stored PW is the raw 20-byte SHA-1 digest of the password's bytes, with no salt.
    const QByteArray digest = QCryptographicHash::hash(text, QCryptographicHash::Sha1);
    return std::vector<uint8_t>(digest.begin(), digest.end());
  }
  // Whether any file of the private tree holds `text`.
  bool TextOnDisk(const QByteArray& text) {
    // Walks every file under the private root, hidden ones included.
    QDirIterator it(QString::fromStdString(env_.env.root()), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile file(it.next());
      if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text)) return true;
    }
    return false;
  }

  test::PageEnv env_;
  FakeHost host_;
  std::unique_ptr<CDlgSecurity> page_;
};

TEST_F(SecurityPageTest, FirstPasswordIsStoredAsItsSha1OnlyWithSave) {
  page_->EnterFirstPasswordMode();
  ASSERT_TRUE(test::ShowAndWait(*page_));
  EXPECT_EQ(page_->Item<CustomStatic>(1014)->text(),
            QString::fromUtf8("To prevent unauthorized access to your computer, you must set a security password:"));
  // In first-password mode the confirm edit stays disabled until the password passes the rule, and
  // Save 1031 is visible but disabled.
  EXPECT_FALSE(Confirm()->isEnabled());
  EXPECT_TRUE(Widget(1031)->isVisible());
  EXPECT_FALSE(Widget(1031)->isEnabled());

  Type(Password(), "Secret42");
  EXPECT_TRUE(Confirm()->isEnabled());
  EXPECT_EQ(Mark(1028)->picture(), 162);
  Type(Confirm(), "Secret42");
  EXPECT_EQ(Mark(1029)->picture(), 162);
  EXPECT_FALSE(Widget(1030)->isVisible());
  // Not stored before Save.
  EXPECT_TRUE(StoredPw().empty());
  EXPECT_TRUE(host_.commands.empty());
  ASSERT_TRUE(Widget(1031)->isEnabled());

  QTest::mouseClick(page_->Item<PictureButton>(1031), Qt::LeftButton);
  EXPECT_EQ(StoredPw(), Sha1Of("Secret42"));
  // Save stores the digest and sends ID_PASSWORD_CHANGED. Because the host answered yes to the
  // single start question, ID_SETUP_START follows.
  EXPECT_EQ(host_.commands, (std::vector<int>{ID_PASSWORD_CHANGED, ID_SETUP_START}));
  ASSERT_EQ(host_.questions.size(), 1);
  EXPECT_EQ(host_.questions[0], QString::fromUtf8("Corvantel® Vuruze: Start Corvantel® Vuruze?"));
  EXPECT_FALSE(page_->first_password_mode());
  EXPECT_FALSE(Widget(1031)->isVisible());
  EXPECT_EQ(page_->Item<CustomStatic>(1014)->text(), "Password required to access this computer remotely:");
  EXPECT_FALSE(TextOnDisk("Secret42"));
}

TEST_F(SecurityPageTest, FirstPasswordAnsweredNoIsSetupDone) {
  host_.answer_yes = false;
  page_->EnterFirstPasswordMode();
  ASSERT_TRUE(test::ShowAndWait(*page_));
  Type(Password(), "abcd1234");
  Type(Confirm(), "abcd1234");
  QTest::mouseClick(page_->Item<PictureButton>(1031), Qt::LeftButton);
  EXPECT_EQ(host_.commands, (std::vector<int>{ID_PASSWORD_CHANGED, ID_SETUP_DONE}));
}

TEST_F(SecurityPageTest, FirstPasswordWithProxyEnableLeadsToTheNetworkPage) {
  ASSERT_TRUE(deskhost::WriteConsoleProfileInt(deskhost::setting::kProxyEnable, 1));
  page_->EnterFirstPasswordMode();
  ASSERT_TRUE(test::ShowAndWait(*page_));
  Type(Password(), "abcd1234");
  Type(Confirm(), "abcd1234");
  QTest::mouseClick(page_->Item<PictureButton>(1031), Qt::LeftButton);
  // With ProxyEnable stored, Save leads to the network page without asking the start question.
  EXPECT_EQ(host_.commands, (std::vector<int>{ID_PASSWORD_CHANGED, ID_SHOW_NETWORK_PAGE}));
  EXPECT_TRUE(host_.questions.isEmpty());
}

TEST_F(SecurityPageTest, NormalModeStoresAMatchingPairAtOnce) {
  ASSERT_TRUE(test::ShowAndWait(*page_));
  // The placeholder stands for the stored password, with two check marks.
  EXPECT_EQ(Password()->text(), "11111111");
  EXPECT_EQ(Confirm()->text(), "11111111");
  EXPECT_TRUE(Mark(1028)->isVisible());
  EXPECT_EQ(Mark(1029)->picture(), 162);
  EXPECT_TRUE(host_.commands.empty());

  // Clicking into an edit clears both for a new entry.
  QTest::mouseClick(Confirm(), Qt::LeftButton);
  // A click into either edit puts the focus in the password edit and clears both edits.
  EXPECT_TRUE(Password()->hasFocus());
  EXPECT_TRUE(Password()->text().isEmpty());
  EXPECT_TRUE(Confirm()->text().isEmpty());
  EXPECT_FALSE(Confirm()->isEnabled());
  EXPECT_FALSE(Mark(1028)->isVisible());

  Type(Password(), "new|Pass9");
  // The confirmation is still one character short, so nothing is stored and its mark shows 163.
  Type(Confirm(), "new|Pass");
  EXPECT_TRUE(StoredPw().empty());
  EXPECT_EQ(Mark(1029)->picture(), 163);
  Type(Confirm(), "9");
  // In normal mode a matching confirmation is stored the moment it is typed, without any Save.
  EXPECT_EQ(StoredPw(), Sha1Of("new|Pass9"));
  EXPECT_EQ(host_.commands, (std::vector<int>{ID_PASSWORD_CHANGED}));
  EXPECT_TRUE(Widget(1032)->isVisible());
  EXPECT_TRUE(host_.questions.isEmpty());
  EXPECT_FALSE(TextOnDisk("new|Pass9"));
}

TEST_F(SecurityPageTest, RefusalsAreShownAndNothingIsStored) {
  page_->EnterFirstPasswordMode();
  ASSERT_TRUE(test::ShowAndWait(*page_));
  // Seven characters fail the length rule, which shows mark 163 and label 1030 and keeps the
  // confirm edit disabled. The eighth character enables it.
  Type(Password(), "abc1234");  // 7
  EXPECT_EQ(Mark(1028)->picture(), 163);
  EXPECT_TRUE(Mark(1028)->isVisible());
  EXPECT_TRUE(Widget(1030)->isVisible());
  EXPECT_FALSE(Confirm()->isEnabled());
  Type(Password(), "5");
  EXPECT_TRUE(Confirm()->isEnabled());
  Type(Confirm(), "abc12345");
  EXPECT_TRUE(Widget(1031)->isEnabled());
  // Changing the password clears the confirmation and hides its mark.
  Type(Password(), "x");
  EXPECT_TRUE(Confirm()->text().isEmpty());
  EXPECT_FALSE(Mark(1029)->isVisible());
  EXPECT_FALSE(Widget(1031)->isEnabled());
  // A space is outside the rule: the confirm edit is disabled again.
  Type(Password(), " ");
  EXPECT_FALSE(Confirm()->isEnabled());
  EXPECT_TRUE(StoredPw().empty());
  EXPECT_TRUE(host_.commands.empty());
}

TEST_F(SecurityPageTest, EditsTakeAtMostTwentyCharacters) {
  page_->EnterFirstPasswordMode();
  ASSERT_TRUE(test::ShowAndWait(*page_));
  // The 21st character is dropped, and the 20 that remain still pass the rule.
  Type(Password(), "abcdefghij0123456789X");
  EXPECT_EQ(Password()->text(), "abcdefghij0123456789");
  EXPECT_EQ(Mark(1028)->picture(), 162);
}

TEST_F(SecurityPageTest, WithoutAHostNothingIsStored) {
  auto page = test::MakePage<CDlgSecurity>(nullptr, nullptr);
  page->EnterFirstPasswordMode();
  ASSERT_TRUE(test::ShowAndWait(*page));
  QTest::keyClicks(page->Item<PictureEdit>(1025), "abcd1234");
  QTest::keyClicks(page->Item<PictureEdit>(1026), "abcd1234");
  // With no host, Save stores no password.
  QTest::mouseClick(page->Item<PictureButton>(1031), Qt::LeftButton);
  EXPECT_TRUE(StoredPw().empty());
}

}  // namespace
}  // namespace cv::ui
