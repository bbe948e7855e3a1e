// What the tests ask of the system, on Windows.
#include "TestSupport.h"

#include <cstdlib>

#include <windows.h>

namespace trimeld::test {

std::optional<std::u16string> DecodeStrictUtf8(std::string_view bytes) {
    if (bytes.empty())
        return std::u16string();
    const int size = static_cast<int>(bytes.size());
    const int length =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (length <= 0)
        return std::nullopt;
    std::u16string text(static_cast<std::size_t>(length), u'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size,
                          reinterpret_cast<wchar_t*>(text.data()), length);
    return text;
}

void SetEnvironmentValue(const char* name, const char* value) {
    // An empty value removes the variable, as Windows has no empty ones.
    ::_putenv_s(name, value != nullptr ? value : "");
}

} // namespace trimeld::test
