// qtfield: a small Qt 5 application whose one text field receives what the
// delivery tests type, paste and edit, so that they can read what really
// arrived. The Qt counterpart of fieldapp, with its command line and its
// messages on standard output (see tests/support/fieldapp/fieldapp.c):
//
//   qtfield entry|text|password [--text TEXT] [--select START END] [--title TITLE]
//
// "ready" carries the X window id under X11, 0 on Wayland (no global ids).
// It is reachable through AT-SPI when accessibility is on
// (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1). SIGTERM and SIGINT end it.

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTextCursor>
#include <QWindow>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int signal_pipe[2] = {-1, -1};

void on_signal(int number) {
  const char byte = static_cast<char>(number);
  [[maybe_unused]] const auto written = ::write(signal_pipe[1], &byte, 1);
}

void emit_message(const char* kind, const QByteArray& payload) {
  std::printf("%s %d\n", kind, static_cast<int>(payload.size()));
  std::fwrite(payload.constData(), 1, static_cast<std::size_t>(payload.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class Field : public QObject {
 public:
  Field(QWidget* widget, QLineEdit* line, QPlainTextEdit* plain) : widget_(widget), line_(line), plain_(plain) {}

  QString text() const { return line_ != nullptr ? line_->text() : plain_->toPlainText(); }
  void emit_text(const char* kind) const { emit_message(kind, text().toUtf8()); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_ && event->type() == QEvent::FocusIn) emit_message("focus", "in");
    if (watched == widget_ && event->type() == QEvent::FocusOut) emit_message("focus", "out");
    if (event->type() == QEvent::Expose && !ready_) {
      auto* window = qobject_cast<QWindow*>(watched);
      if (window != nullptr && window->isExposed()) {
        ready_ = true;
        const bool x11 = QGuiApplication::platformName() == "xcb";
        emit_message("ready", QByteArray::number(x11 ? static_cast<qulonglong>(window->winId()) : 0));
      }
    }
    return false;
  }

 private:
  QWidget* widget_;
  QLineEdit* line_;
  QPlainTextEdit* plain_;
  bool ready_ = false;
};

int usage() {
  std::fprintf(stderr, "usage: qtfield entry|text|password [--text TEXT] [--select START END] [--title TITLE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The Wayland app id, which the compositor reports as the window's class.
  QGuiApplication::setDesktopFileName("qtfield");
  const QStringList args = QApplication::arguments();
  if (args.size() < 2) return usage();
  const QString kind = args[1];
  QString text;
  QString title = "qtfield";
  int select_start = -1, select_end = -1;
  for (int i = 2; i < args.size(); ++i) {
    if (args[i] == "--text" && i + 1 < args.size()) {
      text = args[++i];
    } else if (args[i] == "--title" && i + 1 < args.size()) {
      title = args[++i];
    } else if (args[i] == "--select" && i + 2 < args.size()) {
      select_start = args[++i].toInt();
      select_end = args[++i].toInt();
    } else {
      return usage();
    }
  }

  QLineEdit* line = nullptr;
  QPlainTextEdit* plain = nullptr;
  QWidget* widget = nullptr;
  if (kind == "entry" || kind == "password") {
    line = new QLineEdit(text);
    if (kind == "password") line->setEchoMode(QLineEdit::Password);
    widget = line;
  } else if (kind == "text") {
    plain = new QPlainTextEdit(text);
    widget = plain;
  } else {
    return usage();
  }
  Field field(widget, line, plain);
  if (line != nullptr) {
    QObject::connect(line, &QLineEdit::textChanged, [&field] { field.emit_text("changed"); });
    if (select_start >= 0 && select_end > select_start) line->setSelection(select_start, select_end - select_start);
  } else {
    QObject::connect(plain, &QPlainTextEdit::textChanged, [&field] { field.emit_text("changed"); });
    if (select_start >= 0 && select_end > select_start) {
      QTextCursor cursor = plain->textCursor();
      cursor.setPosition(select_start);
      cursor.setPosition(select_end, QTextCursor::KeepAnchor);
      plain->setTextCursor(cursor);
    }
  }
  widget->setWindowTitle(title);
  widget->resize(480, 240);
  widget->installEventFilter(&field);

  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0) return 1;
  QSocketNotifier notifier(signal_pipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, [&field] {
    char number = 0;
    if (::read(signal_pipe[0], &number, 1) != 1) return;
    if (number == SIGUSR1) {
      field.emit_text("text");
    } else {
      QApplication::quit();
    }
  });
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int number : {SIGUSR1, SIGTERM, SIGINT}) ::sigaction(number, &action, nullptr);

  widget->show();
  widget->windowHandle()->installEventFilter(&field);
  widget->setFocus();
  const int status = QApplication::exec();
  delete widget;
  return status;
}
