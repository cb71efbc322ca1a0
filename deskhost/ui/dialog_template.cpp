/*
 * Holds every dialog template as a constant table and turns one into Qt widgets. FindTemplate
 * looks a template up by id; BuildFromTemplate then sets the dialog's font, caption and size, and
 * for each item calls CreateItem for the widget of that kind. It names each child with the item's
 * decimal id, which is what DialogExt::Item searches for, places it with DialogUnitsToPixels and
 * applies the hidden and disabled flags. Because the base units are fixed, the pixel layout comes
 * out the same at any screen DPI.
 */
#include "deskhost/ui/dialog_template.h"

#include <QComboBox>
#include <QLabel>
#include <QRegularExpressionValidator>
#include <QWidget>

#include "deskhost/ui/app_setup.h"
#include "deskhost/ui/custom_check_box.h"
#include "deskhost/ui/custom_static.h"
#include "deskhost/ui/picture_button.h"
#include "deskhost/ui/picture_edit.h"
#include "deskhost/ui/picture_static.h"
#include "deskhost/ui/png_store.h"

namespace cv::ui {
namespace {

using K = ItemKind;

// About box.
constexpr TemplateItem kTemplate100[] = {
    {128, K::kIcon, "", 14, 14, 21, 20, 0},
    {-1, K::kStatic, "ORLOServ, Version 1.0", 42, 14, 114, 8, 0},
    {-1, K::kStatic, "Copyright © Corvantel Inc.", 42, 26, 114, 8, 0},
    {1, K::kButton, "OK", 113, 41, 50, 14, kDefault},
};

// Main window.
constexpr TemplateItem kTemplate102[] = {
    {1, K::kButton, "OK", 0, 0, 50, 14, kHidden | kDisabled | kDefault},
    {2, K::kButton, "Cancel", 0, 0, 50, 14, kHidden | kDisabled},
    {1000, K::kButton, "Status", 1, 22, 66, 17, 0},
    {1001, K::kButton, "Settings", 68, 22, 66, 17, 0},
    {1002, K::kButton, "Security", 135, 22, 66, 17, 0},
    {1003, K::kButton, "Network", 202, 22, 66, 17, 0},
    {1004, K::kButton, "About", 269, 22, 66, 17, 0},
};

// Status page.
constexpr TemplateItem kTemplate103[] = {
    {1020, K::kStatic, "The server is not running!", 7, 7, 323, 14, kCentered},
    {1021, K::kStatic, "You should turn on the server so that remote clients can connect to this computer", 57, 116,
     223, 23, kHidden},
    {1022, K::kStatic, "Want to connect to this computer from an iPhone, iPad, or iPod? Get it here.", 16, 146, 308, 24,
     0},
    {1023, K::kButton, "Start", 117, 104, 103, 18, 0},
    {1024, K::kStatic, "", 143, 35, 184, 45, 0},
    {1025, K::kStatic, "How do I determine which IP address to connect to?", 6, 81, 323, 11, kCentered | kHidden},
    {1034, K::kStatic, "", 58, 35, 85, 45, 0},
    {1038, K::kStatic, "The server is online with the following IP address(es):", 7, 25, 323, 10, 0},
};

// Settings page.
constexpr TemplateItem kTemplate104[] = {
    {1017, K::kCheckBox, "", 20, 5, 295, 33, kMultiline},
    {1018, K::kCheckBox, "", 20, 38, 295, 33, kMultiline},
    {1036, K::kStatic, "", 20, 75, 289, 26, 0},
    {1037, K::kCombo, "", 20, 105, 295, 30, kHidden | kDisabled},
    {1019, K::kCheckBox, "", 20, 133, 295, 11, kHidden | kDisabled | kMultiline},
    {1035, K::kCheckBox, "", 20, 149, 295, 14, kHidden | kDisabled},
};

// Security page.
constexpr TemplateItem kTemplate105[] = {
    {1025, K::kEdit, "", 111, 43, 147, 14, kPassword},
    {1026, K::kEdit, "", 111, 73, 147, 14, kPassword},
    {1031, K::kButton, "Save", 143, 100, 50, 14, kDefault | kHidden | kDisabled},
    {1028, K::kFrame, "", 262, 43, 20, 20, 0},
    {1029, K::kFrame, "", 262, 72, 20, 20, 0},
    {1014, K::kStatic, "Password required to access this computer remotely:", 18, 10, 297, 29, 0},
    {1015, K::kStatic, "Password:", 51, 45, 56, 17, 0},
    {1016, K::kStatic, "Confirm:", 51, 74, 56, 17, 0},
    {1030, K::kStatic, "Your password must be between 8 and 20 characters long, and must contain letters and numbers.",
     43, 123, 250, 32, kHidden},
    {1032, K::kStatic, "Password updated!", 60, 97, 210, 17, kHidden},
};

// Network page; the page sets every text.
constexpr TemplateItem kTemplate106[] = {
    {1043, K::kStatic, "", 18, 5, 294, 25, kCentered},  {1039, K::kEdit, "", 88, 35, 165, 14, 0},
    {1047, K::kButton, "", 258, 35, 71, 14, 0},         {1041, K::kStatic, "", 9, 37, 75, 15, 0},
    {1040, K::kEdit, "", 88, 58, 165, 14, kPassword},   {1046, K::kFrame, "", 285, 57, 20, 20, 0},
    {1042, K::kStatic, "", 9, 59, 75, 15, 0},           {1015, K::kStatic, "", 41, 80, 252, 13, kHidden},
    {1045, K::kStatic, "", 67, 90, 200, 15, kCentered}, {1010, K::kStatic, "", 19, 97, 296, 24, 0},
    {1044, K::kButton, "", 132, 115, 69, 14, kDefault}, {1011, K::kStatic, "", 63, 130, 69, 16, 0},
    {1024, K::kEdit, "", 138, 130, 72, 14, kNumber},    {1013, K::kButton, "", 222, 130, 61, 14, 0},
    {1012, K::kStatic, "", 19, 150, 296, 11, 0},        {1014, K::kStatic, "", 20, 162, 296, 13, 0},
};

// About page; the page replaces every text.
constexpr TemplateItem kTemplate107[] = {
    {1007, K::kStatic, "", 19, 8, 297, 59, 0},
    {1008, K::kStatic, "To learn about the open source components used in this product, click here.", 30, 77, 275, 38,
     0},
    {1009, K::kStatic, "If you need support, click here.", 19, 122, 297, 17, 0},
    {1005, K::kFrame, "", 42, 153, 250, 5, 0},
    {1032, K::kStatic, "Ver 1.0.0.0", 145, 162, 180, 10, 0},
};

// Sizes are in dialog units. Every entry has a face of its own, so the Tahoma fallback in
// BuildFromTemplate is not reached by these tables. The pages' empty captions leave the window
// title as it is.
constexpr DialogTemplate kTemplates[] = {
    {100, 170, 62, "MS Shell Dlg", 8, 400, false, "About ORLOServ", kTemplate100},
    {102, 337, 225, "Tahoma", 8, 400, false, "", kTemplate102},
    {103, 336, 180, "Tahoma", 8, 400, false, "", kTemplate103},
    {104, 336, 180, "Tahoma", 8, 400, false, "", kTemplate104},
    {105, 336, 180, "Tahoma", 8, 400, false, "", kTemplate105},
    {106, 336, 180, "Tahoma", 8, 400, false, "", kTemplate106},
    {107, 336, 180, "Tahoma", 8, 400, false, "", kTemplate107},
};

// Rounds half up by adding 0.5 before truncating. For x = 7 (base 6, divisor 4): 42 / 4 = 10.5,
// plus 0.5 gives 11. For y = 7 (base 13, divisor 8): 91 / 8 = 11.375, plus 0.5 gives 11.875, which
// truncates to 11.
int Scale(int units, int base, int divisor) {
  return static_cast<int>(units * base / static_cast<double>(divisor) + 0.5);
}

// Every control is created with the dialog as its Qt parent, so the dialog owns and deletes it.
// Style bits that do not belong to an item's kind are not read here.
QWidget* CreateItem(QWidget& dialog, const TemplateItem& item) {
  const QString text = QString::fromUtf8(item.text);
  switch (item.kind) {
    case K::kStatic: {
      auto* control = new CustomStatic(&dialog);
      control->SetText(text);
      if (item.style & kCentered) control->SetAlignment(Qt::AlignHCenter);
      return control;
    }
    case K::kButton: {
      auto* control = new PictureButton(&dialog);
      control->setText(text);
      return control;
    }
    case K::kEdit: {
      auto* control = new PictureEdit(&dialog);
      if (item.style & kPassword) control->setEchoMode(QLineEdit::Password);
      // The pattern also accepts the empty string and sets no length limit, so the edit may be
      // left blank.
      if (item.style & kNumber)
        control->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), control));
      return control;
    }
    case K::kCheckBox: {
      auto* control = new CustomCheckBox(&dialog);
      control->SetText(text);
      control->SetMultiline(item.style & kMultiline);
      control->SetTextOnLeft(item.style & kLeftText);
      return control;
    }
    case K::kFrame:
      return new PictureStatic(&dialog);
    case K::kCombo: {
      auto* control = new QComboBox(&dialog);
      // Editable, so the user can type a value that is not in the list.
      control->setEditable(true);
      return control;
    }
    case K::kIcon: {
      auto* control = new QLabel(&dialog);
      // The pixmap is always 32 x 32. The About box's icon item (21 x 20 units) comes out at 32 x
      // 33 pixels, so the top-left alignment keeps the picture from being centred in the spare
      // row.
      control->setPixmap(AppIcon().pixmap(32, 32));
      control->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      return control;
    }
  }
  return nullptr;
}

}  // namespace

