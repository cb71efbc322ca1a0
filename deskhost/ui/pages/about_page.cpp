/*
 * Builds the About page and the small modal About box. Before its controls are filled, the page
 * copies the documents it links to from the program's directory into the current directory. It
 * then fills three centred texts, each with a text part and a link part, and adds a separator
 * picture and the version line. The box builds itself from template 100, restyles its direct text
 * children and makes the button named "1" accept it.
 */
#include "deskhost/ui/art_ids.h"
#include "deskhost/ui/pages/about_page.h"

#include <QDir>
#include <QFile>

#include "deskhost/ui/custom_static.h"
#include "deskhost/ui/dialog_template.h"
#include "deskhost/ui/pages/page_style.h"
#include "deskhost/ui/picture_button.h"
#include "deskhost/ui/picture_static.h"
#include "deskhost/ui/ui_string_ids.h"
#include "deskhost/ui/ui_strings.h"
#include "platform/paths.h"

namespace cv::ui {
namespace {

enum : int { kSeparator = 1005, kStatement = 1007, kOpenSource = 1008, kSupport = 1009, kVersion = 1032 };
constexpr int kSeparatorPicture = kArtSeparator;

}  // namespace

QString GetVersionText() {
  return QString("%1 %2.%3.%4.%5")
      .arg(LoadUiString(kStrVersion))
      .arg(CV_VERSION_MAJOR)
      .arg(CV_VERSION_MINOR)
      .arg(CV_VERSION_PATCH)
      .arg(CV_VERSION_TWEAK);
}

int PlaceAboutDocuments(const QString& from_dir, const QString& to_dir) {
  int present = 0;
  for (const char* name : kAboutDocuments) {
    const QString target = QDir(to_dir).filePath(name);
    // A document already in `to_dir` is counted and never overwritten. A failed copy is not
    // counted, so with one document present and one copy failing the result is 1.
    if (QFile::exists(target) || QFile::copy(QDir(from_dir).filePath(name), target)) ++present;
  }
  return present;
}

CDlgAbout::CDlgAbout(QWidget* parent) : DlgChildBase(kTemplateId, parent) {}

bool CDlgAbout::OnInitDialog() {
  // deskhost works in the user's state directory; the documents ship beside
  // the program.
  const std::string program_dir = platform::ExecutableDir();
  // Without a known program directory nothing is copied, and the links find only documents already
  // in the current directory. The returned count is not used here.
  if (!program_dir.empty()) PlaceAboutDocuments(QString::fromStdString(program_dir), QDir::currentPath());
  auto* statement = Item<CustomStatic>(kStatement);
  DressStatic(*statement, kBodyText, 12, Qt::AlignHCenter);
  // Each part holds a text, an optional link target and a colour. The licence and acknowledgement
  // targets are relative names that resolve against the current directory.
  statement->SetRichText({{LoadUiString(kStrMadeBy), QString(), kBodyText, {}},
                          {LoadUiString(kStrLicenseLink), "EULA.htm", kLinkText, {}}});

  auto* open_source = Item<CustomStatic>(kOpenSource);
  DressStatic(*open_source, kBodyText, 12, Qt::AlignHCenter);
  open_source->SetRichText({{LoadUiString(kStrOpenSourceIntro), QString(), kBodyText, {}},
                            {LoadUiString(kStrOpenSourceLink), "Acknowledgements.htm", kLinkText, {}}});

  auto* support = Item<CustomStatic>(kSupport);
  DressStatic(*support, kBodyText, 12, Qt::AlignHCenter);
  support->SetRichText({{LoadUiString(kStrSupportIntro), QString(), kBodyText, {}},
                        {LoadUiString(kStrSupportLink), QString(kProductSite) + "/support", kLinkText, {}}});

  auto* separator = Item<PictureStatic>(kSeparator);
  separator->SetBackgroundPicture(kPagePicture);
  separator->SetPicture(kSeparatorPicture);

  auto* version = Item<CustomStatic>(kVersion);
  version->SetText(GetVersionText());
  DressStatic(*version, kGreyText, 10, Qt::AlignRight);
  return true;
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  BuildFromTemplate(*this, *FindTemplate(100));
  // The template's texts as they stand, in the window's own font.
  for (auto* text : findChildren<CustomStatic*>(QString(), Qt::FindDirectChildrenOnly)) {
    text->SetTextColor(0xFF000000);
    text->SetFontFamily("MS Shell Dlg");
    text->SetFontSize(8);
  }
  // The button is looked up by object name among direct children only. If it is absent, no button
  // accepts the box.
  if (auto* ok = findChild<PictureButton*>("1", Qt::FindDirectChildrenOnly)) {
    ok->SetFaces(kArtButtonHot, kArtButtonNormal, kArtButtonPressed, kArtButtonDisabled);
    ok->SetFontSize(8);
    connect(ok, &PictureButton::clicked, this, &QDialog::accept);
  }
}

}  // namespace cv::ui
