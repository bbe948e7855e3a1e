#include "stl/StlReader.h"

#include "stl/Orientation.h"
#include "stl/TextRules.h"
#include "stl/TextStlReader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace trimeld {
namespace {

// Binary facets are read through a buffer of whole records.
constexpr std::size_t cFACETS_PER_READ = 64 * 1024 / cFACET_RECORD_LEN; // 1310 records, 65500 bytes

float LittleEndianSingle(const unsigned char* bytes) noexcept {
    const std::uint32_t bits = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                               std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TPoint3D LittleEndianPoint(const unsigned char* bytes) noexcept {
    return {LittleEndianSingle(bytes), LittleEndianSingle(bytes + 4),
            LittleEndianSingle(bytes + 8)};
}

// Reads until size bytes are in, the stream ends or a read fails (error is
// then its errno value). Returns the count read.
std::size_t ReadUpTo(platform::TStream& aStream, void* buffer, std::size_t size, int& error) {
    std::size_t done = 0;
    error = 0;
    while (done < size) {
        const auto got = aStream.Read(static_cast<char*>(buffer) + done, size - done);
        if (!got) {
            error = got.Error();
            break;
        }
        if (*got == 0)
            break;
        done += *got;
    }
    return done;
}

// A read the system refuses is no damage of the content: it is the I/O failure.
void RaiseIfFailed(const platform::TStream& aStream, int error) {
    if (error != 0)
        RaiseReadFailure(aStream, error);
}

std::size_t ReadFully(platform::TStream& aStream, void* buffer, std::size_t size) {
    int error = 0;
    const std::size_t done = ReadUpTo(aStream, buffer, size, error);
    RaiseIfFailed(aStream, error);
    return done;
}

} // namespace

void SkipToEnd(platform::TStream& aStream) {
    if (aStream.CanSeek()) {
        const std::int64_t size = aStream.Size();
        if (size >= aStream.Position() && aStream.Seek(size))
            return;
    }
    std::vector<char> scratch(cTEXT_CHUNK_SIZE);
    while (ReadFully(aStream, scratch.data(), scratch.size()) == scratch.size()) {
    }
}

namespace detail {

TStlKind JudgeKind(const unsigned char (&header)[cFULL_HEADER_LEN]) noexcept {
    // Each byte is a character of its own, upper-cased in ASCII only. The
    // code page decodes no byte of 0x80 and above to ASCII, so such a byte
    // can match no letter of the labels and the test runs on the bytes.
    char upper[cFULL_HEADER_LEN];
    for (std::size_t i = 0; i < cFULL_HEADER_LEN; ++i) {
        const unsigned char byte = header[i];
        upper[i] = static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 0x20 : byte);
    }
    const std::string_view text(upper, cFULL_HEADER_LEN);
    const auto ascii = [](std::u16string_view label) {
        std::string bytes;
        for (const char16_t ch : label)
            bytes += static_cast<char>(ch);
        return bytes;
    };
    static const std::string soli = ascii(cSOLID_LABEL.substr(0, 4));
    static const std::string facetNormal = ascii(cFACETNORMAL_LABEL);
    if (text.substr(0, 4) != soli || text.find(facetNormal) == std::string_view::npos)
        return TStlKind::Binary;
    return TStlKind::Text;
}

} // namespace detail

