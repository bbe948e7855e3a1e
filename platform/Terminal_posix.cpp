/*
 * Answers the terminal queries through the descriptor behind each stream: isatty, the TIOCGWINSZ
 * size request and the terminal's foreground process group.
 */
#include "platform/Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace trimeld::platform {
namespace {

int Descriptor(TStandardStream stream) noexcept {
    return stream == TStandardStream::Output ? STDOUT_FILENO : STDERR_FILENO;
}

} // namespace

bool IsTerminal(TStandardStream stream) noexcept {
    return ::isatty(Descriptor(stream)) == 1;
}

int TerminalColumns(TStandardStream stream) noexcept {
    winsize size{};
    if (::ioctl(Descriptor(stream), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

bool InForeground(TStandardStream stream) noexcept {
    // tcgetpgrp returns -1 when the descriptor is no terminal, and that case counts as foreground.
    const pid_t group = ::tcgetpgrp(Descriptor(stream));
    return group < 0 || group == ::getpgrp();
}

} // namespace trimeld::platform
