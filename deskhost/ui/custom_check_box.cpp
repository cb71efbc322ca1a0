/*
 * Implements a check box drawn from six prerendered pixmaps, one per Look. At the first paint,
 * RenderLooks lays out the box and label rectangles and paints the background, the look's picture
 * and the fitted label into each pixmap; paintEvent then only copies the pixmap for state_. Mouse,
 * space key, focus and enable events update checked_, mouse_held_, space_held_ and inside_, pick a
 * look through ShowHot, ShowNormal or SetVisualState, and emit clicked when a press completes.
 * Once rendering succeeds it is not repeated, so setter changes or resizes made later do not show.
 */
#include "deskhost/ui/custom_check_box.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "deskhost/ui/app_setup.h"
#include "deskhost/ui/png_store.h"

namespace cv::ui {

CustomCheckBox::CustomCheckBox(QWidget* parent) : QWidget(parent), store_(&PngStore::Resources()) {
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
}

void CustomCheckBox::SetFontFamily(const QString& family) { font_family_ = ResolveFontFamily(family); }

void CustomCheckBox::SetVisualState(int look) {
  // Out-of-range values and the look already shown are ignored, so repeated hot or normal calls
  // during mouse moves cost no repaint.
  if (look == state_ || look < 0 || look > 5) return;
  state_ = look;
  update();
}

// Returns false as soon as any of the six pictures is missing; paintEvent then retries at the next
// paint.
bool CustomCheckBox::RenderLooks() {
  const QString family = font_family_.isEmpty() ? DefaultControlFamily(this) : font_family_;
  // The line is the font's size in points or the box, whichever is larger.
  const int line_height = std::max(static_cast<int>(font_size_ + 0.5), box_size_);
  const int d = height();
  int box_top = 0;
  int label_bottom = d - 1;
  // A control shorter than one line keeps the box at the top and lets the label span the whole
  // height.
  if (d >= line_height) {
    // Example: height 40, 10 points, box 17: line_height is 17, box_top is int(11.5 + 0.5) = 12,
    // and a single-line label_bottom is 17 + int(23.5 * 0.5) = 28.
    box_top = static_cast<int>((d - line_height) * 0.5 + 0.5);
    label_bottom = multiline_ ? d : line_height + static_cast<int>((d - line_height + 0.5) * 0.5);
  }
  const int box_left = text_on_left_ ? width() - box_size_ : 0;
  box_rect_ = QRect(box_left, box_top, box_size_, box_size_);
  // The label keeps 6 pixels from a box on its right or 5 from one on its left, and its bottom is
  // label_bottom + 1.
  label_rect_ = text_on_left_ ? QRect(QPoint(0, box_top), QPoint(width() - box_size_ - 6 - 1, label_bottom + 2 - 1))
                              : QRect(QPoint(box_size_ + 5, box_top), QPoint(width() - 1, label_bottom + 2 - 1));
  for (int look = 0; look < 6; ++look) {
    const QImage picture = store_->image(pictures_[look]);
    if (picture.isNull()) return false;
    QPixmap& pixmap = looks_[look];
    pixmap = QPixmap(size());
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // Every look starts from the same background, so switching looks never needs the parent to
    // repaint.
    background_cache_.Paint(painter, *this, background_, *store_);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(box_rect_, picture);
    if (!text_.isEmpty()) {
      painter.setPen(QColor::fromRgba(text_color_));
      // Some languages wrap to more lines than the box was laid out for. The
      // label may reach below the control; centred text must end inside it.
      const int overhang = std::max(0, label_rect_.bottom() - (height() - 1));
      // The height left for fitting shrinks by twice the overhang: a label reaching 5 pixels below
      // the control keeps its height minus 10.
      const QSize room(QWIDGETSIZE_MAX, label_rect_.height() - 2 * overhang);
      const QFont font = FittingFont(family, font_size_, font_style_, pixmap, label_rect_,
                                     Qt::AlignLeft | Qt::TextWordWrap, text_, room);
      painter.setFont(font);
      // Centred in a multi-line control's tall label area, a label that
      // takes one line (as many Chinese ones do) would sit well below its
      // box: it stands level with the box instead.
      QRect text_rect = label_rect_;
      const QFontMetrics metrics(font, &pixmap);
      // Wrapped text less than two line spacings tall is a single line.
      if (metrics.boundingRect(label_rect_, Qt::AlignLeft | Qt::TextWordWrap, text_).height() <
          2 * metrics.lineSpacing())
        text_rect = QRect(label_rect_.left(), box_rect_.top(), label_rect_.width(), box_rect_.height());
      painter.drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text_);
    }
  }
  // Released only after all six looks are drawn, since each one paints from the cache.
  background_cache_.Release();  // each look holds its copy
  return true;
}

