#pragma once
// Test helpers for the window's controls: a picture store of solid colours
// (a face is then told by one pixel), pixels of a widget, showing a window.
#include <QColor>
#include <QImage>
#include <QWidget>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <ostream>
#include <set>

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

#include "deskhost/ui/png_store.h"

namespace cv::ui::test {

// The colour the solid store paints picture `id` in.
QRgb SolidColor(int id);

// Every picture is a solid image of its real size in SolidColor(id); ids in
// `missing` (or unknown ids) have none.
class SolidStore : public PngStore {
 public:
  SolidStore() = default;
  explicit SolidStore(std::set<int> missing) : missing_(std::move(missing)) {}
  QImage image(int id) const override;
  void SetMissing(std::set<int> missing) { missing_ = std::move(missing); }

 private:
  std::set<int> missing_;
};

// The widget as painted, over its palette's window colour.
QImage Grab(QWidget& widget);
// One pixel of it, and the centre pixel.
QRgb PixelAt(QWidget& widget, QPoint point);
QRgb CentrePixel(QWidget& widget);
// What a widget that paints nothing shows.
QRgb Ground(const QWidget& widget);

// Shows a top-level window and waits until it is exposed.
bool ShowAndWait(QWidget& window);

// Catches what the desktop would open (file, http and https links), so tests
// open nothing.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  UrlRecorder();
  ~UrlRecorder() override;
  QList<QUrl> urls;

 public slots:
  void Open(const QUrl& url) { urls.append(url); }
};

}  // namespace cv::ui::test