// A linear scan that returns the first entry with a matching id. Any id not in kTemplates, such as
// 101, gives nullptr.
const DialogTemplate* FindTemplate(int id) {
  for (const DialogTemplate& t : kTemplates)
    if (t.id == id) return &t;
  return nullptr;
}

QRect DialogUnitsToPixels(int x, int y, int cx, int cy) {
  // Position and size are each rounded on their own, so the right edge is not rounded separately.
  // For tab button 1001, x = 68 becomes 102 and cx = 66 becomes 99.
  return QRect(Scale(x, kBaseUnitX, 4), Scale(y, kBaseUnitY, 8), Scale(cx, kBaseUnitX, 4), Scale(cy, kBaseUnitY, 8));
}

void BuildFromTemplate(QWidget& dialog, const DialogTemplate& dialog_template) {
  // A template without a font of its own gets Tahoma 8 of weight 400.
  const bool own_font = dialog_template.face != nullptr;
  // The font is set before any children are made, so the children inherit it unless they set one
  // of their own.
  dialog.setFont(TemplateFont(own_font ? dialog_template.face : "Tahoma", own_font ? dialog_template.points : 8,
                              own_font ? dialog_template.weight : 400, own_font && dialog_template.italic));
  // A null or empty caption leaves the title alone, so a title set elsewhere is not overwritten.
  if (dialog_template.caption && *dialog_template.caption)
    dialog.setWindowTitle(QString::fromUtf8(dialog_template.caption));
  // Only the size is used here; the origin is always 0. A page of 336 x 180 units becomes 504 x
  // 293 pixels, since 180 × 13 / 8 = 292.5, which rounds up to 293.
  dialog.resize(DialogUnitsToPixels(0, 0, dialog_template.cx, dialog_template.cy).size());
  for (const TemplateItem& item : dialog_template.items) {
    QWidget* child = CreateItem(dialog, item);
    // Setting the object name is what lets Item<T>(id) find this child later among the dialog's
    // direct children.
    child->setObjectName(QString::number(item.id));
    child->setGeometry(DialogUnitsToPixels(item.x, item.y, item.cx, item.cy));
    // These flags are applied after placement. A child hidden here stays hidden when the dialog is
    // shown, until code shows it explicitly.
    if (item.style & kHidden) child->setHidden(true);
    if (item.style & kDisabled) child->setEnabled(false);
  }
}

}  // namespace cv::ui
