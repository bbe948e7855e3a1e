#pragma once

#include <cassert>
#include <concepts>
#include <type_traits>
#include <utility>

// What the platform layer's fallible calls return: a value, or the
// system's error code of the step that failed, which is always positive: an
// errno value on POSIX systems, a GetLastError value on Windows.
namespace trimeld::platform {

/// A failure on its way into a TResult: the error code, never 0.
struct TFailure {
    int error;
};

/// The failure with that error code.
[[nodiscard]] constexpr TFailure Failed(int error) noexcept {
    assert(error > 0);
    return {error};
}

/// A value, or the failure that left none. A failure's value is T's
/// value-initialised one.
template <typename T> class [[nodiscard]] TResult {
public:
    template <typename U = T>
    requires std::convertible_to<U&&, T> &&(!std::same_as<std::remove_cvref_t<U>, TFailure>)&&(
        !std::same_as<std::remove_cvref_t<U>, TResult>)TResult(U&& result)
        : value(std::forward<U>(result)) {}
    TResult(TFailure failure) noexcept : error(failure.error) {}

    explicit operator bool() const noexcept { return error == 0; }
    /// The error code of the failure; 0 for a value.
    [[nodiscard]] int Error() const noexcept { return error; }

    [[nodiscard]] T& Value() & noexcept { return value; }
    [[nodiscard]] const T& Value() const& noexcept { return value; }
    [[nodiscard]] T&& Value() && noexcept { return std::move(value); }
    [[nodiscard]] T& operator*() & noexcept { return value; }
    [[nodiscard]] const T& operator*() const& noexcept { return value; }
    [[nodiscard]] T&& operator*() && noexcept { return std::move(value); }
    T* operator->() noexcept { return &value; }
    const T* operator->() const noexcept { return &value; }

private:
    T value{};
    int error = 0;
};

/// The outcome of a call that gives no value.
template <> class [[nodiscard]] TResult<void> {
public:
    constexpr TResult() noexcept = default;
    constexpr TResult(TFailure failure) noexcept : error(failure.error) {}

    constexpr explicit operator bool() const noexcept { return error == 0; }
    /// The error code of the failure; 0 for a success.
    [[nodiscard]] constexpr int Error() const noexcept { return error; }

private:
    int error = 0;
};

using TStatus = TResult<void>;

/// Failures that the layers above name themselves, without a call to the
/// system that would report them.
enum class TCommonError {
    OutOfMemory, ///< ENOMEM, ERROR_NOT_ENOUGH_MEMORY
    NameTooLong, ///< ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE
    NotOpen,     ///< EBADF, ERROR_INVALID_HANDLE
};
/// The system's error code for it, which SystemErrorText explains.
[[nodiscard]] int ErrorCode(TCommonError error) noexcept;

/// For steps that report 0 or an error code: 0 is a success.
[[nodiscard]] constexpr TStatus StatusOf(int error) noexcept {
    return error == 0 ? TStatus() : TStatus(Failed(error));
}

} // namespace trimeld::platform
