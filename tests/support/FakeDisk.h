#pragma once

#include "platform/Files.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace trimeld::test {

/// An output disk in memory: the files its opener creates record every write
/// handed to them, in order, so that a test sees the blocks a writer makes,
/// and can refuse one chosen write the way a full or failing disk does.
/// Every file the opener creates writes to the same disk.
struct TFakeDisk {
    std::vector<std::string> blocks;   ///< each accepted write, in order
    std::optional<std::size_t> failAt; ///< 0-based index among all writes of the one refused
    int failError = ENOSPC;
    bool keep = true;        ///< false: count the bytes, keep none (for runs measured for memory)
    bool charDevice = false; ///< the files say they are character devices
    std::size_t writes = 0;  ///< write calls so far, the refused one included
    std::int64_t bytes = 0;  ///< bytes accepted
    int closes = 0;

    [[nodiscard]] platform::TOutputOpener Opener() {
        return [this](std::u16string_view) -> platform::TCreatedFile {
            return std::make_unique<TFile>(*this);
        };
    }
    /// Everything accepted, in order.
    [[nodiscard]] std::string Content() const {
        std::string all;
        for (const std::string& block : blocks)
            all += block;
        return all;
    }

private:
    struct TFile final : platform::TOutputFile {
        explicit TFile(TFakeDisk& owner) : disk(owner) {}
        platform::TStatus Write(const char* data, std::size_t size) override {
            if (disk.writes++ == disk.failAt)
                return platform::Failed(disk.failError);
            disk.bytes += static_cast<std::int64_t>(size);
            if (disk.keep)
                disk.blocks.emplace_back(data, size);
            return {};
        }
        platform::TStatus Close() override {
            ++disk.closes;
            return {};
        }
        bool IsCharDevice() const override { return disk.charDevice; }
        TFakeDisk& disk;
    };
};

} // namespace trimeld::test
