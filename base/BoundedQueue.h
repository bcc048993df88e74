#pragma once
// A fixed-capacity queue between two sides of the engine, such as the audio thread and a
// control thread, that allocates and frees nothing once it is built.
//
// Threads: one thread at a time pushes and one thread at a time pops; the two sides share
// no lock. Where several threads push (or pop), they take turns under a lock of their own
// side (the audio thread's pushes, for instance, are made under the engine mutex). The
// indices are atomics: a pop sees everything the push wrote into the slot before it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace veldrun {

template <class T, std::size_t Capacity>
class BoundedQueue {
    static_assert(Capacity > 0 && (Capacity & (Capacity - 1)) == 0,
                  "the capacity is a power of two, so that the indices wrap by masking");

public:
    static constexpr std::size_t kCapacity = Capacity;

    // Every slot is built here, default-constructed: nothing is allocated after this.
    BoundedQueue() : slots_(std::make_unique<T[]>(Capacity)) {}
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // Producer: hands value over by swapping it with a free slot, so value comes back holding
    // the slot's empty leftover and nothing is freed here. On a full queue value stays as it
    // was, the refusal is counted, and false is returned.
    bool tryPush(T& value) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == Capacity) {
            refused_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        using std::swap;
        swap(slots_[tail & (Capacity - 1)], value);
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Producer: whether the next push would be refused. Only pops make room, so a producer
    // that finds room has it for that push.
    bool full() const {
        return tail_.load(std::memory_order_relaxed) - head_.load(std::memory_order_acquire) ==
               Capacity;
    }

    // Producer: counts a hand-over the producer gave up because the queue was full (it kept
    // the value, or did not make it).
    void countRefusal() { refused_.fetch_add(1, std::memory_order_relaxed); }

    // Consumer: moves the oldest value into out (whose former value is destroyed here, on
    // the consumer's thread); false when the queue is empty.
    bool tryPop(T& out) {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        out = std::move(slots_[head & (Capacity - 1)]);
        slots_[head & (Capacity - 1)] = T();  // the slot keeps nothing alive
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // Any thread: values waiting (exact when neither side is busy).
    std::size_t size() const {
        return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire);
    }
    // Any thread: pushes refused (or given up) because the queue was full, since it was built.
    std::uint64_t refusals() const { return refused_.load(std::memory_order_relaxed); }
    const std::atomic<std::uint64_t>& refusalCounter() const { return refused_; }

private:
    std::unique_ptr<T[]> slots_;
    alignas(64) std::atomic<std::size_t> head_{0};  // next to pop; written by the consumer
    alignas(64) std::atomic<std::size_t> tail_{0};  // next to fill; written by the producer
    alignas(64) std::atomic<std::uint64_t> refused_{0};
};

}  // namespace veldrun
