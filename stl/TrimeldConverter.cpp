/*
 * Turns one STL file into the converter's triangle list. LoadFromFile opens the file and
 * LoadFromStream reads it with ReadStlStream under a precision guard. Each facet reaches
 * TConverterSink, which calls Orient and then AddTriangle, so the oriented triangle passes through
 * the member tr between the two calls. Save later hands the whole list, in reading order, to the
 * RAW writer.
 */
#include "stl/TrimeldConverter.h"

#include "platform/Files.h"
#include "platform/FloatingPoint.h"
#include "raw/RawWriter.h"

#include <memory>

namespace trimeld {
namespace {

class TConverterSink final : public TFacetSink {
public:
    explicit TConverterSink(TTrimeldConverter& owner) : converter(owner) {}
    bool AddFacet(const TSTLFace& face) override {
        converter.Orient(face);
        converter.AddTriangle();
        return true;
    }

private:
    TTrimeldConverter& converter;
};

} // namespace

void TTriangleList::Add(const TTriangle3D& triangle) {
    // cCHUNK_SIZE is a power of two, so the mask gives count modulo 32768; at count 32768 the slot
    // is 0 and a new chunk is allocated before the write.
    const auto slot = static_cast<std::size_t>(count) & (cCHUNK_SIZE - 1);
    if (slot == 0)
        chunks.push_back(std::make_unique_for_overwrite<TTriangle3D[]>(cCHUNK_SIZE));
    chunks.back()[slot] = triangle;
    ++count;
}

TTrimeldConverter::TTrimeldConverter(std::u16string strStlFileName)
    : fileName(std::move(strStlFileName)) {
    InitObj();
}

TTrimeldConverter::TTrimeldConverter(std::u16string strStlFileName, std::u16string strRawFileName)
    : fileName(std::move(strStlFileName)) {
    InitObj();
    writer = std::make_unique<TRawWriter>(strRawFileName);
    // A writer status other than RW_OK is added to fStatus and canWrite stays false.
    if (writer->Status() == RW_OK)
        canWrite = true;
    else
        fStatus += writer->Status();
}

TTrimeldConverter::~TTrimeldConverter() = default;

void TTrimeldConverter::InitObj() {
    canWrite = false;
    fStatus = 0;
    convertErrorCount = 0;
}

void TTrimeldConverter::Convert() {
    LoadFromFile(fileName);
}

void TTrimeldConverter::LoadFromFile(const std::u16string& aFileName) {
    const auto stream = platform::TFileStream::Open(aFileName);
    if (!stream)
        throw TFileOpenError(aFileName, stream.Error());
    LoadFromStream(**stream);
}

void TTrimeldConverter::LoadFromStream(platform::TStream& aStream) {
    // The caller's thread may come with other x87 modes (see TPrecisionGuard).
    const platform::TPrecisionGuard modes;
    TConverterSink sink(*this);
    ReadStlStream(aStream, sink, nullptr, readOptions, lastKind, lastStop, lastFacts);
}

void TTrimeldConverter::Orient(const TSTLFace& face) {
    // tr is overwritten for each facet and holds the result until AddTriangle copies it into
    // trList.
    tr = OrientFacet(face, readOptions.winding, lastFacts.reversedWithoutDirection);
}

void TTrimeldConverter::AddTriangle() {
    trList.Add(tr);
}

void TTrimeldConverter::Save() {
    for (std::int32_t i = 0; i < trList.Count(); ++i)
        writer->Add(trList[i]);
}

} // namespace trimeld
