#pragma once
// A push button whose faces are pictures, with an optional centred label:
// face 0 hot (pointer over it or keyboard focus), 1 normal, 2 pressed (also
// while latched), 3 disabled. The faces are rendered once into pixmaps and
// then only copied.
#include <QAbstractButton>
#include <QPixmap>
#include <array>

#include "deskhost/ui/background.h"

namespace cv::ui {

class PngStore;

class PictureButton : public QAbstractButton {
  Q_OBJECT

 public:
  enum Face : int { kHot = 0, kNormal = 1, kPressed = 2, kDisabled = 3 };

  explicit PictureButton(QWidget* parent = nullptr);

  // Owners set these before the first paint, or call RenderAgain after. A
  // new label (setText) renders the faces again by itself.
  void SetFace(int face, int picture, QRgb label_color = 0xFFFFFFFF);
  void SetFaces(int hot, int normal, int pressed, int disabled);
  void SetFontFamily(const QString& family);               // Arial when not installed
  void SetFontSize(qreal points) { font_size_ = points; }  // at 96 DPI
  void SetFontStyles(int style, int hot_style) {
    font_style_ = style;
    hot_font_style_ = hot_style;
  }
  void SetBackground(const Background& background) { background_ = background; }
  void SetPngStore(const PngStore* store);
  void RenderAgain() {
    render_again_ = true;
    update();
  }

  // The selected tab: shows the pressed face for good.
  void SetLatched(bool latched);
  bool latched() const { return latched_; }
  bool hot() const { return hot_; }
  // The face the next paint shows; -1 when the faces could not be rendered.
  int CurrentFace();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool RenderFaces();
  int ChooseFace() const;

  struct FaceInfo {
    int picture = -1;
    QRgb label_color = 0xFFFFFFFF;
    QPixmap pixmap;
  };
  std::array<FaceInfo, 4> faces_;
  const PngStore* store_;
  Background background_{-1, QPoint(), false};
  BackgroundCache background_cache_;
  QString font_family_;
  QString rendered_text_;  // the label the faces show
  qreal font_size_ = 10.0;
  int font_style_ = 0;
  int hot_font_style_ = 1;
  bool hot_ = false;
  bool latched_ = false;
  bool rendered_ = false;
  bool render_again_ = true;
};

}  // namespace cv::ui
