#pragma once
// The dialog templates of deskhost's windows as tables (there is no resource
// compiler here), and the layout that places them in pixels with fixed
// dialog base units of 6 x 13, as the pictures were drawn for: every window
// has the same pixel size and positions at any screen DPI.
#include <QRect>
#include <cstdint>
#include <span>

class QWidget;

namespace cv::ui {

inline constexpr int kBaseUnitX = 6;
inline constexpr int kBaseUnitY = 13;

enum class ItemKind { kStatic, kButton, kEdit, kCheckBox, kFrame, kCombo, kIcon };

// Style flags of a template item.
enum ItemStyle : uint32_t {
  kHidden = 1u << 0,
  kDisabled = 1u << 1,
  kCentered = 1u << 2,   // static text centred
  kPassword = 1u << 3,   // edit shows password characters
  kNumber = 1u << 4,     // edit takes digits only
  kMultiline = 1u << 5,  // check box label may use several lines
  kLeftText = 1u << 6,   // check box label left of the box
  kDefault = 1u << 7,    // default push button
};

struct TemplateItem {
  int id;
  ItemKind kind;
  const char* text;
  int x, y, cx, cy;  // dialog units
  uint32_t style;
};

struct DialogTemplate {
  int id;
  int cx, cy;        // dialog units
  const char* face;  // nullptr: a template without a font of its own
  int points;
  int weight;
  bool italic;
  const char* caption;
  std::span<const TemplateItem> items;
};

// Templates 100 (About box), 102 (main window), 103-107 (the pages).
const DialogTemplate* FindTemplate(int id);

// Dialog units to pixels: (units x base / 4 or 8) + 0.5, truncated.
QRect DialogUnitsToPixels(int x, int y, int cx, int cy);

// Creates the template's children on `dialog` (statics, picture buttons,
// picture edits, check boxes, picture frames, combo boxes), each named by its
// id, gives the dialog and them the template font (made for 96 DPI), sizes
// the dialog and places each child in pixels.
void BuildFromTemplate(QWidget& dialog, const DialogTemplate& dialog_template);

}  // namespace cv::ui
