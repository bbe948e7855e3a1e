/*
 * Drives the window that turns an STL file into a RAW file the way a user would, with typed names,
 * key presses, clicks, drops and file arguments, and checks the messages, fields and files on disk
 * that result. TRecordingDialogs takes the place of the message boxes and the open-file dialog, so
 * a test can read what was shown without a modal loop; TWindow builds the error display and the
 * form over those dialogs. initTestCase writes the shared STL files, links, a FIFO and a socket
 * into one temporary folder once, and cleanup empties its "out" subfolder after every test so RAW
 * files never carry over. Helper classes slow the reading down, cap file sizes, switch the
 * file-system identity or throw from an event handler, to reach runs that are long, cancelled or
 * failing. The slot that runs the application's own loop is declared last.
 */
#include "app/MainForm.h"
#include "convert/ConvertCommand.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCursor>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QList>
#include <QMap>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QUrl>
#include <QtEndian>
#include <QtTest>

#include "geometry/CommonTypes.h"
#include "platform/Unicode.h"

namespace trimeld::detail {
namespace {

// One box as the recording dialogs saw it: the text, caption and icon handed to ShowMessage, and
// whether the wait cursor was up at that moment, which the wait-cursor test compares.
struct TShownMessage {
    QString text;
    QString caption;
    QMessageBox::Icon icon;
    bool waitCursor; ///< the wait cursor was up when the box came
};

// True only when an application-wide override cursor is set and its shape is the wait shape; with
// no override, overrideCursor gives null and the result is false.
bool WaitCursorShown() {
    const QCursor* cursor = QApplication::overrideCursor();
    return cursor != nullptr && cursor->shape() == Qt::WaitCursor;
}

// Stands in for the real dialogs: records each message box, and answers the
// open-file dialog with whatever the test put in answer.
class TRecordingDialogs final : public TDialogs {
public:
    // Records the box instead of showing it, so no modal loop starts and the test goes on at once;
    // the cursor is sampled at the moment the window asks for the box.
    void ShowMessage(QWidget*, const QString& text, const QString& caption,
                     QMessageBox::Icon icon) override {
        messages.append({text, caption, icon, WaitCursorShown()});
    }
    // Counts the showing and copies the folder, filter and selection the window prepared, before
    // answer can change the dialog; with no answer set, nullopt comes back, which the tests treat
    // as a cancelled showing.
    std::optional<QString> ChooseFile(QFileDialog& dialog) override {
        ++showings;
        shownFolder = dialog.directory().absolutePath();
        shownFilter = dialog.selectedNameFilter();
        shownFiles = dialog.selectedFiles();
        return answer ? answer(dialog) : std::nullopt;
    }

    QList<TShownMessage> messages;
    // Set by a test to pick a file or to change the dialog as a user would; it runs after the
    // shown fields are filled, so those fields hold the state the window set up, not the answer's
    // changes.
    std::function<std::optional<QString>(QFileDialog&)> answer;
    // How many times the window opened the file dialog; tests use it to see whether a key or a
    // click reached the browse command.
    int showings = 0;
    QString shownFolder;
    QString shownFilter;
    QStringList shownFiles;
};

// One main window on the given dialogs, with the error display of a program
// file named "trimeld".
class TWindow {
public:
    // errors is declared before form, so it is built first and already exists when it is passed to
    // form; the caption of failure boxes is the program name given here.
    explicit TWindow(TDialogs& dialogs) : errors(dialogs, u"trimeld"), form(dialogs, errors) {}

    // False when the window never becomes the active one, which each test checks before sending
    // keys or clicks that need the focus.
    [[nodiscard]] bool Show() {
        form.show();
        return QTest::qWaitForWindowActive(&form);
    }
    // Controls are looked up by object name on every call, so a renamed control makes these return
    // null instead of some other widget.
    QPushButton* Button() {
        return form.findChild<QPushButton*>(QStringLiteral("cmdRunConversion"));
    }
    QLineEdit* StlField() { return form.findChild<QLineEdit*>(QStringLiteral("txtFileIn")); }
    QLineEdit* RawField() { return form.findChild<QLineEdit*>(QStringLiteral("txtFileOut")); }
    QToolButton* Browse() { return form.findChild<QToolButton*>(QStringLiteral("sbOpenSource")); }
    // The form's open-file dialog found among its children, so tests can read its filters, mode
    // and folder without showing it.
    QFileDialog* OpenDialog() { return form.findChild<QFileDialog*>(QStringLiteral("OpenDialog")); }

    // Types both names as a user would and presses the convert button.
    void Convert(const QString& stl, const QString& raw) {
        // keyClicks adds to whatever a field already holds, so callers start from empty fields or
        // select the old text first.
        QTest::keyClicks(StlField(), stl);
        QTest::keyClicks(RawField(), raw);
        // The tests check the outcome right after this returns, so the run and its final message
        // are over by then.
        QTest::mouseClick(Button(), Qt::LeftButton);
    }

