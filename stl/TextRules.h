#pragma once

#include "base/Failures.h"
#include "platform/Files.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

// The character-level rules that text STL reading rests on. Text is read as
// the bytes of the ANSI code page, one character per byte; the UTF-16 forms
// work on decoded text, as messages show it.
namespace trimeld {

/// Raises the list index failure: TDamageError "List index out of bounds (%d)".
[[noreturn]] void RaiseListIndexError(std::int64_t index);

/// Raises the I/O failure of reading the stream, which names its file, from
/// the errno value of the step that failed.
[[noreturn]] void RaiseReadFailure(const platform::TStream& stream, int error);

/// The text without the characters U+0000 .. U+0020 at either end, for text
/// of either kind.
template <typename CharT>
[[nodiscard]] std::basic_string_view<CharT>
TrimBlanks(std::basic_string_view<CharT> text) noexcept {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && static_cast<std::make_unsigned_t<CharT>>(text[first]) <= 0x20)
        ++first;
    while (last > first && static_cast<std::make_unsigned_t<CharT>>(text[last - 1]) <= 0x20)
        --last;
    return text.substr(first, last - first);
}

/// a-z become A-Z; every other character, non-ASCII letters included, stays.
[[nodiscard]] std::u16string UpperCaseAscii(std::u16string_view text);

/// How many bytes a streaming reader takes from its stream at a time.
inline constexpr std::size_t cTEXT_CHUNK_SIZE = 64 * 1024;

namespace detail {

/// Line splitting over text that arrives piece by piece. A line ends at CR,
/// LF or CR LF; U+0000 ends the text. The lines taken out are dropped from its
/// buffer on the next Input(), so it holds no more than the line under way
/// and the latest piece.
class TLineSplitter {
public:
    enum class TStep { Line, NeedMore, End };
    /// The buffer to append the next piece to.
    [[nodiscard]] std::string& Input();
    /// No more text will be appended.
    void Finish() noexcept { finished = true; }
    /// Splits off the next line into line (valid until the next Input()).
    /// NeedMore: append a piece or Finish(), then call again.
    [[nodiscard]] TStep Next(std::string_view& line);

private:
    std::string text;
    std::size_t pos = 0;     // start of the line under way
    std::size_t scanned = 0; // no break between pos and here
    bool finished = false;
    bool ended = false;
    bool afterCr = false; // the last line ended at a CR; one LF may follow
};

/// A stream whose first bytes were already taken from it (to look at them):
/// they are served again first and reading goes on from there, so that
/// nothing has to seek back and a pipe reads exactly like a file.
class TReplayStream final : public platform::TStream {
public:
    TReplayStream(platform::TStream& source, const char* taken, std::size_t count)
        : inner(source), bytes(taken), size(count) {}
    platform::TResult<std::size_t> Read(void* buffer, std::size_t count) override;
    std::int64_t Position() const override {
        return inner.Position() - static_cast<std::int64_t>(size - next);
    }
    bool Seek(std::int64_t position) override;
    bool CanSeek() const override { return inner.CanSeek(); }
    std::int64_t Size() const override { return inner.Size(); }
    std::u16string_view Name() const override { return inner.Name(); }

private:
    platform::TStream& inner;
    const char* bytes;
    std::size_t size;
    std::size_t next = 0;
};

} // namespace detail

/// The lines of text in the ANSI code page, as its bytes, read piece by
/// piece: memory stays within one piece plus the longest line. The code page
/// is single-byte and decodes only the bytes 0x00, 0x0A and 0x0D to U+0000,
/// LF and CR, so splitting the bytes splits the text without decoding a byte.
class TAnsiLineReader {
public:
    /// taken: the first bytes of the text, already read from the stream.
    TAnsiLineReader(platform::TStream& aStream, std::string_view taken,
                    std::size_t chunkSize = cTEXT_CHUNK_SIZE);
    /// The next line, empty ones included; false at the end of the text. The
    /// view stays valid until the next call. Throws TIoError when a read fails.
    [[nodiscard]] bool Next(std::string_view& line);
    /// The 1-based number of the line Next gave last; 0 before the first.
    [[nodiscard]] std::int64_t LineNumber() const noexcept { return lineNumber; }
    /// Reads the rest of the stream, which the text after a U+0000 leaves unread.
    void SkipRest();

private:
    platform::TStream& stream;
    std::size_t chunkSize;
    detail::TLineSplitter splitter;
    bool streamEnded = false;
    std::int64_t lineNumber = 0;
};

/// Whether a UTF-16 code unit is of Unicode general category Mn. The token
/// splitter asks it of the character each byte decodes to.
[[nodiscard]] bool IsNonSpacingMark(char16_t ch) noexcept;

/// Whether the text, upper-cased in ASCII, begins with keyword (an upper-case
/// ASCII keyword): StartsWith(keyword, UpperCaseAscii(text)) without the copy.
[[nodiscard]] inline bool StartsWithUpper(std::u16string_view keyword,
                                          std::string_view text) noexcept {
    if (text.empty() || text.size() < keyword.size())
        return false;
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        auto ch = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
        if (ch >= u'a' && ch <= u'z')
            ch = static_cast<char16_t>(ch - 0x20);
        if (ch != keyword[i])
            return false;
    }
    return true;
}

/// The token splitter: the fields of a line as views into it, keeping no
/// more than a limit of them: a decoder wants an exact count, so a line of a
/// million fields costs no more than one of six. A field is copied only where
/// it needs a change: a quoted field with doubled quotes. The grammar is set
/// out at Split in TextRules.cpp.
class TFieldViews {
public:
    static constexpr std::size_t cMAX_FIELDS = 5;
    /// The fields kept, at most the limit.
    [[nodiscard]] std::size_t Count() const noexcept { return count; }
    /// Whether the text had more fields than the limit.
    [[nodiscard]] bool More() const noexcept { return more; }
    [[nodiscard]] std::string_view operator[](std::size_t index) const noexcept {
        return views[index];
    }
    /// Splits text (which must outlive the views) keeping up to limit fields
    /// (at most cMAX_FIELDS).
    void Split(std::string_view text, std::size_t limit);

private:
    bool Append(std::string_view field, std::size_t limit) noexcept;

    std::array<std::string_view, cMAX_FIELDS> views{};
    std::array<std::string, cMAX_FIELDS> unquoted; // storage of collapsed quotes
    std::size_t count = 0;
    bool more = false;
};

} // namespace trimeld
