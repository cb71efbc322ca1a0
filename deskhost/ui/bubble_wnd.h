#pragma once
// The connect bubble: a small always-on-top window that slides up at the
// bottom right of the screen and shows who controls this computer, with a
// link line and a close button. It moves, times and paints itself; the main
// window sets the name and shows or hides it.
#include <QBasicTimer>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>

namespace cv::ui {

class CustomStatic;
class PictureButton;
class PngStore;

class CBubbleWnd : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 300;
  static constexpr int kHeight = 70;
  static constexpr int kSlideTimer = 100;
  static constexpr int kShowTimer = 101;
  static constexpr int kCloseButtonId = 1033;
  static constexpr int kLinkId = 0xFFFF;
  static constexpr int kSlideStep = 6;
  static constexpr int kSlideMs = 50;
  static constexpr int kRestSeconds = 14;  // hidden when the count passes it
  static constexpr const char* kLinkPath = "/vuruze/challenge";

  CBubbleWnd();
  ~CBubbleWnd() override;

  // Builds the window (hidden) on the owner's font; false without an owner.
  bool CreateBubble(QWidget* owner, const PngStore* store);

  void SetNameText(const QString& name) {
    name_text_ = name;
    update();
  }
  const QString& name_text() const { return name_text_; }
  const QString& message_text() const { return message_text_; }
  int slide_offset() const { return slide_offset_; }
  int seconds_shown() const { return seconds_shown_; }
  bool sliding() const { return slide_timer_.isActive(); }
  bool resting() const { return show_timer_.isActive(); }
  PictureButton* close_button() const { return close_; }
  CustomStatic* link() const { return link_; }

  // The resting place's top-left in `work_area`, for a window `size`.
  static QPoint RestingPlace(const QRect& work_area, const QSize& size);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void OnShowWindow(bool show);
  void OnSlide();
  void OnClose();
  QRect WorkArea() const;

  QFont font_;
  QImage picture_;
  QRect work_area_;
  int slide_offset_ = -1;
  int seconds_shown_ = 0;
  QString name_text_;
  QString message_text_;
  CustomStatic* link_ = nullptr;
  PictureButton* close_ = nullptr;
  QBasicTimer slide_timer_;
  QBasicTimer show_timer_;
};

// The maker's web site that the bubble's link line opens (with kLinkPath).
inline constexpr const char* kMakerSite = "https://www.corvantel.com";

}  // namespace cv::ui
