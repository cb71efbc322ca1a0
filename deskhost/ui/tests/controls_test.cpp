// Picture button, picture edit and picture static: their faces by pixel, the
// hover, focus, press, latch and disable rules, and missing pictures.
#include <gtest/gtest.h>

#include <QDialog>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <memory>

#include "deskhost/ui/picture_button.h"
#include "deskhost/ui/picture_edit.h"
#include "deskhost/ui/picture_static.h"
#include "deskhost/ui/tests/test_pictures.h"

namespace cv::ui {
namespace {

using test::CentrePixel;
using test::SolidColor;

class PictureButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(300, 120);
    button_ = new PictureButton(&window_);
    button_->setGeometry(20, 20, 155, 29);
    button_->SetPngStore(&store_);
    button_->SetFaces(131, 129, 132, 130);
    other_ = new PictureButton(&window_);
    other_->setGeometry(20, 70, 100, 29);
    other_->SetPngStore(&store_);
    other_->SetFaces(131, 129, 132, 130);
    ASSERT_TRUE(test::ShowAndWait(window_));
    QTest::mouseMove(&window_, QPoint(290, 110));  // away from both buttons
    // The first button to take the focus would be hot.
    button_->clearFocus();
    other_->clearFocus();
  }
  QRgb Face() { return CentrePixel(*button_); }

  test::SolidStore store_;
  QWidget window_;
  PictureButton* button_;
  PictureButton* other_;
};

