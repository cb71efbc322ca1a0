/*
 * SolidStore keeps each real picture's size but fills it with one colour per id; the grab helpers
 * read painted pixels as ARGB32; UrlRecorder holds the file, http and https handlers while it
 * lives.
 */
#include "deskhost/ui/tests/test_pictures.h"

#include <QDesktopServices>
#include <QTest>

namespace cv::ui::test {

// Each channel is its own multiple of id mod 256; id 129 gives (165, 3, 15).
QRgb SolidColor(int id) { return qRgb((id * 37) % 256, (id * 91 + 40) % 256, (id * 53 + 90) % 256); }

QImage SolidStore::image(int id) const {
  // Missing ids win over real pictures; unknown ids also stay null.
  if (missing_.count(id)) return QImage();
  const QImage real = PngStore::Resources().image(id);
  if (real.isNull()) return QImage();
  QImage solid(real.size(), QImage::Format_ARGB32);
  solid.fill(SolidColor(id));
  return solid;
}

QImage Grab(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

QRgb PixelAt(QWidget& widget, QPoint point) { return Grab(widget).pixel(point); }

QRgb CentrePixel(QWidget& widget) { return PixelAt(widget, QPoint(widget.width() / 2, widget.height() / 2)); }

QRgb Ground(const QWidget& widget) { return widget.palette().color(QPalette::Window).rgba(); }

bool ShowAndWait(QWidget& window) {
  window.show();
  return QTest::qWaitForWindowExposed(&window, 5000);
}

UrlRecorder::UrlRecorder() {
  for (const char* scheme : {"file", "http", "https"}) QDesktopServices::setUrlHandler(scheme, this, "Open");
}

UrlRecorder::~UrlRecorder() {
  for (const char* scheme : {"file", "http", "https"}) QDesktopServices::unsetUrlHandler(scheme);
}

}  // namespace cv::ui::test
