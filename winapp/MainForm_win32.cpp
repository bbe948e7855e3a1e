#include "winapp/MainForm_win32.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/Failures.h"
#include "convert/BackgroundRun.h"
#include "convert/WindowTexts.h"
#include "platform/Files.h"
#include "winapp/WindowRules.h"

namespace trimeld {
namespace {

using namespace window;

constexpr wchar_t cMAIN_CLASS[] = L"TfrmMain";
constexpr wchar_t cPROGRESS_CLASS[] = L"TfrmProgress";
constexpr wchar_t cFONT_FACE[] = L"MS Sans Serif";
constexpr int cPROGRESS_WIDTH = 320;
constexpr int cPROGRESS_HEIGHT = 100;
constexpr int cICON_RESOURCE = 1;

enum : int { cID_RUN = 100, cID_IN, cID_OUT, cID_OPEN, cID_LABEL1, cID_LABEL2 };
enum : UINT_PTR { cTIMER_PROGRESS = 1 };
enum : UINT { WM_RUN_PROGRESS = WM_APP + 1, WM_RUN_DONE };

// Places in pixels at 96 dots per inch; width 0 takes the text's width.
struct TPlace {
    int left, top, width, height;
};
constexpr TPlace cLABEL1_PLACE{8, 32, 0, 13};
constexpr TPlace cFILE_IN_PLACE{64, 32, 373, 21};
constexpr TPlace cOPEN_SOURCE_PLACE{440, 31, 23, 22};
constexpr TPlace cLABEL2_PLACE{8, 62, 0, 13};
constexpr TPlace cFILE_OUT_PLACE{64, 59, 373, 21};
constexpr TPlace cRUN_CONVERSION_PLACE{32, 142, 449, 43};
constexpr TPlace cPROGRESS_TEXT_PLACE{12, 14, 296, 16};
constexpr TPlace cPROGRESS_BAR_PLACE{12, 38, 296, 16};
constexpr TPlace cCANCEL_PLACE{233, 66, 75, 23};

using winapp::Scaled;

constexpr unsigned cDEFAULT_DPI = 96;
constexpr UINT cWM_DPICHANGED = 0x02E0;

// The density functions of Windows 10, looked up so that the program also
// runs on Windows 7 and 8, there at the system's density.
struct TDpiFunctions {
    UINT(WINAPI* forWindow)(HWND) = nullptr;
    UINT(WINAPI* forSystem)() = nullptr;
    BOOL(WINAPI* adjustRect)(LPRECT, DWORD, BOOL, DWORD, UINT) = nullptr;
};

template <typename TFunction> void LoadFunction(HMODULE module, const char* name, TFunction& to) {
    // Through the generic function type, which the compiler takes as a
    // deliberate cast.
    to = reinterpret_cast<TFunction>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

const TDpiFunctions& DpiFunctions() {
    static const TDpiFunctions functions = [] {
        TDpiFunctions loaded;
        if (HMODULE user = GetModuleHandleW(L"user32.dll")) {
            LoadFunction(user, "GetDpiForWindow", loaded.forWindow);
            LoadFunction(user, "GetDpiForSystem", loaded.forSystem);
            LoadFunction(user, "AdjustWindowRectExForDpi", loaded.adjustRect);
        }
        return loaded;
    }();
    return functions;
}

unsigned SystemDpi() {
    if (DpiFunctions().forSystem != nullptr)
        return DpiFunctions().forSystem();
    unsigned dpi = cDEFAULT_DPI;
    if (HDC screen = GetDC(nullptr)) {
        dpi = static_cast<unsigned>(GetDeviceCaps(screen, LOGPIXELSX));
        ReleaseDC(nullptr, screen);
    }
    return dpi;
}

unsigned WindowDpi(HWND window) {
    if (DpiFunctions().forWindow != nullptr)
        return DpiFunctions().forWindow(window);
    return SystemDpi();
}

constexpr DWORD cMAIN_STYLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD cMAIN_EX_STYLE = WS_EX_DLGMODALFRAME | WS_EX_APPWINDOW | WS_EX_ACCEPTFILES;
constexpr DWORD cPROGRESS_STYLE = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD cPROGRESS_EX_STYLE = WS_EX_DLGMODALFRAME;

const wchar_t* Wide(const std::u16string& text) noexcept {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}
const wchar_t* Wide(const char16_t* text) noexcept {
    return reinterpret_cast<const wchar_t*>(text);
}

// The owner of a message box: the active window, as long as there is one.
HWND MessageOwner() noexcept {
    if (HWND active = GetActiveWindow())
        return active;
    return frmMain != nullptr ? frmMain->Handle() : nullptr;
}

HFONT CreateWindowFont(unsigned dpi) noexcept {
    return CreateFontW(-Scaled(cFONT_PIXEL_HEIGHT, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, cFONT_FACE);
}

// Gives a control its place at dpi; a label takes the width of its text.
void PlaceControl(HWND control, const TPlace& place, unsigned dpi, HFONT font) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    int width = Scaled(place.width, dpi);
    if (place.width == 0) {
        const std::u16string text = WindowText(control);
        SIZE extent{};
        if (HDC dc = GetDC(control)) {
            const HGDIOBJ old = SelectObject(dc, font);
            GetTextExtentPoint32W(dc, Wide(text), static_cast<int>(text.size()), &extent);
            SelectObject(dc, old);
            ReleaseDC(control, dc);
        }
        width = extent.cx;
    }
    SetWindowPos(control, nullptr, Scaled(place.left, dpi), Scaled(place.top, dpi), width,
                 Scaled(place.height, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND CreateControl(HWND parent, const wchar_t* className, const char16_t* text, DWORD style,
                   DWORD exStyle, int id) {
    HWND control = CreateWindowExW(exStyle, className, Wide(text), WS_CHILD | WS_VISIBLE | style, 0,
                                   0, 0, 0, parent, reinterpret_cast<HMENU>(INT_PTR{id}),
                                   GetModuleHandleW(nullptr), nullptr);
    if (control == nullptr)
        throw std::runtime_error("The window's controls could not be created");
    return control;
}

// The outer size of a window with that client area at dpi.
SIZE FrameSize(int clientWidth, int clientHeight, DWORD style, DWORD exStyle, unsigned dpi) {
    RECT area{0, 0, Scaled(clientWidth, dpi), Scaled(clientHeight, dpi)};
    if (DpiFunctions().adjustRect != nullptr)
        DpiFunctions().adjustRect(&area, style, FALSE, exStyle, dpi);
    else
        AdjustWindowRectEx(&area, style, FALSE, exStyle);
    return {area.right - area.left, area.bottom - area.top};
}

// The small button takes no keyboard focus: whatever had it gets it back.
// A click still works, since the button presses itself after the focus
// has come and gone.
LRESULT CALLBACK NoFocusProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                             DWORD_PTR) {
    if (message == WM_SETFOCUS) {
        HWND previous = reinterpret_cast<HWND>(wParam);
        if (previous != nullptr && IsWindow(previous) && previous != window)
            SetFocus(previous);
        return 0;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

bool IsPlainKey() noexcept {
    return GetKeyState(VK_SHIFT) >= 0 && GetKeyState(VK_CONTROL) >= 0 && GetKeyState(VK_MENU) >= 0;
}

LRESULT CALLBACK ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

void RegisterClasses(HINSTANCE instance, WNDPROC mainProc) {
    WNDCLASSEXW main{};
    main.cbSize = sizeof main;
    main.lpszClassName = cMAIN_CLASS;
    main.hInstance = instance;
    main.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    main.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    main.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(cICON_RESOURCE));
    main.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(cICON_RESOURCE),
                                                 IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                 GetSystemMetrics(SM_CYSMICON), 0));
    main.lpfnWndProc = mainProc;
    WNDCLASSEXW progress = main;
    progress.lpszClassName = cPROGRESS_CLASS;
    progress.lpfnWndProc = ProgressProc;
    RegisterClassExW(&main);
    RegisterClassExW(&progress);
}

} // namespace

TfrmMain* frmMain = nullptr;

std::u16string WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::u16string text(static_cast<std::size_t>(std::max(length, 0)) + 1, u'\0');
    const int copied = GetWindowTextW(window, reinterpret_cast<wchar_t*>(text.data()), length + 1);
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return text;
}

void TErrorDisplay::Show(const std::exception& error) const noexcept {
    try {
        MessageBoxW(MessageOwner(), Wide(ErrorDisplayText(error)), Wide(title),
                    MB_OK | MB_ICONERROR);
    } catch (const std::exception&) {
        // Out of memory for the text: the box that can still be shown.
        MessageBoxW(MessageOwner(), L"Out of memory.", Wide(title), MB_OK | MB_ICONERROR);
    }
}

TfrmMain::TfrmMain(HINSTANCE instance, const TErrorDisplay& aErrorDisplay)
    : errorDisplay(aErrorDisplay) {
    // Start-up keeps the window in frmMain before it is built, and the
    // creation step reaches the window only through it.
    frmMain = this;
    RegisterClasses(instance, &WindowProc);

    dpi = SystemDpi();
    const SIZE frame = FrameSize(cCLIENT_WIDTH, cCLIENT_HEIGHT, cMAIN_STYLE, cMAIN_EX_STYLE, dpi);
    handle = CreateWindowExW(cMAIN_EX_STYLE, cMAIN_CLASS, L"", cMAIN_STYLE, CW_USEDEFAULT,
                             CW_USEDEFAULT, frame.cx, frame.cy, nullptr, nullptr, instance, this);
    if (handle == nullptr)
        throw std::runtime_error("The window could not be created");

    CreateControls();
    // The monitor the window landed on may have another density than the
    // system's.
    Layout(WindowDpi(handle));

    RECT outer{};
    GetWindowRect(handle, &outer);
    const winapp::TArea desktop{
        GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
        GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    const winapp::TPoint place =
        winapp::CentredPosition(desktop, outer.right - outer.left, outer.bottom - outer.top);
    SetWindowPos(handle, nullptr, place.x, place.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

    try {
        FormCreate();
    } catch (const std::exception& error) {
        errorDisplay.Show(error);
    }
}

TfrmMain::~TfrmMain() {
    if (handle != nullptr && IsWindow(handle))
        DestroyWindow(handle);
    if (font != nullptr)
        DeleteObject(font);
    if (frmMain == this)
        frmMain = nullptr;
}

void TfrmMain::CreateControls() {
    // Creation order is the tab order: the button first, then the fields.
    // Each label comes just before its field, whose name it gives to screen
    // readers; labels and the small button take no focus. Each control is a
    // group of its own, so that arrow keys move no focus.
    cmdRunConversion = CreateControl(handle, WC_BUTTONW, cRUN_CONVERSION_TEXT,
                                     WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON, 0, cID_RUN);
    Label1 = CreateControl(handle, WC_STATICW, cLABEL_STL, WS_GROUP | SS_LEFT | SS_NOPREFIX, 0,
                           cID_LABEL1);
    txtFileIn = CreateControl(handle, WC_EDITW, u"", WS_TABSTOP | WS_GROUP | ES_AUTOHSCROLL,
                              WS_EX_CLIENTEDGE, cID_IN);
    sbOpenSource =
        CreateControl(handle, WC_BUTTONW, cOPEN_SOURCE_TEXT, WS_GROUP | BS_PUSHBUTTON, 0, cID_OPEN);
    SetWindowSubclass(sbOpenSource, NoFocusProc, 0, 0);
    Label2 = CreateControl(handle, WC_STATICW, cLABEL_RAW, WS_GROUP | SS_LEFT | SS_NOPREFIX, 0,
                           cID_LABEL2);
    txtFileOut = CreateControl(handle, WC_EDITW, u"", WS_TABSTOP | WS_GROUP | ES_AUTOHSCROLL,
                               WS_EX_CLIENTEDGE, cID_OUT);
    // No limit on the length of a name, beyond the control's own.
    SendMessageW(txtFileIn, EM_SETLIMITTEXT, 0, 0);
    SendMessageW(txtFileOut, EM_SETLIMITTEXT, 0, 0);
    lastFocus = cmdRunConversion;
}

void TfrmMain::Layout(unsigned newDpi) {
    dpi = newDpi;
    HFONT newFont = CreateWindowFont(dpi);
    if (newFont == nullptr)
        throw std::runtime_error("The window's font could not be created");
    PlaceControl(cmdRunConversion, cRUN_CONVERSION_PLACE, dpi, newFont);
    PlaceControl(txtFileIn, cFILE_IN_PLACE, dpi, newFont);
    PlaceControl(txtFileOut, cFILE_OUT_PLACE, dpi, newFont);
    PlaceControl(sbOpenSource, cOPEN_SOURCE_PLACE, dpi, newFont);
    PlaceControl(Label1, cLABEL1_PLACE, dpi, newFont);
    PlaceControl(Label2, cLABEL2_PLACE, dpi, newFont);
    if (font != nullptr)
        DeleteObject(font);
    font = newFont;
    InvalidateRect(handle, nullptr, TRUE);
}

void TfrmMain::Show(int showCommand) {
    ShowWindow(handle, showCommand);
    UpdateWindow(handle);
    SetFocus(cmdRunConversion);
}

void TfrmMain::ProposeNames(std::u16string_view stlName) {
    const std::u16string fullName = platform::ExpandFileName(stlName);
    SetWindowTextW(txtFileIn, Wide(fullName));
    SetWindowTextW(txtFileOut, Wide(ChangeFileExtToRaw(fullName)));
}

bool TfrmMain::PreTranslate(MSG& message) {
    if (progressBox != nullptr && IsDialogMessageW(progressBox, &message))
        return true;
    if (run != nullptr)
        return false;
    // Ctrl+O: the browse command, which the keyboard cannot reach through
    // the small button.
    if (message.message == WM_KEYDOWN && message.wParam == 'O' && IsChild(handle, message.hwnd) &&
        GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_SHIFT) >= 0 && GetKeyState(VK_MENU) >= 0) {
        if ((message.lParam & (1 << 30)) == 0)
            SendMessageW(handle, WM_COMMAND, MAKEWPARAM(cID_OPEN, BN_CLICKED),
                         reinterpret_cast<LPARAM>(sbOpenSource));
        return true;
    }
    if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN) {
        // Enter presses the convert button only while it has the focus; a
        // held key must not run the conversion again behind its message.
        const bool repeated = (message.lParam & (1 << 30)) != 0;
        if (message.hwnd == cmdRunConversion && !repeated && IsPlainKey())
            SendMessageW(handle, WM_COMMAND, MAKEWPARAM(cID_RUN, BN_CLICKED),
                         reinterpret_cast<LPARAM>(cmdRunConversion));
        // Enter in a text field presses nothing.
        if (message.hwnd == cmdRunConversion || IsChild(handle, message.hwnd))
            return true;
    }
    return IsDialogMessageW(handle, &message) != FALSE;
}

LRESULT CALLBACK TfrmMain::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The window object comes with the first message and is kept in the
    // window; messages before it are the system's own.
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        auto* created = static_cast<TfrmMain*>(creation->lpCreateParams);
        created->handle = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    }
    auto* self = reinterpret_cast<TfrmMain*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        // The last message: the object may outlive its window.
        self->handle = nullptr;
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        return DefWindowProcW(window, message, wParam, lParam);
    }
    // A failure must not cross the system's frames: every one that escapes
    // the handling of a message goes to the error display, and the window
    // stays usable.
    try {
        return self->HandleMessage(message, wParam, lParam);
    } catch (const std::exception& error) {
        self->errorDisplay.Show(error);
        return 0;
    }
}