namespace {

// Whether the header, after blanks (and a UTF-8 marker), starts with
// "solid" in any case, as a text STL does.
bool StartsLikeText(const unsigned char (&header)[cFULL_HEADER_LEN]) noexcept {
    std::size_t at = 0;
    if (header[0] == 0xEF && header[1] == 0xBB && header[2] == 0xBF)
        at = 3;
    // U+0000 ends a text, so it is no blank here.
    while (at < cFULL_HEADER_LEN && header[at] >= 0x01 && header[at] <= 0x20)
        ++at;
    constexpr std::string_view solid = "SOLID";
    if (at + solid.size() > cFULL_HEADER_LEN)
        return false;
    for (std::size_t i = 0; i < solid.size(); ++i) {
        const unsigned char byte = header[at + i];
        if ((byte >= 'a' && byte <= 'z' ? byte - 0x20 : byte) != solid[i])
            return false;
    }
    return true;
}

// Passes every complete binary facet on, until the sink wants no more;
// delivered counts those the sink took. ranOut: the stream ended before the
// count's last facet. remedy: set when the sink refuses a facet.
void ReadBinary(platform::TStream& aStream, TFacetSink& sink, TWinding winding,
                std::int64_t& delivered, bool& ranOut, TReadFacts& facts, TStopRemedy& remedy) {
    // The count is whatever the header claims (a text file judged binary can
    // claim hundreds of millions), so nothing is reserved from it: the list
    // grows in chunks and reading stops at the first incomplete facet.
    unsigned char header[cBINARY_HEADER_LEN] = {};
    facts.binaryHeaderBytes = static_cast<std::int64_t>(ReadFully(aStream, header, sizeof header));
    const auto facetCount = static_cast<std::int32_t>(
        std::uint32_t{header[80]} | std::uint32_t{header[81]} << 8 |
        std::uint32_t{header[82]} << 16 | std::uint32_t{header[83]} << 24);
    facts.facetCount = facetCount;
    const std::int64_t counted = std::max<std::int32_t>(facetCount, 0);
    if (facts.binaryHeaderBytes == static_cast<std::int64_t>(cBINARY_HEADER_LEN) &&
        aStream.CanSeek()) {
        // A size below the position is one the system does not know (files
        // under /proc show 0): then nothing is said of the records.
        const std::int64_t size = aStream.Size();
        const std::int64_t at = aStream.Position();
        if (size >= at) {
            facts.facetRecords = (size - at) / static_cast<std::int64_t>(cFACET_RECORD_LEN);
            facts.facetsBeyondCount = std::max<std::int64_t>(facts.facetRecords - counted, 0);
        }
    }

    std::vector<unsigned char> buffer(cFACETS_PER_READ * cFACET_RECORD_LEN);
    std::int64_t left = counted;
    while (left > 0) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::int64_t>(left, cFACETS_PER_READ));
        int error = 0;
        const std::size_t got = ReadUpTo(aStream, buffer.data(), wanted * cFACET_RECORD_LEN, error);
        // The facets that arrived whole before a failed read are kept.
        const std::size_t complete = got / cFACET_RECORD_LEN;
        for (std::size_t i = 0; i < complete; ++i) {
            const unsigned char* record = buffer.data() + i * cFACET_RECORD_LEN;
            const TSTLFace face{LittleEndianPoint(record), LittleEndianPoint(record + 12),
                                LittleEndianPoint(record + 24), LittleEndianPoint(record + 36)};
            bool more = true;
            try {
                more = sink.AddFacet(face);
            } catch (const TDamageError&) {
                remedy = OrientationRemedy(face, winding);
                throw;
            }
            ++delivered;
            if (!more)
                return; // what follows is not looked at
        }
        RaiseIfFailed(aStream, error);
        if (complete < wanted) {
            ranOut = true;
            throw TDamageError(IoCodeText(cIO_READ_BEYOND_END));
        }
        left -= static_cast<std::int64_t>(wanted);
    }
}

TStlKind ChosenKind(TKindChoice choice, const unsigned char (&header)[cFULL_HEADER_LEN]) noexcept {
    switch (choice) {
    case TKindChoice::Binary:
        return TStlKind::Binary;
    case TKindChoice::Text:
        return TStlKind::Text;
    case TKindChoice::Auto:
        break;
    }
    return detail::JudgeKind(header);
}

} // namespace

void ReadStlStream(platform::TStream& aStream, TFacetSink& facets, TTextFacetSink* textFields,
                   const TReadOptions& options, TStlKind& kind, TReadStop& stop,
                   TReadFacts& facts) {
    kind = TStlKind::None;
    stop = {};
    facts = {};
    unsigned char header[cFULL_HEADER_LEN] = {};
    const std::size_t taken = ReadFully(aStream, header, sizeof header);
    facts.empty = taken == 0;
    kind = ChosenKind(options.kind, header);
    detail::TReplayStream stream(aStream, reinterpret_cast<const char*>(header), taken);

    TTextReading text;
    text.options = options;
    std::int64_t delivered = 0;
    bool ranOut = false;
    TStopRemedy remedy = TStopRemedy::None;
    try {
        if (kind == TStlKind::Text) {
            if (textFields != nullptr)
                ReadTextStlDeferred(stream, *textFields, text);
            else
                ReadTextStl(stream, facets, text);
        } else {
            ReadBinary(stream, facets, options.winding, delivered, ranOut, facts, remedy);
        }
    } catch (const TDamageError& failure) {
        // Damaged content: reading stops, and the facets passed on so far stay.
        if (kind == TStlKind::Text)
            stop = {true, failure.Message(), text.lineNumber, text.remedy};
        else
            stop = {true, failure.Message(), delivered + 1, remedy};
    }
    if (kind == TStlKind::Text) {
        facts.contentAfterEnd = text.contentAfterEnd;
        facts.noSolidLine = text.noSolidLine;
        facts.solidsNotRead = text.solidsNotRead;
        facts.facetsNotRead = text.facetsNotRead;
        SkipToEnd(aStream);
    } else if (options.kind == TKindChoice::Auto &&
               facts.binaryHeaderBytes == static_cast<std::int64_t>(cBINARY_HEADER_LEN) &&
               facts.facetCount > 0 && StartsLikeText(header)) {
        // A count the bytes cannot hold, where the size is known; otherwise
        // one that the stream ran out before.
        facts.looksLikeText =
            facts.facetRecords >= 0 ? facts.facetRecords < facts.facetCount : ranOut;
    }
}

} // namespace trimeld
