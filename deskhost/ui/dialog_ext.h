#pragma once
// The dialog bases: DialogExt builds a window from its template at 96 DPI;
// DlgChildBase is a tab page that paints its background from a copy of the
// page picture made once.
#include <QPixmap>
#include <QWidget>

#include "deskhost/ui/art_ids.h"

namespace cv::ui {

class PngStore;

class DialogExt : public QWidget {
  Q_OBJECT

 public:
  DialogExt(int template_id, QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  // Builds the children from the template, lays them out, then runs
  // OnInitDialog. False when the template does not exist.
  bool Create();
  int template_id() const { return template_id_; }

  void SetPngStore(const PngStore* store) { store_ = store; }
  const PngStore& png_store() const { return *store_; }

  // A child by its template id.
  template <typename T>
  T* Item(int id) const {
    return findChild<T*>(QString::number(id), Qt::FindDirectChildrenOnly);
  }

 protected:
  virtual bool OnInitDialog() { return true; }

 private:
  int template_id_;
  const PngStore* store_;
};

class DlgChildBase : public DialogExt {
  Q_OBJECT

 public:
  static constexpr int kPageBackground = kArtPageBackground;

  DlgChildBase(int template_id, QWidget* parent);

  // Copies the page picture once, at the page's size. The owner runs it right
  // after creating and placing the page; until then the page paints nothing.
  void PrepareBackground();
  int background_id() const { return background_id_; }

 protected:
  // The page leaves 4 pixels on the left and top and 8 on the right and
  // bottom unpainted: the window behind shows there.
  void paintEvent(QPaintEvent* event) override;

 private:
  int background_id_ = -1;
  QPixmap background_;
};

}  // namespace cv::ui
