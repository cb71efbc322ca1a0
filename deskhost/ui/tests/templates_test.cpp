// The dialog templates laid out with fixed base units: the pixel positions
// the pictures are drawn for, the same at 96 and 144 DPI (ctest runs this
// twice), children found by their ids.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include "deskhost/ui/app_setup.h"
#include "deskhost/ui/custom_check_box.h"
#include "deskhost/ui/custom_static.h"
#include "deskhost/ui/dialog_ext.h"
#include "deskhost/ui/dialog_template.h"
#include "deskhost/ui/picture_button.h"
#include "deskhost/ui/picture_edit.h"
#include "deskhost/ui/picture_static.h"
#include "deskhost/ui/tests/test_pictures.h"

namespace cv::ui {
namespace {

// One expected child: the template it is created from, the child's item id there, and its geometry
// in pixels relative to the dialog.
struct Placement {
  int template_id;
  int item;
  QRect pixels;
};

// Positions in pixels, worked out by hand from the templates' dialog units.
const Placement kPlacements[] = {
    {102, 1000, {2, 36, 99, 28}},     {102, 1001, {102, 36, 99, 28}},   {102, 1002, {203, 36, 99, 28}},
    {102, 1003, {303, 36, 99, 28}},   {102, 1004, {404, 36, 99, 28}},   {103, 1020, {11, 11, 485, 23}},
    {103, 1038, {11, 41, 485, 16}},   {103, 1034, {87, 57, 128, 73}},   {103, 1024, {215, 57, 276, 73}},
    {103, 1025, {9, 132, 485, 18}},   {103, 1023, {176, 169, 155, 29}}, {103, 1021, {86, 189, 335, 37}},
    {103, 1022, {24, 237, 462, 39}},  {104, 1017, {30, 8, 443, 54}},    {104, 1018, {30, 62, 443, 54}},
    {104, 1036, {30, 122, 434, 42}},  {104, 1037, {30, 171, 443, 49}},  {104, 1019, {30, 216, 443, 18}},
    {104, 1035, {30, 242, 443, 23}},  {105, 1014, {27, 16, 446, 47}},   {105, 1015, {77, 73, 84, 28}},
    {105, 1016, {77, 120, 84, 28}},   {105, 1025, {167, 70, 221, 23}},  {105, 1026, {167, 119, 221, 23}},
    {105, 1028, {393, 70, 30, 33}},   {105, 1029, {393, 117, 30, 33}},  {105, 1031, {215, 163, 75, 23}},
    {105, 1032, {90, 158, 315, 28}},  {105, 1030, {65, 200, 375, 52}},  {106, 1043, {27, 8, 441, 41}},
    {106, 1039, {132, 57, 248, 23}},  {106, 1047, {387, 57, 107, 23}},  {106, 1041, {14, 60, 113, 24}},
    {106, 1040, {132, 94, 248, 23}},  {106, 1046, {428, 93, 30, 33}},   {106, 1042, {14, 96, 113, 24}},
    {106, 1015, {62, 130, 378, 21}},  {106, 1045, {101, 146, 300, 24}}, {106, 1010, {29, 158, 444, 39}},
    {106, 1044, {198, 187, 104, 23}}, {106, 1011, {95, 211, 104, 26}},  {106, 1024, {207, 211, 108, 23}},
    {106, 1013, {333, 211, 92, 23}},  {106, 1012, {29, 244, 444, 18}},  {106, 1014, {30, 263, 444, 21}},
    {107, 1007, {29, 13, 446, 96}},   {107, 1008, {45, 125, 413, 62}},  {107, 1009, {29, 198, 446, 28}},
    {107, 1005, {63, 249, 375, 8}},   {107, 1032, {218, 263, 270, 16}},
};

// Builds each template once and checks only the kPlacements rows for it; one failed ASSERT on a
// missing child stops the whole test, not just that row.
TEST(TemplatesTest, ChildrenSitAtTheirPixelPositions) {
  for (int id : {102, 103, 104, 105, 106, 107}) {
    DialogExt dialog(id);
    ASSERT_TRUE(dialog.Create()) << id;
    for (const Placement& p : kPlacements) {
      if (p.template_id != id) continue;
      QWidget* child = dialog.Item<QWidget>(p.item);
      ASSERT_NE(child, nullptr) << id << "/" << p.item;
      EXPECT_EQ(child->geometry(), p.pixels) << id << "/" << p.item;
    }
  }
}

TEST(TemplatesTest, WindowSizes) {
  // The main window 102 is 506 by 366 and every page 103 to 107 is 504 by 293, at either DPI the
  // test runs at.
  const std::pair<int, QSize> sizes[] = {{100, {255, 101}}, {102, {506, 366}}, {103, {504, 293}}, {104, {504, 293}},
                                         {105, {504, 293}}, {106, {504, 293}}, {107, {504, 293}}};
  for (const auto& [id, size] : sizes) {
    DialogExt dialog(id);
    ASSERT_TRUE(dialog.Create()) << id;
    EXPECT_EQ(dialog.size(), size) << id;
  }
  // Template 101 is not one Create can build, so it must return false.
  DialogExt missing(101);
  EXPECT_FALSE(missing.Create());
}

TEST(TemplatesTest, ChildrenHaveTheirKindAndState) {
  DialogExt main_window(102);
  ASSERT_TRUE(main_window.Create());
  for (int id : {1, 2}) {
    auto* button = main_window.Item<PictureButton>(id);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isHidden());
    EXPECT_FALSE(button->isEnabled());
  }
  EXPECT_EQ(main_window.Item<PictureButton>(1003)->text(), "Network");

