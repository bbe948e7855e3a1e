#pragma once

#include "TrimeldVersion.h"
#include "convert/RunConversion.h"
#include "platform/Files.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The convert command without a window: the checks of the two names and the
// texts a run ends in. The window and the command-line converter both go
// through here, and both run the conversion itself with RunConversion.
namespace trimeld {

inline constexpr std::u16string_view AppName = u"Trimeld.";
inline constexpr std::u16string_view AppVer = cVERSION_TEXT16;

/// The outcome of checking the two names, in the order they are checked.
enum class TNameCheck {
    Ok,         ///< run the conversion
    BadRawName, ///< "Nieprawidłowa nazwa pliku RAW."
    BadStlName, ///< "Nieprawidłowa nazwa pliku STL."
};

/// The command's own message for a failed check, or the end message for Ok.
[[nodiscard]] std::u16string_view CheckMessage(TNameCheck check) noexcept;

/// Whether a name holds nothing but characters up to U+0020.
[[nodiscard]] bool IsBlankName(std::u16string_view name) noexcept;

/// Checks the RAW name (not blank), then the STL name (an existing file,
/// taken exactly as typed), then that the RAW name does not designate the
/// STL file itself, which creating the RAW file would destroy.
[[nodiscard]] TNameCheck CheckNames(std::u16string_view stlName, std::u16string_view rawName);

/// Which of a run's two names stand for the process's standard streams.
struct TStandardStreams {
    bool input = false;  ///< the STL file is standard input: it is there, unnamed
    bool output = false; ///< the RAW file is standard output: it has no name to be blank
};
/// CheckNames where either name may stand for a standard stream; the same
/// checks in the same order, each skipped where a stream has nothing to check.
[[nodiscard]] TNameCheck CheckNames(std::u16string_view stlName, std::u16string_view rawName,
                                    TStandardStreams streams);

/// CheckNames for a window, which reads only regular files: an STL name that
/// designates anything else (a FIFO, a device, a socket) fails as a missing
/// file does. Such a file may never end, or never start: a window waiting
/// on it could only be killed.
[[nodiscard]] TNameCheck CheckWindowNames(std::u16string_view stlName, std::u16string_view rawName);

/// The window's message when the user cancelled a run.
inline constexpr std::u16string_view cMSG_CANCELLED =
    u"Przerwano konwersję. Plik RAW nie został zmieniony.";

/// The error display's text for a failure: its own text (WithFullStop of
/// FailureText) and, where the system refused an operation on a named file,
/// a second line that names the file and the system's cause, as in "Nie
/// można zapisać pliku 'out/x.raw': No space left on device". The failure
/// to open the STL file names both already and gets no second line.
[[nodiscard]] std::u16string ErrorDisplayText(const std::exception& failure);

/// Why a RAW file is not the whole mesh of its STL file, as the user has it.
enum class TWarningKind {
    Stopped,           ///< reading stopped on damaged content (the report's stop)
    Empty,             ///< the file holds no byte
    ShortHeader,       ///< read as binary, shorter than a binary header
    NoSolidLine,       ///< read as text, but the text does not start with a SOLID line
    SolidsNotRead,     ///< more solids follow the first ENDSOLID (count: -1 when not counted)
    FacetsBeyondCount, ///< a binary file holds records for more facets than its count
    LooksLikeText,     ///< read as binary, but looks like text STL
    Reversed,          ///< facets reversed because their stored normal gave no direction
};
struct TWarning {
    TWarningKind kind;
    std::int64_t count = 0; ///< facets or solids, where the kind counts any
};
/// The warnings a finished run's report calls for, in the order above.
[[nodiscard]] std::vector<TWarning> Warnings(const TRunReport& report);

/// The window's message at the end of a run.
struct TEndMessage {
    std::u16string text;
    bool warns = false; ///< some warning applies: shown with a warning icon
};
/// "Koniec przetwarzani pliku." alone for a complete, faithful conversion.
/// When any warning applies, that text, an empty line, one Polish line per
/// warning (a stop's own reason stays as the reader gave it) and the number
/// of triangles written.
[[nodiscard]] TEndMessage EndMessage(const TRunReport& report);

/// The name with its extension changed to ".raw": a "." after the last "/"
/// starts the extension and is cut with what follows; otherwise ".raw" is
/// appended. "/models/part.stl" gives "/models/part.raw", "/a.b/part"
/// gives "/a.b/part.raw".
[[nodiscard]] std::u16string ChangeFileExtToRaw(std::u16string_view fileName);

/// The error display's text: a final "." unless the text is empty or ends in
/// a character whose code is 46 or less.
[[nodiscard]] std::u16string WithFullStop(std::u16string text);

/// The application title from a program file name: cut at the first ".",
/// every character after the first in lower case.
[[nodiscard]] std::u16string ApplicationTitle(std::u16string_view programFileName);

} // namespace trimeld
