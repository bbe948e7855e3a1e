#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace trimeld {

/// Where a slot of a TBatchRing stands.
enum class TSlotState : unsigned char {
    Free,      ///< written out, or never used: the reader may fill it
    Filling,   ///< the reader fills it
    Published, ///< filled, waiting for a worker
    Claimed,   ///< a worker works on it
    Done,      ///< worked on, waiting for the writer
};

/// A fixed ring of batches that one reader fills, any number of workers work
/// on and one writer takes back, each in the order the reader filled them.
/// The reader fills a slot only once the writer has released the batch
/// before it there, so it runs at most a ring ahead of the writer and the
/// memory stays that of the ring. Every change of a slot's state is made
/// under one lock, so what a thread put into a batch before handing it on
/// is seen by the thread that takes it next.
template <typename TBatch> class TBatchRing {
public:
    explicit TBatchRing(std::size_t slots)
        : batches(std::max<std::size_t>(slots, 1)), states(batches.size(), TSlotState::Free) {}
    TBatchRing(const TBatchRing&) = delete;
    TBatchRing& operator=(const TBatchRing&) = delete;

    [[nodiscard]] std::size_t Size() const noexcept { return batches.size(); }
    /// A slot's batch, for setting the ring up before any thread uses it.
    [[nodiscard]] TBatch& operator[](std::size_t slot) noexcept { return batches[slot]; }

    // ---- The reader.

    /// Waits until the next slot in order is free and returns its batch,
    /// now being filled; null once the ring is cancelled.
    TBatch* Acquire() {
        std::unique_lock lock(mutex);
        freed.wait(lock, [&] { return cancelled || StateOf(filled) == TSlotState::Free; });
        if (cancelled)
            return nullptr;
        StateOf(filled) = TSlotState::Filling;
        return &batches[filled % Size()];
    }

    /// Hands the batch being filled on to the workers.
    void Publish() {
        {
            const std::lock_guard lock(mutex);
            StateOf(filled++) = TSlotState::Published;
        }
        published.notify_one();
    }

    /// No batch is published any more; one acquired and not published is
    /// free again.
    void EndPublishing() {
        {
            const std::lock_guard lock(mutex);
            ended = true;
            if (StateOf(filled) == TSlotState::Filling)
                StateOf(filled) = TSlotState::Free;
        }
        published.notify_all();
        completed.notify_all();
    }

    // ---- The workers.

    /// Waits for the next published batch in order and claims it. Returns
    /// its slot; nothing once the ring is cancelled, or once publishing has
    /// ended and every published batch is claimed.
    std::optional<std::size_t> Claim() {
        std::unique_lock lock(mutex);
        published.wait(
            lock, [&] { return cancelled || ended || StateOf(claimed) == TSlotState::Published; });
        if (cancelled || StateOf(claimed) != TSlotState::Published)
            return std::nullopt;
        StateOf(claimed) = TSlotState::Claimed;
        return claimed++ % Size();
    }

    /// The batch of the slot has been worked on.
    void Complete(std::size_t slot) {
        {
            const std::lock_guard lock(mutex);
            states[slot] = TSlotState::Done;
        }
        completed.notify_one(); // only the writer waits for it
    }

    // ---- The writer.

    /// Waits until the next batch in order has been worked on and returns
    /// it; null once the ring is cancelled, or once publishing has ended and
    /// every published batch has been taken.
    const TBatch* TakeNext() {
        std::unique_lock lock(mutex);
        completed.wait(lock, [&] {
            return cancelled || StateOf(taken) == TSlotState::Done || (ended && taken == filled);
        });
        if (cancelled || StateOf(taken) != TSlotState::Done)
            return nullptr;
        return &batches[taken % Size()];
    }

    /// The batch taken last is free for the reader again.
    void Release() {
        {
            const std::lock_guard lock(mutex);
            StateOf(taken++) = TSlotState::Free;
        }
        freed.notify_one(); // only the reader waits for it
    }

    /// Nothing more is wanted: every wait ends, and Acquire, Claim and
    /// TakeNext give nothing from now on.
    void Cancel() {
        {
            const std::lock_guard lock(mutex);
            cancelled.store(true, std::memory_order_relaxed);
        }
        freed.notify_all();
        published.notify_all();
        completed.notify_all();
    }

    /// Whether the ring has been cancelled. Read without the lock, so it
    /// may learn of it late: for skipping work, never for waiting.
    [[nodiscard]] bool Cancelled() const noexcept {
        return cancelled.load(std::memory_order_relaxed);
    }

private:
    // The state of the slot that holds the batch of that sequence number.
    TSlotState& StateOf(std::size_t sequence) noexcept { return states[sequence % Size()]; }

    std::vector<TBatch> batches;
    std::mutex mutex;
    std::condition_variable freed;     // a batch released, or the ring cancelled
    std::condition_variable published; // a batch published, publishing ended, or cancelled
    std::condition_variable completed; // a batch worked on, publishing ended, or cancelled
    // Everything below changes under the lock only.
    std::vector<TSlotState> states;
    std::size_t filled = 0;  // batches published: the sequence number of the next
    std::size_t claimed = 0; // batches claimed by a worker
    std::size_t taken = 0;   // batches released by the writer
    bool ended = false;
    std::atomic<bool> cancelled = false; // also read without the lock, by Cancelled()
};

} // namespace trimeld
