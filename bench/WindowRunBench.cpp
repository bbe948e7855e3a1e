// Times one conversion as the window runs it: the convert button pressed on
// a window with both names filled in, the run on its own thread, the window
// waiting in its loop, the RAW file replaced at the end. Prints the seconds
// from the press to the end message; exits 1 unless the run succeeded.
//   window_run_bench STL RAW
#include "app/MainForm.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include <cstdio>

namespace {

class TLastMessage final : public trimeld::TDialogs {
public:
    void ShowMessage(QWidget*, const QString& message, const QString&, QMessageBox::Icon) override {
        text = message;
    }
    std::optional<QString> ChooseFile(QFileDialog&) override { return std::nullopt; }
    QString text;
};

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: window_run_bench STL RAW\n", stderr);
        return 2;
    }
    TLastMessage dialogs;
    const trimeld::TErrorDisplay errors(dialogs, u"trimeld");
    trimeld::TfrmMain window(dialogs, errors);
    window.findChild<QLineEdit*>(QStringLiteral("txtFileIn"))
        ->setText(QString::fromLocal8Bit(argv[1]));
    window.findChild<QLineEdit*>(QStringLiteral("txtFileOut"))
        ->setText(QString::fromLocal8Bit(argv[2]));
    window.show();
    QElapsedTimer clock;
    clock.start();
    window.findChild<QPushButton*>(QStringLiteral("cmdRunConversion"))->click();
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    std::printf("%.6f\n", seconds);
    if (dialogs.text != QStringLiteral("Koniec przetwarzani pliku.")) {
        std::fprintf(stderr, "%s\n", qPrintable(dialogs.text));
        return 1;
    }
    return 0;
}
