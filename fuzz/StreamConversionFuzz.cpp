// Arbitrary bytes through the streamed run and through the list: read all,
// then write. The RAW bytes, the count, the report of where reading stopped
// and the facts behind warnings must be the same, with threads and batches
// that cross often, under reading options chosen by the input's size (so
// that the bytes keep their meaning as a file).
#include "FakeDisk.h"
#include "convert/ConversionPipeline.h"
#include "platform/Files.h"
#include "raw/RawWriter.h"
#include "stl/TrimeldConverter.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using namespace trimeld;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    constexpr TWinding windings[] = {TWinding::Normal, TWinding::Opposite, TWinding::File};
    constexpr TKindChoice kinds[] = {TKindChoice::Auto, TKindChoice::Text, TKindChoice::Binary};
    const TReadOptions options{windings[size % 3], size / 3 % 2 == 1, kinds[size / 6 % 3]};

    test::TFakeDisk listed;
    TTrimeldConverter conv(u"fuzz.stl");
    conv.SetReadOptions(options);
    {
        TRawWriter writer(u"list.raw", cOUT_BUFFER_SIZE, listed.Opener());
        platform::TMemoryStream stream(input);
        conv.LoadFromStream(stream);
        for (std::int32_t i = 0; i < conv.TriangleCount(); ++i)
            writer.Add(conv.TrianglesList()[i]);
    }

    for (const unsigned threads : {1u, 3u}) {
        test::TFakeDisk streamed;
        TStreamReport report;
        {
            TRawWriter writer(u"stream.raw", cOUT_BUFFER_SIZE, streamed.Opener());
            platform::TMemoryStream stream(input);
            report = detail::StreamConversion(stream, writer, threads, 2, options);
        }
        // The same bytes in the same blocks.
        if (streamed.blocks != listed.blocks || report.triangleCount != conv.TriangleCount() ||
            report.kind != conv.LastKind() || report.stop.stopped != conv.LastStop().stopped ||
            report.stop.reason != conv.LastStop().reason ||
            report.stop.position != conv.LastStop().position ||
            report.stop.remedy != conv.LastStop().remedy || report.facts != conv.LastFacts())
            std::abort();
    }
    return 0;
}
