#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <exception>
#include <memory>
#include <string>

#include "convert/ConvertCommand.h"
#include "platform/Files.h"
#include "winapp/MainForm_win32.h"

// The program: the main window and its message loop. Closing the window
// ends the loop, and the program, with exit code 0. "trimeld FILE" opens
// with the names proposed for FILE, as the shell's "Open with" does;
// nothing is converted until the button is pressed.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                        ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    const trimeld::TErrorDisplay errorDisplay(
        trimeld::ApplicationTitle(trimeld::platform::ProgramFileName()));

    std::unique_ptr<trimeld::TfrmMain> window;
    try {
        window = std::make_unique<trimeld::TfrmMain>(instance, errorDisplay);
        int argc = 0;
        if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
            if (argc > 1)
                window->ProposeNames(reinterpret_cast<const char16_t*>(argv[1]));
            LocalFree(argv);
        }
    } catch (const std::exception& error) {
        errorDisplay.Show(error);
        if (window == nullptr)
            return 1;
    }
    window->Show(showCommand);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // A failure between messages is shown too, and the loop goes on.
        try {
            if (!window->PreTranslate(message)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        } catch (const std::exception& error) {
            errorDisplay.Show(error);
        }
    }
    return 0;
}
