/*
 * Loads pictures by number from the Qt resources under :/png/, so id 130 is read from
 * :/png/130.png. Resources returns one shared store made on first use.
 */
#include "deskhost/ui/png_store.h"

#include <QPixmap>
#include <QString>

namespace cv::ui {

QImage PngStore::image(int id) const { return QImage(QString(":/png/%1.png").arg(id)); }

const PngStore& PngStore::Resources() {
  static const PngStore store;
  return store;
}

QIcon LoadPngIcon(const PngStore& store, int id) {
  const QImage picture = store.image(id);
  if (picture.isNull()) return QIcon();
  return QIcon(QPixmap::fromImage(picture));
}

QIcon AppIcon() {
  QIcon icon;
  // Each size comes from its own file, named 128-<size>.png.
  for (int size : {16, 32, 48}) icon.addFile(QString(":/png/128-%1.png").arg(size), QSize(size, size));
  return icon;
}

}  // namespace cv::ui
