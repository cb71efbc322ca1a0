// Rich static text: character rectangles from the layout, link hit-tests,
// the hand cursor and the click that opens a link (caught, nothing opens).
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include "deskhost/ui/custom_static.h"
#include "deskhost/ui/tests/test_pictures.h"

namespace cv::ui {
namespace {

// Each case gets a shown 446 x 96 static over background picture 155, set in Tahoma 12.
class CustomStaticTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(500, 200);
    text_ = new CustomStatic(&window_);
    text_->setGeometry(10, 10, 446, 96);
    text_->SetPngStore(&store_);
    text_->SetBackground({155, QPoint(2, 0), false});
    text_->SetFontFamily("Tahoma");
    text_->SetFontSize(12);
    ASSERT_TRUE(test::ShowAndWait(window_));
  }
  // The centre of the rectangle of character `i`.
  QPoint CharCentre(int i) const { return text_->char_rects()[i].center().toPoint(); }

  test::SolidStore store_;
  QWidget window_;
  CustomStatic* text_;
};

// The first run has 28 characters and the link run 27. Every character centre of the first run
// must find no link, and every centre of the second must find the target "EULA.htm".
TEST_F(CustomStaticTest, OnlyTheLinkRunIsALink) {
  text_->SetRichText({{"Your use is governed by the ", "", 0xFF515151, {}},
                      {"End User License Agreement.", "EULA.htm", 0xFF0F69C4, {}}});
  const int first = 28;  // characters of the first run
  // The static keeps one rectangle per character of all runs together.
  ASSERT_EQ(text_->char_rects().size(), text_->rich_text().size());
  ASSERT_EQ(text_->runs()[1].rects.size(), 27);
  for (int i = 0; i < first; ++i) EXPECT_TRUE(text_->FindLinkAt(CharCentre(i)).isEmpty()) << i;
  for (int i = first; i < text_->rich_text().size(); ++i) EXPECT_EQ(text_->FindLinkAt(CharCentre(i)), "EULA.htm") << i;
  // The bottom-right corner holds no characters, so no link is found there.
  EXPECT_TRUE(text_->FindLinkAt(QPointF(440, 90)).isEmpty());

  QTest::mouseMove(text_, CharCentre(3));
  // Over plain text the widget sets no cursor at all, rather than an arrow of its own.
  EXPECT_FALSE(text_->testAttribute(Qt::WA_SetCursor));
  QTest::mouseMove(text_, CharCentre(first + 3));
  EXPECT_EQ(text_->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseMove(text_, CharCentre(3));
  EXPECT_NE(text_->cursor().shape(), Qt::PointingHandCursor);

  // The recorder collects each link a click would open.
  test::UrlRecorder opened;
  QTest::mouseClick(text_, Qt::LeftButton, {}, CharCentre(5));
  EXPECT_TRUE(opened.urls.isEmpty());
  QTest::mouseClick(text_, Qt::LeftButton, {}, CharCentre(first + 5));
  ASSERT_EQ(opened.urls.size(), 1);
  // A bare file name resolves against the current directory into a local file URL.
  EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(QDir::current().absoluteFilePath("EULA.htm")));
}

TEST_F(CustomStaticTest, LinkTargets) {
  EXPECT_EQ(UrlForLinkTarget("Acknowledgements.htm"),
            QUrl::fromLocalFile(QDir::currentPath() + "/Acknowledgements.htm"));
  // A full https address passes through unchanged.
  EXPECT_EQ(UrlForLinkTarget("https://www.example.com/support"), QUrl("https://www.example.com/support"));
}

