#pragma once
// Bytes that one thread receives into memory that stays in place while
// other threads read what has already come.

#include <atomic>
#include <cstddef>
#include <string_view>

namespace tavrik::text {

// The receiving side's handle on such memory.  Readers are handed it as a
// const reference and can only take views of the bytes published so far:
// the bytes beyond are still being written and cannot be reached through
// it.  Publication is a release store matched by an acquire load, so a view
// sees every byte it spans as written.
class ArrivingBytes {
public:
    // The memory begins at `begin`; nothing of it is published yet.
    explicit ArrivingBytes(const char* begin) : begin_(begin) {}
    ArrivingBytes(const ArrivingBytes&) = delete;
    ArrivingBytes& operator=(const ArrivingBytes&) = delete;

    // The receiver's side: the first `size` bytes are in place and stay
    // unchanged for as long as any reader may look at them.  Sizes only grow.
    void publish(std::size_t size) { size_.store(size, std::memory_order_release); }

    // A reader's side: the bytes published so far.
    std::string_view published() const { return {begin_, size_.load(std::memory_order_acquire)}; }
    // Where the memory begins, to tell one body from another without
    // reading it.
    const char* begin() const { return begin_; }

private:
    const char* const begin_;
    std::atomic<std::size_t> size_{0};
};

}  // namespace tavrik::text
