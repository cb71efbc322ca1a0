#pragma once
// An edit box painted on a framed picture, its text drawn in a chosen colour
// and font (white on the dark frame). Escape typed into it is dropped, so it
// never closes the dialog around it.
//
// The text is laid out by the line edit itself in the chosen font, inside
// the box's margins: text, caret, selection and clicks then agree (a text
// painted apart from the edit's own layout left the caret elsewhere).
#include <QLineEdit>
#include <QPixmap>

namespace cv::ui {

class PngStore;

class PictureEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit PictureEdit(QWidget* parent = nullptr);

  void SetFrame(int picture) {
    frame_id_ = picture;
    RenderAgain();
  }
  void SetBackgroundPicture(int picture) {
    background_id_ = picture;
    RenderAgain();
  }
  void SetFontFamily(const QString& family);  // Arial when not installed
  void SetFontSize(qreal points) {
    font_size_ = points;
    ApplyFont();
  }  // at 96 DPI
  void SetFontStyle(int style) {
    font_style_ = style;
    ApplyFont();
  }
  void SetTextColor(QRgb color);
  void SetPngStore(const PngStore* store) {
    store_ = store;
    RenderAgain();
  }
  void RenderAgain() {
    rendered_ = false;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void RenderFrame();
  void ApplyFont();

  const PngStore* store_;
  QPixmap frame_;
  bool rendered_ = false;
  int frame_id_ = 0;
  int background_id_ = 0;
  QString font_family_;
  qreal font_size_ = 12.0;
  int font_style_ = 0;
  QRgb text_color_ = 0xFFFFFFFF;
};

}  // namespace cv::ui
