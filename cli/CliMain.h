#pragma once

namespace trimeld::cli {

/// The whole program, from its arguments as UTF-8 bytes (argv[0] is its
/// name; argv[argc] is null) to its exit status. main (POSIX) and wmain
/// (Windows) call it.
int ProgramMain(int argc, char** argv);

} // namespace trimeld::cli