LRESULT TfrmMain::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED && run == nullptr) {
            if (LOWORD(wParam) == cID_RUN)
                cmdRunConversionClick();
            else if (LOWORD(wParam) == cID_OPEN)
                sbOpenSourceClick();
        }
        return 0;
    case WM_ACTIVATE:
        // A plain window forgets its focus when it loses activation; a
        // message box closing must give it back to the control that had it.
        if (LOWORD(wParam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (focus != nullptr && IsChild(handle, focus))
                lastFocus = focus;
        } else if (lastFocus != nullptr && IsWindowEnabled(handle)) {
            SetFocus(lastFocus);
        }
        return 0;
    case WM_DROPFILES: {
        auto* drop = reinterpret_cast<HDROP>(wParam);
        std::optional<std::u16string> name;
        if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1 && run == nullptr) {
            const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
            std::u16string dropped(length + 1, u'\0');
            DragQueryFileW(drop, 0, reinterpret_cast<wchar_t*>(dropped.data()), length + 1);
            dropped.resize(length);
            const DWORD attributes = GetFileAttributesW(Wide(dropped));
            if (!dropped.empty() && (attributes == INVALID_FILE_ATTRIBUTES ||
                                     (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0))
                name = std::move(dropped);
        }
        DragFinish(drop);
        if (name)
            ProposeNames(*name);
        return 0;
    }
    case WM_SETCURSOR:
        // The wait cursor while a run goes on and no progress box shows yet.
        if (run != nullptr && progressBox == nullptr) {
            SetCursor(LoadCursorW(nullptr, IDC_WAIT));
            return TRUE;
        }
        break;
    case WM_TIMER:
        if (wParam == cTIMER_PROGRESS) {
            KillTimer(handle, cTIMER_PROGRESS);
            if (run != nullptr && !run->Done())
                ShowProgress();
            return 0;
        }
        break;
    case WM_RUN_PROGRESS:
        UpdateProgress();
        return 0;
    case WM_RUN_DONE:
        return 0; // it only wakes the run's message loop
    case cWM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        Layout(HIWORD(wParam));
        SetWindowPos(handle, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_CLOSE:
        // Closing during a run cancels it; the window closes when it has
        // stopped, and the old RAW file stays.
        if (run != nullptr) {
            run->Cancel();
            closeAfterRun = true;
            return 0;
        }
        DestroyWindow(handle);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(handle, message, wParam, lParam);
}

void TfrmMain::cmdRunConversionClick() {
    const TNameCheck check = CheckWindowNames(WindowText(txtFileIn), WindowText(txtFileOut));
    if (check != TNameCheck::Ok) {
        ShowCommandMessage(CheckMessage(check));
        return;
    }
    TRunReport report;
    try {
        report = DoConversion();
    } catch (...) {
        // A window closed during the run closes, whatever the run came to.
        if (closeAfterRun) {
            DestroyWindow(handle);
            return;
        }
        try {
            throw;
        } catch (const TRunCancelled&) {
            ShowCommandMessage(cMSG_CANCELLED);
            return;
        }
    }
    if (closeAfterRun) {
        DestroyWindow(handle);
        return;
    }
    const TEndMessage end = EndMessage(report);
    ShowCommandMessage(end.text, end.warns ? MB_ICONWARNING : 0);
}

TRunReport TfrmMain::DoConversion() {
    const std::u16string stlName = WindowText(txtFileIn);
    const std::u16string rawName = WindowText(txtFileOut);
    runSize = -1;
    if (const auto kind = platform::ExamineFile(stlName); kind && kind->what == kind->Regular)
        runSize = kind->size;

    TRunOptions options;
    // A failed or cancelled run leaves the old RAW file as it was.
    options.opener = [](std::u16string_view name) { return platform::CreateReplacingFile(name); };
    // The run's news reach the window's thread as messages.
    HWND window = handle;
    options.progress = [window](const TProgress&) { PostMessageW(window, WM_RUN_PROGRESS, 0, 0); };
    // Started first: when the system gives no thread, the failure leaves
    // the window as it was.
    TBackgroundRun background(stlName, rawName, std::move(options),
                              [window] { PostMessageW(window, WM_RUN_DONE, 0, 0); });

    // The window takes no input while the run goes on; after a moment the
    // progress box, modal as a message box, offers to cancel. Whatever ends
    // the wait gives the window back.
    struct TRunScope {
        TfrmMain& form;
        explicit TRunScope(TfrmMain& aForm, TBackgroundRun& aRun) : form(aForm) {
            form.run = &aRun;
            HWND focus = GetFocus();
            if (focus != nullptr && IsChild(form.handle, focus))
                form.lastFocus = focus;
            EnableWindow(form.handle, FALSE);
            SetTimer(form.handle, cTIMER_PROGRESS, cPROGRESS_DELAY_MS, nullptr);
        }
        ~TRunScope() {
            KillTimer(form.handle, cTIMER_PROGRESS);
            EnableWindow(form.handle, TRUE);
            form.CloseProgress();
            form.run = nullptr;
        }
        TRunScope(const TRunScope&) = delete;
        TRunScope& operator=(const TRunScope&) = delete;
    };
    closeAfterRun = false;
    std::optional<int> quitCode;
    {
        const TRunScope scope(*this, background);
        MSG message;
        while (!background.Done()) {
            const BOOL got = GetMessageW(&message, nullptr, 0, 0);
            if (got <= 0) {
                // The program is told to end: stop the run, and pass it on.
                if (got == 0)
                    quitCode = static_cast<int>(message.wParam);
                background.Cancel();
                break;
            }
            if (!PreTranslate(message)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
    }
    if (quitCode) {
        PostQuitMessage(*quitCode);
        closeAfterRun = true;
    }
    SetForegroundWindow(handle);
    if (lastFocus != nullptr)
        SetFocus(lastFocus);
    // Waits for a run cancelled above.
    return background.Result();
}

void TfrmMain::ShowProgress() {
    const SIZE frame =
        FrameSize(cPROGRESS_WIDTH, cPROGRESS_HEIGHT, cPROGRESS_STYLE, cPROGRESS_EX_STYLE, dpi);
    RECT owner{};
    GetWindowRect(handle, &owner);
    const winapp::TPoint place = winapp::CentredPosition(
        {owner.left, owner.top, owner.right - owner.left, owner.bottom - owner.top}, frame.cx,
        frame.cy);
    progressBox = CreateWindowExW(
        cPROGRESS_EX_STYLE, cPROGRESS_CLASS, Wide(std::u16string(AppName)), cPROGRESS_STYLE,
        place.x, place.y, frame.cx, frame.cy, handle, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (progressBox == nullptr)
        return; // the run goes on, without the box
    HWND text = CreateControl(progressBox, WC_STATICW, cPROGRESS_TEXT, SS_LEFT | SS_NOPREFIX, 0, 0);
    progressBar =
        CreateControl(progressBox, PROGRESS_CLASSW, u"", runSize > 0 ? 0 : PBS_MARQUEE, 0, 0);
    HWND cancel = CreateControl(progressBox, WC_BUTTONW, cCANCEL_TEXT,
                                WS_TABSTOP | BS_DEFPUSHBUTTON, 0, IDCANCEL);
    PlaceControl(text, cPROGRESS_TEXT_PLACE, dpi, font);
    PlaceControl(progressBar, cPROGRESS_BAR_PLACE, dpi, font);
    PlaceControl(cancel, cCANCEL_PLACE, dpi, font);
    if (runSize > 0)
        SendMessageW(progressBar, PBM_SETRANGE32, 0, cPROGRESS_STEPS);
    else
        SendMessageW(progressBar, PBM_SETMARQUEE, TRUE, 0);
    UpdateProgress();
    ShowWindow(progressBox, SW_SHOW);
    SetFocus(cancel);
}

void TfrmMain::CancelRun() noexcept {
    if (run != nullptr)
        run->Cancel();
}

void TfrmMain::UpdateProgress() {
    if (progressBar == nullptr || run == nullptr || runSize <= 0)
        return;
    const std::int64_t done = std::clamp<std::int64_t>(run->BytesRead(), 0, runSize);
    SendMessageW(progressBar, PBM_SETPOS, static_cast<WPARAM>(done * cPROGRESS_STEPS / runSize), 0);
}

void TfrmMain::CloseProgress() {
    if (progressBox != nullptr)
        DestroyWindow(progressBox);
    progressBox = nullptr;
    progressBar = nullptr;
}

namespace {

LRESULT CALLBACK ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Cancel, Escape and the close box all stop the run; the box goes when
    // the run has stopped.
    const bool cancelled =
        (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) || message == WM_CLOSE;
    if (!cancelled)
        return DefWindowProcW(window, message, wParam, lParam);
    // The main window owns the box and keeps its window object.
    if (auto* owner = reinterpret_cast<TfrmMain*>(
            GetWindowLongPtrW(GetWindow(window, GW_OWNER), GWLP_USERDATA)))
        owner->CancelRun();
    EnableWindow(GetDlgItem(window, IDCANCEL), FALSE);
    return 0;
}

} // namespace

void TfrmMain::sbOpenSourceClick() {
    const std::u16string folder = winapp::InitialFolder(WindowText(txtFileIn));
    const std::u16string filter = winapp::OpenFilter(cOPEN_FILTER);
    // Room for the longest name the system takes.
    std::vector<wchar_t> fileName(32768, L'\0');
    std::copy_n(reinterpret_cast<const wchar_t*>(OpenDialog.fileName.c_str()),
                std::min(OpenDialog.fileName.size(), fileName.size() - 1), fileName.begin());

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = handle;
    dialog.lpstrFilter = Wide(filter);
    dialog.nFilterIndex = OpenDialog.filterIndex;
    dialog.lpstrFile = fileName.data();
    dialog.nMaxFile = static_cast<DWORD>(fileName.size());
    dialog.lpstrInitialDir = folder.empty() ? nullptr : Wide(folder);
    // Neither the file nor its folder has to exist, no extension is added,
    // and the current directory follows the choice, as the platform does.
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
    const BOOL chosen = GetOpenFileNameW(&dialog);
    if (!chosen)
        return;

    OpenDialog.fileName = reinterpret_cast<const char16_t*>(fileName.data());
    OpenDialog.filterIndex = dialog.nFilterIndex;
    SetWindowTextW(txtFileIn, Wide(OpenDialog.fileName));
    SetWindowTextW(txtFileOut, Wide(ChangeFileExtToRaw(OpenDialog.fileName)));
}

void TfrmMain::FormCreate() {
    const std::u16string caption = std::u16string(AppName) + cCAPTION_VERSION_OPEN +
                                   std::u16string(AppVer) + cCAPTION_VERSION_CLOSE;
    SetWindowTextW(frmMain->handle, Wide(caption));
}

void TfrmMain::ShowCommandMessage(std::u16string_view text, UINT icon) {
    MessageBoxW(MessageOwner(), Wide(std::u16string(text)), Wide(std::u16string(AppName)),
                MB_OK | icon);
}

} // namespace trimeld
