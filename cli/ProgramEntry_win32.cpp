#include "cli/CliMain.h"

#include "platform/Unicode.h"

#include <string>
#include <string_view>
#include <vector>

// Windows holds the arguments in UTF-16: they become the bytes that the
// option parser and the rest of the program take, which turn back into the
// same names. A lone surrogate with no byte to stand for shows as U+FFFD.
int wmain(int argc, wchar_t** argv) {
    using namespace trimeld;
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        const std::u16string_view wide(reinterpret_cast<const char16_t*>(argv[i]));
        arguments.push_back(platform::NameToBytes(wide).value_or(platform::ToUtf8(wide)));
    }
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return cli::ProgramMain(argc, pointers.data());
}