void CustomCheckBox::paintEvent(QPaintEvent*) {
  // A failed render leaves looks_rendered_ false, so nothing is drawn until a later paint
  // succeeds.
  if (!looks_rendered_) looks_rendered_ = RenderLooks();
  if (!looks_rendered_) return;
  QPainter painter(this);
  painter.drawPixmap(0, 0, looks_[state_]);
}

void CustomCheckBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  mouse_held_ = true;
  // inside_ is set so that the first move out of the control switches to the normal look.
  inside_ = true;
  ShowHot();
}

// A double click counts as a second press, so it toggles twice.
void CustomCheckBox::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void CustomCheckBox::mouseMoveEvent(QMouseEvent* event) {
  if (mouse_held_) {
    // While the button is held, dragging out shows the normal look and dragging back in shows hot
    // again; nothing toggles until the release.
    const bool in = rect().contains(event->position().toPoint());
    if (!in) {
      ShowNormal();
      inside_ = false;
    } else if (!inside_) {
      inside_ = true;
      ShowHot();
    }
  }
  QWidget::mouseMoveEvent(event);
}

void CustomCheckBox::mouseReleaseEvent(QMouseEvent* event) {
  // A release without a left press on this control is left to QWidget.
  if (event->button() != Qt::LeftButton || !mouse_held_) return QWidget::mouseReleaseEvent(event);
  mouse_held_ = false;
  if (rect().contains(event->position().toPoint())) {
    checked_ = !checked_;
    // If space is still held, the hot look stays so the pending key press remains visible.
    if (space_held_)
      ShowHot();
    else
      ShowNormal();
    emit clicked();
  } else if (space_held_) {
    ShowHot();
  }
}

void CustomCheckBox::enterEvent(QEnterEvent* event) {
  ShowHot();
  QWidget::enterEvent(event);
}

void CustomCheckBox::leaveEvent(QEvent* event) {
  ShowNormal();
  QWidget::leaveEvent(event);
}

void CustomCheckBox::keyPressEvent(QKeyEvent* event) {
  // Auto-repeated space presses are absorbed by the space_held_ check; any other key cancels a
  // held space without toggling.
  if (event->key() == Qt::Key_Space) {
    if (!space_held_) {
      space_held_ = true;
      if (!mouse_held_) ShowHot();
    }
    return;
  }
  if (space_held_) {
    space_held_ = false;
    if (!mouse_held_) ShowNormal();
  }
  QWidget::keyPressEvent(event);
}

void CustomCheckBox::keyReleaseEvent(QKeyEvent* event) {
  // Auto-repeat releases are ignored, so holding space toggles only once, at the real release.
  if (event->key() != Qt::Key_Space || event->isAutoRepeat()) return QWidget::keyReleaseEvent(event);
  if (!space_held_) return;
  space_held_ = false;
  // With the mouse also held, the space release does not toggle; the mouse release decides
  // instead.
  if (!mouse_held_) {
    checked_ = !checked_;
    ShowNormal();
    emit clicked();
  }
}

void CustomCheckBox::focusOutEvent(QFocusEvent* event) {
  // Losing focus cancels a held space without toggling or emitting clicked.
  if (space_held_) {
    space_held_ = false;
    ShowNormal();
  }
  QWidget::focusOutEvent(event);
}

void CustomCheckBox::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) {
    if (isEnabled()) {
      // On enabling, the look is checked normal only when the disabled look was checked-disabled;
      // any other look gives unchecked normal.
      SetVisualState(state_ == kCheckedDisabled ? kCheckedNormal : kUncheckedNormal);
    } else {
      SetVisualState(checked_ ? kCheckedDisabled : kUncheckedDisabled);
    }
  }
  QWidget::changeEvent(event);
}

}  // namespace cv::ui
