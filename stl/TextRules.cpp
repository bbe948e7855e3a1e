#include "stl/TextRules.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/Failures.h"
#include "platform/CodePage.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <vector>

namespace trimeld {
namespace {

constexpr char16_t cLIST_INDEX_ERROR[] = u"List index out of bounds (";

constexpr char cCR = '\r';
constexpr char cLF = '\n';
constexpr char cCOMMA = ',';
constexpr char cQUOTE = '"';

char16_t UpperAscii(char16_t ch) noexcept {
    return ch >= u'a' && ch <= u'z' ? static_cast<char16_t>(ch - 0x20) : ch;
}

} // namespace

void RaiseListIndexError(std::int64_t index) {
    throw TDamageError(cLIST_INDEX_ERROR + platform::IntToText(index) + u")");
}

std::u16string UpperCaseAscii(std::u16string_view text) {
    std::u16string out(text.size(), u'\0');
    std::transform(text.begin(), text.end(), out.begin(), UpperAscii);
    return out;
}

namespace detail {

std::string& TLineSplitter::Input() {
    text.erase(0, pos);
    scanned -= pos;
    pos = 0;
    return text;
}

namespace {

bool IsBreak(char ch) noexcept {
    const auto code = static_cast<unsigned char>(ch);
    return code <= cCR && (code == cCR || code == cLF || code == 0);
}

// The index of the first CR, LF or U+0000 in data[from, size), or size. Lines
// are long runs of ordinary characters, so sixteen at a time are tested for a
// code of 13 or less first; tabs and other low controls are sorted out after.
std::size_t FindBreak(const char* data, std::size_t from, std::size_t size) noexcept {
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i thirteen = _mm_set1_epi8(cCR);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= size; i += 16) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        // Saturating subtraction leaves zero exactly for codes 0 to 13.
        const int low = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(chars, thirteen), zero));
        if (low == 0)
            continue;
        for (std::size_t j = i; j < i + 16; ++j)
            if (IsBreak(data[j]))
                return j;
    }
#endif
    for (; i < size; ++i)
        if (IsBreak(data[i]))
            return i;
    return size;
}

} // namespace

TLineSplitter::TStep TLineSplitter::Next(std::string_view& line) {
    if (ended)
        return TStep::End;
    if (afterCr) {
        // Whether the LF of a CR LF pair follows may be for the next piece to say.
        if (pos == text.size()) {
            if (!finished)
                return TStep::NeedMore;
            ended = true;
            return TStep::End;
        }
        if (text[pos] == cLF)
            scanned = ++pos;
        afterCr = false;
    }
    const char* const data = text.data();
    std::size_t end = FindBreak(data, scanned, text.size());
    if (end == text.size()) {
        scanned = end;
        if (!finished)
            return TStep::NeedMore;
        ended = true;
        if (pos == end)
            return TStep::End; // a break at the very end opens no further line
        line = std::string_view(data + pos, end - pos);
        pos = end;
        return TStep::Line;
    }
    line = std::string_view(data + pos, end - pos);
    const char breakChar = data[end];
    pos = scanned = end + 1;
    if (breakChar == 0) {
        // U+0000 ends the text; the characters before it on its line are its last line.
        ended = true;
        return line.empty() ? TStep::End : TStep::Line;
    }
    afterCr = breakChar == cCR;
    return TStep::Line;
}

platform::TResult<std::size_t> TReplayStream::Read(void* buffer, std::size_t count) {
    if (next == size)
        return inner.Read(buffer, count);
    const std::size_t n = std::min(count, size - next);
    std::memcpy(buffer, bytes + next, n);
    next += n;
    return n;
}

bool TReplayStream::Seek(std::int64_t position) {
    if (!inner.Seek(position))
        return false;
    next = size;
    return true;
}

} // namespace detail

void RaiseReadFailure(const platform::TStream& stream, int error) {
    throw TIoError::System(TOperation::Read, std::u16string(stream.Name()), error);
}

