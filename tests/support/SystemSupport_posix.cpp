// What the tests ask of the system, on POSIX systems.
#include "TestSupport.h"

#include <cstdlib>

#include <unicode/ustring.h>

namespace trimeld::test {

// A UTF-8 sequence of n bytes gives at most n UTF-16 units (four bytes give one surrogate pair),
// so one unit per byte always has room.
std::optional<std::u16string> DecodeStrictUtf8(std::string_view bytes) {
    std::u16string text(bytes.size(), u'\0');
    std::int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(text.data(), static_cast<std::int32_t>(text.size()), &length, bytes.data(),
                  static_cast<std::int32_t>(bytes.size()), &status);
    // ICU reports a failure status on ill-formed UTF-8, so such input yields no text at all.
    if (U_FAILURE(status))
        return std::nullopt;
    text.resize(static_cast<std::size_t>(length));
    return text;
}

void SetEnvironmentValue(const char* name, const char* value) {
    if (value == nullptr)
        ::unsetenv(name);
    else
        ::setenv(name, value, 1);
}

} // namespace trimeld::test
