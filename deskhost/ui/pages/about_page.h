#pragma once
// The About page (the statement with its licence link, the open-source
// acknowledgements, support, the program's version) and the small modal
// About box.
#include <QDialog>
#include <QString>

#include "deskhost/ui/dialog_ext.h"

namespace cv::ui {

// "Version a.b.c.d": the product version this program was built as.
QString GetVersionText();

// The documents the page links to by relative name; they ship beside the
// program.
inline constexpr const char* kAboutDocuments[] = {"EULA.htm", "Acknowledgements.htm"};

// Copies each About document that `to_dir` lacks from `from_dir`, so the
// page's relative links (resolved against the current directory) find them.
// Returns how many are in `to_dir` afterwards.
int PlaceAboutDocuments(const QString& from_dir, const QString& to_dir);

class CDlgAbout : public DlgChildBase {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 107;
  explicit CDlgAbout(QWidget* parent);

 protected:
  bool OnInitDialog() override;
};

// Template 100; run with exec().
class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace cv::ui