TAnsiLineReader::TAnsiLineReader(platform::TStream& aStream, std::string_view taken,
                                 std::size_t readSize)
    : stream(aStream), chunkSize(std::max<std::size_t>(readSize, 1)) {
    splitter.Input().assign(taken);
}

bool TAnsiLineReader::Next(std::string_view& line) {
    for (;;) {
        switch (splitter.Next(line)) {
        case detail::TLineSplitter::TStep::Line:
            ++lineNumber;
            return true;
        case detail::TLineSplitter::TStep::End:
            return false;
        case detail::TLineSplitter::TStep::NeedMore: {
            // The piece is read straight into the splitter's buffer.
            std::string& buffer = splitter.Input();
            const std::size_t before = buffer.size();
            buffer.resize(before + chunkSize);
            const auto got = stream.Read(buffer.data() + before, chunkSize);
            buffer.resize(before + (got ? *got : 0));
            if (!got)
                RaiseReadFailure(stream, got.Error());
            streamEnded = *got == 0;
            if (streamEnded)
                splitter.Finish();
            break;
        }
        }
    }
}

void TAnsiLineReader::SkipRest() {
    std::vector<char> scratch;
    while (!streamEnded) {
        scratch.resize(chunkSize);
        const auto got = stream.Read(scratch.data(), scratch.size());
        if (!got)
            RaiseReadFailure(stream, got.Error());
        streamEnded = *got == 0;
    }
}

namespace {

struct TCodeRange {
    char16_t first;
    char16_t last;
};

// The same table on every system (Windows' own character data differs from
// ICU's in places); its test compares it with ICU over every code unit.
constexpr TCodeRange cNON_SPACING_MARKS[] = {
#include "stl/NonSpacingMarks.inc"
};

} // namespace

// No character below U+0300 is a non-spacing mark, so ordinary text never
// searches the table.
bool IsNonSpacingMark(char16_t ch) noexcept {
    if (ch < cNON_SPACING_MARKS[0].first)
        return false;
    // The first range that ends at ch or after it.
    const auto range =
        std::lower_bound(std::begin(cNON_SPACING_MARKS), std::end(cNON_SPACING_MARKS), ch,
                         [](const TCodeRange& r, char16_t unit) { return r.last < unit; });
    return range != std::end(cNON_SPACING_MARKS) && range->first <= ch;
}

namespace {

// What the token splitter sees in a character.
enum : unsigned char { cCLASS_BLANK = 1, cCLASS_MARK = 2, cCLASS_STOP = 4 };

// For a byte: what the code page makes of it, looked up once.
const std::array<unsigned char, 256> cBYTE_CLASSES = [] {
    std::array<unsigned char, 256> table{};
    for (std::size_t b = 0; b < table.size(); ++b) {
        const char16_t ch = platform::DecodeAnsiByte(static_cast<unsigned char>(b));
        if (ch >= 1 && ch <= u' ')
            table[b] |= cCLASS_BLANK;
        if (IsNonSpacingMark(ch))
            table[b] |= cCLASS_MARK;
        // Where a field without quotes ends: a blank, a comma, U+0000.
        if (ch <= u' ' || ch == cCOMMA)
            table[b] |= cCLASS_STOP;
    }
    return table;
}();

unsigned char CharClass(char byte) noexcept {
    return cBYTE_CLASSES[static_cast<unsigned char>(byte)];
}

} // namespace

bool TFieldViews::Append(std::string_view field, std::size_t limit) noexcept {
    if (count == limit) {
        more = true;
        return false;
    }
    views[count++] = field;
    return true;
}

