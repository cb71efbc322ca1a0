/*
 * Shared helpers that give the pages' controls their common look and fill printf-style
 * string-table texts. Each Dress function sets one control type's colour or faces, Tahoma at the
 * given point size and a page-picture background.
 */
#include "deskhost/ui/art_ids.h"
#include "deskhost/ui/pages/page_style.h"

#include <QWidget>

#include "deskhost/ui/custom_static.h"
#include "deskhost/ui/picture_button.h"
#include "deskhost/ui/picture_edit.h"
#include "deskhost/ui/ui_strings.h"

namespace cv::ui {

// Walks the format once, copying characters: "%%" becomes "%", and "%d" or "%s" takes the next
// argument as text, both alike. Example: "Port %d is closed" with {"5900"} gives "Port 5900 is
// closed". With no arguments left, another letter after '%', or a '%' at the very end, the
// characters are copied unchanged.
QString FormatUiString(uint32_t id, std::initializer_list<QString> args) {
  const QString format = LoadUiString(id);
  QString out;
  auto next = args.begin();
  for (qsizetype i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      const QChar kind = format[i + 1];
      if (kind == '%') {
        out += '%';
        ++i;
        continue;
      }
      if ((kind == 'd' || kind == 's') && next != args.end()) {
        out += *next++;
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

void DressStatic(CustomStatic& control, QRgb color, qreal points, Qt::Alignment alignment,
                 const Background& background) {
  control.SetTextColor(color);
  control.SetFontFamily("Tahoma");
  control.SetFontSize(points);
  control.SetAlignment(alignment);
  control.SetBackground(background);
}

void DressButton(PictureButton& button, qreal points) {
  button.SetFaces(kArtButtonHot, kArtButtonNormal, kArtButtonPressed, kArtButtonDisabled);
  // Buttons take the page picture from (0, 0), while statics use kStaticBackground's (2, 0).
  button.SetBackground({kPagePicture, QPoint(0, 0), false});
  button.SetFontFamily("Tahoma");
  button.SetFontSize(points);
}

void DressEdit(PictureEdit& edit, qreal points, int max_length, int left_margin, int right_margin) {
  edit.SetFrame(kEditFramePicture);
  edit.SetBackgroundPicture(kPagePicture);
  edit.SetTextColor(0xFFFFFFFF);
  edit.SetFontFamily("Tahoma");
  edit.SetFontSize(points);
  edit.setMaxLength(max_length);
  // Only the side margins are set; the text keeps clear of the frame picture's left and right
  // edges by these pixels.
  edit.setTextMargins(left_margin, 0, right_margin, 0);
}

}  // namespace cv::ui
