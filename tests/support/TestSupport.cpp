/*
 * Helpers the tests share: a chunked in-memory stream that can fail at a chosen offset, a builder
 * of binary STL bytes, a temporary folder removed on destruction, whole-file reading and writing,
 * and the corpus location. StlBytes lays out an 80-byte header, a little-endian 32-bit facet count
 * and 50 bytes per facet, writing each float's bit pattern through PutPoint, PutSingle and Bits.
 */
#include "TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <random>

#include <unistd.h>

namespace trimeld::test {

platform::TResult<std::size_t> TChunkStream::Read(void* buffer, std::size_t size) {
    // Takes the least of the request, readSize and the bytes left; min(pos, size) stops wrapping
    // after a seek past the end. Example: 10 bytes, pos 8, size 5, readSize 4 gives 2.
    std::size_t count = std::min({size, opt.readSize, data.size() - std::min(pos, data.size())});
    // With failAt 6 and pos 4, a 2-byte read passes but a 3-byte one fails, leaving pos unchanged.
    if (opt.failAt && pos + count > *opt.failAt) {
        if (opt.error == ENOMEM)
            throw std::bad_alloc();
        return platform::Failed(opt.error);
    }
    std::memcpy(buffer, data.data() + pos, count);
    pos += count;
    return count;
}

bool TChunkStream::Seek(std::int64_t position) {
    // Positions past the end are accepted; reads there return 0.
    if (!opt.seekable || position < 0)
        return false;
    pos = static_cast<std::size_t>(position);
    return true;
}
namespace {

void PutSingle(std::string& out, float value) {
    std::uint32_t bits = Bits(value);
    // Low byte first, so the output is little-endian on any host.
    for (int i = 0; i < 4; ++i, bits >>= 8)
        out += static_cast<char>(bits & 0xFF);
}

void PutPoint(std::string& out, const TPoint3D& p) {
    PutSingle(out, p.x);
    PutSingle(out, p.y);
    PutSingle(out, p.z);
}

} // namespace

std::string StlBytes(const std::vector<TSTLFace>& facets, std::optional<std::int32_t> facetCount,
                     const std::string& header) {
    std::string out = header.substr(0, 80);
    out.resize(80, '\0');
    // A given facetCount replaces the real count, so a test can write one that disagrees with the
    // facets.
    auto count =
        static_cast<std::uint32_t>(facetCount.value_or(static_cast<std::int32_t>(facets.size())));
    for (int i = 0; i < 4; ++i, count >>= 8)
        out += static_cast<char>(count & 0xFF);
    for (const TSTLFace& face : facets) {
        PutPoint(out, face.normal);
        PutPoint(out, face.v1);
        PutPoint(out, face.v2);
        PutPoint(out, face.v3);
        out += std::string(2, '\0');
    }
    return out;
}

// 80 + 4 + 50 = 134 bytes: one facet in the z = 0 plane with normal +z.
const std::string cONE_FACET = StlBytes({{{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}});

TTempDir::TTempDir() {
    std::random_device seed;
    path = std::filesystem::temp_directory_path() /
           ("trimeld-test-" + std::to_string(::getpid()) + "-" + std::to_string(seed()));
    std::filesystem::create_directories(path);
}

TTempDir::~TTempDir() {
    // Errors are ignored so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::u16string TTempDir::Name(const std::string& entry) const {
    // The folder as the system spells it (on Windows it may hold letters of
    // the user's name), the entry as bytes, which need not be UTF-8.
    return path.u16string() + static_cast<char16_t>(std::filesystem::path::preferred_separator) +
           platform::NameFromBytes(entry);
}

std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteWholeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path CorpusDir() {
    // The environment may name it instead: a Windows build's tests under
    // Wine reach the folder through Wine's drive Z:.
    if (const char* folder = std::getenv("TRIMELD_CORPUS_DIR"); folder != nullptr && *folder != 0)
        return folder;
    return TRIMELD_CORPUS_DIR;
}

std::optional<std::string> CorpusMissing() {
    std::error_code error;
    if (std::filesystem::is_directory(CorpusDir(), error))
        return std::nullopt;
    return "no STL corpus at " + CorpusDir().string() + " (it sits beside the checkout)";
}

std::uint32_t Bits(float value) {
    std::uint32_t bits;
    // memcpy copies the bit pattern without breaking aliasing rules.
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float FromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace trimeld::test
