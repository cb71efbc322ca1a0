#include "deskhost/ui/picture_edit.h"

#include <QKeyEvent>
#include <QPainter>

#include "deskhost/ui/app_setup.h"
#include "deskhost/ui/png_store.h"

namespace cv::ui {

PictureEdit::PictureEdit(QWidget* parent) : QLineEdit(parent), store_(&PngStore::Resources()) {
  setFrame(false);
  // Typed text is painted at once, in the box's own colours.
  connect(this, &QLineEdit::textChanged, this, [this] { update(); });
  SetTextColor(text_color_);
  ApplyFont();
}

void PictureEdit::SetFontFamily(const QString& family) {
  font_family_ = ResolveFontFamily(family);
  ApplyFont();
}

void PictureEdit::ApplyFont() {
  const QString family = font_family_.isEmpty() ? DefaultControlFamily(this) : font_family_;
  setFont(MakeFont(family, font_size_, font_style_, *this));
  update();
}

void PictureEdit::SetTextColor(QRgb color) {
  text_color_ = color;
  // The frame shows through: no base of the edit's own.
  QPalette colours = palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colours.setColor(group, QPalette::Text, QColor::fromRgba(color));
    colours.setColor(group, QPalette::Base, Qt::transparent);
  }
  setPalette(colours);
  update();
}

void PictureEdit::RenderFrame() {
  frame_ = QPixmap(size());
  frame_.fill(Qt::transparent);
  QPainter painter(&frame_);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (background_id_ > 0) {
    const QImage background = store_->image(background_id_);
    if (!background.isNull()) painter.drawImage(rect(), background);
  }
  const QImage frame = store_->image(frame_id_);
  if (!frame.isNull()) {
    // A frame that fits sits at the top-left corner at its own size; a larger
    // one is stretched into the box.
    if (frame.width() <= width() && frame.height() <= height())
      painter.drawImage(QPoint(0, 0), frame);
    else
      painter.drawImage(rect(), frame);
  }
  rendered_ = true;
}

void PictureEdit::paintEvent(QPaintEvent* event) {
  if (!rendered_ && frame_id_ > 0) RenderFrame();
  if (rendered_) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, frame_);
  }
  // Text, selection and caret over it, as the edit lays them out.
  QLineEdit::paintEvent(event);
}

void PictureEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void PictureEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  rendered_ = false;
}

}  // namespace cv::ui
