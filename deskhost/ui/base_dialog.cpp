/*
 * Skinned frameless dialog: it draws its own caption with Close and Minimize picture buttons and a
 * centred title, paints a cached pixmap of its background picture, and lets the user drag it by
 * the caption band. OnInitDialog places the caption controls from width() and cuts the rounded
 * mask from rect(), so it needs the dialog's final size. Dragging runs through an application-wide
 * event filter installed there and removed in the destructor, so presses on children inside the
 * band drag too.
 */
#include "deskhost/ui/base_dialog.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>

#include "deskhost/ui/custom_static.h"
#include "deskhost/ui/picture_button.h"
#include "deskhost/ui/png_store.h"

namespace cv::ui {

BaseDialog::BaseDialog(int template_id, QWidget* parent)
    : DialogExt(template_id, parent, Qt::Window | Qt::FramelessWindowHint) {}

BaseDialog::~BaseDialog() { qApp->removeEventFilter(this); }

// Counts characters above U+00FF as two columns against width / 8.5; e.g. width 340 allows 40, so
// a 41-character Latin title keeps its first 40 with the last three turned into dots.
QString BaseDialog::FitCaption(const QString& text, int width) {
  const double limit = width / 8.5;
  int columns = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    columns += text[i].unicode() > 0xFF ? 2 : 1;
    if (columns > limit) {
      QString shown = text.left(i);
      for (qsizetype k = std::max<qsizetype>(0, shown.size() - 3); k < shown.size(); ++k) shown[k] = '.';
      return shown;
    }
  }
  return text;
}

bool BaseDialog::OnInitDialog() {
  // Centred on its screen, with corners cut by a 12 x 12 ellipse.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  QPainterPath outline;
  // A 6-pixel radius gives the corners of a 12 x 12 ellipse; the mask is the outline flattened to
  // a polygon.
  outline.addRoundedRect(QRectF(rect()), 6, 6);
  setMask(QRegion(outline.toFillPolygon().toPolygon()));

  const int w = width();
  // Relative with origin (0, 0): each caption control shows the dialog's own background at its
  // place.
  const Background behind{background_id_, QPoint(0, 0), true};
  const auto caption_button = [&](int id, const char* text, QRect place) {
    auto* button = new PictureButton(this);
    button->setObjectName(QString::number(id));
    button->setText(text);
    button->setGeometry(place);
    button->SetBackground(behind);
    button->SetPngStore(&png_store());
    button->setFocusPolicy(Qt::NoFocus);
    return button;
  };
  // QRect from two points is inclusive, hence the - 1: Close spans x w-42 to w-6 and y 3 to 29.
  close_ = caption_button(kCloseId, "Close", QRect(QPoint(w - 42, 3), QPoint(w - 5 - 1, 30 - 1)));
  connect(close_, &QAbstractButton::clicked, this, [this] { OnCancel(); });
  minimize_ = caption_button(kMinimizeId, "Minimize", QRect(QPoint(w - 79, 3), QPoint(w - 42 - 1, 30 - 1)));
  connect(minimize_, &QAbstractButton::clicked, this, [this] { showMinimized(); });
  caption_ = new CustomStatic(this);
  caption_->setObjectName(QString::number(kCaptionId));
  caption_->setGeometry(QRect(QPoint(79, 8), QPoint(w - 79 - 1, 32 - 1)));
  caption_->SetBackground(behind);
  caption_->SetPngStore(&png_store());
  caption_->SetAlignment(Qt::AlignHCenter);
  caption_->SetText(caption_text_);
  for (QWidget* control :
       {static_cast<QWidget*>(close_), static_cast<QWidget*>(minimize_), static_cast<QWidget*>(caption_)})
    control->show();
  qApp->installEventFilter(this);
  return true;
}

void BaseDialog::SetCaptionText(const QString& text) {
  // Fitted to the current width; before OnInitDialog only the text is kept, and OnInitDialog hands
  // it to the caption.
  caption_text_ = FitCaption(text, width());
  if (caption_) caption_->SetText(caption_text_);
}

void BaseDialog::SetCaptionFont(const QString& family, qreal points) {
  if (!caption_) return;
  caption_->SetFontFamily(family);
  caption_->SetFontSize(points);
  // Opaque grey, 0xFF515151 as ARGB.
  caption_->SetTextColor(0xFF515151);
}

void BaseDialog::OnCancel() { close(); }

void BaseDialog::RenderBackground() {
  background_ = QPixmap(size());
  // No picture id, or a missing picture, leaves the window's palette colour.
  const QImage picture = background_id_ > 0 ? png_store().image(background_id_) : QImage();
  if (picture.isNull()) {
    background_.fill(palette().color(QPalette::Window));
    return;
  }
  // The picture may be a pixel short of the window: what it leaves uncovered
  // takes the colour of its own right edge (the frame).
  background_.fill(picture.pixelColor(picture.width() - 1, picture.height() / 2));
  QPainter painter(&background_);
  painter.drawImage(QPoint(0, 0), picture);
}

void BaseDialog::paintEvent(QPaintEvent* event) {
  // Built lazily: resizeEvent clears the pixmap so the next paint renders it at the new size.
  if (background_.size() != size()) RenderBackground();
  QPainter painter(this);
  // Only the damaged rectangle is copied from the pixmap.
  painter.drawPixmap(event->rect(), background_, event->rect());
}

void BaseDialog::resizeEvent(QResizeEvent* event) {
  DialogExt::resizeEvent(event);
  background_ = QPixmap();
}

bool BaseDialog::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  // Only events for widgets of this dialog's window are handled.
  if (!widget || widget->window() != this) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  // Global position mapped into dialog coordinates, so a press on any child is judged alike.
  const QPoint point = mapFromGlobal(mouse->globalPosition().toPoint());
  const auto on_button = [&point](const PictureButton* button) {
    return button && button->isVisible() && button->geometry().contains(point);
  };
  if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
    // A left press in the caption band, from y 0 to kCaptionBandBottom, starts a drag unless it
    // falls on a visible Minimize or Close.
    if (point.y() >= 0 && point.y() <= kCaptionBandBottom && !on_button(minimize_) && !on_button(close_)) {
      drag_anchor_ = point;
      dragging_ = true;
      // The grab keeps move events coming when the cursor leaves the window.
      grabMouse();
    }
  } else if (type == QEvent::MouseMove && dragging_) {
    // point is relative to the dialog, which moves with it, so moving by point - anchor keeps the
    // anchor under the cursor.
    move(pos() + point - drag_anchor_);
  } else if (type == QEvent::MouseButtonRelease && dragging_ && mouse->button() == Qt::LeftButton) {
    dragging_ = false;
    releaseMouse();
  }
  return false;  // the message goes on as usual
}

}  // namespace cv::ui
