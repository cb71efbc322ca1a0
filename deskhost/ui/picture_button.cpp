/*
 * Draws a button from pictures. RenderFaces paints all four faces into pixmaps the size of the
 * button: the background, then the face's picture stretched over it, then the label. After that
 * each paint copies only the pixmap that ChooseFace picks. CurrentFace renders again when
 * render_again_ is set (by RenderAgain, a resize or a new store) or when text() differs from the
 * label last rendered, so calling setText is enough. Pointer entry and keyboard focus set hot_,
 * latched_ keeps the pressed face, and the state is read at each paint.
 */
#include "deskhost/ui/picture_button.h"

#include <QFocusEvent>
#include <QPainter>

#include "deskhost/ui/app_setup.h"
#include "deskhost/ui/png_store.h"

namespace cv::ui {

// The store defaults to the compiled-in pictures; strong focus lets both Tab and a click focus the
// button.
PictureButton::PictureButton(QWidget* parent) : QAbstractButton(parent), store_(&PngStore::Resources()) {
  setFocusPolicy(Qt::StrongFocus);
}

void PictureButton::SetFace(int face, int picture, QRgb label_color) {
  // Indexes outside 0..3 are ignored; nothing is rendered again here, so owners call this before
  // the first paint or call RenderAgain.
  if (face < 0 || face > 3) return;
  faces_[face].picture = picture;
  faces_[face].label_color = label_color;
}

void PictureButton::SetFaces(int hot, int normal, int pressed, int disabled) {
  faces_[kHot].picture = hot;
  faces_[kNormal].picture = normal;
  faces_[kPressed].picture = pressed;
  faces_[kDisabled].picture = disabled;
}

void PictureButton::SetFontFamily(const QString& family) { font_family_ = ResolveFontFamily(family); }

void PictureButton::SetPngStore(const PngStore* store) {
  store_ = store;
  // Releasing the cache makes the background come from the new store at the next render.
  background_cache_.Release();
  RenderAgain();
}

void PictureButton::SetLatched(bool latched) {
  latched_ = latched;
  update();
}

bool PictureButton::RenderFaces() {
  const QString family = font_family_.isEmpty() ? DefaultControlFamily(this) : font_family_;
  // Recorded before the loop, so a render that fails on a missing picture is not tried again until
  // the label changes or RenderAgain is called.
  rendered_text_ = text();
  for (int i = 0; i < 4; ++i) {
    FaceInfo& face = faces_[i];
    face.pixmap = QPixmap(size());
    face.pixmap.fill(Qt::transparent);
    QPainter painter(&face.pixmap);
    background_cache_.Paint(painter, *this, background_, *store_);
    const QImage picture = store_->image(face.picture);
    // A missing picture stops the render with false; CurrentFace then returns -1 and paintEvent
    // draws nothing.
    if (picture.isNull()) return false;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), picture);
    if (!text().isEmpty()) {
      painter.setPen(QColor::fromRgba(face.label_color));
      // A label wider than a small button (the caption's "Minimize") is
      // drawn smaller, whole.
      constexpr int kFlags = Qt::AlignCenter | Qt::TextWordWrap;
      // Only the hot face uses hot_font_style_; the other three use font_style_.
      painter.setFont(FittingFont(family, font_size_, i == kHot ? hot_font_style_ : font_style_, face.pixmap, rect(),
                                  kFlags, text(), size()));
      painter.drawText(rect(), kFlags, text());
    }
  }
  return true;
}

int PictureButton::ChooseFace() const {
  // Hot and held down, or hot and latched, gives pressed. Not hot gives pressed when latched and
  // normal otherwise. A disabled button that is not hot shows the disabled face even when latched.
  if (hot_) return isDown() ? kPressed : (latched_ ? kPressed : kHot);
  if (isEnabled()) return latched_ ? kPressed : kNormal;
  return kDisabled;
}

int PictureButton::CurrentFace() {
  // setText only schedules a paint: the faces would keep the old label.
  if (render_again_ || text() != rendered_text_) {
    rendered_ = RenderFaces();
    render_again_ = false;
  }
  return rendered_ ? ChooseFace() : -1;
}

void PictureButton::paintEvent(QPaintEvent*) {
  const int face = CurrentFace();
  if (face < 0) return;
  QPainter painter(this);
  painter.drawPixmap(0, 0, faces_[face].pixmap);
}

void PictureButton::enterEvent(QEnterEvent* event) {
  hot_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void PictureButton::leaveEvent(QEvent* event) {
  hot_ = false;
  // A latched button shows the pressed face whether hot or not, so leaving it changes nothing on
  // screen.
  if (!latched_) update();
  QAbstractButton::leaveEvent(event);
}

void PictureButton::focusInEvent(QFocusEvent* event) {
  QAbstractButton::focusInEvent(event);
  // Focus the user moved with the keyboard shows; focus the toolkit hands
  // out by itself (a window activated, a page hidden under its focused
  // control) would leave a button lit with no pointer near it.
  const Qt::FocusReason reason = event->reason();
  if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason && reason != Qt::ShortcutFocusReason) return;
  hot_ = true;
  update();
}

void PictureButton::focusOutEvent(QFocusEvent* event) {
  QAbstractButton::focusOutEvent(event);
  hot_ = false;
  update();
}

void PictureButton::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  // The face pixmaps have the old size; the next paint renders them at the new one.
  render_again_ = true;
}

}  // namespace cv::ui
