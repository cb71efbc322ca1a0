// The About page and box: the version compiled in, the links handed to the
// URL opener (relative documents resolved against the current directory),
// the texts of another language with the same targets, and the two
// documents shipped beside the programs.
#include "deskhost/ui/pages/about_page.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "deskhost/ui/custom_static.h"
#include "deskhost/ui/pages/tests/page_test_support.h"
#include "deskhost/ui/picture_button.h"
#include "deskhost/ui/picture_static.h"
#include "deskhost/ui/ui_string_ids.h"
#include "deskhost/ui/ui_strings.h"

namespace cv::ui {
namespace {

// Clicks the middle of the link run of a rich static.
void ClickLink(CustomStatic& text) {
  // Takes the first run that has both a link and laid-out rectangles and clicks the centre of its
  // middle rectangle, so a link wrapped over several lines is hit on a part of itself.
  for (const TextRun& run : text.runs()) {
    if (run.link.isEmpty() || run.rects.isEmpty()) continue;
    QTest::mouseClick(&text, Qt::LeftButton, {}, run.rects[run.rects.size() / 2].center().toPoint());
    return;
  }
  // Reached only when no run carries a link, which fails the test.
  ADD_FAILURE() << "no link run";
}

class AboutPageTest : public ::testing::Test {
 protected:
  // Builds the page without a host and waits until it is shown, so runs and character rectangles
  // are laid out before a test reads them.
  void Build() {
    page_ = test::MakePage<CDlgAbout>(nullptr);
    ASSERT_TRUE(page_);
    ASSERT_TRUE(test::ShowAndWait(*page_));
  }
  // The test environment; tests set LANGUAGE through env_.env before calling Build.
  test::PageEnv env_;
  std::unique_ptr<CDlgAbout> page_;
};

TEST_F(AboutPageTest, ShowsTheVersionCompiledIn) {
  Build();
  // The version text is "Version " plus the build's test version, and static 1032 shows exactly
  // that text.
  EXPECT_EQ(GetVersionText(), QString("Version ") + CV_TEST_VERSION);
  auto* version = page_->Item<CustomStatic>(1032);
  EXPECT_EQ(version->text(), GetVersionText());
  EXPECT_EQ(page_->Item<PictureStatic>(1005)->picture(), 142);
}

TEST_F(AboutPageTest, LinksGoToTheUrlOpener) {
  Build();
  // The recorder collects the URLs handed to the opener while it exists, so the three clicks
  // arrive in urls in click order.
  test::UrlRecorder opened;
  ClickLink(*page_->Item<CustomStatic>(1007));
  ClickLink(*page_->Item<CustomStatic>(1008));
  ClickLink(*page_->Item<CustomStatic>(1009));
  const QString cwd = QDir::currentPath();
  ASSERT_EQ(opened.urls.size(), 3);
  // Relative targets resolve against the current directory as file URLs; the next line also pins
  // the URL's text form.
  EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(cwd + "/EULA.htm"));
  EXPECT_EQ(opened.urls[0].toString(), "file://" + cwd + "/EULA.htm");
  EXPECT_EQ(opened.urls[1], QUrl::fromLocalFile(cwd + "/Acknowledgements.htm"));
  // For the support link only the scheme and the path are checked.
  EXPECT_EQ(opened.urls[2].scheme(), "https");
  EXPECT_EQ(opened.urls[2].path(), "/support");
}

TEST_F(AboutPageTest, AnotherLanguageKeepsTheTargets) {
  // Set before Build because the page picks its language when it initialises.
  env_.env.Set("LANGUAGE", std::string("de"));
  Build();
  auto* statement = page_->Item<CustomStatic>(1007);
  ASSERT_EQ(statement->runs().size(), 2);
  EXPECT_EQ(statement->runs()[0].text, LoadUiString(kStrMadeBy, UiLanguage::kGerman));
  EXPECT_NE(statement->runs()[0].text, LoadUiString(kStrMadeBy, UiLanguage::kEnglish));
  // The link targets are the same file names as in English.
  EXPECT_EQ(statement->runs()[1].link, "EULA.htm");
  EXPECT_EQ(page_->Item<CustomStatic>(1008)->runs()[1].link, "Acknowledgements.htm");
  EXPECT_TRUE(page_->Item<CustomStatic>(1032)->text().startsWith(LoadUiString(kStrVersion, UiLanguage::kGerman)));
}

// "©" keeps to the word after it in every language: never alone at the end
// of a line of the statement.
TEST_F(AboutPageTest, TheCopyrightSignStaysOnTheLineOfItsWord) {
  const char* languages[] = {"en", "de", "fr", "it", "es", "ja", "ko", "zh_CN", "zh_TW"};
  for (const char* language : languages) {
    SCOPED_TRACE(language);
    env_.env.Set("LANGUAGE", std::string(language));
    // Each pass builds a fresh page that replaces the previous one, so every language is laid out
    // from scratch.
    Build();
    auto* statement = page_->Item<CustomStatic>(1007);
    const QString& text = statement->rich_text();
    const qsizetype sign = text.indexOf(QChar(0xA9));
    ASSERT_GE(sign, 0);
    // Skips the spaces after the sign to the first character of the next word; equal tops mean
    // both were laid out on the same line.
    qsizetype word = sign + 1;
    while (word < text.size() && text[word].isSpace()) ++word;
    ASSERT_LT(word, statement->char_rects().size());
    EXPECT_DOUBLE_EQ(statement->char_rects()[sign].top(), statement->char_rects()[word].top());
  }
}

TEST(AboutDocuments, ShipBesideThePrograms) {
  const QString bin = QString::fromStdString(cv::test::BinPath(""));
  // Every shipped document must be a whole HTML document in the binaries' directory.
  for (const char* name : kAboutDocuments) {
    const std::string text = cv::test::ReadFileText(QDir(bin).filePath(name).toStdString());
    EXPECT_NE(text.find("<html"), std::string::npos) << name;
    EXPECT_NE(text.find("</html>"), std::string::npos) << name;
  }
}

TEST(AboutDocuments, AreCopiedWhereTheLinksLook) {
  QTemporaryDir from, to;
  ASSERT_TRUE(from.isValid() && to.isValid());
  for (const char* name : kAboutDocuments) {
    QFile file(from.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Each source file holds its own name, so a copied file can be told apart from the kept one.
    file.write(name);
  }
  // One is there already and is left as it is.
  QFile kept(to.filePath("EULA.htm"));
  ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
  kept.write("kept");
  kept.close();
  // The call is expected to return 2 while EULA.htm keeps its own contents and
  // Acknowledgements.htm gets the copied text.
  EXPECT_EQ(PlaceAboutDocuments(from.path(), to.path()), 2);
  EXPECT_EQ(cv::test::ReadFileText(to.filePath("EULA.htm").toStdString()), "kept");
  EXPECT_EQ(cv::test::ReadFileText(to.filePath("Acknowledgements.htm").toStdString()), "Acknowledgements.htm");
  QTemporaryDir empty;
  // A missing source directory places nothing and gives 0.
  EXPECT_EQ(PlaceAboutDocuments(empty.path() + "/missing", empty.path()), 0);
}

TEST(AboutBox, ShowsItsTemplateAndClosesWithOk) {
  test::PageEnv env;
  CAboutDlg box;
  EXPECT_EQ(box.windowTitle(), "About ORLOServ");
  bool found = false;
  // The box's statics are searched for the expected title-and-version text.
  for (auto* text : box.findChildren<CustomStatic*>()) found |= text->text() == "ORLOServ, Version 1.0";
  EXPECT_TRUE(found);
  ASSERT_TRUE(test::ShowAndWait(box));
  // The OK button is found by its object name "1".
  auto* ok = box.findChild<PictureButton*>("1");
  ASSERT_TRUE(ok);
  QTest::mouseClick(ok, Qt::LeftButton);
  // Clicking OK accepts the dialog and hides it.
  EXPECT_EQ(box.result(), QDialog::Accepted);
  EXPECT_FALSE(box.isVisible());
}

}  // namespace
}  // namespace cv::ui