// Characters of a line are packed edge to edge, spaces included; a text that
// wraps starts its next line at the left edge, or centred again.
TEST_F(CustomStaticTest, RectanglesFollowTheLines) {
  // Narrowing to 200 pixels makes the words wrap onto several lines.
  text_->resize(200, 96);
  const QString words = "one two three four five six seven eight nine ten eleven twelve";
  text_->SetRichText({{words, "", 0xFF515151, {}}});
  const auto& rects = text_->char_rects();
  ASSERT_EQ(rects.size(), words.size());
  int line_starts = 0;
  for (int i = 1; i < rects.size(); ++i) {
    if (rects[i].y() == rects[i - 1].y()) {
      // On one line each rectangle begins where the last one ends, so spaces take width too.
      EXPECT_NEAR(rects[i].x(), rects[i - 1].x() + rects[i - 1].width(), 0.01) << i;
    } else {
      EXPECT_GT(rects[i].y(), rects[i - 1].y());
      EXPECT_NEAR(rects[i].x(), 0, 0.01) << "a continuation line starts at the left edge";
      ++line_starts;
    }
  }
  EXPECT_GE(line_starts, 1);
  EXPECT_NEAR(rects[0].x(), 0, 0.01);

  text_->SetAlignment(Qt::AlignHCenter);
  text_->SetRichText({{words, "", 0xFF515151, {}}});
  int centred = 0;
  for (int i = 1; i < rects.size(); ++i) {
    if (rects[i].y() == rects[i - 1].y()) continue;
    // The line before ends as far from the right edge as it starts from the left.
    int start = i - 1;
    while (start > 0 && rects[start - 1].y() == rects[i - 1].y()) --start;
    qreal end = rects[i - 1].right();
    if (words[i - 1] == ' ') end = rects[i - 2].right();  // the space at the break hangs
    // A centred line leaves equal space on both sides. For example, a line from x 20 to 180 gives
    // 20 = 200 - 180, within 1.5 pixels.
    EXPECT_NEAR(rects[start].x(), 200 - end, 1.5) << i;
    EXPECT_GT(rects[i].x(), 0) << i;
    ++centred;
  }
  EXPECT_GE(centred, 1);
}

TEST_F(CustomStaticTest, EmptyRichContentPaintsOnlyTheBackground) {
  // An empty run list still counts as rich content, yet it lays out no characters.
  text_->SetRichText({});
  EXPECT_TRUE(text_->rich());
  EXPECT_TRUE(text_->char_rects().isEmpty());
  const QImage image = test::Grab(*text_);
  for (QPoint p : {QPoint(1, 1), QPoint(200, 40), QPoint(445, 95)}) EXPECT_EQ(image.pixel(p), test::SolidColor(155));
}

TEST_F(CustomStaticTest, SetTextSwitchesToPlainMode) {
  text_->SetRichText({{"here.", "Acknowledgements.htm", 0xFF0F69C4, {}}});
  EXPECT_FALSE(text_->FindLinkAt(CharCentre(1)).isEmpty());
  const QPoint on_link = CharCentre(1);
  text_->SetText("The server is not running!");
  EXPECT_FALSE(text_->rich());
  // Plain text drops the runs, so the point that was over a link finds none.
  EXPECT_TRUE(text_->FindLinkAt(on_link).isEmpty());
}

// Only exact (255, 0, 0) pixels count, so antialiased edges are left out.
TEST_F(CustomStaticTest, PlainTextInItsColourOverTheBackground) {
  text_->SetTextColor(0xFFFF0000);
  text_->SetAlignment(Qt::AlignHCenter);
  text_->SetText("The server is not running!");
  const QImage image = test::Grab(*text_);
  int red = 0, left = 446, right = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) == qRgb(255, 0, 0)) {
        ++red;
        left = std::min(left, x);
        right = std::max(right, x);
      }
  EXPECT_GT(red, 20);
  // Centring means the gap left of the first red pixel equals the gap right of the last one, 446 -
  // 1 - right, within 3 pixels.
  EXPECT_NEAR(left, 446 - 1 - right, 3);  // centred
  EXPECT_EQ(image.pixel(2, 90), test::SolidColor(155));
}

TEST_F(CustomStaticTest, VerticallyCentredRichText) {
  text_->SetAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  text_->SetRichText({{"Get the app", "https://www.example.com/", 0xFF0F69C4, {}}});
  const QRectF first = text_->char_rects().front();
  // The control is 96 high, so the first character's centre lies at about 96 / 2 = 48.
  EXPECT_NEAR(first.y() + first.height() / 2, 48, 1.0);
}

}  // namespace
}  // namespace cv::ui
