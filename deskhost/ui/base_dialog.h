#pragma once
// The skinned top-level window: no frame, rounded corners, a picture caption
// with a centred title and Minimize and Close picture buttons, dragged by the
// caption band.
#include <QPixmap>
#include <QPoint>
#include <QString>

#include "deskhost/ui/dialog_ext.h"

namespace cv::ui {

class CustomStatic;
class PictureButton;

class BaseDialog : public DialogExt {
  Q_OBJECT

 public:
  static constexpr int kMinimizeId = 60001;
  static constexpr int kCloseId = 60002;
  static constexpr int kCaptionId = 60003;
  static constexpr int kCaptionBandBottom = 33;

  explicit BaseDialog(int template_id, QWidget* parent = nullptr);
  ~BaseDialog() override;

  // The picture the whole window background is cut from; set before Create.
  void SetBackgroundId(int id) { background_id_ = id; }
  int background_id() const { return background_id_; }

  // Fits the text to the window's width and shows it as the caption.
  void SetCaptionText(const QString& text);
  QString caption_text() const { return caption_text_; }
  // Family (Arial when not installed) and size in points at 96 DPI.
  void SetCaptionFont(const QString& family, qreal points);

  PictureButton* minimize_button() const { return minimize_; }
  PictureButton* close_button() const { return close_; }
  CustomStatic* caption() const { return caption_; }
  bool dragging() const { return dragging_; }

  // The caption text as it fits a window `width` pixels wide: characters
  // above U+00FF take two columns, others one; past width / 8.5 columns the
  // text is cut and its last three characters become dots.
  static QString FitCaption(const QString& text, int width);

 protected:
  bool OnInitDialog() override;
  // The Close button; the base closes the window.
  virtual void OnCancel();
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The whole window background: the picture at (0, 0), rendered once.
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void RenderBackground();

  PictureButton* minimize_ = nullptr;
  PictureButton* close_ = nullptr;
  CustomStatic* caption_ = nullptr;
  QString caption_text_;
  int background_id_ = 0;
  QPixmap background_;
  bool dragging_ = false;
  QPoint drag_anchor_;
};

}  // namespace cv::ui