    TErrorDisplay errors;
    TfrmMain form;
};

// Runs action on the next modal widget of type T once it is up (a modal
// dialog blocks the test until something closes it).
template <typename T> void WhenModal(std::function<void(T*)> action, int triesLeft = 500) {
    // Polls every 10 ms from timers, which still fire inside a modal dialog's own event loop;
    // after 500 tries, about five seconds, it gives up without running action, and the test's own
    // "seen" flag shows that.
    QTimer::singleShot(10, [action = std::move(action), triesLeft]() mutable {
        // The active modal widget may be null or of another type; qobject_cast then gives null and
        // the poll goes on.
        auto* modal = qobject_cast<T*>(QApplication::activeModalWidget());
        if (modal != nullptr && modal->isVisible())
            action(modal);
        else if (triesLeft > 0)
            WhenModal<T>(std::move(action), triesLeft - 1);
    });
}

// Every file under a folder with its bytes, to show that nothing was touched.
QMap<QString, QByteArray> Snapshot(const QString& folder) {
    QMap<QString, QByteArray> files;
    // Hidden files and subfolders count too, so a leftover temporary file anywhere in the tree
    // changes the map.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = it.next();
        QFile file(name);
        // A file that cannot be opened maps to empty bytes instead of being skipped, so it still
        // counts as present.
        files.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return files;
}

// Empty when the file is missing or cannot be opened, so comparisons treat those like an empty
// file.
QByteArray ReadAll(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when every byte went out; WriteOnly truncates an existing file first, and for an empty
// buffer success rests on opening alone.
bool WriteAll(const QString& name, const QByteArray& bytes) {
    QFile file(name);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

void AppendSingle(QByteArray& bytes, float value) {
    char little[4];
    // The float's bit pattern as a 32-bit integer, stored low byte first; 1.0f, whose pattern is
    // 0x3F800000, becomes the bytes 00 00 80 3F.
    qToLittleEndian(std::bit_cast<quint32>(value), little);
    bytes.append(little, 4);
}

// A binary STL of count facets, triangles in the plane z = 0 spread along x,
// each with the stored normal (0, 0, normalZ).
QByteArray BinaryStl(int count, float normalZ = 1.0f) {
    // Eighty header bytes padded with blanks, the first twelve of them "binary strip", then the
    // facet count, then fifty bytes per facet; cube.stl with 260 facets is 80 + 4 + 260 × 50 =
    // 13084 bytes.
    QByteArray bytes(80, ' ');
    bytes.replace(0, 12, "binary strip");
    char little[4];
    // The facet count as four little-endian bytes right after the header.
    qToLittleEndian(static_cast<quint32>(count), little);
    bytes.append(little, 4);
    for (int i = 0; i < count; ++i) {
        // Facet i starts at x = 0.375 i, so facet 2 has corners (0.75, 0, 0), (1.75, 0, 0) and
        // (0.75, 1.5, 0); these steps are exact in float.
        const float x = static_cast<float>(i) * 0.375f;
        // Twelve floats per facet: the normal first, then the three corners in order.
        const float normalAndCorners[] = {0.0f,     0.0f, normalZ, x, 0.0f, 0.0f,
                                          x + 1.0f, 0.0f, 0.0f,    x, 1.5f, 0.0f};
        for (const float value : normalAndCorners)
            AppendSingle(bytes, value);
        // The two-byte attribute count of each facet, zero.
        bytes.append(2, '\0');
    }
    return bytes;
}

// A text STL of count facets, triangles on a staircase.
QByteArray TextStl(int count) {
    QByteArray text = "solid stairs\n";
    for (int i = 0; i < count; ++i) {
        const QByteArray step = QByteArray::number(i);
        text += "  facet normal 0 0 1\n    outer loop\n";
        // Facet i lies at height z = i; for i = 1 its corners are (1, 0, 1), (1.5, 0, 1) and (1,
        // 2.25, 1), the middle one made by gluing ".5" onto the step's digits.
        text += "      vertex " + step + " 0 " + step + "\n";
        text += "      vertex " + step + ".5 0 " + step + "\n";
        text += "      vertex " + step + " 2.25 " + step + "\n";
        text += "    endloop\n  endfacet\n";
    }
    return text + "endsolid stairs\n";
}

// A drop of urls as the window system delivers it from a file manager that
// offers them as text too: first the entry, then the drop itself. Returns
// whether each was accepted.
std::pair<bool, bool> Drop(QWidget* target, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QStringList lines;
    for (const QUrl& url : urls)
        lines.append(url.toString());
    // The same names also as newline-separated text, so the window meets both forms of the drop at
    // once.
    data.setText(lines.join(QLatin1Char('\n')));
    const QPoint at = target->rect().center();
    // Entry first, then the drop, both aimed at the centre of the target.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Starts unaccepted, so the returned flag reflects only what the handler did.
    drop.setAccepted(false);
    QApplication::sendEvent(target, &drop);
    return {enter.isAccepted(), drop.isAccepted()};
}

// The error display's text for a failure of the system on a named file:
// the failure's own text, then what could not be done to which file, why.
QString Explained(const QString& text, const char* cannot, const QString& file, const char* cause) {
    return QStringLiteral("%1\nNie można %2 pliku '%3': %4")
        .arg(text, QString::fromUtf8(cannot), file, QString::fromUtf8(cause));
}

// A name of exactly length characters inside folder.
QString NameOfLength(const QString& folder, qsizetype length) {
    // Pads with 'r' after the folder and its slash until the whole name has exactly length
    // characters; for folder "/t/out" and length 10 the start "/t/out/" has 7, so the name is
    // "/t/out/rrr".
    const QString start = folder + QLatin1Char('/');
    return start + QString(length - start.size(), QLatin1Char('r'));
}

// Limits the size of files this process writes until destroyed; a write past
// the limit fails with EFBIG instead of raising SIGXFSZ.
class TFileSizeLimit {
public:
    // The current limits are read first, so the destructor can put them back whatever this
    // constructor manages to set.
    explicit TFileSizeLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // The handler returned here is kept and put back by the destructor.
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved;
        // Only the soft limit is lowered and the hard limit stays, so the destructor can raise the
        // soft one back without privilege.
        lowered.rlim_cur = limit;
        // ok tells the test whether the limit took effect; a test that went on without it would
        // see the run succeed for the wrong reason.
        ok = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    // Restores the saved limits and the saved handler, also when lowering failed.
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;
    bool ok = false;

private:
    rlimit saved{};
    void (*oldHandler)(int) = SIG_DFL;
};

// Makes this thread check file permissions as another user and group until
// destroyed, which root's permission override would otherwise skip.
class TFileSystemUser {
public:
    // setfsuid and setfsgid return the previous file-system ids, which are kept for the
    // destructor.
    TFileSystemUser(uid_t uid, gid_t gid)
        : savedUid(static_cast<uid_t>(::setfsuid(uid))),
          savedGid(static_cast<gid_t>(::setfsgid(gid))) {
        // Called with an invalid id, the calls change nothing and return the current ids, so ok
        // holds only if both switches really took effect.
        ok = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == uid &&
             static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == gid;
    }
    // The group is put back before the user, the reverse of the order they were set.
    ~TFileSystemUser() {
        ::setfsgid(savedGid);
        ::setfsuid(savedUid);
    }
    TFileSystemUser(const TFileSystemUser&) = delete;
    TFileSystemUser& operator=(const TFileSystemUser&) = delete;
    bool ok = false;

private:
    uid_t savedUid;
    gid_t savedGid;
};

// An STL file read slowly, a few kilobytes at a time with a pause after
// each, as from a slow disk: a run over it lasts about a second.
class TSlowStream final : public platform::TStream {
public:
    // taken refers to an atomic owned by the test, so it must outlive the stream; the test reads
    // it while the run reads the stream.
    TSlowStream(QByteArray content, std::atomic<std::int64_t>& bytesRead)
        : bytes(std::move(content)), taken(bytesRead) {}
    platform::TResult<std::size_t> Read(void* buffer, std::size_t size) override {
        // Each call pauses 4 ms, so the 1,500,084 bytes of a 30000-facet file, at 4096 bytes a
        // call, take 367 calls and about one and a half seconds of pauses.
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        // At most 4096 bytes and never past the end; at the end n is 0 and the call returns 0.
        const std::size_t n =
            std::min<std::size_t>({size, 4096, static_cast<std::size_t>(bytes.size() - position)});
        std::memcpy(buffer, bytes.constData() + position, n);
        position += static_cast<qsizetype>(n);
        // Published after every read, so the test can tell how far the run got before it stopped.
        taken = position;
        return n;
    }
    std::int64_t Position() const override { return position; }
    bool Seek(std::int64_t to) override {
        // Positions are clamped to the content, so a seek past the end lands at the end and a
        // negative one at the start.
        position = static_cast<qsizetype>(std::clamp<std::int64_t>(to, 0, bytes.size()));
        return true;
    }
    bool CanSeek() const override { return true; }
    std::int64_t Size() const override { return bytes.size(); }
    std::u16string_view Name() const override { return name; }

private:
    QByteArray bytes;
    std::atomic<std::int64_t>& taken;
    qsizetype position = 0;
    std::u16string name = u"slow.stl";
};

// Counts the paint events a widget gets.
class TPaintCounter final : public QObject {
public:
    // Returns false so every paint still reaches the widget; only the count is added.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};

// A receiver whose handler calls raise for the user event type, so an exception thrown there
// leaves event() before the base class is reached.
class TThrowingObject final : public QObject {
public:
    explicit TThrowingObject(std::function<void()> aRaise) : raise(std::move(aRaise)) {}
    // Every other event, and a user event whose raise returns, go on to QObject::event.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User)
            raise();
        return QObject::event(event);
    }

private:
    std::function<void()> raise;
};

} // namespace

// Qt Test runs the private slots in the order they are declared, calling initTestCase once before
// them and cleanup after each; a slot with a _data twin runs once per row of its table.
class TMainFormTest : public QObject {
    Q_OBJECT

private:
    // One temporary folder for the whole run, deleted with its contents when the test object is
    // destroyed.
    QTemporaryDir temp;
    QString Path(const QString& name) const { return temp.path() + QLatin1Char('/') + name; }

private slots:
    void initTestCase() {
        QVERIFY(temp.isValid());
        QVERIFY(WriteAll(Path(QStringLiteral("cube.stl")), BinaryStl(260)));
        QVERIFY(WriteAll(Path(QStringLiteral("block.stl")), TextStl(12)));
        // An empty file of zero bytes.
        QVERIFY(WriteAll(Path(QStringLiteral("empty.stl")), {}));
        // The third facet's normal (line 16) stops reading.
        QByteArray damaged = TextStl(3);
        // lastIndexOf picks the third and last facet, and replacing its 18 characters swaps that
        // whole normal text for one with NAN in it.
        const qsizetype third = damaged.lastIndexOf("facet normal 0 0 1");
        damaged.replace(third, 18, "facet normal NAN 0 1");
        QVERIFY(WriteAll(Path(QStringLiteral("nan.stl")), damaged));
        // Two solids back to back, of 2 and 3 facets; a run is expected to write only the first
        // solid's 2 triangles and report one solid skipped.
        QVERIFY(WriteAll(Path(QStringLiteral("solids.stl")), TextStl(2) + TextStl(3)));
        // 40 facets whose stored normal is zero.
        QVERIFY(WriteAll(Path(QStringLiteral("zeronormals.stl")), BinaryStl(40, 0.0f)));
        QVERIFY(QDir(temp.path()).mkdir(QStringLiteral("models")));
        QVERIFY(QDir(temp.path()).mkdir(QStringLiteral("out")));
        // The link points at a file that is never created, so it dangles.
        QVERIFY(
            QFile::link(Path(QStringLiteral("missing.stl")), Path(QStringLiteral("dangling.stl"))));
        // A link that resolves to a folder, though named like an STL file.
        QVERIFY(
            QFile::link(Path(QStringLiteral("models")), Path(QStringLiteral("folderlink.stl"))));
        // A second name for cube.stl with a RAW extension, so a RAW name can be the STL file
        // itself.
        QVERIFY(
            QFile::link(Path(QStringLiteral("cube.stl")), Path(QStringLiteral("cubelink.raw"))));
        // A FIFO named like an STL file; mkfifo returns 0 on success.
        QCOMPARE(::mkfifo(QFile::encodeName(Path(QStringLiteral("fifo.stl"))).constData(), 0600),
                 0);
        // MakeSocket fails when the path does not fit a socket address or binding fails.
        QVERIFY(MakeSocket(Path(QStringLiteral("socket.stl"))));
    }

    void cleanup() {
        // Each test writes its RAW files here, and they must not leak into the next.
        QDir out(Path(QStringLiteral("out")));
        QVERIFY(out.removeRecursively());
        // Made again at once, so the next test finds an empty out folder that exists.
        QVERIFY(QDir(temp.path()).mkdir(QStringLiteral("out")));
    }

    void StartsWithCaptionEmptyFieldsAndFocusOnButton() {
        TRecordingDialogs dialogs;
        TWindow window(dialogs);
        QVERIFY(window.Show());

        // frmMain points at the form once it is built, and this checks it is this window's form
        // and no other.
        QCOMPARE(frmMain, &window.form);
        QCOMPARE(window.form.windowTitle(), QStringLiteral("Trimeld. (wer.: 1.0.0.0)"));
        QCOMPARE(window.StlField()->text(), QString());
        QCOMPARE(window.RawField()->text(), QString());
        QCOMPARE(QApplication::focusWidget(), window.Button());
        QVERIFY(dialogs.messages.isEmpty());

        // Size, minimum and maximum all agree on 517 by 213, so the window cannot be resized.
        QCOMPARE(window.form.size(), QSize(517, 213));
        QCOMPARE(window.form.minimumSize(), QSize(517, 213));
        QCOMPARE(window.form.maximumSize(), QSize(517, 213));
        const Qt::WindowFlags flags = window.form.windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        // This is the font the form asks for; the labels test covers whatever font is drawn in its
        // place.
        QCOMPARE(window.form.font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(window.form.font().pixelSize(), 11);

        // Neither auto-default nor default, so Enter in a field does not reach the button through
        // the default-button mechanism.
        QVERIFY(!window.Button()->autoDefault());
        QVERIFY(!window.Button()->isDefault());
        // NoFocus keeps the browse button out of the tab order, as the tab test checks from the
        // other side.
        QCOMPARE(window.Browse()->focusPolicy(), Qt::NoFocus);
        // The installed icon, drawn: an icon the toolkit cannot draw is no icon.
        QVERIFY(!window.form.windowIcon().pixmap(32, 32).isNull());
    }

    // The button is not the window's default, yet answers Enter when it has
    // the focus, as it answers Space; Enter in a field does not press it.
    void EnterPressesOnlyTheFocusedButton_data() {
        // Key and modifiers are stored as ints and cast back when the key is sent.
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("pressed");
        QTest::newRow("Return on the button")
            << "cmdRunConversion" << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
        // Keypad Enter comes with KeypadModifier, as from a real keypad.
        QTest::newRow("keypad Enter on the button")
            << "cmdRunConversion" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
        QTest::newRow("Space on the button")
            << "cmdRunConversion" << int(Qt::Key_Space) << int(Qt::NoModifier) << true;
        // Control held down: the button is not pressed.
        QTest::newRow("Ctrl+Return on the button")
            << "cmdRunConversion" << int(Qt::Key_Return) << int(Qt::ControlModifier) << false;
        QTest::newRow("Return in the STL field")
            << "txtFileIn" << int(Qt::Key_Return) << int(Qt::NoModifier) << false;
        QTest::newRow("Return in the RAW field")
            << "txtFileOut" << int(Qt::Key_Return) << int(Qt::NoModifier) << false;
    }
    void EnterPressesOnlyTheFocusedButton() {
        QFETCH(QString, target);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, pressed);
        TRecordingDialogs dialogs;
        TWindow window(dialogs);
        QVERIFY(window.Show());
        auto* widget = window.form.findChild<QWidget*>(target);
        QVERIFY(widget != nullptr);
        widget->setFocus();
        QCOMPARE(QApplication::focusWidget(), widget);

        QTest::keyClick(widget, static_cast<Qt::Key>(key),
                        static_cast<Qt::KeyboardModifiers>(modifiers));

        // Both fields are empty: a press shows the RAW name's message.
        QCOMPARE(dialogs.messages.size(), pressed ? 1 : 0);
        if (pressed)
            QCOMPARE(dialogs.messages[0].text, QStringLiteral("Nieprawidłowa nazwa pliku RAW."));
    }

    // The wait cursor is up while the run works and gone before the message
    // that ends it, whichever way the run ends.
    void WaitCursorOnlyWhileTheRunWorks_data() {
        // raw is the RAW name to type; raise makes the output opener throw a foreign exception
        // instead of creating the file.
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("raise");
        QTest::addColumn<QString>("message");
        QTest::newRow("converted")
            << Path(QStringLiteral("out/cube.raw")) << false << "Koniec przetwarzani pliku.";
        // The folder does not exist, so creating the RAW file fails and the error display's text
        // comes instead of the plain message.
        QTest::newRow("RAW file cannot be created")
            << Path(QStringLiteral("out/nofolder/cube.raw")) << false
            << Explained(QStringLiteral("I/O error 103."), "utworzyć",
                         Path(QStringLiteral("out/nofolder/cube.raw")),
                         "No such file or directory");
        // A std::runtime_error thrown from the opener is shown with its text and a full stop
        // added: "disk gone" becomes "disk gone.".
        QTest::newRow("foreign failure while creating")
            << Path(QStringLiteral("out/cube.raw")) << true << "disk gone.";
    }
    void WaitCursorOnlyWhileTheRunWorks() {
        QFETCH(QString, raw);
        QFETCH(bool, raise);
        QFETCH(QString, message);
        TRecordingDialogs dialogs;
        TWindow window(dialogs);
        QVERIFY(window.Show());
        QList<bool> waitWhileCreating;
        // The opener runs once per run, on the run's thread; one flag is appended per call, so the
        // list also counts the calls.
        window.form.SetOutputOpener([&](std::u16string_view name) {
            // The run's thread asks the window's, which owns the cursor.
            bool shown = false;
            // BlockingQueuedConnection makes the run's thread wait until the lambda has run on the
            // application's thread, so shown is set before it is appended.
            QMetaObject::invokeMethod(
                qApp, [&shown] { shown = WaitCursorShown(); }, Qt::BlockingQueuedConnection);
            waitWhileCreating.append(shown);
            if (raise)
                throw std::runtime_error("disk gone");
            // Otherwise the normal platform call creates the file, so the run goes on as usual.
            return platform::CreateOutputFile(name);
        });
        // No wait cursor before the run, so a cursor seen during it was raised by the run.
        QVERIFY(!WaitCursorShown());

        window.Convert(Path(QStringLiteral("cube.stl")), raw);

        // Exactly one call, and the cursor was up during it.
        QCOMPARE(waitWhileCreating, QList<bool>{true});
        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(dialogs.messages[0].text, message);
        // The ending box came after the cursor was gone.
        QVERIFY(!dialogs.messages[0].waitCursor);
        // The override stack is empty, not merely showing another shape.
        QCOMPARE(QApplication::overrideCursor(), nullptr);

        // A refused name shows its message without a wait cursor ever coming.
        window.RawField()->clear();
        QTest::mouseClick(window.Button(), Qt::LeftButton);
        // Still one opener call: the empty RAW name stopped the run before any file was created.
        QCOMPARE(waitWhileCreating.size(), 1);
        QCOMPARE(dialogs.messages.size(), 2);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    // A name given from outside the window, as "trimeld FILE" or "Open
    // with" gives it: the full path in the STL field, the RAW name proposed
    // by the browse rule over whatever the field held; nothing converted.
    void FileArgumentFillsTheNames_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stl");
        QTest::addColumn<QString>("raw");
        QTest::newRow("full path")
            << Path(QStringLiteral("cube.stl")) << Path(QStringLiteral("cube.stl"))
            << Path(QStringLiteral("cube.raw"));
        // Resolved against the current folder, which the test sets to the temporary one; ".." is
        // folded away, so the field gets the plain full path.
        QTest::newRow("relative to the current folder")
            << "models/../block.stl" << Path(QStringLiteral("block.stl"))
            << Path(QStringLiteral("block.raw"));
        // The file need not exist; the extension rule looks only at the last part of the path, so
        // the dot in "scans.old" is left alone and ".raw" is added.
        QTest::newRow("file that does not exist, dotted folder")
            << Path(QStringLiteral("scans.old/bracket"))
            << Path(QStringLiteral("scans.old/bracket"))
            << Path(QStringLiteral("scans.old/bracket.raw"));
    }
    void FileArgumentFillsTheNames() {
        QFETCH(QString, given);
        QFETCH(QString, stl);
        QFETCH(QString, raw);
        const QString before = QDir::currentPath();
        // Relative names resolve against this folder; it is restored right after ProposeNames,
        // before anything else can depend on it.
        QVERIFY(QDir::setCurrent(temp.path()));
        TRecordingDialogs dialogs;
        TWindow window(dialogs);
        // Text typed by hand, which the proposal is expected to replace.
        QTest::keyClicks(window.RawField(), QStringLiteral("by hand.raw"));

        // Called before the window is shown, as at start-up with a file argument.
        window.form.ProposeNames(given);
        QVERIFY(QDir::setCurrent(before));

        QVERIFY(window.Show());
        QCOMPARE(window.StlField()->text(), stl);
        QCOMPARE(window.RawField()->text(), raw);
        QCOMPARE(QApplication::focusWidget(), window.Button());
        QVERIFY(dialogs.messages.isEmpty());
        // Nothing was converted: out stays empty.
        QVERIFY(QDir(Path(QStringLiteral("out"))).isEmpty());
    }

    // One local file dropped on the window or on either field does what the
    // file argument does; anything else dropped changes nothing.
    void DroppedFileFillsTheNames_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<bool>("taken");
        const QUrl cube = QUrl::fromLocalFile(Path(QStringLiteral("cube.stl")));
        const QUrl block = QUrl::fromLocalFile(Path(QStringLiteral("block.stl")));
        // An empty target means the form itself.
        QTest::newRow("on the window") << "" << QList<QUrl>{cube} << true;
        QTest::newRow("on the STL field") << "txtFileIn" << QList<QUrl>{cube} << true;
        QTest::newRow("on the RAW field") << "txtFileOut" << QList<QUrl>{cube} << true;
        // Two files are refused as a whole, not cut down to the first.
        QTest::newRow("two files") << "" << QList<QUrl>{cube, block} << false;
        QTest::newRow("two files on a field") << "txtFileOut" << QList<QUrl>{cube, block} << false;
        // A local folder is refused.
        QTest::newRow("a folder") << ""
                                  << QList<QUrl>{QUrl::fromLocalFile(
                                         Path(QStringLiteral("models")))}
                                  << false;
        // A url that is not a local file is refused.
        QTest::newRow("a remote file")
            << "txtFileIn" << QList<QUrl>{QUrl(QStringLiteral("https://example.org/a.stl"))}
            << false;
    }
    void DroppedFileFillsTheNames() {
        QFETCH(QString, target);
        QFETCH(QList<QUrl>, urls);
        QFETCH(bool, taken);
        TRecordingDialogs dialogs;
        TWindow window(dialogs);
        QVERIFY(window.Show());
        // Names typed first, to compare against: a refused drop must leave them untouched.
        QTest::keyClicks(window.StlField(), QStringLiteral("typed.stl"));
        QTest::keyClicks(window.RawField(), QStringLiteral("typed.raw"));
        QWidget* widget = target.isEmpty() ? &window.form : window.form.findChild<QWidget*>(target);
        QVERIFY(widget != nullptr);
        // The form must accept drops at all, or no drop event would reach its handlers.
        QVERIFY(window.form.acceptDrops());

        const auto [entered, dropped] = Drop(widget, urls);

        // Entry and drop are accepted or refused together.
        QCOMPARE(entered, taken);
        QCOMPARE(dropped, taken);
        QCOMPARE(window.StlField()->text(),
                 taken ? Path(QStringLiteral("cube.stl")) : QStringLiteral("typed.stl"));
        QCOMPARE(window.RawField()->text(),
                 taken ? Path(QStringLiteral("cube.raw")) : QStringLiteral("typed.raw"));
        QVERIFY(dialogs.messages.isEmpty());
        QVERIFY(QDir(Path(QStringLiteral("out"))).isEmpty());
    }

    // The toolkit's own texts come in Polish from its translation, when the
    // folder holds one, and stay as they are when it does not.
    void ToolkitTextsInPolishWhenTranslated() {
        // An empty folder, with no translation in it.
        QTemporaryDir empty;
        QVERIFY(empty.isValid());
        // With no translation found, nothing is installed, null comes back and the toolkit's text
        // stays as written.
        QCOMPARE(InstallToolkitTranslation(*qApp, empty.path()), nullptr);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));

