#pragma once
// The text control of every skinned window: plain text, or rich text made of
// runs with their own colour and optional link target. Rich text is laid out
// once per content change, which gives every character its rectangle; the
// pointer is a hand over a link and a click on one opens its target.
#include <QList>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <memory>

#include "deskhost/ui/background.h"

class QTextLayout;

namespace cv::ui {

class PngStore;

struct TextRun {
  QString text;
  QString link;  // empty: not a link
  QRgb color = 0xFFFFFFFF;
  QList<QRectF> rects;  // of its characters, set by the layout
};

// What a link target opens: a target with a scheme as it stands, anything
// else as a file relative to the current directory ("EULA.htm").
QUrl UrlForLinkTarget(const QString& target);

class CustomStatic : public QWidget {
  Q_OBJECT

 public:
  explicit CustomStatic(QWidget* parent = nullptr);
  ~CustomStatic() override;

  // Plain mode.
  void SetText(const QString& text);
  QString text() const { return text_; }

  // Owners set font, colour, alignment and background before rich content:
  // the layout measures with them.
  void SetFontSize(qreal points) {
    font_size_ = points;
    Invalidate();
  }                                           // at 96 DPI
  void SetFontFamily(const QString& family);  // Arial when not installed
  void SetFontStyle(int style) {
    font_style_ = style;
    Invalidate();
  }
  void SetTextColor(QRgb color) {
    text_color_ = color;
    Invalidate();
  }
  // Horizontal: left, centre or right; AlignVCenter centres vertically.
  void SetAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    Invalidate();
  }
  void SetBackground(const Background& background);
  void SetPngStore(const PngStore* store);
  // Rich text's lines keep this far off the left and right edges.
  void SetSideMargin(int pixels) {
    side_margin_ = pixels;
    Invalidate();
  }

  // Rich mode: the runs in order, laid out at once.
  void SetRichText(const QList<TextRun>& runs);
  bool rich() const { return rich_; }
  const QList<TextRun>& runs() const { return runs_; }
  const QString& rich_text() const { return rich_text_; }
  const QList<QRectF>& char_rects() const { return char_rects_; }

  // The link target at a point of the control; empty when there is none.
  QString FindLinkAt(QPointF point) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Invalidate();
  void PrepareOffscreen();
  void LayoutRuns();
  QFont TextFont() const;

  const PngStore* store_;
  Background background_;
  BackgroundCache background_cache_;
  QPixmap offscreen_;
  bool offscreen_valid_ = false;
  bool rendered_ = false;
  QString font_family_;
  qreal font_size_ = 28.0;
  int font_style_ = 0;
  QRgb text_color_ = 0xFFFFFFFF;
  Qt::Alignment alignment_ = Qt::AlignLeft;
  QString text_;
  bool rich_ = false;
  QString rich_text_;
  QList<QRectF> char_rects_;
  QList<TextRun> runs_;
  std::unique_ptr<QTextLayout> layout_;
  qreal layout_top_ = 0;
  int side_margin_ = 0;
  bool pressed_ = false;
};

}  // namespace cv::ui
