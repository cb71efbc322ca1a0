// The compiled-in pictures: every one the window uses, at the size its
// controls are drawn for, and the faces of one control told apart at their
// centre pixel.
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <set>
#include <vector>

#include "deskhost/ui/art_ids.h"
#include "deskhost/ui/png_store.h"
#include "deskhost/ui/system_tray.h"
#include "deskhost/ui/tests/test_pictures.h"

namespace cv::ui {
namespace {

struct PictureSize {
  int id;
  int width;
  int height;
};

constexpr PictureSize kSizes[] = {
    {129, 100, 29}, {130, 100, 29}, {131, 100, 29}, {132, 100, 29}, {133, 37, 27}, {134, 37, 27},   {135, 37, 27},
    {136, 37, 27},  {137, 35, 27},  {138, 35, 27},  {139, 35, 27},  {140, 35, 27}, {141, 505, 365}, {142, 503, 1},
    {143, 99, 29},  {144, 99, 29},  {145, 99, 29},  {146, 99, 29},  {147, 99, 29}, {148, 99, 29},   {149, 99, 29},
    {150, 99, 29},  {151, 99, 29},  {152, 99, 29},  {153, 99, 29},  {154, 99, 29}, {155, 503, 298}, {156, 19, 19},
    {157, 19, 19},  {158, 19, 19},  {159, 19, 19},  {160, 19, 19},  {161, 19, 19}, {162, 25, 25},   {163, 25, 25},
    {164, 213, 30}, {165, 32, 32},  {166, 32, 32},  {168, 32, 32},  {169, 48, 48}, {170, 25, 25},   {171, 25, 25},
    {172, 25, 25},  {173, 464, 39}, {174, 25, 25},
};

TEST(PicturesTest, EveryPictureExistsAtItsSize) {
  for (const PictureSize& expected : kSizes) {
    const QImage picture = PngStore::Resources().image(expected.id);
    ASSERT_FALSE(picture.isNull()) << expected.id;
    EXPECT_EQ(picture.size(), QSize(expected.width, expected.height)) << expected.id;
  }
  EXPECT_TRUE(PngStore::Resources().image(167).isNull());  // a menu id, not a picture
  EXPECT_TRUE(PngStore::Resources().image(175).isNull());
  EXPECT_TRUE(PngStore::Resources().image(0).isNull());
}

QRgb Centre(int id) {
  const QImage picture = PngStore::Resources().image(id).convertToFormat(QImage::Format_ARGB32);
  return picture.pixel(picture.width() / 2, picture.height() / 2);
}

// The faces of one control, each opaque at its centre and unlike the others.
TEST(PicturesTest, FacesDifferAtTheirCentre) {
  const std::vector<std::vector<int>> sets = {
      {129, 130, 131, 132}, {133, 134, 135, 136}, {137, 138, 139, 140},           {143, 144, 145, 146},
      {147, 148, 149, 150}, {151, 152, 153, 154}, {156, 157, 158, 159, 160, 161}, {162, 163},
      {165, 166, 168},      {170, 171, 172}};
  for (const auto& faces : sets) {
    std::set<QRgb> seen;
    for (int id : faces) {
      EXPECT_EQ(qAlpha(Centre(id)), 255) << id;
      EXPECT_TRUE(seen.insert(Centre(id)).second) << id << " looks like another face of its control";
    }
  }
}

// Labels are white on buttons, caption buttons and pressed or hot tabs, black
// on normal tabs: the faces under them must be dark or light to match.
TEST(PicturesTest, FacesSuitTheirLabels) {
  const auto lightness = [](int id) { return QColor(Centre(id)).lightness(); };
  for (int id : {129, 131, 132, 133, 135, 136, 137, 139, 140, 143, 146, 147, 150, 151, 154})
    EXPECT_LT(lightness(id), 150) << id;
  for (int id : {144, 148, 152}) EXPECT_GT(lightness(id), 200) << id;
  // The edit frame is dark inside (white text) and the page is plain white.
  EXPECT_EQ(Centre(164), qRgb(55, 55, 55));
  EXPECT_EQ(Centre(155), qRgb(255, 255, 255));
}

TEST(PicturesTest, TheApplicationIconHasThreeSizes) {
  const QIcon icon = AppIcon();
  ASSERT_FALSE(icon.isNull());
  const QList<QSize> sizes = icon.availableSizes();
  for (int size : {16, 32, 48}) EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
  EXPECT_FALSE(LoadPngIcon(PngStore::Resources(), kArtTrayOn).isNull());
  EXPECT_TRUE(LoadPngIcon(PngStore::Resources(), CSystemTray::kMenuId).isNull());
}

TEST(PicturesTest, ATestStoreCanMissPictures) {
  const test::SolidStore store({131});
  EXPECT_TRUE(store.image(131).isNull());
  EXPECT_EQ(store.image(129).size(), QSize(100, 29));
  EXPECT_EQ(store.image(129).pixel(50, 14), test::SolidColor(129));
}

}  // namespace
}  // namespace cv::ui
