#pragma once
// The skinned check box of the settings pages. It keeps its own checked flag
// and six looks (checked or not; normal, hot or disabled), each a picture
// and the label, rendered once at the first paint; mouse, keyboard and
// enable events only switch between them. `clicked` is sent as a push button
// sends it: on a completed click or space press.
#include <QFont>
#include <QPixmap>
#include <QWidget>
#include <array>

#include "deskhost/ui/background.h"

namespace cv::ui {

class PngStore;

class CustomCheckBox : public QWidget {
  Q_OBJECT

 public:
  enum Look : int {
    kCheckedNormal = 0,
    kUncheckedNormal = 1,
    kCheckedHot = 2,
    kUncheckedHot = 3,
    kCheckedDisabled = 4,
    kUncheckedDisabled = 5,
  };

  explicit CustomCheckBox(QWidget* parent = nullptr);

  // Owners set these before the first paint.
  void SetText(const QString& text) { text_ = text; }
  QString text() const { return text_; }
  void SetLookPictures(const std::array<int, 6>& pictures) { pictures_ = pictures; }  // by Look
  void SetFontFamily(const QString& family);                                          // Arial when not installed
  void SetFontSize(qreal points) { font_size_ = points; }                             // at 96 DPI
  void SetFontStyle(int style) { font_style_ = style; }
  void SetTextColor(QRgb color) { text_color_ = color; }
  void SetBackground(const Background& background) { background_ = background; }
  void SetTextOnLeft(bool on_left) { text_on_left_ = on_left; }
  void SetMultiline(bool multiline) { multiline_ = multiline; }
  void SetBoxSize(int pixels) { box_size_ = pixels; }
  void SetPngStore(const PngStore* store) { store_ = store; }

  // The flag owners read and write; the look follows it only through the
  // events and SetVisualState.
  bool checked() const { return checked_; }
  void SetChecked(bool checked) { checked_ = checked; }
  void SetVisualState(int look);
  int visual_state() const { return state_; }
  bool looks_rendered() const { return looks_rendered_; }

  // The box and label rectangles of the looks (after the first paint).
  QRect box_rect() const { return box_rect_; }
  QRect label_rect() const { return label_rect_; }

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool RenderLooks();
  void ShowHot() { SetVisualState(checked_ ? kCheckedHot : kUncheckedHot); }
  void ShowNormal() { SetVisualState(checked_ ? kCheckedNormal : kUncheckedNormal); }

  const PngStore* store_;
  std::array<int, 6> pictures_{};
  std::array<QPixmap, 6> looks_;
  Background background_;
  BackgroundCache background_cache_;
  QString text_;
  QString font_family_;
  qreal font_size_ = 10.0;
  int font_style_ = 0;
  QRgb text_color_ = 0xFFFFFFFF;
  int box_size_ = 17;
  int state_ = kUncheckedNormal;
  QRect box_rect_;
  QRect label_rect_;
  bool text_on_left_ = false;
  bool multiline_ = false;
  bool checked_ = false;
  bool looks_rendered_ = false;
  bool inside_ = false;
  bool space_held_ = false;
  bool mouse_held_ = false;
};

}  // namespace cv::ui
