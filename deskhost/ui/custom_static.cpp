/*
 * Implements a text control that paints into an offscreen pixmap in two stages: the background
 * through PrepareOffscreen, then either wrapped plain text or a QTextLayout of coloured runs,
 * after which paintEvent just copies the pixmap. Setters and resizes call Invalidate, which drops
 * both stages. Only SetRichText rebuilds the layout, which gives every character a rectangle and
 * hands each run its slice. FindLinkAt hit-tests those rectangles for the hand cursor and for a
 * click, which opens the target through QDesktopServices.
 */
#include "deskhost/ui/custom_static.h"

#include <QDesktopServices>
#include <algorithm>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QUrl>

#include "deskhost/ui/app_setup.h"
#include "deskhost/ui/png_store.h"

namespace cv::ui {

QUrl UrlForLinkTarget(const QString& target) {
  const QUrl url(target);
  // A one-letter scheme, which is how QUrl reads a drive letter such as C: in a Windows path,
  // counts as none, so the target is taken as a file.
  if (url.scheme().size() > 1) return url;
  return QUrl::fromLocalFile(QDir::current().absoluteFilePath(target));
}

CustomStatic::CustomStatic(QWidget* parent) : QWidget(parent), store_(&PngStore::Resources()) {
  setMouseTracking(true);
}

CustomStatic::~CustomStatic() = default;

void CustomStatic::SetText(const QString& text) {
  rich_ = false;
  text_ = text;
  Invalidate();
}

void CustomStatic::SetFontFamily(const QString& family) {
  font_family_ = ResolveFontFamily(family);
  Invalidate();
}

void CustomStatic::SetBackground(const Background& background) {
  background_ = background;
  // The cache is released so that the next PrepareOffscreen paints the new background, not the
  // cached one.
  background_cache_.Release();
  Invalidate();
}

void CustomStatic::SetPngStore(const PngStore* store) {
  store_ = store;
  background_cache_.Release();
  Invalidate();
}

void CustomStatic::Invalidate() {
  rendered_ = false;
  offscreen_valid_ = false;
  update();
}

QFont CustomStatic::TextFont() const {
  return MakeFont(font_family_.isEmpty() ? DefaultControlFamily(this) : font_family_, font_size_, font_style_, *this);
}

void CustomStatic::PrepareOffscreen() {
  // The background is drawn once per invalidation; the text layer is tracked separately by
  // rendered_.
  if (offscreen_valid_) return;
  offscreen_valid_ = true;
  offscreen_ = QPixmap(size());
  offscreen_.fill(Qt::transparent);
  QPainter painter(&offscreen_);
  background_cache_.Paint(painter, *this, background_, *store_);
}

void CustomStatic::SetRichText(const QList<TextRun>& runs) {
  rich_ = true;
  rich_text_.clear();
  // Positions in rich_text_ follow run order, which both the format ranges and the slicing of
  // rectangles below depend on.
  for (const TextRun& run : runs) rich_text_ += run.text;
  char_rects_.clear();
  runs_ = runs;
  LayoutRuns();
  Invalidate();
}

void CustomStatic::LayoutRuns() {
  layout_.reset();
  char_rects_.clear();
  layout_top_ = 0;
  // Empty text builds no layout and leaves every run without rectangles, so FindLinkAt finds no
  // link.
  if (rich_text_.isEmpty()) {
    for (TextRun& run : runs_) run.rects.clear();
    return;
  }
  layout_ = std::make_unique<QTextLayout>(rich_text_, TextFont());
  QTextOption option(alignment_ & Qt::AlignHorizontal_Mask);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout_->setTextOption(option);
  QList<QTextLayout::FormatRange> formats;
  int start = 0;
  for (const TextRun& run : runs_) {
    QTextLayout::FormatRange range;
    range.start = start;
    range.length = static_cast<int>(run.text.size());
    range.format.setForeground(QColor::fromRgba(run.color));
    formats.append(range);
    start += range.length;
  }
  layout_->setFormats(formats);
  layout_->beginLayout();
  qreal y = 0;
  for (;;) {
    QTextLine line = layout_->createLine();
    if (!line.isValid()) break;
    // The width is at least 1, so a control narrower than twice the margin still lays out, a few
    // characters per line.
    line.setLineWidth(std::max(1, width() - 2 * side_margin_));
    line.setPosition(QPointF(side_margin_, y));
    y += line.height();
  }
  layout_->endLayout();
  if (alignment_ & Qt::AlignVCenter) layout_top_ = (height() - y) / 2;
  // Each character's rectangle on its line, packed edge to edge.
  for (int l = 0; l < layout_->lineCount(); ++l) {
    const QTextLine line = layout_->lineAt(l);
    const int end = line.textStart() + line.textLength();
    for (int i = line.textStart(); i < end; ++i) {
      const qreal x0 = line.cursorToX(i);
      // Each rectangle spans from the character's own cursor position to the next one's, so the
      // rectangles on a line meet edge to edge.
      const qreal x1 = line.cursorToX(i + 1, i + 1 == end ? QTextLine::Trailing : QTextLine::Leading);
      char_rects_.append(QRectF(x0, layout_top_ + line.y(), x1 - x0, line.height()));
    }
  }
  int next = 0;
  for (TextRun& run : runs_) {
    // Slicing by text length works because char_rects_ holds one rectangle per character, appended
    // line by line in text order.
    run.rects = char_rects_.mid(next, run.text.size());
    next += static_cast<int>(run.text.size());
  }
}

QString CustomStatic::FindLinkAt(QPointF point) const {
  if (!rich_) return QString();
  for (const TextRun& run : runs_) {
    if (run.link.isEmpty()) continue;
    for (const QRectF& r : run.rects) {
      // The test is half-open, so a point on an edge shared by two characters belongs to the right
      // or lower one.
      if (r.x() <= point.x() && point.x() < r.x() + r.width() && r.y() <= point.y() && point.y() < r.y() + r.height())
        return run.link;
    }
  }
  return QString();
}

void CustomStatic::paintEvent(QPaintEvent*) {
  PrepareOffscreen();
  if (!rendered_) {
    rendered_ = true;
    QPainter painter(&offscreen_);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (rich_) {
      // The layout is drawn at the same layout_top_ offset that was added to the character
      // rectangles, so hit tests match what is seen.
      if (layout_) layout_->draw(&painter, QPointF(0, layout_top_));
    } else {
      painter.setFont(TextFont());
      painter.setPen(QColor::fromRgba(text_color_));
      // Plain text is shown up to its first NUL character; without one, indexOf gives -1 and
      // left(-1) returns the whole string.
      const QString shown = text_.left(text_.indexOf(QChar(0)));
      painter.drawText(rect(), static_cast<int>(alignment_) | Qt::TextWordWrap, shown);
    }
  }
  QPainter painter(this);
  painter.drawPixmap(0, 0, offscreen_);
}

void CustomStatic::resizeEvent(QResizeEvent* event) {
  // Invalidating here makes PrepareOffscreen remake the pixmap at the new size.
  QWidget::resizeEvent(event);
  Invalidate();
}

void CustomStatic::mouseMoveEvent(QMouseEvent* event) {
  if (!FindLinkAt(event->position()).isEmpty())
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
  QWidget::mouseMoveEvent(event);
}

void CustomStatic::mousePressEvent(QMouseEvent* event) {
  // Any press other than the left button clears pressed_, so its release opens nothing.
  pressed_ = event->button() == Qt::LeftButton;
  QWidget::mousePressEvent(event);
}

void CustomStatic::mouseReleaseEvent(QMouseEvent* event) {
  // A click needs a left press and a left release inside the control; the link is looked up at the
  // release point.
  const bool clicked = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  if (clicked) {
    const QString target = FindLinkAt(event->position());
    if (!target.isEmpty()) QDesktopServices::openUrl(UrlForLinkTarget(target));  // failures are ignored
  }
  QWidget::mouseReleaseEvent(event);
}

}  // namespace cv::ui
