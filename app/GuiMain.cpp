#include "app/MainForm.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QStringList>

#include <cstring>
#include <string>

#include "TrimeldVersion.h"
#include "platform/Files.h"
#include "platform/Startup.h"
#include "platform/Unicode.h"

namespace {

QString FromUtf16(const std::u16string& text) {
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}

// The arguments as names: bytes that are not UTF-8 stay what they were
// through the same mapping the command-line converter uses, so that such a
// file name reaches its own file.
QStringList ArgumentNames(int argc, char* argv[]) {
    QStringList names;
    for (int i = 0; i < argc; ++i)
        names.append(FromUtf16(trimeld::platform::NameFromBytes(argv[i])));
    return names;
}

void DescribeOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("Converts STL triangle meshes into RAW text files."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("STL"), QStringLiteral("The STL file to fill in; its RAW name is proposed."),
        QStringLiteral("[STL]"));
}

// Whether the arguments ask only for the help or the version, which need
// no display.
bool AsksForTextOnly(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const char* const argument = argv[i];
        if (std::strcmp(argument, "--") == 0)
            return false;
        for (const char* text : {"-h", "--help", "-?", "--help-all", "-v", "--version"})
            if (std::strcmp(argument, text) == 0)
                return true;
    }
    return false;
}

} // namespace

// The program: the application object, the main window, the message loop.
// Closing the window ends the loop, and the program, with exit code 0.
// "trimeld FILE" opens with the names proposed for FILE, as a desktop's
// "Open with" does; nothing is converted until the button is pressed.
int main(int argc, char* argv[]) {
    // Before the toolkit opens anything: a closed standard error must not
    // become the descriptor of a file the program writes.
    trimeld::platform::OpenClosedStandardDescriptors();
    QCoreApplication::setApplicationName(QStringLiteral("trimeld"));
    // --version prints the name, this and a line end, in the form of GNU
    // programs.
    QCoreApplication::setApplicationVersion(QString::fromLatin1(trimeld::cVERSION_TEXT) +
                                            QLatin1Char('\n') +
                                            QString::fromUtf8(trimeld::cVERSION_NOTICE).trimmed());

    if (AsksForTextOnly(argc, argv)) {
        // The help and the version print without a display to connect to.
        const QCoreApplication textOnly(argc, argv);
        QCommandLineParser parser;
        DescribeOptions(parser);
        parser.process(ArgumentNames(argc, argv)); // prints, and ends the program
        return 0;
    }

    trimeld::TApplication app(argc, argv);
    // A RAW file under way on a file system without unnamed files has a
    // hidden name until it takes its place: a kill by signal removes it.
    trimeld::platform::RemoveTemporaryFilesOnInterrupt();
    QGuiApplication::setDesktopFileName(QStringLiteral("trimeld"));

    // Read before the toolkit's Polish texts are installed, so that the
    // help stays in one language. The toolkit has taken its own options
    // out of argv by now.
    QCommandLineParser parser;
    DescribeOptions(parser);
    parser.process(ArgumentNames(argc, argv));
    const QStringList files = parser.positionalArguments();

    trimeld::detail::InstallToolkitTranslation(app,
                                               QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    trimeld::TfrmMain window(app.Dialogs(), app.ErrorDisplay());
    if (!files.isEmpty())
        window.ProposeNames(files.first());
    window.show();
    return trimeld::TApplication::exec();
}
