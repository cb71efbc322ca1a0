// Gallery: writes a PNG of every control face and every dialog template at
// the current DPI, for a person to look at.
//   deskhost_ui_gallery <directory>   (QT_FONT_DPI=144 for the 144-DPI set)
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEnterEvent>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "deskhost/ui/app_setup.h"
#include "deskhost/ui/base_dialog.h"
#include "deskhost/ui/custom_check_box.h"
#include "deskhost/ui/custom_static.h"
#include "deskhost/ui/dialog_ext.h"
#include "deskhost/ui/dialog_template.h"
#include "deskhost/ui/picture_button.h"
#include "deskhost/ui/picture_edit.h"
#include "deskhost/ui/picture_static.h"
#include "deskhost/ui/png_store.h"
#include "deskhost/ui/ui_string_ids.h"
#include "deskhost/ui/ui_strings.h"
#include "deskhost/server/settings_store.h"
#include "deskhost/ui/pages/about_page.h"
#include "deskhost/ui/pages/network_page.h"
#include "deskhost/ui/pages/options_page.h"
#include "deskhost/ui/pages/security_page.h"
#include "deskhost/ui/pages/status_page.h"

namespace cv::ui {
namespace {

QString g_dir;
bool g_ok = true;

// Renders the widget with grab() and saves it as <g_dir>/<name>.png. A failed save is reported on
// stderr and recorded in g_ok. The gallery then goes on with the next image.
void Write(QWidget& widget, const QString& name) {
  const QString path = g_dir + "/" + name + ".png";
  if (!widget.grab().save(path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    g_ok = false;
  }
}

// A white strip holding one control per face.
struct Strip {
  // The width holds count cells with a 10-px gap before, between and after them. The height adds
  // 10 px above and below. For example, cells of 155x29 with count 4 give 155*4 + 10*5 = 670 by
  // 49. The white palette with auto-fill makes the gaps white in the grab.
  explicit Strip(QSize cell, int count) {
    window.resize(cell.width() * count + 10 * (count + 1), cell.height() + 20);
    window.setAutoFillBackground(true);
    window.setPalette(QPalette(Qt::white));
  }
  QWidget window;
  // Returns the next cell's top-left corner and advances used. For a 155-px cell, x runs 10, 175,
  // 340, 505, and y is always 10. Callers ask for at most count cells, so every control lies
  // inside the window.
  QPoint Next(QSize cell) { return QPoint(10 + (cell.width() + 10) * used++, 10); }
  int used = 0;
};

// One row of the button table. The four picture ids are listed as hot, normal, pressed, disabled.
// labels holds the label colours by the same position, and each position goes to SetFace as face 0
// to 3.
struct FaceSet {
  const char* name;
  QSize size;
  int hot, normal, pressed, disabled;
  QRgb labels[4];
  const char* text;
  int font_points;
};

// Writes one PNG per FaceSet, holding four identical buttons that are each forced into one face.
void ButtonFaces() {
  const FaceSet sets[] = {
      {"button", {155, 29}, 131, 129, 132, 130, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, "Start", 10},
      {"caption_close", {37, 27}, 135, 133, 136, 134, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, "Close", 10},
      {"caption_minimize",
       {37, 27},
       139,
       137,
       140,
       138,
       {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
       "Minimize",
       10},
      {"tab_middle", {99, 28}, 146, 144, 143, 145, {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF808080}, "Settings", 10},
      {"tab_status", {99, 28}, 150, 148, 147, 149, {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF808080}, "Status", 10},
      {"tab_about", {99, 28}, 154, 152, 151, 153, {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF808080}, "About", 10},
      {"bubble_close", {25, 25}, 171, 172, 170, 172, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, "", 10},
  };
  for (const FaceSet& set : sets) {
    Strip strip(set.size, 4);
    const int pictures[4] = {set.hot, set.normal, set.pressed, set.disabled};
    // Shown in the order normal, hot, pressed, disabled.
    for (int face : {PictureButton::kNormal, PictureButton::kHot, PictureButton::kPressed, PictureButton::kDisabled}) {
      // The button is a child of strip.window, so it is destroyed with the strip at the end of
      // each pass.
      auto* button = new PictureButton(&strip.window);
      button->setGeometry(QRect(strip.Next(set.size), set.size));
      button->setText(set.text);
      // Every copy gets all four faces, so the copies differ only in the state forced below.
      for (int f = 0; f < 4; ++f) button->SetFace(f, pictures[f], set.labels[f]);
      button->SetFontFamily("Tahoma");
      button->SetFontSize(set.font_points);
      // The hot face is reached by sending a synthetic enter event at (1,1), so the button goes
      // through its own hover handling.
      if (face == PictureButton::kHot) {
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(button, &enter);
      }
      // With no mouse held down, the pressed face is shown by latching the button.
      if (face == PictureButton::kPressed) button->SetLatched(true);
      if (face == PictureButton::kDisabled) button->setEnabled(false);
    }
    // Written once all four copies are placed, as faces_<name>.png.
    Write(strip.window, QString("faces_") + set.name);
  }
}

// Stacks six check boxes in rows 60 px apart, at y = 10 + look*60. The last row ends at 10 + 5*60
// + 54 = 364, and 10 more px give the window height of 374.
void CheckBoxLooks() {
  const QSize size(443, 54);
  QWidget window;
  window.resize(size.width() + 20, (size.height() + 6) * 6 + 14);
  window.setAutoFillBackground(true);
  window.setPalette(QPalette(Qt::white));
  for (int look = 0; look < 6; ++look) {
    auto* box = new CustomCheckBox(&window);
    box->setGeometry(10, 10 + look * (size.height() + 6), size.width(), size.height());
    // Every box gets the same six pictures; only SetVisualState(look) makes them differ.
    box->SetLookPictures({157, 160, 159, 156, 158, 161});
    box->SetText(LoadUiString(kStrOptionAutoStart));
    // Multiline lets the auto-start text wrap inside the 443-px width.
    box->SetMultiline(true);
    box->SetTextColor(0xFF515151);
    box->SetFontFamily("Tahoma");
    box->SetFontSize(11);
    box->SetBackground({155, QPoint(2, 0), false});
    box->SetVisualState(look);
  }
  Write(window, "faces_check_box");
}

void EditsAndMarks() {
  QWidget window;
  window.resize(260, 110);
  window.setAutoFillBackground(true);
  window.setPalette(QPalette(Qt::white));
  auto* edit = new PictureEdit(&window);
  edit->setGeometry(10, 10, 221, 23);
  edit->SetFrame(164);
  edit->SetBackgroundPicture(155);
  edit->setText("user@example.com");
  edit->SetFontFamily("Tahoma");
  auto* password = new PictureEdit(&window);
  password->setGeometry(10, 45, 221, 23);
  password->SetFrame(164);
  password->SetBackgroundPicture(155);
  // Password echo mode makes the image show masked characters instead of "abc12345".
  password->setEchoMode(QLineEdit::Password);
  password->setText("abc12345");
  // The three marks are 30x33 and placed 40 px apart, at x = 10, 50 and 90.
  int x = 10;
  for (int id : {162, 163, 174}) {
    auto* mark = new PictureStatic(&window);
    mark->setGeometry(x, 75, 30, 33);
    mark->SetBackgroundPicture(155);
    mark->SetPicture(id);
    x += 40;
  }
  Write(window, "faces_edits_and_marks");
}

void RichText() {
  // Unlike the other galleries, this window sets no white palette. Any area the two statics leave
  // uncovered shows the default window colour.
  QWidget window;
  window.resize(466, 160);
  auto* statement = new CustomStatic(&window);
  statement->setGeometry(10, 10, 446, 96);
  statement->SetBackground({155, QPoint(2, 0), false});
  statement->SetFontFamily("Tahoma");
  statement->SetFontSize(12);
  statement->SetAlignment(Qt::AlignHCenter);
  // Each run gives its text, a target string (empty for the plain runs), an ARGB colour and an
  // empty last field.
  statement->SetRichText(
      {{LoadUiString(kStrMadeBy), "", 0xFF515151, {}}, {LoadUiString(kStrLicenseLink), "EULA.htm", 0xFF0F69C4, {}}});
  auto* app_line = new CustomStatic(&window);
  app_line->setGeometry(2, 112, 462, 39);
  app_line->SetBackground({173, QPoint(0, 0), false});
  app_line->SetFontFamily("Tahoma");
  app_line->SetFontSize(12);
  app_line->SetAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  app_line->SetRichText({{LoadUiString(kStrWantMobileApp), "", 0xFF202020, {}},
                         {LoadUiString(kStrGetTheApp), "https://www.example.com/", 0xFF0F69C4, {}}});
  Write(window, "rich_text");
}

// Every template, its controls given the pictures their owners give them
// and grey text, so the layout can be judged.
void Dress(DialogExt& dialog) {
  // children() lists only direct children, so controls nested inside another widget are left
  // undressed.
  for (QObject* child : dialog.children()) {
    if (auto* text = qobject_cast<CustomStatic*>(child)) {
      text->SetTextColor(0xFF515151);
      text->SetFontFamily("Tahoma");
      text->SetFontSize(10);
      text->SetBackground({155, QPoint(2, 0), false});
    } else if (auto* button = qobject_cast<PictureButton*>(child)) {
      button->SetFaces(131, 129, 132, 130);
      button->SetFontFamily("Tahoma");
      button->SetFontSize(9);
    } else if (auto* edit = qobject_cast<PictureEdit*>(child)) {
      edit->SetFrame(164);
      edit->SetBackgroundPicture(155);
    } else if (auto* box = qobject_cast<CustomCheckBox*>(child)) {
      box->SetLookPictures({157, 160, 159, 156, 158, 161});
      // The object name goes into the label, so each box can be told apart in the image.
      box->SetText("Check box " + box->objectName());
      box->SetTextColor(0xFF515151);
      box->SetFontFamily("Tahoma");
      box->SetFontSize(11);
    } else if (auto* frame = qobject_cast<PictureStatic*>(child)) {
      frame->SetBackgroundPicture(155);
      // Picture statics wider than 100 px get one picture; narrower ones get another.
      frame->SetPicture(frame->width() > 100 ? 142 : 162);
    }
  }
}

void Templates() {
  for (int id : {103, 104, 105, 106, 107}) {
    // With no parent, the page is its own top-level widget, so grab() captures it alone.
    DlgChildBase page(id, nullptr);
    page.Create();
    Dress(page);
    // Every direct child is made visible, so the image shows the whole layout whatever the
    // template hides.
    for (QWidget* child : page.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) child->setHidden(false);
    // Called after dressing and unhiding, and before the grab.
    page.PrepareBackground();
    Write(page, QString("template_%1").arg(id));
  }
  // Template 100 is a DialogExt, not a DlgChildBase, so it gets no PrepareBackground. Auto-fill
  // paints its background instead.
  DialogExt about_box(100);
  about_box.Create();
  Dress(about_box);
  about_box.setAutoFillBackground(true);
  Write(about_box, "template_100");

  // The main window as its owner dresses it: background, tabs, caption.
  BaseDialog main(102);
  // The background id is set before Create().
  main.SetBackgroundId(141);
  main.Create();
  main.SetCaptionText(LoadUiString(kStrProductName));
  main.SetCaptionFont("Tahoma", 13);
  // Dresses the tabs with ids 1000 to 1004. The first picture is 147 for tab 0, 151 for tab 4 and
  // 143 otherwise. Tab 2, for example, gets SetFaces(146, 144, 143, 145). The SetFace loop repeats
  // those pictures by face number and adds a label colour to each.
  for (int tab = 0; tab < 5; ++tab) {
    auto* button = main.Item<PictureButton>(1000 + tab);
    const int first = tab == 0 ? 147 : tab == 4 ? 151 : 143;
    button->SetFaces(first + 3, first + 1, first, first + 2);
    const QRgb labels[4] = {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF808080};
    for (int f = 0; f < 4; ++f)
      button->SetFace(f, f == 0 ? first + 3 : f == 1 ? first + 1 : f == 2 ? first : first + 2, labels[f]);
    // Only the two outer tabs take background 141, with its flag set to true.
    if (tab == 0 || tab == 4) button->SetBackground({141, QPoint(0, 0), true});
    button->setText(LoadUiString(kStrFirstTab + tab));
    button->SetFontFamily("Tahoma");
    button->SetFontSize(10);
    // Only the first tab is latched, so it is drawn as the selected one.
    button->SetLatched(tab == 0);
  }
  main.close_button()->SetFaces(135, 133, 136, 134);
  main.minimize_button()->SetFaces(139, 137, 140, 138);
  // The status page is a child of main, placed at (2,75) and 502x291, so main's image includes it.
  DlgChildBase status(103, &main);
  status.Create();
  Dress(status);
  status.setGeometry(2, 75, 502, 291);
  status.PrepareBackground();
  // A single image of the main window with its caption, tabs and page.
  Write(main, "template_102");
}

// The tab labels in every language, to judge fonts and fit.
void Languages() {
  // names is indexed by language number up to kUiLanguageCount. It must therefore have at least
  // that many entries, in UiLanguage order.
  const char* names[] = {"en", "de", "fr", "it", "es", "ja", "ko", "zh_Hans", "zh_Hant"};
  for (size_t l = 0; l < kUiLanguageCount; ++l) {
    const auto language = static_cast<UiLanguage>(l);
    Strip strip(QSize(99, 28), 5);
    for (int tab = 0; tab < 5; ++tab) {
      auto* button = new PictureButton(&strip.window);
      button->setGeometry(QRect(strip.Next(QSize(99, 28)), QSize(99, 28)));
      button->SetFaces(146, 144, 143, 145);
      // Overrides the normal face from SetFaces so that its label is black.
      button->SetFace(PictureButton::kNormal, 144, 0xFF000000);
      // The language is passed explicitly, so this pass does not depend on the environment.
      button->setText(LoadUiString(kStrFirstTab + tab, language));
      button->SetFontFamily("Tahoma");
      button->SetFontSize(10);
    }
    Write(strip.window, QString("tabs_%1").arg(names[l]));
  }
}

// Every page as the user sees it, in every language, for a person to judge
// the texts' fit: page_<template>_<language>.png. The pages read and write a
// settings store of their own in a temporary directory.
void Pages() {
  // The temporary directory is removed when Pages returns. HOME, the XDG variables and
  // CV_MACHINE_HIVE point into it, so the settings the pages read and write stay out of the user's
  // own.
  QTemporaryDir home;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) qputenv(name, home.path().toLocal8Bit());
  qputenv("CV_MACHINE_HIVE", (home.path() + "/machine.hive").toLocal8Bit());
  // Parallel arrays: languages holds the LANGUAGE values, and names holds the file-name suffixes
  // for the same index.
  const char* languages[] = {"en", "de", "fr", "it", "es", "ja", "ko", "zh_CN", "zh_TW"};
  const char* names[] = {"en", "de", "fr", "it", "es", "ja", "ko", "zh_Hans", "zh_Hant"};
  // Prepares, shows and writes a freshly created page. The second images of a page call Write
  // directly because the page is already shown.
  auto write = [](DlgChildBase& page, const QString& name) {
    page.PrepareBackground();
    page.show();
    Write(page, name);
  };
  for (size_t l = 0; l < kUiLanguageCount; ++l) {
    // Set before this pass's pages are created.
    qputenv("LANGUAGE", languages[l]);
    const QString suffix = QString("_%1").arg(names[l]);
    // The proxy setting is 1 for the Network pages up to this point and 0 for page_106_port_only
    // after it.
    deskhost::WriteConsoleProfileInt(deskhost::setting::kProxyEnable, 1);
    {
      // Each page lives in its own block, so it is destroyed before the next one is made.
      CDlgStatus page(nullptr, nullptr);
      page.Create();
      page.SetPublicIpText("203.0.113.9");
      page.SetServerState(CDlgStatus::kOn);
      write(page, "page_103" + suffix);
    }
    {
      CDlgOptions page(nullptr, nullptr);
      page.Create();
      write(page, "page_104" + suffix);
    }
    {
      CDlgSecurity page(nullptr, nullptr);
      page.Create();
      write(page, "page_105" + suffix);
      // With the rule text, as a refused password shows it.
      page.Item<QLineEdit>(1025)->setText("abc");
      Write(page, "page_105_refused" + suffix);
    }
    {
      CDlgNetwork page(nullptr, nullptr);
      page.Create();
      write(page, "page_106" + suffix);
      page.SetAccountEntryMode(true);
      Write(page, "page_106_entry" + suffix);
    }
    deskhost::WriteConsoleProfileInt(deskhost::setting::kProxyEnable, 0);
    {
      CDlgNetwork page(nullptr, nullptr);
      page.Create();
      write(page, "page_106_port_only" + suffix);
    }
    {
      CDlgAbout page(nullptr);
      page.Create();
      write(page, "page_107" + suffix);
    }
  }
  // LANGUAGE is unset, so the about box is drawn without a language override.
  qunsetenv("LANGUAGE");
  CAboutDlg box;
  box.setAutoFillBackground(true);
  Write(box, "about_box");
}

}  // namespace
}  // namespace cv::ui

int main(int argc, char** argv) {
  // The offscreen platform must be chosen before the QApplication is built, so no display is
  // needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  cv::ui::PrepareApplication();
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: deskhost_ui_gallery <directory>\n");
    return 1;
  }
  cv::ui::LoadApplicationFonts();
  // The probe widget serves only to read the logical DPI. At 96 the output goes to
  // <directory>/96dpi; with QT_FONT_DPI=144 it goes to <directory>/144dpi.
  QWidget probe;
  cv::ui::g_dir = QString::fromLocal8Bit(argv[1]) + QString("/%1dpi").arg(probe.logicalDpiX());
  // mkpath creates any missing parents. Its result is not checked; a failure shows up as failed
  // writes.
  QDir().mkpath(cv::ui::g_dir);
  cv::ui::ButtonFaces();
  cv::ui::CheckBoxLooks();
  cv::ui::EditsAndMarks();
  cv::ui::RichText();
  cv::ui::Templates();
  cv::ui::Languages();
  // The pages look the same at every DPI (their suites check it): once is enough.
  if (probe.logicalDpiX() == 96) cv::ui::Pages();
  std::printf("wrote %s\n", qPrintable(cv::ui::g_dir));
  // Exits with 1 if any image could not be written, even though the rest were written.
  return cv::ui::g_ok ? 0 : 1;
}
