/*
 * Turns floats, points, triangles and labels into RAW text through the line formatter and hands
 * each piece to the block writer in call order. Only triangles and labels end their own line;
 * numbers and points run on until AddEndLine.
 */
#include "raw/RawWriter.h"

#include "platform/CodePage.h"
#include "raw/NumberText.h"

namespace trimeld {

// formatter(cfg) reads cfg, which is declared before formatter and so already holds its defaults.
TRawWriter::TRawWriter(const std::u16string& strFileName, std::size_t blockSize,
                       platform::TOutputOpener fileOpener)
    : formatter(cfg), blocks(blockSize, std::move(fileOpener)) {
    Open(strFileName);
}

TRawWriter::~TRawWriter() = default;

void TRawWriter::Open(const std::u16string& strFileName) {
    // The status is reset first, so a reopen that succeeds clears an earlier RW_IO_ERROR.
    fStatus = RW_OK;
    if (!blocks.Open(strFileName))
        fStatus = RW_IO_ERROR;
}

void TRawWriter::SetSettings(const TRawWriterSettings& settings) {
    cfg = settings;
    // Only Decimal and Precision reach the formatter; its decimal point and line end stay as
    // built.
    formatter = formatter.WithDigits(settings.Decimal, settings.Precision);
}

void TRawWriter::Add(float c) {
    char text[cMAX_NUMBER_TEXT];
    // NumberText returns the end of what it wrote, so end minus start is the byte count.
    blocks.Write({text, static_cast<std::size_t>(formatter.NumberText(text, c) - text)});
}

void TRawWriter::Add(const TPoint3D& p) {
    char text[cMAX_TRIANGLE_TEXT];
    blocks.Write({text, static_cast<std::size_t>(formatter.PointText(text, p) - text)});
}

void TRawWriter::Add(const TTriangle3D& tr) {
    char text[cMAX_TRIANGLE_TEXT];
    blocks.Write({text, static_cast<std::size_t>(formatter.TriangleText(text, tr) - text)});
    blocks.Write(formatter.LineEnd());
}

void TRawWriter::AddLabel(std::u16string_view lab) {
    blocks.Write(platform::EncodeAnsi(lab));
    blocks.Write(formatter.LineEnd());
}

void TRawWriter::AddEndLine() {
    blocks.Write(formatter.LineEnd());
}

} // namespace trimeld
