// The skinned top-level window: caption controls and their backgrounds cut
// from the window picture, the caption fitted to the width, the rounded
// shape, and the drag by the caption band.
#include <gtest/gtest.h>

#include <QTest>

#include "deskhost/ui/base_dialog.h"
#include "deskhost/ui/custom_static.h"
#include "deskhost/ui/picture_button.h"
#include "deskhost/ui/png_store.h"
#include "deskhost/ui/tests/test_pictures.h"

namespace cv::ui {
namespace {

struct FitCase {
  QString text;
  int width;
  QString shown;
};

TEST(FitCaptionTest, CutsAtWidthOver8Point5Columns) {
  const QString sixty_ascii = QString(60, 'a');
  const QString cjk = QString(40, QChar(0x4E2D));
  // Width 506 allows 506 / 8.5 = 59.5, so 59 columns. Fifty-nine ASCII letters stay whole, while
  // 60 or 70 letters become 56 letters plus "...", which is again 59 columns. Width 17 gives two
  // columns, and "abcd" overflows them, so both become dots. Width 8 is under one column and shows
  // nothing.
  const FitCase cases[] = {
      {"Corvantel® Vuruze", 506, "Corvantel® Vuruze"},
      {QString(59, 'a'), 506, QString(59, 'a')},     // 59 columns fit 506 / 8.5
      {sixty_ascii, 506, QString(56, 'a') + "..."},  // the 60th overflows
      {QString(70, 'b'), 506, QString(56, 'b') + "..."},
      {cjk, 506, QString(26, QChar(0x4E2D)) + "..."},  // two columns each
      {"abcd", 17, ".."},                              // two columns fit 17 / 8.5, both become dots
      {"ab", 8, ""},
      {"", 506, ""},
  };
  // A failing case prints its input text.
  for (const FitCase& c : cases) EXPECT_EQ(BaseDialog::FitCaption(c.text, c.width), c.shown) << c.text.toStdString();
}

// Counts OnCancel calls so that a Close click can be checked without the window actually closing.
class Window : public BaseDialog {
 public:
  Window() : BaseDialog(102) {}
  int cancels = 0;

 protected:
  void OnCancel() override { ++cancels; }
};

class BaseDialogTest : public ::testing::Test {
 protected:
  // Picture 141 is set before Create because the caption background test compares against it;
  // waiting for the show makes geometry and grabs real.
  void SetUp() override {
    window_.SetBackgroundId(141);
    ASSERT_TRUE(window_.Create());
    window_.SetCaptionText("Corvantel® Vuruze");
    window_.SetCaptionFont("Tahoma", 13);
    ASSERT_TRUE(test::ShowAndWait(window_));
  }
  // A point of the window, on the screen.
  QPoint Global(QPoint local) const { return window_.mapToGlobal(local); }
  void Press(QPoint local) { QTest::mousePress(&window_, Qt::LeftButton, {}, local); }

