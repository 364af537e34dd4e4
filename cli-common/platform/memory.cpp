#include "cli-common/platform/memory.h"

#if __has_include(<sys/mman.h>)  // huge pages: a Linux matter
#include <sys/mman.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <system_error>

namespace tavrik::platform {

namespace {

constexpr std::uintptr_t kHuge = 2u << 20;
// What the allocator puts before a block it maps on its own, and the
// string's terminator, with room to spare.
constexpr std::size_t kSlack = 64;

std::uintptr_t down(std::uintptr_t at) {
    return at & ~(kHuge - 1);
}
std::uintptr_t up(std::uintptr_t at) {
    return down(at + kHuge - 1);
}

#if defined(MADV_HUGEPAGE)
void advise(std::uintptr_t from, std::uintptr_t to, int advice) {
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, advice);
}
#endif

}  // namespace

void ReserveLarge(std::string& buffer, std::size_t size) {
    if (size < kHuge || size > buffer.max_size() - kHuge) {
        buffer.reserve(size);
        return;
    }
    // A block this large is mapped on its own.  When the mapping is whole
    // huge pages long, the kernel places it on a huge page boundary (Linux
    // 6.7 on), and then every page of it can be huge.
    buffer.reserve(up(size + kSlack) - kSlack);
#if defined(MADV_HUGEPAGE)
    const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
    const auto end = start + buffer.capacity();
    if (start - down(start) >= kSlack) {
        // Placed anywhere: only the huge pages wholly within the room.
        advise(up(start), down(end), MADV_HUGEPAGE);
        return;
    }
    // Whole huge pages around the room.  Should a block from the heap merely
    // happen to start near a boundary, this reaches into memory of ours
    // next to it: advice changes how pages are backed, never what they hold.
    advise(down(start), up(end), MADV_HUGEPAGE);
    // The allocator wrote its header into the first page before the advice,
    // which faulted it in as a small page: the rest of that first 2 MiB
    // would fault in small pages too unless it is made huge now.  (The C
    // library's headers may not name this advice yet; kernels before 6.1
    // refuse it.)
    constexpr int kCollapse = 25;  // MADV_COLLAPSE
    advise(down(start), down(start) + kHuge, kCollapse);
#endif
}

FaultAhead::FaultAhead(char* begin, std::size_t size, std::size_t lead) {
    try {
        thread_ = std::thread([this, begin, size, lead] { run(begin, size, lead); });
    } catch (const std::system_error&) {
        // No thread: the writer faults the pages in.
    }
}

FaultAhead::~FaultAhead() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    stopping_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void FaultAhead::run(char* begin, std::size_t size, std::size_t lead) {
#if defined(MADV_POPULATE_WRITE)
    // Polled rather than woken at every write: a wake-up would cost the
    // writer a system call for each piece.
    constexpr auto kPoll = std::chrono::microseconds(200);
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t end = start + size;
    std::uintptr_t at = start & ~std::uintptr_t{4095};
    while (at < end) {
        const std::uintptr_t goal =
            std::min(end, start + written_.load(std::memory_order_relaxed) + lead);
        {
            std::unique_lock lock(mutex_);
            if (at >= goal) stopping_.wait_for(lock, kPoll, [&] { return stop_; });
            if (stop_) return;
        }
        if (at >= goal) continue;
        // A huge page at a time, or what is left of one.
        const std::uintptr_t piece = std::min(kHuge - (at & (kHuge - 1)), end - at);
        // Populating never changes what a page holds, so the writer may be
        // writing into the same pages meanwhile.  Kernels before 5.14
        // refuse the advice: the writer faults the pages in then.
        if (::madvise(reinterpret_cast<void*>(at), piece, MADV_POPULATE_WRITE) != 0) return;
        at += piece;
    }
#else
    static_cast<void>(begin);
    static_cast<void>(size);
    static_cast<void>(lead);
#endif
}

}  // namespace tavrik::platform
