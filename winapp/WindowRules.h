#pragma once

#include <string>
#include <string_view>

// The rules of the Win32 window that need no window: where the open-file
// dialog starts, its file types, where the window goes. They take names as
// Windows spells them, with "\" and ":" as the only separators.
namespace trimeld::winapp {

/// The directory part of a name: everything up to and including its last
/// "\" or ":", or empty when it has neither. "/" is no separator here.
[[nodiscard]] std::u16string DirectoryPart(std::u16string_view fileName);

/// The folder the open-file dialog starts in for an STL name: its directory
/// part without the final "\", except for a drive root ("C:\" stays) and a
/// bare drive ("C:" stays). Empty means the dialog's own choice.
[[nodiscard]] std::u16string InitialFolder(std::u16string_view stlName);

/// The open-file dialog's filter from a text of "|"-separated description
/// and pattern pairs: every "|" becomes a NUL, and the list ends in two.
[[nodiscard]] std::u16string OpenFilter(std::u16string_view filterText);

/// A length in pixels at 96 dots per inch, at dpi dots per inch, rounded to
/// the nearest pixel.
[[nodiscard]] int Scaled(int pixels, unsigned dpi) noexcept;

struct TPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};
struct TArea {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};
/// Where a window of that size goes to be centred on desktop, never left of
/// or above its top-left corner.
[[nodiscard]] TPoint CentredPosition(const TArea& desktop, int width, int height) noexcept;

} // namespace trimeld::winapp
