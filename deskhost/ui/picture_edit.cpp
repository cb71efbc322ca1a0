#include "deskhost/ui/picture_edit.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyle>

#include "deskhost/ui/app_setup.h"
#include "deskhost/ui/png_store.h"

namespace cv::ui {

PictureEdit::PictureEdit(QWidget* parent) : QLineEdit(parent), store_(&PngStore::Resources()) {
  setFrame(false);
  // Typed text is painted at once, in the box's own colours.
  connect(this, &QLineEdit::textChanged, this, [this] { update(); });
}

void PictureEdit::SetFontFamily(const QString& family) {
  font_family_ = ResolveFontFamily(family);
  update();
}

QString PictureEdit::TextToPaint() const {
  if (echoMode() == QLineEdit::Password || echoMode() == QLineEdit::PasswordEchoOnEdit) {
    const QChar mask(style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, this));
    return QString(text().size(), mask);
  }
  return text();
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

void PictureEdit::paintEvent(QPaintEvent*) {
  if (!rendered_ && frame_id_ > 0) RenderFrame();
  QPainter painter(this);
  if (rendered_) painter.drawPixmap(0, 0, frame_);
  const QString family = font_family_.isEmpty() ? DefaultControlFamily(this) : font_family_;
  painter.setFont(MakeFont(family, font_size_, font_style_, *this));
  painter.setPen(QColor::fromRgba(text_color_));
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop, TextToPaint());
  if (hasFocus()) {
    // The caret sits where the box's own font and margins put it.
    const QFontMetrics metrics(font());
    const int x = textMargins().left() + metrics.horizontalAdvance(displayText().left(cursorPosition()));
    painter.fillRect(QRect(x, 3, 1, height() - 6), QColor::fromRgba(text_color_));
  }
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
