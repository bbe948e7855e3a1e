// Prints what a user sees of the visible windows on the desktop, for the
// window tests that drive the program under Wine with xdotool: each window
// with its caption, client size and frame buttons, and each of its controls
// with its class, text, place, and whether it is disabled or has the
// keyboard focus. One line each, in UTF-8:
//   window "Trimeld. (wer.: 1.0.0.0)" class=TfrmMain client=517x213 sysmenu
//     control class=Button text="Konwertuj" place=32,142,449,43 focus
#include <windows.h>

#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
    return bytes;
}

std::wstring Text(HWND window) {
    // WM_GETTEXT crosses processes for the system's controls, which
    // GetWindowTextW does not do for another process's controls.
    std::vector<wchar_t> buffer(4096, L'\0');
    const LRESULT length = SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(),
                                               reinterpret_cast<LPARAM>(buffer.data()),
                                               SMTO_ABORTIFHUNG, 2000, nullptr)
                               ? static_cast<LRESULT>(wcsnlen(buffer.data(), buffer.size()))
                               : 0;
    std::wstring text(buffer.data(), static_cast<std::size_t>(length));
    // One line per control: line ends become visible escapes.
    std::wstring escaped;
    for (const wchar_t ch : text) {
        if (ch == L'\r')
            escaped += L"\\r";
        else if (ch == L'\n')
            escaped += L"\\n";
        else
            escaped += ch;
    }
    return escaped;
}

std::wstring ClassName(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

void Print(const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

BOOL CALLBACK PrintControl(HWND control, LPARAM parent) {
    if (!IsWindowVisible(control))
        return TRUE;
    RECT place{};
    GetWindowRect(control, &place);
    MapWindowPoints(nullptr, reinterpret_cast<HWND>(parent), reinterpret_cast<POINT*>(&place), 2);
    GUITHREADINFO thread{};
    thread.cbSize = sizeof thread;
    GetGUIThreadInfo(GetWindowThreadProcessId(control, nullptr), &thread);
    const LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
    std::string line = "  control class=" + Utf8(ClassName(control)) + " text=\"" +
                       Utf8(Text(control)) + "\" place=" + std::to_string(place.left) + "," +
                       std::to_string(place.top) + "," + std::to_string(place.right - place.left) +
                       "," + std::to_string(place.bottom - place.top);
    if (thread.hwndFocus == control)
        line += " focus";
    if (!IsWindowEnabled(control))
        line += " disabled";
    if ((style & WS_TABSTOP) != 0)
        line += " tabstop";
    // A message box keeps its icon control when it shows no icon.
    DWORD_PTR icon = 0;
    if (ClassName(control) == L"Static" && (style & SS_TYPEMASK) == SS_ICON &&
        SendMessageTimeoutW(control, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &icon) && icon != 0)
        line += " icon";
    Print(line);
    return TRUE;
}

BOOL CALLBACK PrintWindow(HWND window, LPARAM) {
    if (!IsWindowVisible(window) || GetWindowTextLengthW(window) == 0)
        return TRUE;
    RECT client{};
    GetClientRect(window, &client);
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    std::string line = "window \"" + Utf8(Text(window)) + "\" class=" + Utf8(ClassName(window)) +
                       " client=" + std::to_string(client.right) + "x" +
                       std::to_string(client.bottom);
    if ((style & WS_SYSMENU) != 0)
        line += " sysmenu";
    if ((style & WS_MINIMIZEBOX) != 0)
        line += " minimize";
    if ((style & WS_MAXIMIZEBOX) != 0)
        line += " maximize";
    if ((style & WS_THICKFRAME) != 0)
        line += " sizable";
    if (!IsWindowEnabled(window))
        line += " disabled";
    Print(line);
    EnumChildWindows(window, PrintControl, reinterpret_cast<LPARAM>(window));
    return TRUE;
}

} // namespace

int wmain() {
    EnumWindows(PrintWindow, 0);
    return 0;
}
