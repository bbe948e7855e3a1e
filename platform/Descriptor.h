#pragma once

#include "platform/Result.h"

#include <utility>

namespace trimeld::platform {

/// An open descriptor (on Windows a handle's value: kernel handles fit in 32
/// bits, and INVALID_HANDLE_VALUE is -1), owned from the moment it is
/// opened: whatever fails before the object that keeps it takes it over (an
/// allocation, say), the descriptor and any lock it holds are let go and
/// never lost. Closed when its owner is destroyed, or by Close.
class TDescriptor {
public:
    TDescriptor() noexcept = default;
    /// Takes over an open descriptor; a negative one stands for none.
    explicit TDescriptor(int descriptor) noexcept : fd(descriptor) {}
    ~TDescriptor() { (void)Close(); }
    TDescriptor(TDescriptor&& other) noexcept : fd(other.Release()) {}
    TDescriptor& operator=(TDescriptor&& other) noexcept {
        if (this != &other) {
            (void)Close();
            fd = other.Release();
        }
        return *this;
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;

    [[nodiscard]] int Get() const noexcept { return fd; }
    explicit operator bool() const noexcept { return fd >= 0; }
    /// Gives the descriptor up without closing it.
    [[nodiscard]] int Release() noexcept { return std::exchange(fd, -1); }
    /// Closes the descriptor through closeFile (null: the system's close),
    /// once: on Linux it is gone even when close reports EINTR, so that
    /// counts as done, and a second close could hit another thread's file.
    /// Any other failure is told (NFS and FUSE report late write errors
    /// here). With no descriptor, nothing happens.
    TStatus Close(int (*closeFile)(int fd) = nullptr) noexcept;

private:
    int fd = -1;
};

} // namespace trimeld::platform
