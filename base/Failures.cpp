/*
 * Builds the texts and details of the failures declared in the header. Each constructor or factory
 * picks its message from a code, an errno value or a floating-point condition. TTrimeldError keeps
 * that UTF-16 text and gives a UTF-8 copy to runtime_error for what(). FailureText turns any
 * exception back into the text a front end shows.
 */
#include "base/Failures.h"

#include "platform/Files.h"
#include "platform/Unicode.h"

#include <new>

namespace trimeld {
namespace {

// Overflow, and any value outside the enum, falls through to the overflow text, so the function
// always returns a text.
std::u16string FloatText(TFloatCondition condition) {
    switch (condition) {
    case TFloatCondition::InvalidOperation:
        return u"Invalid floating point operation";
    case TFloatCondition::DivisionByZero:
        return u"Floating point division by zero";
    case TFloatCondition::Overflow:
        break;
    }
    return u"Floating point overflow";
}

std::u16string GenericIoText(std::int32_t code) {
    return u"I/O error " + platform::IntToText(code);
}

// The system's failures that have texts of their own, by what the error
// number means on this system.
std::u16string SystemIoText(int error) {
    // Only three meanings have texts of their own; any other errno, say 5, gives "I/O error 5".
    switch (platform::MeaningOfError(error)) {
    case platform::TErrorMeaning::FileNotFound:
        return u"The specified file was not found";
    case platform::TErrorMeaning::TooManyOpenFiles:
        return u"Too many open files";
    case platform::TErrorMeaning::AccessDenied:
        return u"File access denied";
    case platform::TErrorMeaning::Other:
        break;
    }
    return GenericIoText(error);
}

} // namespace

// The base is built before the members, so text is converted to UTF-8 before it is moved into
// message.
TTrimeldError::TTrimeldError(std::u16string text, TFailureDetail failureDetail)
    : std::runtime_error(platform::ToUtf8(text)), message(std::move(text)),
      detail(std::move(failureDetail)) {}

TFloatError::TFloatError(TFloatCondition floatCondition)
    : TDamageError(FloatText(floatCondition)), condition(floatCondition) {}

// Only codes 3 and 100 have texts of their own; cIO_NOT_OPEN (103) gives "I/O error 103". The file
// name is used only for code 3.
std::u16string IoCodeText(std::int32_t code, std::u16string_view fileName) {
    switch (code) {
    case cIO_INVALID_NAME:
        return u"Invalid file name - " + platform::DisplayName(fileName);
    case cIO_READ_BEYOND_END:
        return u"Read beyond end of file";
    default:
        return GenericIoText(code);
    }
}

TIoError::TIoError(std::int32_t ioCode, bool isSystem, std::u16string text,
                   TFailureDetail failureDetail)
    : TTrimeldError(std::move(text), std::move(failureDetail)), code(ioCode), fromSystem(isSystem) {
}

TIoError TIoError::InvalidName(std::u16string_view fileName) {
    // The detail records a refused Create of the given name with the system's name-too-long error.
    return {cIO_INVALID_NAME,
            false,
            IoCodeText(cIO_INVALID_NAME, fileName),
            {std::u16string(fileName), TOperation::Create,
             platform::ErrorCode(platform::TCommonError::NameTooLong)}};
}

TIoError TIoError::NotOpen(TFailureDetail detail) {
    return {cIO_NOT_OPEN, false, IoCodeText(cIO_NOT_OPEN), std::move(detail)};
}

// The errno serves both as the code and as the detail's systemError, and fromSystem marks Code()
// as an errno.
TIoError TIoError::System(TOperation operation, std::u16string fileName, int error) {
    return {error, true, SystemIoText(error), {std::move(fileName), operation, error}};
}

// The message shows the expanded full path, while the detail keeps the name as given.
TFileOpenError::TFileOpenError(std::u16string_view fileName, int error)
    : TTrimeldError(u"Cannot open file \"" +
                        platform::DisplayName(platform::ExpandFileName(fileName)) + u"\". " +
                        platform::SystemErrorText(error),
                    {std::u16string(fileName), TOperation::Open, error}) {}

// Own failures are tried first because they carry their exact text; bad_alloc's what() is replaced
// by the fixed out-of-memory text.
std::u16string FailureText(const std::exception& failure) {
    if (const auto* own = dynamic_cast<const TTrimeldError*>(&failure))
        return own->Message();
    if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr)
        return std::u16string(cOUT_OF_MEMORY_TEXT);
    return platform::FromUtf8(failure.what());
}

} // namespace trimeld