// The token grammar, over the characters the bytes decode to:
//
//   line    = { blank } { field { blank } [ comma { blank } ] } end
//   field   = quoted | plain
//   quoted  = '"' { char - '"' | '""' } ( '"' | end )
//   plain   = { char - blank - ',' }
//   blank   = U+0001..U+0020 { mark }
//   comma   = ',' { mark }
//   char    = any character but U+0000
//   end     = the end of the text | U+0000
//   mark    = a character of Unicode general category Mn
//
//   «vertex 1.5,2.5 , 3.5» -> vertex|1.5|2.5|3.5     «a , , b» -> a||b
//   «a,» -> a|(empty)     «a, » -> a     «,» -> (empty)|(empty)     «  » -> no field
//   «"x y",z» -> x y|z     «"a""b"» -> a"b     «"ab"cd» -> ab|cd     «a"b"» -> a"b"
//   «"ab» -> ab     «a\0b» -> a (\0 standing for U+0000)
//
// - Blanks separate fields and belong to none; so does one comma, which may
//   stand between blanks. Marks are passed over only right after a blank or
//   a comma; anywhere else they are characters of a field. (No byte of the
//   code page decodes to a mark, so for bytes the rule never applies.)
// - A plain field takes the longest run it can, and is empty only where a
//   comma stands at its start: «a,,b» and «,a» hold empty fields.
// - A comma directly followed by the end (marks aside) adds an empty field;
//   one followed by blanks and then the end adds none.
// - Only a field that starts with a quote is quoted; a quote inside any other
//   field is an ordinary character. A quoted field runs to the next quote not
//   doubled, or to the end; "" in it stands for one quote. What follows its
//   closing quote without a blank or a comma is the next field.
// - U+0000 ends the text wherever it stands, inside quotes too.
// - Limit: the first limit fields are kept (cMAX_FIELDS at most). At the
//   first field beyond them splitting stops and More() is true: More() says
//   whether there are more fields than the limit, an empty one after a final
//   comma included. That field is never copied, and nothing after it is
//   looked at.
void TFieldViews::Split(std::string_view text, std::size_t limit) {
    count = 0;
    more = false;
    limit = std::min(limit, cMAX_FIELDS);
    const char quote = cQUOTE;
    const char comma = cCOMMA;
    std::size_t pos = 0;
    const auto atEnd = [&]() noexcept { return pos >= text.size() || text[pos] == '\0'; };
    const auto isBlank = [](char ch) noexcept { return (CharClass(ch) & cCLASS_BLANK) != 0; };
    const auto passSeparator = [&]() noexcept {
        ++pos;
        while (pos < text.size() && (CharClass(text[pos]) & cCLASS_MARK) != 0)
            ++pos;
    };
    const auto skipBlanks = [&]() noexcept {
        while (!atEnd() && isBlank(text[pos]))
            passSeparator();
    };
    skipBlanks();
    while (!atEnd()) {
        if (text[pos] == quote) {
            const std::size_t start = ++pos;
            bool doubled = false;
            std::size_t end = start;
            while (!atEnd()) {
                if (text[pos] == quote) {
                    if (pos + 1 >= text.size() || text[pos + 1] != quote)
                        break;
                    doubled = true;
                    ++pos; // a doubled quote stands for one
                }
                ++pos;
            }
            end = pos;
            if (!atEnd())
                ++pos; // the closing quote
            std::string_view content = text.substr(start, end - start);
            if (doubled && count < limit) {
                std::string& copy = unquoted[count];
                copy.clear();
                for (std::size_t i = 0; i < content.size(); ++i) {
                    copy += content[i];
                    if (content[i] == quote)
                        ++i;
                }
                content = copy;
            }
            if (!Append(content, limit))
                return;
        } else {
            const std::size_t start = pos;
            while (pos < text.size() && (CharClass(text[pos]) & cCLASS_STOP) == 0)
                ++pos;
            if (!Append(text.substr(start, pos - start), limit))
                return;
        }
        skipBlanks();
        if (!atEnd() && text[pos] == comma) {
            passSeparator();
            if (atEnd() && !Append({}, limit))
                return;
            skipBlanks();
        }
    }
}

} // namespace trimeld
