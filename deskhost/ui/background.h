#pragma once
// The background a skinned control draws under its faces: a piece of a
// picture, taken at a fixed point of it (absolute) or at the control's place
// in its window (relative), so the control sits seamlessly on what is behind.
#include <QImage>
#include <QPoint>

class QPainter;
class QWidget;

namespace cv::ui {

class PngStore;

struct Background {
  int id = 0;     // picture; 0 or less: none
  QPoint origin;  // absolute: the point of the picture at the control's
                  // top-left; relative: subtracted from the control's
                  // position in its window
  bool relative = false;
};

// The whole background picture, decoded once and kept while a control needs it.
class BackgroundCache {
 public:
  // Paints the control's piece of the background at (0, 0), the control's
  // size. Without a picture (none set, or missing) nothing is painted, so
  // what the target already holds stays.
  void Paint(QPainter& painter, const QWidget& control, const Background& background, const PngStore& store);
  void Release() {
    picture_ = QImage();
    loaded_id_ = 0;
  }

 private:
  QImage picture_;
  int loaded_id_ = 0;
};

}  // namespace cv::ui
