#pragma once
// A static that shows one picture over a background picture. A picture that
// cannot be loaded paints nothing and is tried again at the next paint.
#include <QPixmap>
#include <QWidget>

namespace cv::ui {

class PngStore;

class PictureStatic : public QWidget {
  Q_OBJECT

 public:
  explicit PictureStatic(QWidget* parent = nullptr);

  // Both ask for rendering again.
  void SetPicture(int picture) {
    picture_id_ = picture;
    RenderAgain();
  }
  void SetBackgroundPicture(int picture) {
    background_id_ = picture;
    RenderAgain();
  }
  void SetPngStore(const PngStore* store) {
    store_ = store;
    RenderAgain();
  }
  void RenderAgain() {
    rendered_ = false;
    update();
  }
  int picture() const { return picture_id_; }
  bool rendered() const { return rendered_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Render();

  const PngStore* store_;
  QPixmap pixmap_;
  bool rendered_ = false;
  int picture_id_ = 0;
  int background_id_ = 0;
};

}  // namespace cv::ui
