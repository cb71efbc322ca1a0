#pragma once
// deskhost's pictures by number (PNG 129-174, icon 128), compiled in as Qt
// resources. Controls take them through a PngStore, so tests can hand them a
// store in which some pictures are missing.
#include <QIcon>
#include <QImage>

namespace cv::ui {

class PngStore {
 public:
  virtual ~PngStore() = default;
  // The picture, or a null image when there is none.
  virtual QImage image(int id) const;

  // The store of the compiled-in pictures.
  static const PngStore& Resources();
};

// A picture as an icon (the tray's 165, 166, 168); null when missing.
QIcon LoadPngIcon(const PngStore& store, int id);

// The application icon (128) at 16, 32 and 48 pixels.
QIcon AppIcon();

}  // namespace cv::ui
