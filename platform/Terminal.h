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

} // namespace trimeld::platform
