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
