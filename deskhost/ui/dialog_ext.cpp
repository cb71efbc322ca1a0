/*
 * Builds dialogs from numbered templates: Create looks up the template, builds the widget from it
 * and then runs OnInitDialog, returning false when the id has no template. DlgChildBase renders
 * the page background picture into a pixmap once and paints it inset.
 */
#include "deskhost/ui/dialog_ext.h"

#include <QPainter>

#include "deskhost/ui/dialog_template.h"
#include "deskhost/ui/png_store.h"

namespace cv::ui {

DialogExt::DialogExt(int template_id, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), template_id_(template_id), store_(&PngStore::Resources()) {}

bool DialogExt::Create() {
  const DialogTemplate* dialog_template = FindTemplate(template_id_);
  if (!dialog_template) return false;
  BuildFromTemplate(*this, *dialog_template);
  return OnInitDialog();
}

DlgChildBase::DlgChildBase(int template_id, QWidget* parent) : DialogExt(template_id, parent) {}

void DlgChildBase::PrepareBackground() {
  background_id_ = kPageBackground;
  background_ = QPixmap(size());
  background_.fill(Qt::transparent);
  const QImage picture = png_store().image(kPageBackground);
  if (!picture.isNull()) {
    QPainter painter(&background_);
    painter.drawImage(QPoint(0, 0), picture);
  }
  update();
}

void DlgChildBase::paintEvent(QPaintEvent*) {
  // Until PrepareBackground has run, nothing is painted.
  if (background_.isNull()) return;
  QPainter painter(this);
  // Example: a 200 x 150 page draws the pixmap's top-left 188 x 138 at (4, 4), leaving 4 pixels at
  // the left and top and 8 at the right and bottom.
  painter.drawPixmap(QPoint(4, 4), background_, QRect(0, 0, width() - 12, height() - 12));
}

}  // namespace cv::ui
