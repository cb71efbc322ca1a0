/*
 * Paints a control's share of a background picture, keeping the decoded picture cached by id so
 * repeated paints reuse it.
 */
#include "deskhost/ui/background.h"

#include <QPainter>
#include <QWidget>

#include "deskhost/ui/png_store.h"

namespace cv::ui {

void BackgroundCache::Paint(QPainter& painter, const QWidget& control, const Background& background,
                            const PngStore& store) {
  if (background.id <= 0) return;
  // Reloads only when the id changes; a missing picture is kept as null too, so it is not looked
  // up again until the id changes or Release.
  if (loaded_id_ != background.id) {
    picture_ = store.image(background.id);
    loaded_id_ = background.id;
  }
  if (picture_.isNull()) return;
  // Relative: the control's place in its window less origin, so a control at (100, 40) with origin
  // (0, 0) shows the picture from (100, 40).
  const QPoint source =
      background.relative ? control.mapTo(control.window(), QPoint(0, 0)) - background.origin : background.origin;
  painter.drawImage(QPoint(0, 0), picture_, QRect(source, control.size()));
}

}  // namespace cv::ui
