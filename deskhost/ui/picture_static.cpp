/*
 * Shows one picture from the store over an optional background stretched to the widget. It is
 * rendered once into a pixmap and copied at each paint until a resize or a setter clears
 * rendered_.
 */
#include "deskhost/ui/picture_static.h"

#include <QPainter>

#include "deskhost/ui/png_store.h"

namespace cv::ui {

PictureStatic::PictureStatic(QWidget* parent) : QWidget(parent), store_(&PngStore::Resources()) {}

void PictureStatic::Render() {
  const QImage picture = store_->image(picture_id_);
  // rendered_ stays false, so the next paint tries the picture again.
  if (picture.isNull()) return;
  pixmap_ = QPixmap(size());
  pixmap_.fill(Qt::transparent);
  QPainter painter(&pixmap_);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (background_id_ > 0) {
    const QImage background = store_->image(background_id_);
    if (!background.isNull()) painter.drawImage(rect(), background);
  }
  // A picture that fits is drawn at the top-left corner at its own size; one larger in either
  // direction is stretched to the widget.
  if (picture.width() <= width() && picture.height() <= height())
    painter.drawImage(QPoint(0, 0), picture);
  else
    painter.drawImage(rect(), picture);
  rendered_ = true;
}

void PictureStatic::paintEvent(QPaintEvent*) {
  // A picture id of 0 or less is never rendered, so nothing is painted.
  if (!rendered_ && picture_id_ > 0) Render();
  if (!rendered_) return;
  QPainter painter(this);
  painter.drawPixmap(0, 0, pixmap_);
}

void PictureStatic::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  rendered_ = false;
}

}  // namespace cv::ui
