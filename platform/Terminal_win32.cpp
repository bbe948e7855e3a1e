#include "platform/Terminal.h"

#include <windows.h>

namespace trimeld::platform {
namespace {

HANDLE Handle(TStandardStream stream) noexcept {
    return ::GetStdHandle(stream == TStandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

} // namespace

// A console counts as a terminal only where it takes the escape sequences
// the progress line is drawn with: a console that cannot be switched to
// them (one before Windows 10) would show them as text.
bool IsTerminal(TStandardStream stream) noexcept {
    const HANDLE handle = Handle(stream);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode))
        return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
        return true;
    return ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int TerminalColumns(TStandardStream stream) noexcept {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(Handle(stream), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

// A console belongs to the processes attached to it; none of them runs in
// a background job that the console would keep from drawing.
bool InForeground(TStandardStream) noexcept {
    return true;
}

} // namespace trimeld::platform
