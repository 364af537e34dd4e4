#pragma once
// Room for large buffers laid out for huge pages.  Fresh memory is faulted
// in a page at a time as it is first written, and each fault costs more than
// copying the page (far more on some virtual machines); 2 MiB pages make the
// faults few.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace tavrik::platform {

// Reserves room for at least `size` bytes in `buffer` (which is empty), on
// huge pages where the system allows; best effort.
void ReserveLarge(std::string& buffer, std::size_t size);

// Faults in the room of a large buffer ahead of the bytes written into it,
// on a thread of its own.  On some virtual machines a fresh page costs its
// first writer far more than the copy into it (the host backs the page
// then), and the writer is the thread receiving a body: this moves that cost
// to another core.  It stays within `lead` bytes of what was written, so that
// room reserved for a length that is announced but never sent is not made
// resident.  Best effort: without a thread, or on a kernel that cannot fault
// in ahead, the writer faults the pages in as before.
class FaultAhead {
public:
    FaultAhead(char* begin, std::size_t size, std::size_t lead);
    // Stops, at the latest after the piece it is faulting in.
    ~FaultAhead();
    FaultAhead(const FaultAhead&) = delete;
    FaultAhead& operator=(const FaultAhead&) = delete;

    // The first `size` bytes are in place.
    void written(std::size_t size) { written_.store(size, std::memory_order_relaxed); }

private:
    void run(char* begin, std::size_t size, std::size_t lead);

    std::atomic<std::size_t> written_{0};
    std::mutex mutex_;
    std::condition_variable stopping_;
    bool stop_ = false;   // under mutex_
    std::thread thread_;  // last: it starts with every other member ready
};

}  // namespace tavrik::platform