TEST_F(PictureButtonTest, NormalHotPressedDisabledFaces) {
  EXPECT_EQ(Face(), SolidColor(129));
  QTest::mouseMove(button_, QPoint(10, 10));
  EXPECT_TRUE(button_->hot());
  EXPECT_EQ(Face(), SolidColor(131));
  QTest::mousePress(button_, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(Face(), SolidColor(132));
  QSignalSpy clicked(button_, &QAbstractButton::clicked);
  QTest::mouseRelease(button_, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(clicked.count(), 1);
  EXPECT_EQ(Face(), SolidColor(131));
  QTest::mouseMove(other_, QPoint(5, 5));
  EXPECT_FALSE(button_->hot());
  EXPECT_EQ(Face(), SolidColor(129));
  button_->setEnabled(false);
  EXPECT_EQ(Face(), SolidColor(130));
}

TEST_F(PictureButtonTest, ALatchedButtonShowsPressedEvenWhenHovered) {
  button_->SetLatched(true);
  EXPECT_EQ(Face(), SolidColor(132));
  QTest::mouseMove(button_, QPoint(10, 10));
  EXPECT_EQ(Face(), SolidColor(132));
  QTest::mouseMove(other_, QPoint(5, 5));
  EXPECT_EQ(Face(), SolidColor(132));
  button_->SetLatched(false);
  EXPECT_EQ(Face(), SolidColor(129));
}

// Focus moved from the keyboard lights the button; focus the toolkit hands
// out by itself (window activation, a hidden control's focus passed on, a
// click elsewhere) does not, so no button looks hot without the pointer.
TEST_F(PictureButtonTest, KeyboardFocusMakesItHotOtherFocusDoesNot) {
  button_->setText("Start");
  button_->SetFontSize(10);
  button_->RenderAgain();
  const struct {
    Qt::FocusReason reason;
    bool hot;
  } cases[] = {{Qt::TabFocusReason, true},           {Qt::BacktabFocusReason, true}, {Qt::ShortcutFocusReason, true},
               {Qt::ActiveWindowFocusReason, false}, {Qt::OtherFocusReason, false},  {Qt::MouseFocusReason, false},
               {Qt::PopupFocusReason, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    button_->setFocus(c.reason);
    EXPECT_TRUE(button_->hasFocus());
    EXPECT_EQ(button_->CurrentFace(), c.hot ? PictureButton::kHot : PictureButton::kNormal);
    other_->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(button_->CurrentFace(), PictureButton::kNormal);
  }
}

// The caption's buttons are 37 pixels wide: their labels are drawn whole
// (smaller), not cut at both ends ("inimiz").
TEST_F(PictureButtonTest, ALabelWiderThanTheButtonIsDrawnWhole) {
  for (const char* label : {"Minimize", "Close"}) {
    SCOPED_TRACE(label);
    PictureButton caption_button(&window_);
    caption_button.setGeometry(200, 20, 37, 27);
    caption_button.SetPngStore(&store_);
    caption_button.SetFaces(139, 137, 140, 138);
    caption_button.setText(label);
    caption_button.show();
    const QImage face = test::Grab(caption_button);
    const QRgb ground = SolidColor(137);
    int left = face.width(), right = -1;
    for (int y = 0; y < face.height(); ++y)
      for (int x = 0; x < face.width(); ++x)
        if (face.pixel(x, y) != ground) left = std::min(left, x), right = std::max(right, x);
    ASSERT_GE(right, 0) << "a label is drawn";
    EXPECT_GT(left, 0) << "ink on the left edge: the label is cut";
    EXPECT_LT(right, face.width() - 1) << "ink on the right edge: the label is cut";
    EXPECT_GT(right - left, 12) << "the whole word, not a letter";
  }
}

// A disabled button shows face 3 unless it is hot.
TEST_F(PictureButtonTest, DisabledButHot) {
  button_->setEnabled(false);
  EXPECT_EQ(button_->CurrentFace(), PictureButton::kDisabled);
  QEnterEvent enter(QPointF(5, 5), QPointF(25, 25), QPointF(25, 25));
  QApplication::sendEvent(button_, &enter);
  EXPECT_EQ(button_->CurrentFace(), PictureButton::kHot);
}

TEST_F(PictureButtonTest, AMissingFacePaintsNothingUntilRenderedAgain) {
  store_.SetMissing({132});
  button_->RenderAgain();
  EXPECT_EQ(button_->CurrentFace(), -1);
  EXPECT_EQ(CentrePixel(*button_), test::Ground(*button_));
  store_.SetMissing({});
  EXPECT_EQ(CentrePixel(*button_), test::Ground(*button_));  // not until an owner asks
  button_->RenderAgain();
  EXPECT_EQ(Face(), SolidColor(129));
}

TEST_F(PictureButtonTest, TheLabelIsDrawnCentredInTheFaceColour) {
  button_->setText("Close");
  button_->SetFace(PictureButton::kNormal, 129, 0xFFFFFFFF);
  button_->SetFontSize(10);
  button_->RenderAgain();
  const QImage face = test::Grab(*button_);
  int white = 0, left_of = 0;
  for (int y = 0; y < face.height(); ++y)
    for (int x = 0; x < face.width(); ++x)
      if (QColor(face.pixel(x, y)).lightness() > 200) {
        ++white;
        if (x < face.width() / 4) ++left_of;
      }
  EXPECT_GT(white, 20);
  EXPECT_EQ(left_of, 0);  // centred, not at the left edge
}

// The background is a piece of the window picture at the button's place.
TEST_F(PictureButtonTest, RelativeBackgroundShowsThroughTransparentFaces) {
  class Store : public test::SolidStore {
   public:
    QImage image(int id) const override {
      if (id != 500) return test::SolidStore::image(id);
      QImage picture(300, 120, QImage::Format_ARGB32);
      picture.fill(Qt::black);
      for (int x = 0; x < 300; ++x) picture.setPixel(x, 30, qRgb(x % 256, 7, 9));
      return picture;
    }
  };
  class Clear : public test::SolidStore {
   public:
    QImage image(int) const override {
      QImage picture(10, 10, QImage::Format_ARGB32);
      picture.fill(Qt::transparent);
      return picture;
    }
  };
  Store background_store;
  button_->SetPngStore(&background_store);
  button_->SetBackground({500, QPoint(0, 0), true});
  EXPECT_EQ(test::PixelAt(*button_, QPoint(40, 10)), SolidColor(129));
  Clear clear;
  // The faces are clear: only the background shows, taken at (20, 20).
  class Both : public test::SolidStore {
   public:
    Both(const Store& b, const Clear& c) : b_(b), c_(c) {}
    QImage image(int id) const override { return id == 500 ? b_.image(id) : c_.image(id); }
    const Store& b_;
    const Clear& c_;
  } both(background_store, clear);
  button_->SetPngStore(&both);
  EXPECT_EQ(test::PixelAt(*button_, QPoint(40, 10)), qRgb(60, 7, 9));
  // Absolute: the picture's point (5, 20) at the button's top-left.
  button_->SetBackground({500, QPoint(5, 20), false});
  button_->RenderAgain();
  EXPECT_EQ(test::PixelAt(*button_, QPoint(40, 10)), qRgb(45, 7, 9));
  EXPECT_EQ(test::PixelAt(*button_, QPoint(40, 11)), qRgb(0, 0, 0));
}

class PictureEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog_.resize(300, 100);
    edit_ = new PictureEdit(&dialog_);
    edit_->setGeometry(10, 10, 221, 23);
    edit_->SetPngStore(&store_);
    edit_->SetFrame(164);
    edit_->SetBackgroundPicture(155);
    ASSERT_TRUE(test::ShowAndWait(dialog_));
  }
  test::SolidStore store_;
  QDialog dialog_;
  PictureEdit* edit_;
};

TEST_F(PictureEditTest, APasswordPaintsItsMaskInWhite) {
  edit_->setEchoMode(QLineEdit::Password);
  edit_->setText("abc12");
  const QString painted = edit_->displayText();
  EXPECT_EQ(painted.size(), 5);
  EXPECT_FALSE(painted.contains("abc"));
  EXPECT_EQ(painted, QString(5, painted[0]));
  const QImage image = test::Grab(*edit_);
  int white = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) white += image.pixel(x, y) == qRgb(255, 255, 255);
  EXPECT_GT(white, 0);
}