  Window window_;
};

// Close spans x 464 to 501 and Minimize ends where it starts (427 + 37); the caption runs from 79
// to 427 (79 + 348), so it ends at Minimize.
TEST_F(BaseDialogTest, CaptionControlsAndShape) {
  EXPECT_EQ(window_.size(), QSize(506, 366));
  EXPECT_EQ(window_.minimize_button()->geometry(), QRect(427, 3, 37, 27));
  EXPECT_EQ(window_.close_button()->geometry(), QRect(464, 3, 37, 27));
  EXPECT_EQ(window_.caption()->geometry(), QRect(79, 8, 348, 24));
  EXPECT_EQ(window_.Item<PictureButton>(BaseDialog::kCloseId), window_.close_button());
  EXPECT_EQ(window_.close_button()->text(), "Close");
  EXPECT_EQ(window_.minimize_button()->text(), "Minimize");
  EXPECT_EQ(window_.caption()->text(), "Corvantel® Vuruze");
  EXPECT_TRUE(window_.windowFlags() & Qt::FramelessWindowHint);
  // Rounded corners: the corner pixels are outside the window's shape.
  const QRegion shape = window_.mask();
  // The two opposite corner pixels fall outside the rounded shape, while a top-edge pixel 6
  // columns in and the centre (half of 506 × 366) fall inside.
  EXPECT_FALSE(shape.contains(QPoint(0, 0)));
  EXPECT_FALSE(shape.contains(QPoint(505, 365)));
  EXPECT_TRUE(shape.contains(QPoint(6, 0)));
  EXPECT_TRUE(shape.contains(QPoint(253, 183)));
}

// The caption shows the piece of the window picture behind it.
TEST_F(BaseDialogTest, CaptionBackgroundIsCutFromTheWindowPicture) {
  // Converted to ARGB32 so its pixel values compare with the grab. A caption point p matches the
  // picture at p + (79, 8), the caption's top-left; (347, 23) is the caption's last pixel.
  const QImage picture = PngStore::Resources().image(141).convertToFormat(QImage::Format_ARGB32);
  window_.caption()->SetText("");
  const QImage caption = test::Grab(*window_.caption());
  for (QPoint p : {QPoint(0, 0), QPoint(100, 10), QPoint(347, 23)})
    EXPECT_EQ(caption.pixel(p), picture.pixel(p + QPoint(79, 8))) << p.x() << "," << p.y();
}

TEST_F(BaseDialogTest, TheCaptionIsGreyTahoma) {
  const QImage caption = test::Grab(*window_.caption());
  int grey = 0;
  for (int y = 0; y < caption.height(); ++y)
    for (int x = 0; x < caption.width(); ++x) grey += caption.pixel(x, y) == qRgb(0x51, 0x51, 0x51);
  // More than 10 pixels of exactly 0x515151 shows that the text was drawn in that grey.
  EXPECT_GT(grey, 10);
}

TEST_F(BaseDialogTest, DraggingByTheCaptionBand) {
  const QPoint start = window_.pos();
  // y 33 lies in the caption band. Moving by (30, 20) must shift the window by the same amount.
  Press(QPoint(200, 33));
  EXPECT_TRUE(window_.dragging());
  QTest::mouseMove(&window_, QPoint(230, 53));
  EXPECT_EQ(window_.pos(), start + QPoint(30, 20));
  QTest::mouseRelease(&window_, Qt::LeftButton, {}, window_.mapFromGlobal(Global(QPoint(200, 33))));
  EXPECT_FALSE(window_.dragging());
  // Presses on the caption text start a drag too (every child's messages).
  QTest::mousePress(window_.caption(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(window_.dragging());
  QTest::mouseRelease(window_.caption(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(window_.dragging());
}

TEST_F(BaseDialogTest, NoDragBelowTheBandOrOnTheCaptionButtons) {
  // y 34 is just below the band, so it gives no drag. The Close click reaches OnCancel exactly
  // once, and a press on Minimize gives no drag but minimizes the window on release.
  Press(QPoint(200, 34));
  EXPECT_FALSE(window_.dragging());
  QTest::mouseRelease(&window_, Qt::LeftButton, {}, QPoint(200, 34));
  QTest::mouseClick(window_.close_button(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_FALSE(window_.dragging());
  EXPECT_EQ(window_.cancels, 1);
  QTest::mousePress(window_.minimize_button(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_FALSE(window_.dragging());
  QTest::mouseRelease(window_.minimize_button(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(window_.windowState() & Qt::WindowMinimized);
  // A hidden Close button no longer keeps the band from dragging.
  window_.close_button()->hide();
  // (470, 10) lies inside Close's old rectangle (464 to 501), which now belongs to the band.
  Press(QPoint(470, 10));
  EXPECT_TRUE(window_.dragging());
  QTest::mouseRelease(&window_, Qt::LeftButton, {}, QPoint(470, 10));
}

TEST_F(BaseDialogTest, F1DoesNothing) {
  QTest::keyClick(&window_, Qt::Key_F1);
  EXPECT_TRUE(window_.isVisible());
  EXPECT_EQ(window_.cancels, 0);
}

TEST_F(BaseDialogTest, CaptionButtonsShowTheirFaces) {
  test::SolidStore store;
  PictureButton* close = window_.close_button();
  // The text is cleared so that the centre pixel shows only the face: 133 at rest, and 135 once
  // the mouse is over the button.
  close->setText("");
  close->SetPngStore(&store);
  close->SetFaces(135, 133, 136, 134);
  EXPECT_EQ(test::CentrePixel(*close), test::SolidColor(133));
  QTest::mouseMove(close, QPoint(10, 10));
  EXPECT_EQ(test::CentrePixel(*close), test::SolidColor(135));
}

}  // namespace
}  // namespace cv::ui
