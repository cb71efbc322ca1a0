// cvmsgbox CAPTION TEXT: shows TEXT in an information box titled CAPTION in
// the user's session and returns once it is closed; the box goes when the
// program that opened it ends. Tests set CV_MSGBOX_RECORD to a file name:
// the box is then not shown but appended to that file as
// "CAPTION\nTEXT\n\f\n".
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <cstdlib>
#include <string>

namespace {

int Record(const char* path, const std::string& entry) {
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return 1;
  size_t done = 0;
  while (done < entry.size()) {
    const ssize_t n = ::write(fd, entry.data() + done, entry.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return done == entry.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 1;
  const std::string caption = argv[1];
  const std::string text = argv[2];
  // A box belongs to its program: it closes when that program is ended.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);

  const char* record = std::getenv("CV_MSGBOX_RECORD");
  if (record && *record) return Record(record, caption + "\n" + text + "\n\f\n");

  // Without a display there is no one to show the box to.
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return 1;
  // Qt reads options from its arguments; the texts are not for it.
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  QApplication app(qt_argc, qt_argv);
  QMessageBox box(QMessageBox::Information, QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::Ok);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
  return 0;
}
