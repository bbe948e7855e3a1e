#pragma once

// The window's own texts and measures, the same in every window front end:
// the Qt window and the Win32 window show exactly these.
namespace trimeld::window {

inline constexpr char16_t cCAPTION_VERSION_OPEN[] = u" (wer.: ";
inline constexpr char16_t cCAPTION_VERSION_CLOSE[] = u")";
inline constexpr char16_t cLABEL_STL[] = u"PlikSTL:";
inline constexpr char16_t cLABEL_RAW[] = u"Plik RAW:";
inline constexpr char16_t cOPEN_SOURCE_TEXT[] = u"...";
inline constexpr char16_t cRUN_CONVERSION_TEXT[] = u"Konwertuj";
/// Description and pattern pairs, separated by "|".
inline constexpr char16_t cOPEN_FILTER[] = u"STL |*.stl|*.*|*.*";
inline constexpr char16_t cPROGRESS_TEXT[] = u"Konwertowanie pliku\u2026";
inline constexpr char16_t cCANCEL_TEXT[] = u"Anuluj";

/// The client area, in pixels at 96 dots per inch.
inline constexpr int cCLIENT_WIDTH = 517;
inline constexpr int cCLIENT_HEIGHT = 213;
inline constexpr int cFONT_PIXEL_HEIGHT = 11;

/// A run that ends sooner shows no progress dialog.
inline constexpr int cPROGRESS_DELAY_MS = 500;
/// The progress bar's steps from the start of the STL file to its end.
inline constexpr int cPROGRESS_STEPS = 1000;

} // namespace trimeld::window
