// The custom check box: its event table (mouse, double click, drag out and
// back, space, other keys, focus loss, enable), its looks by pixel and the
// placement of box and label.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "deskhost/ui/custom_check_box.h"
#include "deskhost/ui/tests/test_pictures.h"

namespace cv::ui {
namespace {

using Look = CustomCheckBox::Look;

// The Settings page's pictures, by look.
constexpr std::array<int, 6> kLookPictures = {157, 160, 159, 156, 158, 161};

// Each case starts from the same place: a shown window holding a multi-line check box and a second
// focusable widget, the pointer parked away from both, the box forced to unchecked-normal and a
// click spy created after all of this, so its count starts at zero.
class CheckBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(500, 150);
    box_ = new CustomCheckBox(&window_);
    box_->setGeometry(30, 8, 443, 54);
    box_->SetPngStore(&store_);
    box_->SetLookPictures(kLookPictures);
    box_->SetText("Start Corvantel® Vuruze when this computer starts up, and allow remote clients to connect");
    box_->SetMultiline(true);
    box_->SetFontSize(11);
    box_->SetTextColor(0xFF515151);
    box_->SetBackground({155, QPoint(2, 0), false});
    // other_ takes focus (StrongFocus) and is where the pointer goes when it must leave the box;
    // it lies at 0..49 by 100..149, clear of the box's 30..472 by 8..61.
    other_ = new QWidget(&window_);
    other_->setGeometry(0, 100, 50, 50);
    other_->setFocusPolicy(Qt::StrongFocus);
    ASSERT_TRUE(test::ShowAndWait(window_));
    // A pointer left over the box would make it hot and spoil the first look each case checks.
    QTest::mouseMove(&window_, QPoint(490, 140));  // away from the box
    // Set after showing and moving the pointer, so no hover or focus look from setting up survives
    // into a case.
    box_->SetVisualState(Look::kUncheckedNormal);
    clicks_ = std::make_unique<QSignalSpy>(box_, &CustomCheckBox::clicked);
  }

