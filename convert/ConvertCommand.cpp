/*
 * Turns name checks, failures and a finished run's report into the texts the window and the
 * command-line converter show. CheckNames runs its checks in a fixed order, and CheckWindowNames
 * adds a regular-file check after them. Warnings derives an ordered list from the report's stop
 * and facts. EndMessage builds the end text from that list, one WarningLine each. ErrorDisplayText
 * may add a line naming the file and the system's cause. The helpers at the end shape file names,
 * titles and final full stops.
 */
#include "convert/ConvertCommand.h"

#include "platform/Files.h"
#include "platform/Unicode.h"

#include <algorithm>

namespace trimeld {
namespace {

constexpr char16_t cMSG_BAD_RAW[] = u"Nieprawidłowa nazwa pliku RAW.";
constexpr char16_t cMSG_BAD_STL[] = u"Nieprawidłowa nazwa pliku STL.";
constexpr char16_t cMSG_DONE[] = u"Koniec przetwarzani pliku.";

// The window's lines for what makes a RAW file differ from the file's mesh.
// Counts follow a colon, as in "Skopiowano plików: 3", so that no Polish
// plural has to agree with them.
constexpr char16_t cMSG_STOPPED_AT_LINE[] = u"Odczyt przerwano w wierszu ";
// Used when the report's kind is binary, where the stop position counts facets rather than lines.
constexpr char16_t cMSG_STOPPED_AT_FACET[] = u"Odczyt przerwano na trójkącie nr ";
constexpr char16_t cMSG_EMPTY[] = u"Plik jest pusty.";
constexpr char16_t cMSG_SHORT_HEADER_OPEN[] = u"Plik ma mniej bajtów (";
constexpr char16_t cMSG_SHORT_HEADER_CLOSE[] = u") niż nagłówek binarnego pliku STL (84).";
constexpr char16_t cMSG_NO_SOLID_LINE[] =
    u"Plik odczytano jako tekstowy, ale nie zaczyna się wierszem SOLID.";
constexpr char16_t cMSG_SOLIDS_NOT_READ[] =
    u"Plik zawiera kolejne bryły po ENDSOLID; zapisano tylko pierwszą";
constexpr char16_t cMSG_SOLIDS_SKIPPED[] = u" (pominięto brył: ";
constexpr char16_t cMSG_FACETS_BEYOND_COUNT[] =
    u"Plik zawiera więcej trójkątów, niż podaje jego nagłówek; pominięto trójkątów: ";
constexpr char16_t cMSG_LOOKS_LIKE_TEXT[] =
    u"Plik wygląda na tekstowy plik STL, a odczytano go jako binarny.";
constexpr char16_t cMSG_REVERSED[] =
    u"Trójkąty odwrócone, bo ich wektor normalny jest zerowy lub leży w ich płaszczyźnie: ";
constexpr char16_t cMSG_WRITTEN[] = u"Liczba zapisanych trójkątów: ";

// The error display's second line, before the file's name.
constexpr char16_t cMSG_CANNOT_OPEN[] = u"Nie można otworzyć pliku '";
constexpr char16_t cMSG_CANNOT_CREATE[] = u"Nie można utworzyć pliku '";
constexpr char16_t cMSG_CANNOT_READ[] = u"Nie można odczytać pliku '";
constexpr char16_t cMSG_CANNOT_WRITE[] = u"Nie można zapisać pliku '";

} // namespace

// Ok breaks out of the switch and falls through to the end message, so a passed check and a
// finished run show the same text.
std::u16string_view CheckMessage(TNameCheck check) noexcept {
    switch (check) {
    case TNameCheck::BadRawName:
        return cMSG_BAD_RAW;
    case TNameCheck::BadStlName:
        return cMSG_BAD_STL;
    case TNameCheck::Ok:
        break;
    }
    return cMSG_DONE;
}

// An empty name is blank too, since the loop finds no character above U+0020 to reject it.
bool IsBlankName(std::u16string_view name) noexcept {
    for (const char16_t ch : name)
        if (ch > u' ')
            return false;
    return true;
}

TNameCheck CheckNames(std::u16string_view stlName, std::u16string_view rawName) {
    return CheckNames(stlName, rawName, {});
}

TNameCheck CheckNames(std::u16string_view stlName, std::u16string_view rawName,
                      TStandardStreams streams) {
    // The RAW name is checked first, so when both names are wrong the result is BadRawName.
    if (!streams.output && IsBlankName(rawName))
        return TNameCheck::BadRawName;
    // Standard input is taken to exist, so it skips the existence check.
    if (!streams.input && !platform::FileExists(stlName))
        return TNameCheck::BadStlName;
    // Empty names stand for the standard streams here; standard output may
    // have been opened on the STL file itself.
    if (platform::SameFile(streams.input ? std::u16string_view() : stlName,
                           streams.output ? std::u16string_view() : rawName))
        return TNameCheck::BadRawName;
    return TNameCheck::Ok;
}

TNameCheck CheckWindowNames(std::u16string_view stlName, std::u16string_view rawName) {
    const TNameCheck check = CheckNames(stlName, rawName);
    if (check != TNameCheck::Ok)
        return check;
    // A file that cannot be examined fails just as one that is not regular does.
    const auto kind = platform::ExamineFile(stlName);
    if (!kind || kind->what != platform::TFileKind::Regular)
        return TNameCheck::BadStlName;
    return TNameCheck::Ok;
}

std::u16string ErrorDisplayText(const std::exception& failure) {
    std::u16string text = WithFullStop(FailureText(failure));
    // Only a TTrimeldError carries a detail. A TFileOpenError is excluded because its own text
    // already names both files.
    const auto* own = dynamic_cast<const TTrimeldError*>(&failure);
    if (own == nullptr || dynamic_cast<const TFileOpenError*>(&failure) != nullptr)
        return text;
    const TFailureDetail& detail = own->Detail();
    // Without both a system error code and a file name there is no cause to show, so the text
    // stays one line.
    if (detail.systemError == 0 || detail.fileName.empty())
        return text;
    const char16_t* head = nullptr;
    switch (detail.operation) {
    case TOperation::Open:
        head = cMSG_CANNOT_OPEN;
        break;
    case TOperation::Create:
        head = cMSG_CANNOT_CREATE;
        break;
    case TOperation::Read:
        head = cMSG_CANNOT_READ;
        break;
    case TOperation::Write:
    // A close failure counts as a write that did not reach the file, so it shares the write
    // message.
    case TOperation::Close:
        head = cMSG_CANNOT_WRITE;
        break;
    case TOperation::None:
        return text;
    }
    text += u'\n';
    text += head;
    text += platform::DisplayName(detail.fileName);
    text += u"': ";
    text += platform::SystemErrorText(detail.systemError);
    return text;
}

// Warnings are pushed in the order of TWarningKind, so EndMessage lists them in that order.
std::vector<TWarning> Warnings(const TRunReport& report) {
    std::vector<TWarning> warnings;
    const TReadFacts& facts = report.facts;
    if (report.stop.stopped)
        warnings.push_back({TWarningKind::Stopped, report.stop.position});
    // Empty whatever kind it was read as; a binary header with no byte is
    // an empty file too.
    const bool binary = report.kind == TStlKind::Binary;
    // Empty and ShortHeader exclude each other. A binary header of 0 bytes gives Empty, and one of
    // 40 bytes gives ShortHeader with count 40.
    if (facts.empty || (binary && facts.binaryHeaderBytes == 0))
        warnings.push_back({TWarningKind::Empty, 0});
    else if (binary && facts.binaryHeaderBytes < static_cast<std::int64_t>(cBINARY_HEADER_LEN))
        warnings.push_back({TWarningKind::ShortHeader, facts.binaryHeaderBytes});
    if (facts.noSolidLine)
        warnings.push_back({TWarningKind::NoSolidLine, 0});
    // Compared with 0 rather than with >0, so the uncounted -1 still gives a warning.
    if (facts.solidsNotRead != 0)
        warnings.push_back({TWarningKind::SolidsNotRead, facts.solidsNotRead});
    if (facts.facetsBeyondCount > 0)
        warnings.push_back({TWarningKind::FacetsBeyondCount, facts.facetsBeyondCount});
    if (facts.looksLikeText)
        warnings.push_back({TWarningKind::LooksLikeText, 0});
    if (facts.reversedWithoutDirection > 0)
        warnings.push_back({TWarningKind::Reversed, facts.reversedWithoutDirection});
    return warnings;
}

namespace {

// Built by appending: GCC 12 warns falsely about "text" + std::u16string&&.
std::u16string WarningLine(const TWarning& warning, const TRunReport& report) {
    // Formatted once for every kind, even the kinds whose line shows no number.
    const std::u16string count = platform::IntToText(warning.count);
    std::u16string line;
    switch (warning.kind) {
    case TWarningKind::Stopped:
        // A binary stop at facet 12 reads as the facet message, then "12: ", then the reader's
        // reason with a full stop added.
        line.append(report.kind == TStlKind::Binary ? cMSG_STOPPED_AT_FACET : cMSG_STOPPED_AT_LINE)
            .append(count)
            .append(u": ")
            .append(WithFullStop(report.stop.reason));
        break;
    case TWarningKind::Empty:
        line = cMSG_EMPTY;
        break;
    case TWarningKind::ShortHeader:
        line.append(cMSG_SHORT_HEADER_OPEN).append(count).append(cMSG_SHORT_HEADER_CLOSE);
        break;
    case TWarningKind::NoSolidLine:
        line = cMSG_NO_SOLID_LINE;
        break;
    case TWarningKind::SolidsNotRead:
        line = cMSG_SOLIDS_NOT_READ;
        // A negative count means the solids were not counted, so the line simply ends with a full
        // stop.
        if (warning.count < 0)
            line.append(u".");
        else
            line.append(cMSG_SOLIDS_SKIPPED).append(count).append(u").");
        break;
    case TWarningKind::FacetsBeyondCount:
        line.append(cMSG_FACETS_BEYOND_COUNT).append(count).append(u".");
        break;
    case TWarningKind::LooksLikeText:
        line = cMSG_LOOKS_LIKE_TEXT;
        break;
    case TWarningKind::Reversed:
        line.append(cMSG_REVERSED).append(count).append(u".");
        break;
    }
    return line;
}

} // namespace

TEndMessage EndMessage(const TRunReport& report) {
    const std::vector<TWarning> warnings = Warnings(report);
    // warns is true exactly when some warning applies. With no warnings the message is the end
    // text alone.
    TEndMessage message{cMSG_DONE, !warnings.empty()};
    if (warnings.empty())
        return message;
    // This newline and the first warning's own leading newline leave one empty line under the end
    // text.
    message.text.append(u"\n");
    for (const TWarning& warning : warnings)
        message.text.append(u"\n").append(WarningLine(warning, report));
    message.text.append(u"\n")
        .append(cMSG_WRITTEN)
        .append(platform::IntToText(report.triangleCount))
        .append(u".");
    return message;
}

std::u16string ChangeFileExtToRaw(std::u16string_view fileName) {
    // The extension follows the last full stop after the folders' part.
    const std::u16string_view separators = platform::PathSeparators();
    // The search stops at whichever comes first from the end, a full stop or a separator. A
    // separator therefore means the last part has no extension.
    const auto stop = std::find_if(fileName.rbegin(), fileName.rend(), [&](char16_t ch) {
        return ch == u'.' || separators.find(ch) != std::u16string_view::npos;
    });
    if (stop != fileName.rend() && *stop == u'.')
        fileName = fileName.substr(0, static_cast<std::size_t>(fileName.rend() - stop) - 1);
    return std::u16string(fileName) + u".raw";
}

std::u16string WithFullStop(std::u16string text) {
    // Characters with codes up to 46 include '.', ',', '!' and ')', which get no dot added. '?'
    // (63) and letters do get one.
    if (!text.empty() && text.back() > u'.')
        text += u'.';
    return text;
}

std::u16string ApplicationTitle(std::u16string_view programFileName) {
    // find returns npos when there is no '.', and substr then keeps the whole name. "TRIMELD.EXE"
    // gives "Trimeld".
    std::u16string title(programFileName.substr(0, programFileName.find(u'.')));
    // Starting at 1 leaves the first character as written.
    for (std::size_t i = 1; i < title.size(); ++i)
        title[i] = platform::LowerCaseChar(title[i]);
    return title;
}

} // namespace trimeld
