#include "cli/CliMain.h"

// Arguments are bytes already, as the system holds them.
int main(int argc, char** argv) {
    return trimeld::cli::ProgramMain(argc, argv);
}
