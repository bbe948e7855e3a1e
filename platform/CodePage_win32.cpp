#include "platform/CodePage.h"

#include <array>

#include <windows.h>

namespace trimeld::platform {
namespace {

// The single-byte ANSI code pages: Thai, and Central European to
// Vietnamese.
bool SingleByte(UINT codePage) noexcept {
    return codePage == 874 || (codePage >= 1250 && codePage <= 1258);
}

// What each byte from 0x80 up decodes to, read from the system once.
struct TCodePage {
    UINT codePage;
    std::array<char16_t, 128> high;
};

TCodePage ReadCodePage() noexcept {
    TCodePage table{SingleByte(::GetACP()) ? ::GetACP() : 1252u, {}};
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
        const char in = static_cast<char>(byte);
        wchar_t out = 0;
        // A byte the system cannot decode, or decodes into ASCII, keeps its
        // own code, as a C1 control or a Latin-1 letter.
        const bool decoded = ::MultiByteToWideChar(table.codePage, 0, &in, 1, &out, 1) == 1;
        table.high[byte - 0x80] =
            decoded && out >= 0x80 ? static_cast<char16_t>(out) : static_cast<char16_t>(byte);
    }
    return table;
}

const TCodePage& CodePage() noexcept {
    static const TCodePage table = ReadCodePage();
    return table;
}

} // namespace

unsigned AnsiCodePage() noexcept {
    return CodePage().codePage;
}

char16_t DecodeAnsiByte(unsigned char byte) noexcept {
    return byte < 0x80 ? byte : CodePage().high[byte - 0x80];
}

char EncodeAnsiChar(char16_t ch) noexcept {
    if (ch < 0x80)
        return static_cast<char>(ch);
    const wchar_t in = static_cast<wchar_t>(ch);
    char out = '?';
    // The system's default conversion: no flags, no default character.
    if (::WideCharToMultiByte(CodePage().codePage, 0, &in, 1, &out, 1, nullptr, nullptr) != 1)
        return '?';
    return out;
}

} // namespace trimeld::platform
