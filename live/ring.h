// A queue between two threads, one that pushes and one that pops, that
// neither locks nor allocates after it is made: what a thread that must not
// wait (the audio's) hands to another, or takes from one.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

namespace live {

template <class T>
class Ring {
public:
    // Room for at least `capacity` items (a power of two is taken), made here.
    explicit Ring(std::size_t capacity) : items_(round_up(capacity)), mask_(items_.size() - 1) {}

    // Adds `item`; false, leaving the queue as it was, when it is full.
    bool push(const T& item) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == items_.size()) {
            return false;
        }
        items_[tail & mask_] = item;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }
    // Takes the oldest item into `item`; false when there is none.
    bool pop(T& item) {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) {
            return false;
        }
        item = items_[head & mask_];
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

private:
    static std::size_t round_up(std::size_t n) {
        std::size_t size = 1;
        while (size < n) size *= 2;
        return size;
    }

    std::vector<T> items_;
    std::size_t mask_;
    std::atomic<std::size_t> head_{0};  // popped so far
    std::atomic<std::size_t> tail_{0};  // pushed so far
};

}  // namespace live
