#pragma once

// What the command line asks of the terminal its standard streams may be
// connected to.
namespace trimeld::platform {

/// A standard stream the program writes to.
enum class TStandardStream { Output, Error };

/// Whether the stream is connected to a terminal.
[[nodiscard]] bool IsTerminal(TStandardStream stream) noexcept;

/// The width in columns of the terminal the stream is connected to, read
/// anew at each call (the window may have been resized); 0 when it is no
/// terminal or does not tell.
[[nodiscard]] int TerminalColumns(TStandardStream stream) noexcept;

/// Whether the process may draw on the terminal the stream is connected
/// to: it belongs to the terminal's foreground process group (a job sent to
/// the background must not draw over the shell's line). True when the
/// stream is no terminal.
[[nodiscard]] bool InForeground(TStandardStream stream) noexcept;

} // namespace trimeld::platform