// Text and caret agree in both kinds of box, as the pages dress them (the
// password box with margins 3/3, the port box 6/3, Tahoma 12): the caret
// stands just after the last character painted, every glyph lies inside the
// box (the port's digits were cut at the top) and inside the left margin.
TEST_F(PictureEditTest, TheCaretStandsAtTheEndOfThePaintedText) {
  const struct {
    const char* what;
    QLineEdit::EchoMode echo;
    const char* text;
    int left_margin;
    int width;
  } cases[] = {{"password", QLineEdit::Password, "abcd1234", 3, 221},
               {"password, full", QLineEdit::Password, "abcdefghij0123456789", 3, 221},
               {"port", QLineEdit::Normal, "5900", 6, 108},
               {"port, five digits", QLineEdit::Normal, "65535", 6, 108}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    edit_->resize(c.width, 23);
    edit_->SetFontFamily("Tahoma");
    edit_->SetFontSize(12);
    edit_->setTextMargins(c.left_margin, 0, 3, 0);
    edit_->setEchoMode(c.echo);
    edit_->setText(c.text);
    edit_->setCursorPosition(edit_->text().size());
    const QImage image = test::Grab(*edit_);
    const QRgb frame = SolidColor(164);
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, y) != frame) ink |= QRect(x, y, 1, 1);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left(), c.left_margin) << "the text starts inside the margin";
    EXPECT_GT(ink.top(), 0) << "cut at the top";
    EXPECT_LT(ink.bottom(), image.height() - 1) << "cut at the bottom";
    EXPECT_LT(ink.right(), image.width() - 3) << "cut at the right";
    const QRect caret = edit_->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const int caret_x = caret.left() + caret.width() / 2;
    EXPECT_GE(caret_x, ink.right() - 1) << "caret inside the text";
    EXPECT_LE(caret_x, ink.right() + 4) << "caret right of the text by " << caret_x - ink.right();
    EXPECT_LE(caret.top(), ink.top() + 2);
    EXPECT_GE(caret.bottom(), ink.bottom() - 2);
  }
}

// A frame that fits sits at the top-left at its own size; a larger one is
// stretched into the box.
TEST_F(PictureEditTest, FrameFitsOrStretches) {
  // 164 is 213 x 30: larger than 221 x 23 in height, so stretched.
  EXPECT_EQ(test::PixelAt(*edit_, QPoint(218, 20)), SolidColor(164));
  edit_->resize(230, 40);
  EXPECT_EQ(test::PixelAt(*edit_, QPoint(5, 5)), SolidColor(164));
  EXPECT_EQ(test::PixelAt(*edit_, QPoint(220, 5)), SolidColor(155));  // right of the frame
  EXPECT_EQ(test::PixelAt(*edit_, QPoint(5, 35)), SolidColor(155));   // below it
}

TEST_F(PictureEditTest, EscapeIsDroppedAndTheDialogStaysOpen) {
  edit_->setFocus();
  QTest::keyClicks(edit_, "ab");
  QTest::keyClick(edit_, Qt::Key_Escape);
  EXPECT_TRUE(dialog_.isVisible());
  EXPECT_EQ(dialog_.result(), 0);
  EXPECT_EQ(edit_->text(), "ab");
  // Without the picture edit, Escape closes the same dialog.
  QTest::keyClick(&dialog_, Qt::Key_Escape);
  EXPECT_FALSE(dialog_.isVisible());
}

TEST(PictureStaticTest, PictureAtItsSizeOrStretchedAndRetriedWhenMissing) {
  test::SolidStore store({162});
  QWidget window;
  window.resize(100, 100);
  auto* mark = new PictureStatic(&window);
  mark->setGeometry(10, 10, 30, 33);
  mark->SetPngStore(&store);
  mark->SetBackgroundPicture(155);
  mark->SetPicture(162);
  ASSERT_TRUE(test::ShowAndWait(window));
  EXPECT_EQ(test::PixelAt(*mark, QPoint(5, 5)), test::Ground(*mark));  // missing: nothing painted
  EXPECT_FALSE(mark->rendered());
  store.SetMissing({});
  mark->update();
  EXPECT_EQ(test::PixelAt(*mark, QPoint(5, 5)), SolidColor(162));    // 25 x 25 at the top-left
  EXPECT_EQ(test::PixelAt(*mark, QPoint(28, 30)), SolidColor(155));  // background beside it
  mark->SetPicture(142);                                             // 503 x 1: wider than the control, so stretched
  EXPECT_EQ(test::PixelAt(*mark, QPoint(28, 30)), SolidColor(142));
}

}  // namespace
}  // namespace cv::ui
