// Arbitrary bytes through the reader's token splitter, held field by field
// against the tests' model splitting the characters the bytes decode to.
#include "TextModel.h"
#include "platform/CodePage.h"
#include "stl/TextRules.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace trimeld;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    TFieldList expected;
    SplitFields(platform::DecodeAnsi(bytes), expected);
    const auto count = static_cast<std::size_t>(expected.Count());
    // Under every limit: the model's first fields, and More() exactly when
    // the model has further ones.
    TFieldViews views;
    for (std::size_t limit = 0; limit <= TFieldViews::cMAX_FIELDS; ++limit) {
        views.Split(bytes, limit);
        if (views.Count() != std::min(limit, count) || views.More() != (count > limit))
            std::abort();
        for (std::size_t i = 0; i < views.Count(); ++i)
            if (platform::DecodeAnsi(views[i]) != expected[i])
                std::abort();
    }
    return 0;
}