  DialogExt security(105);
  ASSERT_TRUE(security.Create());
  EXPECT_EQ(security.Item<PictureEdit>(1025)->echoMode(), QLineEdit::Password);
  EXPECT_NE(security.Item<PictureStatic>(1028), nullptr);
  EXPECT_TRUE(security.Item<CustomStatic>(1030)->isHidden());
  EXPECT_FALSE(security.Item<CustomStatic>(1014)->isHidden());
  EXPECT_EQ(security.Item<CustomStatic>(1015)->text(), "Password:");
  EXPECT_FALSE(security.Item<PictureButton>(1031)->isEnabled());

  DialogExt settings(104);
  ASSERT_TRUE(settings.Create());
  EXPECT_NE(settings.Item<CustomCheckBox>(1017), nullptr);
  EXPECT_NE(settings.Item<QComboBox>(1037), nullptr);
  EXPECT_FALSE(settings.Item<QComboBox>(1037)->isEnabled());

  DialogExt network(106);
  ASSERT_TRUE(network.Create());
  QLineEdit* port = network.Item<PictureEdit>(1024);
  // keyClicks types each character separately, so the two letters are refused while the digits on
  // either side of them still land: 12ab3 leaves 123.
  QTest::keyClicks(port, "12ab3");
  EXPECT_EQ(port->text(), "123");  // digits only