  // Events go straight to the box in its own coordinates, with no window-system grab or hover. A
  // move carries no button but reports the left button held, so every move here is a drag; only a
  // release reports no button held.
  void Mouse(QEvent::Type type, QPoint at) {
    const bool down = type != QEvent::MouseButtonRelease;
    QMouseEvent event(type, at, box_->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(box_, &event);
  }
  // Sent directly, so the box need not have the focus; only space gets the text " ".
  void Key(QEvent::Type type, int key) {
    QKeyEvent event(type, key, Qt::NoModifier, key == Qt::Key_Space ? " " : "a");
    QApplication::sendEvent(box_, &event);
  }
  // SolidStore paints each picture in one colour, so the centre of the box tells which look
  // picture was drawn: SolidColor(id) for picture id.
  QRgb BoxPixel() { return test::PixelAt(*box_, box_->box_rect().center()); }

  // Declared before window_, so it is destroyed after the window and its box, and the box never
  // outlives the store it points to.
  test::SolidStore store_;
  QWidget window_;
  CustomCheckBox* box_;
  QWidget* other_;
  std::unique_ptr<QSignalSpy> clicks_;
  // inside_ lies within the 443 x 54 box; outside_ is below it, since y 80 is past the height of
  // 54.
  const QPoint inside_{100, 20};
  const QPoint outside_{100, 80};
};

TEST_F(CheckBoxTest, AClickTogglesAndShowsTheNormalLookOfTheNewState) {
  EXPECT_EQ(box_->visual_state(), Look::kUncheckedNormal);
  EXPECT_EQ(BoxPixel(), test::SolidColor(160));
  Mouse(QEvent::MouseButtonPress, inside_);
  // A press shows the hot look of the old state; the flag changes only on release.
  EXPECT_EQ(box_->visual_state(), Look::kUncheckedHot);
  EXPECT_EQ(BoxPixel(), test::SolidColor(156));
  Mouse(QEvent::MouseButtonRelease, inside_);
  EXPECT_TRUE(box_->checked());
  EXPECT_EQ(box_->visual_state(), Look::kCheckedNormal);
  EXPECT_EQ(BoxPixel(), test::SolidColor(157));
  EXPECT_EQ(clicks_->count(), 1);
}

// Widgets get a double click as press, release, double click, release.
TEST_F(CheckBoxTest, ADoubleClickTogglesTwice) {
  // The double-click event acts as a second press, so each press and release pair toggles and
  // emits once, and the box ends unchecked with two clicks.
  Mouse(QEvent::MouseButtonPress, inside_);
  Mouse(QEvent::MouseButtonRelease, inside_);
  Mouse(QEvent::MouseButtonDblClick, inside_);
  Mouse(QEvent::MouseButtonRelease, inside_);
  EXPECT_FALSE(box_->checked());
  EXPECT_EQ(clicks_->count(), 2);
}

// With the button held, leaving the box drops to normal and coming back restores hot; a release
// outside neither toggles nor emits.
TEST_F(CheckBoxTest, DraggingOutAndReleasingLeavesTheFlag) {
  Mouse(QEvent::MouseButtonPress, inside_);
  Mouse(QEvent::MouseMove, outside_);
  EXPECT_EQ(box_->visual_state(), Look::kUncheckedNormal);
  Mouse(QEvent::MouseMove, inside_);
  EXPECT_EQ(box_->visual_state(), Look::kUncheckedHot);
  Mouse(QEvent::MouseMove, outside_);
  Mouse(QEvent::MouseButtonRelease, outside_);
  EXPECT_FALSE(box_->checked());
  EXPECT_EQ(box_->visual_state(), Look::kUncheckedNormal);
  EXPECT_EQ(clicks_->count(), 0);
}

TEST_F(CheckBoxTest, SpaceTogglesOnceAndAnotherKeyCancels) {
  Key(QEvent::KeyPress, Qt::Key_Space);
  EXPECT_EQ(box_->visual_state(), Look::kUncheckedHot);
  // This press is not flagged as a repeat, so the box must ignore a space press while space is
  // already down.
  Key(QEvent::KeyPress, Qt::Key_Space);  // repeat
  Key(QEvent::KeyRelease, Qt::Key_Space);
  EXPECT_TRUE(box_->checked());
  EXPECT_EQ(box_->visual_state(), Look::kCheckedNormal);
  EXPECT_EQ(clicks_->count(), 1);

  Key(QEvent::KeyPress, Qt::Key_Space);
  // Any other key while space is held cancels the pending toggle, so the later space release does
  // nothing.
  Key(QEvent::KeyPress, Qt::Key_A);
  EXPECT_EQ(box_->visual_state(), Look::kCheckedNormal);
  Key(QEvent::KeyRelease, Qt::Key_Space);
  EXPECT_TRUE(box_->checked());
  EXPECT_EQ(clicks_->count(), 1);
}

// A mouse click while space is held toggles at once but keeps the hot look, because space is still
// down.
TEST_F(CheckBoxTest, ReleasingTheMouseWhileSpaceIsHeldStaysHot) {
  Key(QEvent::KeyPress, Qt::Key_Space);
  Mouse(QEvent::MouseButtonPress, inside_);
  Mouse(QEvent::MouseButtonRelease, inside_);
  EXPECT_TRUE(box_->checked());
  EXPECT_EQ(box_->visual_state(), Look::kCheckedHot);
  // Space is then released with the mouse up: a second toggle.
  Key(QEvent::KeyRelease, Qt::Key_Space);
  EXPECT_FALSE(box_->checked());
  EXPECT_EQ(clicks_->count(), 2);
}

// Real focus here: QTest delivers the press to the focused box, and the release goes to other_, so
// the box never sees it.
TEST_F(CheckBoxTest, LosingTheFocusWithSpaceHeldCancels) {
  box_->setFocus();
  QTest::keyPress(box_, Qt::Key_Space);
  EXPECT_EQ(box_->visual_state(), Look::kUncheckedHot);
  other_->setFocus();
  EXPECT_EQ(box_->visual_state(), Look::kUncheckedNormal);
  QTest::keyRelease(other_, Qt::Key_Space);
  EXPECT_FALSE(box_->checked());
}

TEST_F(CheckBoxTest, HoverShowsHot) {
  QTest::mouseMove(other_, QPoint(5, 5));
  QTest::mouseMove(box_, inside_);
  EXPECT_EQ(box_->visual_state(), Look::kUncheckedHot);
  QTest::mouseMove(other_, QPoint(5, 5));
  EXPECT_EQ(box_->visual_state(), Look::kUncheckedNormal);
}

// A disabled box shows the disabled look of its flag (158 checked, 161 unchecked), and enabling it
// brings back the normal look of the same flag.
TEST_F(CheckBoxTest, DisablingAndEnabling) {
  box_->SetChecked(true);
  box_->SetVisualState(Look::kCheckedNormal);
  box_->setEnabled(false);
  EXPECT_EQ(box_->visual_state(), Look::kCheckedDisabled);
  EXPECT_EQ(BoxPixel(), test::SolidColor(158));
  box_->setEnabled(true);
  EXPECT_EQ(box_->visual_state(), Look::kCheckedNormal);
  box_->SetChecked(false);
  box_->setEnabled(false);
  EXPECT_EQ(box_->visual_state(), Look::kUncheckedDisabled);
  EXPECT_EQ(BoxPixel(), test::SolidColor(161));
  box_->setEnabled(true);
  EXPECT_EQ(box_->visual_state(), Look::kUncheckedNormal);
}

// A 54-pixel control with a 17-pixel box: the box is centred vertically; a
// multi-line label may use the height below the box top.
TEST_F(CheckBoxTest, BoxAndLabelPlacement) {
  // The rectangles are read after a grab has painted the box. A 17-pixel box in a 54-pixel control
  // sits at y = (54 - 17) / 2 = 18.5, shown as 19.
  test::Grab(*box_);
  EXPECT_EQ(box_->box_rect(), QRect(0, 19, 17, 17));
  // The label starts 5 pixels right of the 17-pixel box, at x 22, and from the box top at y 19;
  // both corners are inclusive.
  EXPECT_EQ(box_->label_rect(), QRect(QPoint(22, 19), QPoint(442, 55)));
  box_->SetMultiline(false);
  box_->SetTextOnLeft(true);
  box_->update();
  CustomCheckBox single(&window_);
  single.setGeometry(30, 70, 443, 54);
  single.SetPngStore(&store_);
  single.SetLookPictures(kLookPictures);
  single.SetTextOnLeft(true);
  single.SetText("When a remote client disconnects, lock this computer");
  test::Grab(single);
  // With the text on the left, the box sits at the right edge: x = 443 - 17 = 426.
  EXPECT_EQ(single.box_rect(), QRect(426, 19, 17, 17));
  // Single line: the label ends at 17 + (37 + 0.5) / 2, plus 2.
  EXPECT_EQ(single.label_rect(), QRect(QPoint(0, 19), QPoint(443 - 17 - 6 - 1, 35 + 2 - 1)));
}

// A translation that wraps to more lines than the box holds is drawn smaller,
// not cut: no ink on the label's first row or the control's last row.
TEST_F(CheckBoxTest, ALabelTooLongForTheBoxIsDrawnWhole) {
  CustomCheckBox german(&window_);
  german.setGeometry(30, 70, 443, 54);
  german.SetPngStore(&store_);
  german.SetLookPictures(kLookPictures);
  german.SetMultiline(true);
  german.SetFontSize(11);
  german.SetText(
      "Wenn ein Remote-Client eine Verbindung herstellt, den gesamten Ton zum Client umleiten und "
      "diesen Computer stummschalten");
  const QImage image = test::Grab(german);
  const QRect label = german.label_rect();
  // The label's top-right inner pixel is taken as background, and any other colour counts as ink.
  const QRgb ground = image.pixel(label.right() - 1, label.top());
  auto ink_in_row = [&](int y) {
    for (int x = label.left(); x < label.right() && x < image.width(); ++x)
      if (image.pixel(x, y) != ground) return true;
    return false;
  };
  int inked_rows = 0;
  // Each row adds 1 if it holds ink and 0 if not.
  for (int y = label.top(); y < image.height(); ++y) inked_rows += ink_in_row(y);
  EXPECT_GT(inked_rows, 20);  // three lines of text are there
  EXPECT_FALSE(ink_in_row(label.top()));
  EXPECT_FALSE(ink_in_row(image.height() - 1));
}

// This store lacks picture 159 from the start.
TEST_F(CheckBoxTest, AMissingLookPaintsNothingAndIsTriedAgain) {
  test::SolidStore store({159});
  CustomCheckBox box(&window_);
  box.setGeometry(30, 70, 200, 20);
  box.SetPngStore(&store);
  box.SetLookPictures(kLookPictures);
  box.show();
  // Even the unchecked-normal look (160), whose picture exists, is not drawn while any look is
  // missing.
  EXPECT_EQ(test::PixelAt(box, QPoint(8, 10)), test::Ground(box));
  EXPECT_FALSE(box.looks_rendered());
  store.SetMissing({});
  // No explicit re-render is asked for: the next paint tries the pictures again and succeeds.
  EXPECT_EQ(test::PixelAt(box, QPoint(8, 10)), test::SolidColor(160));
  EXPECT_TRUE(box.looks_rendered());
}

}  // namespace
}  // namespace cv::ui
