#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "convert/ConvertCommand.h"

// The Win32 window of the program: the same dialog as the Qt window, built
// from the system's own controls, message boxes and open-file dialog. The
// checks, the run and the texts are the Qt window's (CheckWindowNames,
// TBackgroundRun, EndMessage, ErrorDisplayText); only the shell differs.
namespace trimeld {

/// The standard error display: a failure's text with a final "." where the
/// text ends in a character above "." (and a line naming the file and the
/// system's cause, ErrorDisplayText), the application title as caption, an
/// OK button and the error icon, owned by the active window.
class TErrorDisplay {
public:
    explicit TErrorDisplay(std::u16string aTitle) : title(std::move(aTitle)) {}
    /// Shows ErrorDisplayText(error).
    void Show(const std::exception& error) const noexcept;
    [[nodiscard]] const std::u16string& Title() const noexcept { return title; }

private:
    std::u16string title;
};

class TBackgroundRun;

/// The main window: a fixed 517x213 client area (at 96 dots per inch,
/// scaled to the monitor's) with the STL and RAW name fields, the browse
/// button and the convert button.
class TfrmMain {
public:
    /// Stores itself in frmMain, builds the window and its controls hidden,
    /// centred on the desktop, then runs the creation step (a failure there
    /// goes to aErrorDisplay). aErrorDisplay must outlive the window.
    TfrmMain(HINSTANCE instance, const TErrorDisplay& aErrorDisplay);
    ~TfrmMain();
    TfrmMain(const TfrmMain&) = delete;
    TfrmMain& operator=(const TfrmMain&) = delete;

    /// Shows the window with the focus on the convert button.
    void Show(int showCommand);
    /// Takes an STL file named from outside the window (the command line, a
    /// drop): the STL field gets its full path, the RAW field the name the
    /// browse command would propose. Nothing is converted.
    void ProposeNames(std::u16string_view stlName);
    /// The window's own keyboard handling of a message from the queue (tab
    /// order, Enter on the convert button). True when it took the message.
    bool PreTranslate(MSG& message);
    [[nodiscard]] HWND Handle() const noexcept { return handle; }
    /// Asks the run under way, if any, to stop (the progress box's Cancel).
    void CancelRun() noexcept;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    /// The convert command: checks the names, runs, reports. A failure of
    /// the run passes through unchanged.
    void cmdRunConversionClick();
    /// The browse command: picks the STL file and proposes the RAW name.
    void sbOpenSourceClick();
    /// The creation step: sets the caption through frmMain.
    void FormCreate();
    /// One conversion run on the current contents of the two fields, on a
    /// worker thread; the window takes no input meanwhile, and after a
    /// moment a progress box offers to cancel. Throws what the run threw
    /// (TRunCancelled when cancelled).
    TRunReport DoConversion();

    /// Builds the controls; Layout places them.
    void CreateControls();
    /// Places and sizes the window's controls and font for dpi.
    void Layout(unsigned newDpi);
    /// The command's own messages: no icon, but a warning icon for an end
    /// message that carries warnings.
    void ShowCommandMessage(std::u16string_view text, UINT icon = 0);
    void ShowProgress();
    void UpdateProgress();
    void CloseProgress();

    HWND handle = nullptr;
    HWND cmdRunConversion = nullptr;
    HWND txtFileIn = nullptr;
    HWND txtFileOut = nullptr;
    HWND sbOpenSource = nullptr;
    HWND Label1 = nullptr;
    HWND Label2 = nullptr;

    /// What the open-file dialog keeps from its last confirmed showing.
    struct TOpenDialog {
        std::u16string fileName;
        DWORD filterIndex = 1;
    } OpenDialog;

    const TErrorDisplay& errorDisplay;
    HFONT font = nullptr;
    unsigned dpi = 96;        ///< dots per inch of the window's monitor
    HWND lastFocus = nullptr; ///< the control to get the focus back on activation

    TBackgroundRun* run = nullptr; ///< the run under way, if any; owned by DoConversion
    std::int64_t runSize = -1;     ///< its STL file's size, for the progress bar; -1: unknown
    HWND progressBox = nullptr;
    HWND progressBar = nullptr;
    bool closeAfterRun = false; ///< the window was closed during a run
};

/// The one main window; set by its constructor. Non-owning.
extern TfrmMain* frmMain;

/// The text of a window (an edit field's contents).
[[nodiscard]] std::u16string WindowText(HWND window);

} // namespace trimeld