        // The folder where the toolkit keeps its own translations.
        const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        if (!QFileInfo::exists(folder + QStringLiteral("/qtbase_pl.qm")))
            QSKIP("the toolkit's Polish translation (qt6-translations-l10n) is not installed");
        std::unique_ptr<QTranslator> translator(InstallToolkitTranslation(*qApp, folder));
        QVERIFY(translator != nullptr);
        // Parented to the application, so left alone it would live as long as the application; the
        // unique_ptr deletes it sooner.
        QCOMPARE(translator->parent(), qApp);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Anuluj"));
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"),
                 QStringLiteral("Szukaj w:"));
        translator.reset(); // uninstalls it: the other tests expect the toolkit's own texts
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    }

    void ControlsSitWhereLaidOut_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        // A control's rectangle inside the form: x, y, width, height.
        QTest::newRow("STL field") << "txtFileIn" << QRect(64, 32, 373, 21) << "";
        QTest::newRow("browse button") << "sbOpenSource" << QRect(440, 31, 23, 22) << "...";
        QTest::newRow("RAW field") << "txtFileOut" << QRect(64, 59, 373, 21) << "";
        QTest::newRow("convert button")
            << "cmdRunConversion" << QRect(32, 142, 449, 43) << "Konwertuj";
    }
    void ControlsSitWhereLaidOut() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        TRecordingDialogs dialogs;
        TWindow window(dialogs);
        QVERIFY(window.Show());
        const QWidget* control = window.form.findChild<QWidget*>(name);
        QVERIFY(control != nullptr);
        QCOMPARE(control->geometry(), geometry);
        // The text is read through the "text" property, which line edits, tool buttons and push
        // buttons all have.
        QCOMPARE(control->property("text").toString(), text);
    }

    // The labels take the size of their text in whatever font stands in for
    // the one asked for; they must show it whole and stay clear of the fields.
    void LabelsShowTheirWholeText_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QPoint>("position");
        QTest::addColumn<QString>("text");
        QTest::newRow("STL label") << "Label1" << QPoint(8, 32) << "PlikSTL:";
        QTest::newRow("RAW label") << "Label2" << QPoint(8, 62) << "Plik RAW:";
    }
    void LabelsShowTheirWholeText() {
        QFETCH(QString, name);
        QFETCH(QPoint, position);
        QFETCH(QString, text);
        TRecordingDialogs dialogs;
        TWindow window(dialogs);
        QVERIFY(window.Show());
        const QLabel* label = window.form.findChild<QLabel*>(name);
        QVERIFY(label != nullptr);
        QCOMPARE(label->text(), text);
        QCOMPARE(label->pos(), position);
        // At least as wide and as tall as its text in the font actually used.
        QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(text));
        QVERIFY(label->height() >= label->fontMetrics().height());
        // Its right edge stays left of x = 64, where both fields begin.
        QVERIFY(label->geometry().right() < 64);
    }

    // A run that outlasts half a second shows the progress dialog over the
    // window, which goes on repainting, and ends as a short run does.
    void LongRunShowsProgressAndEndsAsBefore() {
        const QString stl = Path(QStringLiteral("long.stl"));
        const QString raw = Path(QStringLiteral("out/long.raw"));
        // 30000 facets make 80 + 4 + 30000 × 50 = 1,500,084 bytes, enough for a slow read to
        // outlast half a second.
        const QByteArray content = BinaryStl(30000);
        QVERIFY(WriteAll(stl, content));
        TRecordingDialogs dialogs;
        TWindow window(dialogs);
        QVERIFY(window.Show());
        // A normal run first: its output is the reference for the slow run, and it must end
        // without any progress dialog.
        window.Convert(stl, Path(QStringLiteral("out/quick.raw")));
        // No progress dialog for a short run, and none left behind.
        QCOMPARE(window.form.findChildren<QProgressDialog*>().size(), 0);

        std::atomic<std::int64_t> bytesRead = 0;
        // From here on every run reads through a slow stream holding the same bytes as long.stl.
        window.form.SetInputOpener([&](const std::u16string&) {
            return std::make_unique<TSlowStream>(content, bytesRead);
        });
        TPaintCounter counter;
        window.form.installEventFilter(&counter);
        struct {
            bool seen = false;
            QString caption, label, cancel;
            Qt::WindowModality modality = Qt::NonModal;
            // Starts true, so the check below fails if the dialog never came and this was never
            // set.
            bool waitCursor = true;
            int paintsBefore = 0, paintsAfter = 0;
            // -1 marks values never read.
            int firstValue = -1, laterValue = -1;
        } shown;
        WhenModal<QProgressDialog>([&](QProgressDialog* dialog) {
            shown.seen = true;
            shown.caption = dialog->windowTitle();
            shown.label = dialog->labelText();
            const auto* button = dialog->findChild<QPushButton*>();
            shown.cancel = button != nullptr ? button->text() : QString();
            shown.modality = dialog->windowModality();
            shown.waitCursor = WaitCursorShown();
            shown.firstValue = dialog->value();
            shown.paintsBefore = counter.paints;
            // Asks for a repaint; it can only be painted during the run if the window's events
            // keep being handled.
            window.form.update();
            // The run tells its progress batch by batch: give it time for one.
            QTimer::singleShot(700, dialog, [&shown, &counter, dialog] {
                shown.paintsAfter = counter.paints;
                shown.laterValue = dialog->value();
            });
        });
        // setText replaces the field's text, whereas keyClicks would add to "quick.raw".
        window.RawField()->setText(raw);
        QTest::mouseClick(window.Button(), Qt::LeftButton);

        // False here means the dialog never came within the polling time.
        QVERIFY(shown.seen);
        QCOMPARE(shown.caption, QStringLiteral("Trimeld."));
        QCOMPARE(shown.label, QStringLiteral("Konwertowanie pliku…"));
        QCOMPARE(shown.cancel, QStringLiteral("Anuluj"));
        QCOMPARE(shown.modality, Qt::WindowModal);
        QVERIFY(!shown.waitCursor);
        // Paints after the update show that the window was still drawn while the run worked.
        QVERIFY(shown.paintsAfter > shown.paintsBefore);
        QVERIFY(shown.laterValue > shown.firstValue);
        // Two messages: the quick run's first, then the long run's.
        QCOMPARE(dialogs.messages.size(), 2);
        QCOMPARE(dialogs.messages[1].text, QStringLiteral("Koniec przetwarzani pliku."));
        QCOMPARE(dialogs.messages[1].caption, QStringLiteral("Trimeld."));
        // The dialog is gone before the message comes.
        QCOMPARE(window.form.findChildren<QProgressDialog*>().size(), 0);
        // The slow read writes the same RAW bytes as the quick one.
        QCOMPARE(ReadAll(raw), ReadAll(Path(QStringLiteral("out/quick.raw"))));
    }

    // Cancel ends the run soon, keeps the old RAW file byte for byte and
    // leaves nothing beside it; closing the window during a run cancels it
    // the same way, without a word, and closes the window.
    void CancelOrCloseKeepsTheOldRawFile_data() {
        QTest::addColumn<bool>("closeWindow");
        QTest::newRow("Cancel pressed") << false;
        QTest::newRow("window closed") << true;
    }
    void CancelOrCloseKeepsTheOldRawFile() {
        QFETCH(bool, closeWindow);
        const QString raw = Path(QStringLiteral("out/old.raw"));
        // The old RAW file's content, its line ended by CRLF like RAW lines.
        const QByteArray old = QByteArrayLiteral("old content\r\n");
        QVERIFY(WriteAll(raw, old));
        // 40000 facets make 2,000,084 bytes, so bytesRead must stay below 1,000,042.
        const QByteArray content = BinaryStl(40000);
        TRecordingDialogs dialogs;
        TWindow window(dialogs);
        QVERIFY(window.Show());
        std::atomic<std::int64_t> bytesRead = 0;
        window.form.SetInputOpener([&](const std::u16string&) {
            return std::make_unique<TSlowStream>(content, bytesRead);
        });
        if (closeWindow) {
            // Closes the form 300 ms in, while the slow run is still reading.
            QTimer::singleShot(300, &window.form, [&window] { window.form.close(); });
        } else {
            WhenModal<QProgressDialog>([](QProgressDialog* dialog) {
                // The progress dialog's only push button is its Cancel.
                QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
            });
        }

        window.Convert(Path(QStringLiteral("cube.stl")), raw);

        if (closeWindow) {
            QVERIFY(dialogs.messages.isEmpty());
            // The close took effect once the run had stopped.
            QVERIFY(!window.form.isVisible());
        } else {
            QCOMPARE(dialogs.messages.size(), 1);
            QCOMPARE(dialogs.messages[0].text,
                     QStringLiteral("Przerwano konwersję. Plik RAW nie został zmieniony."));
            QCOMPARE(dialogs.messages[0].caption, QStringLiteral("Trimeld."));
            // No icon, like the plain command messages.
            QCOMPARE(dialogs.messages[0].icon, QMessageBox::NoIcon);
            QVERIFY(window.form.isVisible());
        }
        // The run stopped well before the end of the input.
        QVERIFY(bytesRead < content.size() / 2);
        QCOMPARE(ReadAll(raw), old);
        // Only old.raw: no partial or temporary file remains beside it.
        QCOMPARE(QDir(Path(QStringLiteral("out")))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("old.raw")});
    }

    // The keyboard reaches the browse command, which stays out of the tab
    // order; screen readers name each field after its label.
    void KeyboardAndScreenReaderReachEveryControl() {
        TRecordingDialogs dialogs;
        TWindow window(dialogs);
        QVERIFY(window.Show());
        // Ctrl+O on the form opens the file dialog.
        QTest::keyClick(&window.form, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(dialogs.showings, 1);
        // It also works while a field has the focus.
        QTest::keyClick(window.StlField(), Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(dialogs.showings, 2);
        QCOMPARE(window.Browse()->focusPolicy(), Qt::NoFocus);

        // Accessible names are the label texts without their colon.
        QCOMPARE(window.StlField()->accessibleName(), QStringLiteral("PlikSTL"));
        QCOMPARE(window.RawField()->accessibleName(), QStringLiteral("Plik RAW"));
        const auto* label1 = window.form.findChild<QLabel*>(QStringLiteral("Label1"));
        const auto* label2 = window.form.findChild<QLabel*>(QStringLiteral("Label2"));
        // Each label's buddy is its field.
        QCOMPARE(label1->buddy(), window.StlField());
        QCOMPARE(label2->buddy(), window.RawField());
        QCOMPARE(label1->text(), QStringLiteral("PlikSTL:"));
    }

    // A file name whose bytes are not UTF-8, as "trimeld FILE" maps it,
    // fills the field and reaches its own file.
    void NameThatIsNotUtf8ReachesItsFile() {
        // The out folder's name as file-system bytes.
        const QByteArray folder = QFile::encodeName(Path(QStringLiteral("out")));
        // The byte 0xff never occurs in valid UTF-8, so this name cannot be decoded as UTF-8.
        const std::string stlBytes = folder.toStdString() + "/model\xff.stl";
        const std::string rawBytes = folder.toStdString() + "/model\xff.raw";
        const QByteArray content = BinaryStl(3);
        // Created with POSIX calls through the byte name, so the file exists under exactly these
        // bytes.
        const int fd = ::open(stlBytes.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, content.constData(), static_cast<std::size_t>(content.size())),
                 static_cast<ssize_t>(content.size()));
        ::close(fd);
        TRecordingDialogs dialogs;
        TWindow window(dialogs);
        QVERIFY(window.Show());

        // NameFromBytes turns the bytes into the window's string form; ProposeNames then fills the
        // STL field and derives the RAW name.
        window.form.ProposeNames(QString::fromStdU16String(platform::NameFromBytes(stlBytes)));
        QTest::mouseClick(window.Button(), Qt::LeftButton);

        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(dialogs.messages[0].text, QStringLiteral("Koniec przetwarzani pliku."));
        struct stat written {};
        // The RAW file exists under the byte name with ".raw" for ".stl", so the derived name
        // mapped back to the same bytes.
        QCOMPARE(::stat(rawBytes.c_str(), &written), 0);
        QVERIFY(written.st_size > 0);
        // The toolkit cannot remove names it cannot decode.
        ::unlink(stlBytes.c_str());
        ::unlink(rawBytes.c_str());
    }

    // Under every style the window may meet, a field shows its whole line:
    // underscores, the lowest marks of a file name, are drawn, not cut off.
    void FieldsShowUnderscoresUnderEveryStyle_data() {
        QTest::addColumn<QString>("style");
        // A style missing here is skipped by the test itself.
        for (const char* name : {"Fusion", "Windows", "Adwaita"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void FieldsShowUnderscoresUnderEveryStyle() {
        QFETCH(QString, style);
        if (!QStyleFactory::keys().contains(style, Qt::CaseInsensitive))
            QSKIP("this style is not installed here");
        // Only the name is used to restore: the application deletes a style it replaces, so the
        // pointer cannot be set back.
        QStyle* const previous = QApplication::style();
        const QString previousName = previous->name();
        QApplication::setStyle(style);
        TRecordingDialogs dialogs;
        {
            // The window lives in this block, so it is destroyed before the old style returns.
            TWindow window(dialogs);
            QVERIFY(window.Show());
            QLineEdit* const field = window.RawField();
            field->setText(QStringLiteral("______"));
            // The field drawn with underscores, then empty; equal images mean not one underscore
            // pixel reached the screen.
            const QImage drawn = field->grab().toImage();
            field->clear();
            const QImage blank = field->grab().toImage();
            QVERIFY2(drawn != blank, "the underscores are cut off");
        }
        // Back to the style the other tests expect.
        QApplication::setStyle(previousName);
    }

    void TabGoesButtonStlFieldRawField() {
        TRecordingDialogs dialogs;
        TWindow window(dialogs);
        QVERIFY(window.Show());
        // From the button, which has the focus after Show, Tab goes to the STL field, the RAW
        // field, the button and round again, skipping the browse button.
        const QList<QWidget*> expected = {window.StlField(), window.RawField(), window.Button(),
                                          window.StlField()};
        for (QWidget* next : expected) {
            // Each Tab goes to whatever has the focus now, as a real key would.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        // The browse button is clicked without taking the focus.
        QTest::mouseClick(window.Browse(), Qt::LeftButton);
        QCOMPARE(dialogs.showings, 1);
        // The focus stayed in the STL field after the browse click.
        QCOMPARE(QApplication::focusWidget(), window.StlField());
    }

    void EnterInAFieldDoesNotConvert() {
        TRecordingDialogs dialogs;
        TWindow window(dialogs);
        QVERIFY(window.Show());
        const QString raw = Path(QStringLiteral("out/cube.raw"));
        QTest::keyClicks(window.StlField(), Path(QStringLiteral("cube.stl")));
        QTest::keyClicks(window.RawField(), raw);
        // Both Return and keypad Enter in the RAW field are tried.
        QTest::keyClick(window.RawField(), Qt::Key_Return);
        QTest::keyClick(window.RawField(), Qt::Key_Enter);
        QVERIFY(dialogs.messages.isEmpty());
        // No run: no message and no RAW file.
        QVERIFY(!QFileInfo::exists(raw));
    }

    void CentredPosition_data() {
        QTest::addColumn<QRect>("desktop");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QPoint>("expected");
        // (1024 − 525) / 2 = 249 with the half dropped, and (768 − 242) / 2 = 263.
        QTest::newRow("one monitor")
            << QRect(0, 0, 1024, 768) << QSize(525, 242) << QPoint(249, 263);
        // x = −1280 + (3200 − 525) / 2 = −1280 + 1337 = 57 and y = (1080 − 242) / 2 = 419: centred
        // on the whole desktop rectangle, which starts left of zero.
        QTest::newRow("monitor left of the primary")
            << QRect(-1280, 0, 3200, 1080) << QSize(525, 242) << QPoint(57, 419);
        // A desktop smaller than the frame puts the window at the desktop's top-left corner.
        QTest::newRow("desktop smaller than the window")
            << QRect(-10, 20, 400, 200) << QSize(525, 242) << QPoint(-10, 20);
    }
    void CentredPosition() {
        QFETCH(QRect, desktop);
        QFETCH(QSize, frame);
        QFETCH(QPoint, expected);
        QCOMPARE(detail::CentredPosition(desktop, frame), expected);
    }

    // The window is placed before the window system tells the size of its
    // frame, and placed again once it does: centred with the frame, never
    // left of or above the desktop.
    void ShowsCentredOnTheDesktop() {
        TRecordingDialogs dialogs;
        TWindow window(dialogs);
        QVERIFY(window.Show());
        // The virtual geometry spans every screen.
        const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
        const QRect frame = window.form.frameGeometry();
        // Without a frame the outer and inner sizes match, and the test could not tell whether the
        // frame was counted.
        QVERIFY2(frame.size() != window.form.size(), "the window system here draws no frame");
        // The frame's corner, not the client area's, is the centred one.
        QCOMPARE(frame.topLeft(), detail::CentredPosition(desktop, frame.size()));
        QVERIFY(frame.left() >= desktop.left());
        QVERIFY(frame.top() >= desktop.top());
    }

    // The RAW name is checked first, then the STL name, then whether the two
    // are one file; a failed check shows its message and touches nothing.
    void ConvertChecksNamesInOrder_data() {
        QTest::addColumn<QString>("stl");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("message");
        const QString badRaw = QStringLiteral("Nieprawidłowa nazwa pliku RAW.");
        const QString badStl = QStringLiteral("Nieprawidłowa nazwa pliku STL.");
        const QString raw = Path(QStringLiteral("out/new.raw"));
        const QString cube = Path(QStringLiteral("cube.stl"));
        QTest::newRow("both empty") << ""
                                    << "" << badRaw;
        // The STL file is missing too, yet the RAW message comes, so the RAW name is checked
        // first; blanks alone count as no name.
        QTest::newRow("blank RAW name, STL not examined")
            << Path(QStringLiteral("missing.stl")) << "   " << badRaw;
        QTest::newRow("empty STL name") << "" << raw << badStl;
        QTest::newRow("missing STL file") << Path(QStringLiteral("missing.stl")) << raw << badStl;
        QTest::newRow("STL name is a folder") << Path(QStringLiteral("models")) << raw << badStl;
        QTest::newRow("dangling link") << Path(QStringLiteral("dangling.stl")) << raw << badStl;
        QTest::newRow("link to a folder")
            << Path(QStringLiteral("folderlink.stl")) << raw << badStl;
        // A trailing blank is kept, so the name points at no file.
        QTest::newRow("STL name taken as typed") << cube + QLatin1Char(' ') << raw << badStl;
        // The window reads regular files only: a FIFO could hang it for good.
        QTest::newRow("STL name is a FIFO") << Path(QStringLiteral("fifo.stl")) << raw << badStl;
        QTest::newRow("STL name is a socket")
            << Path(QStringLiteral("socket.stl")) << raw << badStl;
        // A character device.
        QTest::newRow("STL name is a device") << "/dev/zero" << raw << badStl;
        // The same name for both files.
        QTest::newRow("RAW name is the STL file") << cube << cube << badRaw;
        // Another spelling of the same path.
        QTest::newRow("RAW name spells the STL file otherwise")
            << cube << Path(QStringLiteral("models/../cube.stl")) << badRaw;
        // A link to the STL file under another name.
        QTest::newRow("RAW name links to the STL file")
            << cube << Path(QStringLiteral("cubelink.raw")) << badRaw;
    }
    void ConvertChecksNamesInOrder() {
        QFETCH(QString, stl);
        QFETCH(QString, raw);
        QFETCH(QString, message);
        TRecordingDialogs dialogs;
        TWindow window(dialogs);
        QVERIFY(window.Show());
        // The whole temporary tree is recorded before the run and compared after it.
        const QMap<QString, QByteArray> before = Snapshot(temp.path());

        window.Convert(stl, raw);

        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(dialogs.messages[0].text, message);
        QCOMPARE(dialogs.messages[0].caption, QStringLiteral("Trimeld."));
        QCOMPARE(dialogs.messages[0].icon, QMessageBox::NoIcon);
        QVERIFY(Snapshot(temp.path()) == before);
        // The command reads the fields and never writes them.
        QCOMPARE(window.StlField()->text(), stl);
        QCOMPARE(window.RawField()->text(), raw);
    }

    // A run ends in the plain message when the RAW file holds the file's
    // whole mesh as it is, and in the warning box with a line per condition
    // and the triangles written when it does not.
    void ConvertsStlEndToEnd_data() {
        QTest::addColumn<QString>("stl");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("message");
        const QString done = QStringLiteral("Koniec przetwarzani pliku.");
        // The warning text: the success line, a blank line, the condition, then the triangles
        // written; the first arg fills %1 and the second %2.
        const QString warned = done + QStringLiteral("\n\n%1\nLiczba zapisanych trójkątów: %2.");
        QTest::newRow("binary STL") << Path(QStringLiteral("cube.stl"))
                                    << Path(QStringLiteral("out/cube.raw")) << 260 << done;
        QTest::newRow("text STL") << Path(QStringLiteral("block.stl"))
                                  << Path(QStringLiteral("out/block.raw")) << 12 << done;
        // A RAW path of 259 characters still converts; the failure test tries 260.
        QTest::newRow("RAW name of 259 characters")
            << Path(QStringLiteral("block.stl")) << NameOfLength(Path(QStringLiteral("out")), 259)
            << 12 << done;
        // An empty STL gives an empty RAW file and zero triangles.
        QTest::newRow("empty STL file")
            << Path(QStringLiteral("empty.stl")) << Path(QStringLiteral("out/empty.raw")) << 0
            << warned.arg(QStringLiteral("Plik jest pusty.")).arg(0);
        // Two facets are read before the third facet's bad normal stops reading.
        QTest::newRow("damaged text STL")
            << Path(QStringLiteral("nan.stl")) << Path(QStringLiteral("out/nan.raw")) << 2
            << warned
                   .arg(QStringLiteral("Odczyt przerwano w wierszu 16: 'NAN' is not a valid "
                                       "floating point value."))
                   .arg(2);
        QTest::newRow("several solids")
            << Path(QStringLiteral("solids.stl")) << Path(QStringLiteral("out/solids.raw")) << 2
            << warned
                   .arg(QStringLiteral("Plik zawiera kolejne bryły po ENDSOLID; zapisano tylko "
                                       "pierwszą (pominięto brył: 1)."))
                   .arg(2);
        // All 40 facets have a zero stored normal.
        QTest::newRow("zero normals")
            << Path(QStringLiteral("zeronormals.stl"))
            << Path(QStringLiteral("out/zeronormals.raw")) << 40
            << warned
                   .arg(QStringLiteral("Trójkąty odwrócone, bo ich wektor normalny jest zerowy "
                                       "lub leży w ich płaszczyźnie: 40."))
                   .arg(40);
    }
    void ConvertsStlEndToEnd() {
        QFETCH(QString, stl);
        QFETCH(QString, raw);
        QFETCH(int, lines);
        QFETCH(QString, message);
        TRecordingDialogs dialogs;
        TWindow window(dialogs);
        QVERIFY(window.Show());
        // An existing RAW file is replaced without a question.
        QVERIFY(WriteAll(raw, QByteArrayLiteral("old content\r\n")));

        window.Convert(stl, raw);

        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(dialogs.messages[0].text, message);
        QCOMPARE(dialogs.messages[0].caption, QStringLiteral("Trimeld."));
        // The warning icon exactly when the message carries condition lines, that is, contains a
        // newline.
        QCOMPARE(dialogs.messages[0].icon,
                 message.contains(QLatin1Char('\n')) ? QMessageBox::Warning : QMessageBox::NoIcon);
        const QByteArray written = ReadAll(raw);
        // Equal counts of CRLF and LF mean every line ends in CRLF; each triangle is one line.
        QCOMPARE(written.count("\r\n"), lines);
        QCOMPARE(written.count('\n'), lines);
        // Only an empty file may lack a final CRLF.
        QVERIFY(written.isEmpty() || written.endsWith("\r\n"));

        // A second press does the whole run again, from scratch.
        QTest::mouseClick(window.Button(), Qt::LeftButton);
        QCOMPARE(dialogs.messages.size(), 2);
        QCOMPARE(dialogs.messages[1].text, message);
        // Identical bytes: the second run neither appended to nor built on the first.
        QCOMPARE(ReadAll(raw), written);
    }

    // Failures of a run reach the error display: its own text with a final
    // ".", the application title as caption, the error icon.
    void RunFailuresReachTheErrorDisplay_data() {
        QTest::addColumn<QString>("stl");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("message");
        // rawLeft tells whether a file is expected under the RAW name after the run.
        QTest::addColumn<bool>("rawLeft");
        const QString cube = Path(QStringLiteral("cube.stl"));
        const QString noFolder = Path(QStringLiteral("out/nofolder/cube.raw"));
        // The RAW file cannot be created inside a folder that does not exist.
        const QString missingFolder = Explained(QStringLiteral("I/O error 103."), "utworzyć",
                                                noFolder, "No such file or directory");
        QTest::newRow("folder of the RAW file missing")
            << cube << noFolder << missingFolder << false;
        // Without the check right after creating the writer, no triangle
        // would ever meet the missing file and the run would end "normally".
        QTest::newRow("folder of the RAW file missing, empty STL file")
            << Path(QStringLiteral("empty.stl")) << noFolder << missingFolder << false;
        const QString tooLong = NameOfLength(Path(QStringLiteral("out")), 260);
        // One character over the 259 that still convert.
        QTest::newRow("RAW name of 260 characters")
            << cube << tooLong
            << Explained(QStringLiteral("Invalid file name - %1.").arg(tooLong), "utworzyć",
                         tooLong, "File name too long")
            << false;
        // /dev/full opens but every write fails for lack of space; it exists before and after, so
        // rawLeft is true.
        QTest::newRow("disk full")
            << cube << "/dev/full"
            << Explained(QStringLiteral("I/O error 28."), "zapisać", QStringLiteral("/dev/full"),
                         "No space left on device")
            << true;
        // A RAW file there before stays as it was.
        QTest::newRow("STL file vanishes before it is read")
            << Path(QStringLiteral("vanishing.stl")) << Path(QStringLiteral("out/old.raw"))
            << QStringLiteral("Cannot open file \"%1\". No such file or directory.")
                   .arg(Path(QStringLiteral("vanishing.stl")))
            << true;
    }
    void RunFailuresReachTheErrorDisplay() {
        QFETCH(QString, stl);
        QFETCH(QString, raw);
        QFETCH(QString, message);
        QFETCH(bool, rawLeft);
        const QByteArray old = QByteArrayLiteral("old content\r\n");
        // Only rows whose RAW name starts with out/old get an old file first.
        const bool hasOld = raw.startsWith(Path(QStringLiteral("out/old")));
        if (hasOld)
            QVERIFY(WriteAll(raw, old));
        TRecordingDialogs dialogs;
        TWindow window(dialogs);
        QVERIFY(window.Show());
        // The vanishing file is written after the window is up, and its opener deletes it just
        // before opening.
        if (stl.endsWith(QStringLiteral("vanishing.stl"))) {
            // It passes the checks, and is gone when the run opens it.
            QVERIFY(WriteAll(stl, BinaryStl(3)));
            window.form.SetInputOpener(
                [](const std::u16string& name) -> std::unique_ptr<platform::TStream> {
                    QFile::remove(QString::fromStdU16String(name));
                    // Opening the removed file fails, and that error is thrown as the run's
                    // failure.
                    auto opened = platform::TFileStream::Open(name);
                    if (!opened)
                        throw TFileOpenError(name, opened.Error());
                    return std::move(*opened);
                });
        }

        window.Convert(stl, raw);

        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(dialogs.messages[0].text, message);
        // The caption is the program name given to the error display, not the window title.
        QCOMPARE(dialogs.messages[0].caption, QStringLiteral("trimeld"));
        QCOMPARE(dialogs.messages[0].icon, QMessageBox::Critical);
        QCOMPARE(QFileInfo::exists(raw), rawLeft);
        if (hasOld)
            QCOMPARE(ReadAll(raw), old);
        // No temporary file was left beside the RAW file.
        QCOMPARE(QDir(Path(QStringLiteral("out")))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 hasOld ? QStringList{QStringLiteral("old.raw")} : QStringList{});
    }

    void UnreadableStlFileShowsPermissionDenied() {
        // A folder that another user may search and write in: root's own
        // reads ignore permissions, so as root the run checks them as nobody.
        QTemporaryDir shared;
        QVERIFY(shared.isValid());
        // Read and write for everyone; execute is added only for the folder, so it can be
        // searched.
        const QFileDevice::Permissions everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                  QFileDevice::ReadOther | QFileDevice::WriteOther;
        QVERIFY(QFile::setPermissions(shared.path(), everyone | QFileDevice::ExeOwner |
                                                         QFileDevice::ExeGroup |
                                                         QFileDevice::ExeOther));
        const QString stl = shared.path() + QStringLiteral("/locked.stl");
        const QString raw = shared.path() + QStringLiteral("/locked.raw");
        QVERIFY(QFile::copy(Path(QStringLiteral("block.stl")), stl));
        // No permission bits at all on the STL file.
        QVERIFY(QFile::setPermissions(stl, {}));
        QVERIFY(WriteAll(raw, QByteArrayLiteral("old content\r\n")));
        // The RAW file stays writable by anyone, so only reading the STL file can fail.
        QVERIFY(QFile::setPermissions(raw, everyone));
        TRecordingDialogs dialogs;
        TWindow window(dialogs);
        QVERIFY(window.Show());
        QTest::keyClicks(window.StlField(), stl);
        QTest::keyClicks(window.RawField(), raw);
        {
            // Engaged only when running as root; any other user already lacks the permission.
            std::optional<TFileSystemUser> nobody;
            if (::geteuid() == 0) {
                // User and group both become 65534.
                nobody.emplace(65534, 65534);
                if (!nobody->ok)
                    QSKIP("cannot check file permissions as another user here");
            }
            // A probe open tells whether permissions really stop reading here.
            const int probe = ::open(QFile::encodeName(stl).constData(), O_RDONLY);
            if (probe >= 0) {
                ::close(probe);
                QSKIP("a file without permissions can still be read here");
            }
            // The click happens while the other identity is in force; leaving the block restores
            // it.
            QTest::mouseClick(window.Button(), Qt::LeftButton);
        }
        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(dialogs.messages[0].text,
                 QStringLiteral("Cannot open file \"%1\". Permission denied.").arg(stl));
        QCOMPARE(dialogs.messages[0].caption, QStringLiteral("trimeld"));
        QCOMPARE(dialogs.messages[0].icon, QMessageBox::Critical);
        // The RAW file is as it was.
        QCOMPARE(ReadAll(raw), QByteArrayLiteral("old content\r\n"));
    }

    // A last block that cannot be written when the RAW file is closed must
    // not end in the success message, nor replace the RAW file there before.
    void LastBlockLostAtCloseIsReported() {
        const QString stl = Path(QStringLiteral("cube.stl"));
        const QString whole = Path(QStringLiteral("out/whole.raw"));
        const QString cut = Path(QStringLiteral("out/cut.raw"));
        TRecordingDialogs dialogs;
        TWindow window(dialogs);
        QVERIFY(window.Show());
        // A normal run first, to learn how big cube.stl's RAW output is.
        window.Convert(stl, whole);
        QCOMPARE(dialogs.messages.size(), 1);
        const qint64 size = QFileInfo(whole).size();
        QVERIFY2(size % 128 != 0, "the last block must be a partial one");
        // The size rounded down to a multiple of 128: for a size of 1000 bytes this is 1000 − 104
        // = 896.
        const qint64 fullBlocks = size - size % 128;

        // selectAll makes the typed name replace the old one.
        window.RawField()->selectAll();
        QTest::keyClicks(window.RawField(), cut);
        QVERIFY(WriteAll(cut, QByteArrayLiteral("old content\r\n")));
        {
            // Every full block fits below the limit; the partial last one,
            // written only at closing, does not.
            TFileSizeLimit limit(static_cast<rlim_t>(fullBlocks));
            // Without the limit in force the run would succeed and prove nothing.
            QVERIFY(limit.ok);
            QTest::mouseClick(window.Button(), Qt::LeftButton);
        }
        QCOMPARE(dialogs.messages.size(), 2);
        // The write error that the size limit causes, named for the cut file.
        QCOMPARE(dialogs.messages[1].text,
                 Explained(QStringLiteral("I/O error 27."), "zapisać", cut, "File too large"));
        QCOMPARE(dialogs.messages[1].caption, QStringLiteral("trimeld"));
        QCOMPARE(dialogs.messages[1].icon, QMessageBox::Critical);
        // The failed write replaced nothing.
        QCOMPARE(ReadAll(cut), QByteArrayLiteral("old content\r\n"));
        QCOMPARE(QDir(Path(QStringLiteral("out"))).count(), 4u); // ., .., whole.raw, cut.raw
    }

    void StaysUsableAfterAFailure() {
        TRecordingDialogs dialogs;
        TWindow window(dialogs);
        QVERIFY(window.Show());
        // A missing folder, so this first run fails.
        window.Convert(Path(QStringLiteral("block.stl")),
                       Path(QStringLiteral("out/nofolder/x.raw")));
        QCOMPARE(dialogs.messages.size(), 1);
        QVERIFY(dialogs.messages[0].text.startsWith(QStringLiteral("I/O error 103.\n")));

        QVERIFY(window.form.isVisible());
        // Still shown and enabled after the failure box.
        QVERIFY(window.form.isEnabled());
        window.RawField()->selectAll();
        QTest::keyClicks(window.RawField(), Path(QStringLiteral("out/x.raw")));
        // The next run, with a good name, succeeds.
        QTest::mouseClick(window.Button(), Qt::LeftButton);
        QCOMPARE(dialogs.messages.size(), 2);
        QCOMPARE(dialogs.messages[1].text, QStringLiteral("Koniec przetwarzani pliku."));
    }

    // The application's event dispatch shows what escapes a handler.
    void DispatchShowsEscapingFailures_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("foreign");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "abc" << false << "abc.";
        QTest::newRow("digit") << "I/O error 103" << false << "I/O error 103.";
        QTest::newRow("full stop") << "abc." << false << "abc.";
        QTest::newRow("parenthesis") << "abc)" << false << "abc)"; // ")" is below "."
        // A trailing blank also gets no full stop.
        QTest::newRow("blank") << "abc " << false << "abc ";
        QTest::newRow("slash") << "abc/" << false << "abc/."; // "/" is just above "."
        // An empty text stays empty.
        QTest::newRow("empty") << "" << false << "";
        QTest::newRow("non-ASCII end") << "błąd" << false << "błąd.";
        // A std::runtime_error is not the program's own error type, yet it is shown the same way.
        QTest::newRow("standard exception") << "bad allocation" << true << "bad allocation.";
    }
    void DispatchShowsEscapingFailures() {
        QFETCH(QString, text);
        QFETCH(bool, foreign);
        QFETCH(QString, shown);
        TRecordingDialogs dialogs;
        // A display of its own, tied to no window.
        const TErrorDisplay display(dialogs, u"trimeld");
        TThrowingObject receiver([&] {
            if (foreign)
                throw std::runtime_error(text.toStdString());
            throw TTrimeldError(text.toStdU16String());
        });
        QEvent event(QEvent::User);

        // NotifyShowingErrors delivers the event, shows what escapes it, and returns false for the
        // event.
        QVERIFY(!NotifyShowingErrors(*qApp, &receiver, &event, display));

        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(dialogs.messages[0].text, shown);
        QCOMPARE(dialogs.messages[0].caption, QStringLiteral("trimeld"));
        QCOMPARE(dialogs.messages[0].icon, QMessageBox::Critical);
    }

    void PathRules_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("raw");
        // The folder is everything before the last slash.
        QTest::newRow("folder and file") << "/models/part.stl"
                                         << "/models"
                                         << "/models/part.raw";
        // A file at the root keeps "/" as its folder, not an empty string.
        QTest::newRow("root keeps its slash") << "/part.stl"
                                              << "/"
                                              << "/part.raw";
        QTest::newRow("no folder") << "part.stl"
                                   << ""
                                   << "part.raw";
        // An empty name has no folder and gets just ".raw".
        QTest::newRow("empty") << ""
                               << ""
                               << ".raw";
        QTest::newRow("dot in a folder, none in the file") << "/scans.old/bracket"
                                                           << "/scans.old"
                                                           << "/scans.old/bracket.raw";
        // Only the part after the last dot is replaced.
        QTest::newRow("last dot only") << "bracket.tar.stl"
                                       << ""
                                       << "bracket.tar.raw";
        // Case does not matter: ".STL" is replaced too.
        QTest::newRow("upper-case extension") << "/scans/bracket.STL"
                                              << "/scans"
                                              << "/scans/bracket.raw";
        // A final dot is an empty extension and is replaced by ".raw".
        QTest::newRow("final dot") << "/models/part."
                                   << "/models"
                                   << "/models/part.raw";
        QTest::newRow("folder named like a file") << "/home/a.b/part"
                                                  << "/home/a.b"
                                                  << "/home/a.b/part.raw";
        QTest::newRow("relative folder") << "models/part.stl"
                                         << "models"
                                         << "models/part.raw";
        // A backslash is an ordinary character here, so the whole name is one file name with no
        // folder.
        QTest::newRow("backslash is no separator") << "C:\\models\\part.stl"
                                                   << ""
                                                   << "C:\\models\\part.raw";
        // "//part.stl" gives "/" as its folder and keeps both slashes in the RAW name.
        QTest::newRow("doubled slash at the root") << "//part.stl"
                                                   << "/"
                                                   << "//part.raw";
    }
    void PathRules() {
        QFETCH(QString, name);
        QFETCH(QString, folder);
        QFETCH(QString, raw);
        QCOMPARE(QString::fromStdU16String(InitialFolder(name.toStdU16String())), folder);
        QCOMPARE(QString::fromStdU16String(trimeld::ChangeFileExtToRaw(name.toStdU16String())),
                 raw);
    }

    void BrowseStartsInTheStlFolder_data() {
        QTest::addColumn<QString>("stl");
        QTest::addColumn<QString>("folder"); // empty: where the dialog would start anyway
        QTest::newRow("file in a folder")
            << Path(QStringLiteral("models/part.stl")) << Path(QStringLiteral("models"));
        // The root itself as the folder.
        QTest::newRow("file at the root") << "/part.stl"
                                          << "/";
        // No folder part: the dialog keeps its own start folder.
        QTest::newRow("no folder") << "part.stl"
                                   << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void BrowseStartsInTheStlFolder() {
        QFETCH(QString, stl);
        QFETCH(QString, folder);
        TRecordingDialogs dialogs;
        TWindow window(dialogs);
        QVERIFY(window.Show());
        // The dialog's folder before any typing is the expected one when the name gives none.
        if (folder.isEmpty())
            folder = window.OpenDialog()->directory().absolutePath();
        QTest::keyClicks(window.StlField(), stl);
        QTest::keyClicks(window.RawField(), QStringLiteral("by hand.raw"));

        QTest::mouseClick(window.Browse(), Qt::LeftButton); // cancelled

        QCOMPARE(dialogs.showings, 1);
        // The dialog was started in the STL name's folder.
        QCOMPARE(dialogs.shownFolder, folder);
        QCOMPARE(window.StlField()->text(), stl);
        // A cancelled showing leaves both fields as they were.
        QCOMPARE(window.RawField()->text(), QStringLiteral("by hand.raw"));
        QVERIFY(dialogs.messages.isEmpty());
    }

    void BrowseFillsStlAndProposesRaw_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("raw");
        // The chosen name goes into the STL field as chosen, and the RAW proposal replaces "by
        // hand.raw".
        QTest::newRow("extension replaced") << "/scans/bracket.STL"
                                            << "/scans/bracket.raw";
        QTest::newRow("extension added") << "/scans.old/bracket"
                                         << "/scans.old/bracket.raw";
    }
    void BrowseFillsStlAndProposesRaw() {
        QFETCH(QString, chosen);
        QFETCH(QString, raw);
        TRecordingDialogs dialogs;
        // The answer confirms chosen, as a user picking that file would.
        dialogs.answer = [&](QFileDialog&) { return chosen; };
        TWindow window(dialogs);
        QVERIFY(window.Show());
        QTest::keyClicks(window.RawField(), QStringLiteral("by hand.raw"));

        QTest::mouseClick(window.Browse(), Qt::LeftButton);

        QCOMPARE(window.StlField()->text(), chosen);
        QCOMPARE(window.RawField()->text(), raw);
        QVERIFY(dialogs.messages.isEmpty());
    }

    // The open-file dialog comes back with the file type and the file of the
    // last confirmed choice; a cancelled showing leaves both as they were.
    void BrowseRemembersLastConfirmedChoice() {
        TRecordingDialogs dialogs;
        TWindow window(dialogs);
        QVERIFY(window.Show());
        // The toolkit folds the blank that ends the first description into the one
        // before the patterns.
        const QStringList filters = {QStringLiteral("STL (*.stl)"), QStringLiteral("*.* (*)")};
        QCOMPARE(window.OpenDialog()->nameFilters(), filters);
        // AnyFile lets a name of a file that does not exist yet be accepted.
        QCOMPARE(window.OpenDialog()->fileMode(), QFileDialog::AnyFile);
        // No default suffix, so no extension is added to a typed name.
        QCOMPARE(window.OpenDialog()->defaultSuffix(), QString());
        const QString first = Path(QStringLiteral("models/first.stl"));
        const QString second = Path(QStringLiteral("second.stl"));

        // First showing: the user switches to the second filter and confirms first.
        dialogs.answer = [&](QFileDialog& dialog) -> std::optional<QString> {
            dialog.selectNameFilter(filters[1]);
            return first;
        };
        QTest::mouseClick(window.Browse(), Qt::LeftButton);
        QCOMPARE(dialogs.shownFilter, filters[0]);
        // With no file chosen yet, the selection is just the folder.
        QCOMPARE(dialogs.shownFiles, QStringList{dialogs.shownFolder}); // no file name yet

        // Second showing: the user switches back, selects another file, then cancels.
        dialogs.answer = [&](QFileDialog& dialog) -> std::optional<QString> {
            dialog.selectNameFilter(filters[0]);
            dialog.selectFile(second);
            return std::nullopt;
        };
        QTest::mouseClick(window.Browse(), Qt::LeftButton);
        // The second showing starts from the first choice's filter and file.
        QCOMPARE(dialogs.shownFilter, filters[1]);
        QCOMPARE(dialogs.shownFiles, QStringList{first});

        // A third showing proves the cancelled changes were dropped.
        QTest::mouseClick(window.Browse(), Qt::LeftButton);
        QCOMPARE(dialogs.showings, 3);
        QCOMPARE(dialogs.shownFilter, filters[1]);
        QCOMPARE(dialogs.shownFiles, QStringList{first});
        QCOMPARE(window.StlField()->text(), first);
    }

    // The toolkit's message box, read while it is up.
    void RealMessageBoxShowsTextCaptionAndIcon_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QMessageBox::Icon>("icon");
        // An empty RAW name gives the command's own message.
        QTest::newRow("command message") << ""
                                         << "Nieprawidłowa nazwa pliku RAW."
                                         << "Trimeld." << QMessageBox::NoIcon;
        // A missing folder gives the error display's message.
        QTest::newRow("error display")
            << Path(QStringLiteral("out/no/x.raw"))
            << Explained(QStringLiteral("I/O error 103."), "utworzyć",
                         Path(QStringLiteral("out/no/x.raw")), "No such file or directory")
            << "trimeld" << QMessageBox::Critical;
    }
    void RealMessageBoxShowsTextCaptionAndIcon() {
        QFETCH(QString, raw);
        QFETCH(QString, text);
        QFETCH(QString, caption);
        QFETCH(QMessageBox::Icon, icon);
        // The toolkit's real dialogs, so a modal box really opens and WhenModal must close it.
        TQtDialogs dialogs;
        TWindow window(dialogs);
        QVERIFY(window.Show());
        struct {
            bool seen = false;
            QString text, caption;
            QMessageBox::Icon icon = QMessageBox::NoIcon;
            QMessageBox::StandardButtons buttons;
            Qt::TextFormat format = Qt::AutoText;
            QWidget* owner = nullptr;
            Qt::WindowModality modality = Qt::NonModal;
        } box;
        WhenModal<QMessageBox>([&](QMessageBox* shown) {
            // Everything is read while the box is up, before Ok closes it.
            box = {true,
                   shown->text(),
                   shown->windowTitle(),
                   shown->icon(),
                   shown->standardButtons(),
                   shown->textFormat(),
                   shown->parentWidget(),
                   shown->windowModality()};
            // Ok closes the box, which lets the click that started the run return.
            QTest::mouseClick(shown->button(QMessageBox::Ok), Qt::LeftButton);
        });

        window.Convert(Path(QStringLiteral("block.stl")), raw);

        QVERIFY(box.seen);
        QCOMPARE(box.text, text);
        QCOMPARE(box.caption, caption);
        QCOMPARE(box.icon, icon);
        // Only an Ok button.
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // Plain text, so file names are never read as markup.
        QCOMPARE(box.format, Qt::PlainText);
        // The box belongs to the form and blocks the whole application.
        QCOMPARE(box.owner, &window.form);
        QCOMPARE(box.modality, Qt::ApplicationModal);
    }

    // The toolkit's open-file dialog: a typed name of a file that does not
    // exist is accepted as it stands, without an extension added.
    void RealFileDialogAcceptsANewName() {
        TQtDialogs dialogs;
        TWindow window(dialogs);
        QVERIFY(window.Show());
        QTest::keyClicks(window.StlField(), Path(QStringLiteral("models/part.stl")));
        struct {
            bool seen = false;
            QString folder, filter, title;
        } dialog;
        WhenModal<QFileDialog>([&](QFileDialog* shown) {
            dialog = {true, shown->directory().absolutePath(), shown->selectedNameFilter(),
                      shown->windowTitle()};
            // The name field normally has the focus; otherwise it is looked up by the name the
            // toolkit's own dialog gives it.
            QWidget* nameField = QApplication::focusWidget();
            if (qobject_cast<QLineEdit*>(nameField) == nullptr)
                nameField = shown->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            // A name with a blank and no extension, for a file that does not exist.
            QTest::keyClicks(nameField, QStringLiteral("new part"));
            QTest::keyClick(nameField, Qt::Key_Return);
        });

        QTest::mouseClick(window.Browse(), Qt::LeftButton);

        QVERIFY(dialog.seen);
        // Started in the folder of the typed STL name.
        QCOMPARE(dialog.folder, Path(QStringLiteral("models")));
        QCOMPARE(dialog.filter, QStringLiteral("STL (*.stl)"));
        // The dialog's title is not the application's.
        QVERIFY(!dialog.title.contains(QStringLiteral("Trimeld")));
        // The name was taken as typed, without ".stl" added, and the RAW name was proposed from
        // it.
        QCOMPARE(window.StlField()->text(), Path(QStringLiteral("models/new part")));
        QCOMPARE(window.RawField()->text(), Path(QStringLiteral("models/new part.raw")));
    }

    // Last: once the application's loop has ended, it is not started again.
    void ClosingTheWindowEndsTheLoopWithZero() {
        TRecordingDialogs dialogs;
        TWindow window(dialogs);
        QVERIFY(window.Show());
        // The close is queued and runs once the loop below has started.
        QTimer::singleShot(0, &window.form, [&] { window.form.close(); });
        // Ends a loop that the closed window failed to end.
        QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); });
        // exec returns 0 when closing the window ended the loop, and 1 when the fallback timer had
        // to.
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!window.form.isVisible());
    }

private:
    // Binds a Unix socket to name, which leaves a socket file at that path.
    static bool MakeSocket(const QString& name) {
        const QByteArray path = QFile::encodeName(name);
        sockaddr_un address{};
        // The path must fit with room for the terminating zero, which the zeroed address already
        // holds.
        if (static_cast<std::size_t>(path.size()) >= sizeof address.sun_path)
            return false;
        address.sun_family = AF_UNIX;
        std::copy(path.begin(), path.end(), address.sun_path);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0)
            return false;
        const bool bound =
            ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        // Closing the descriptor does not remove the file, so the socket node stays for the tests.
        return bound;
    }
};

} // namespace trimeld::detail

// Builds the QApplication the widgets need and runs every test slot in turn.
QTEST_MAIN(trimeld::detail::TMainFormTest)
#include "MainFormTest.moc"