  DialogExt about_box(100);
  ASSERT_TRUE(about_box.Create());
  EXPECT_EQ(about_box.windowTitle(), "About ORLOServ");
  EXPECT_NE(about_box.Item<QLabel>(128), nullptr);
  // The about box's button is at (170, 67), 75 by 23, inside its 255 by 101 window.
  EXPECT_EQ(about_box.Item<PictureButton>(1)->geometry(), QRect(170, 67, 75, 23));
}

// The template font is made for 96 DPI: Tahoma 8 is 11 pixels high at any
// screen DPI; fonts the owners size in points keep their 96-DPI pixel size.
TEST(TemplatesTest, FontsKeepTheirPixelSize) {
  DialogExt page(103);
  ASSERT_TRUE(page.Create());
  // The run really is at the DPI ctest asked for.
  if (qEnvironmentVariableIsSet("QT_FONT_DPI")) {
    // Only checked when ctest sets QT_FONT_DPI, so a plain run at the default DPI still passes.
    EXPECT_EQ(page.logicalDpiX(), qEnvironmentVariableIntValue("QT_FONT_DPI"));
  }
  // No device-pixel scaling: one pixel of the window is one pixel of the screen.
  EXPECT_EQ(page.devicePixelRatioF(), 1.0);
  // The dialog and its first child both keep 11 pixels, the template font, at 144 DPI as at 96.
  EXPECT_EQ(page.font().pixelSize(), 11);
  EXPECT_EQ(page.Item<QWidget>(1020)->font().pixelSize(), 11);
  const QString family = ResolveFontFamily("Tahoma");
  // Point sizes convert at 96/72, four pixels per three points: 9 gives 12, 10 gives 13.33 which
  // comes out as 13, 12 gives 16, and 13 gives 17.33 which comes out as 17.
  for (auto [points, pixels] : {std::pair{9.0, 12}, std::pair{10.0, 13}, std::pair{12.0, 16}, std::pair{13.0, 17}})
    EXPECT_EQ(QFontInfo(MakeFont(family, points, kRegular, page)).pixelSize(), pixels) << points;
}

TEST(TemplatesTest, ATemplateWithoutAFontGetsTahoma8) {
  const TemplateItem items[] = {{7, ItemKind::kStatic, "x", 1, 2, 3, 4, 0}};
  const DialogTemplate plain{1, 40, 16, nullptr, 0, 0, false, "", items};
  QWidget dialog;
  BuildFromTemplate(dialog, plain);
  EXPECT_EQ(dialog.font().pixelSize(), 11);
  EXPECT_EQ(dialog.font().weight(), QFont::Normal);
  EXPECT_FALSE(dialog.font().italic());
  EXPECT_EQ(dialog.font().family(), ResolveFontFamily("Tahoma"));
  // 60 by 26 is 1.5 times the template's 40 and 1.625 times its 16, the same fixed scaling the
  // pixel tables above rely on.
  EXPECT_EQ(dialog.size(), QSize(60, 26));
}

// A page paints its background copy from (4, 4), leaving 4 pixels on the
// left and top and 8 on the right and bottom to the window behind it.
TEST(TemplatesTest, PageBackgroundLeavesItsBand) {
  // A SolidStore with nothing missing, so picture 155 paints as SolidColor(155) and a single pixel
  // shows whether it was drawn.
  test::SolidStore store;
  QWidget window;
  // Sized like template 102, the main window.
  window.resize(506, 366);
  DlgChildBase page(103, &window);
  page.SetPngStore(&store);
  ASSERT_TRUE(page.Create());
  // 502 by 291, so the painted area runs from 4 to 493 across and from 4 to 282 down.
  page.setGeometry(2, 75, 502, 291);
  const QRgb ground = test::Ground(page);
  EXPECT_EQ(test::PixelAt(page, QPoint(250, 150)), ground);  // nothing before PrepareBackground
  // PrepareBackground chooses picture 155, the 503 by 298 page picture listed in the pictures
  // test.
  page.PrepareBackground();
  EXPECT_EQ(page.background_id(), 155);
  EXPECT_EQ(test::PixelAt(page, QPoint(3, 3)), ground);
  EXPECT_EQ(test::PixelAt(page, QPoint(4, 4)), test::SolidColor(155));
  // The last painted pixel is 9 in from the far corner; the next column and row belong to the
  // 8-pixel band.
  EXPECT_EQ(test::PixelAt(page, QPoint(502 - 9, 291 - 9)), test::SolidColor(155));
  EXPECT_EQ(test::PixelAt(page, QPoint(502 - 8, 100)), ground);
  EXPECT_EQ(test::PixelAt(page, QPoint(100, 291 - 8)), ground);
}

// Both are set by PrepareApplication, which qt_test_main runs before constructing QApplication.
TEST(ApplicationTest, NameGivesTheWindowClass) {
  EXPECT_EQ(QApplication::applicationName(), "CorvantelVuruze");
  EXPECT_EQ(qgetenv("QT_ENABLE_HIGHDPI_SCALING"), "0");
}

// An unknown family must resolve to whatever Arial resolves to, and even an empty name gives a
// usable family.
TEST(TemplatesTest, FamiliesFallBack) {
  EXPECT_EQ(ResolveFontFamily("No Such Family Here"), ResolveFontFamily("Arial"));
  // Tahoma is checked by name only when loading the application fonts reports success, so the test
  // does not depend on the font files loading.
  if (LoadApplicationFonts()) {
    EXPECT_EQ(ResolveFontFamily("Tahoma"), "Tahoma");
  }
  EXPECT_FALSE(ResolveFontFamily("").isEmpty());
}

}  // namespace
}  // namespace cv::ui
