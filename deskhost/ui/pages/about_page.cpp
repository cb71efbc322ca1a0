#include "deskhost/ui/pages/about_page.h"

namespace cv::ui {

QString GetVersionText() { return QString(); }

CDlgAbout::CDlgAbout(QWidget* parent) : DlgChildBase(kTemplateId, parent) {}
bool CDlgAbout::OnInitDialog() { return true; }

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {}

}  // namespace cv::ui
