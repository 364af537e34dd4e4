#include "cli-common/platform/memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace tavrik::platform {
namespace {

// The transport fills the room it reserved for an announced length: the
// buffer must take all of it without moving, around the sizes where the
// room is rounded up to whole huge pages.
TEST(ReserveLarge, TakesTheWholeSizeInPlace) {
    constexpr std::size_t kHuge = 2u << 20;
    for (const std::size_t size : {std::size_t{0}, std::size_t{100}, kHuge - 1, kHuge, kHuge + 1,
                                   3 * kHuge - 63, 3 * kHuge + 12345}) {
        SCOPED_TRACE(size);
        std::string buffer;
        ReserveLarge(buffer, size);
        EXPECT_TRUE(buffer.empty());
        ASSERT_GE(buffer.capacity(), size);
        const char* at = buffer.data();
        buffer.append(size, 'x');
        EXPECT_EQ(buffer.data(), at);
    }
}

// Anonymous memory in small pages, so that residence shows page by page.
class Mapping {
public:
    explicit Mapping(std::size_t size) : size_(size) {
        void* at =
            ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at != MAP_FAILED) {
            begin_ = static_cast<char*>(at);
            ::madvise(begin_, size_, MADV_NOHUGEPAGE);
        }
    }
    ~Mapping() {
        if (begin_ != nullptr) ::munmap(begin_, size_);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    char* begin() const { return begin_; }
    // Bytes resident from the start on, up to the first page that is not.
    std::size_t residentPrefix() const {
        const std::vector<bool> in = residence();
        std::size_t n = 0;
        while (n < in.size() && in[n]) ++n;
        return n * page_;
    }
    std::size_t residentAfter(std::size_t offset) const {
        const std::vector<bool> in = residence();
        return static_cast<std::size_t>(std::count(in.begin() + offset / page_, in.end(), true)) *
               page_;
    }

private:
    // Whether each page is resident.
    std::vector<bool> residence() const {
        std::vector<unsigned char> pages(size_ / page_);
        std::vector<bool> in(pages.size());
        if (::mincore(begin_, size_, pages.data()) == 0)
            for (std::size_t i = 0; i < pages.size(); ++i) in[i] = (pages[i] & 1) != 0;
        return in;
    }

    const std::size_t page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::size_t size_;
    char* begin_ = nullptr;
};

// The receiving thread writes while the pages ahead of it are faulted in:
// what it wrote stays, the room ahead comes in, and room further than the
// lead (a length announced but perhaps never sent) stays out.
TEST(FaultAhead, FaultsInWithinTheLeadWithoutTouchingWhatIsWritten) {
    constexpr std::size_t kMiB = 1u << 20;
    constexpr std::size_t kSize = 64 * kMiB;
    constexpr std::size_t kLead = 6 * kMiB;
    Mapping room(kSize);
    ASSERT_NE(room.begin(), nullptr);
    if (::madvise(room.begin(), 4096, MADV_POPULATE_WRITE) != 0)
        GTEST_SKIP() << "this kernel cannot fault pages in ahead";

    std::vector<char> piece(64 * 1024);
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 7 + 1);
    constexpr std::size_t kWritten = 10 * kMiB;
    {
        FaultAhead ahead(room.begin(), kSize, kLead);
        for (std::size_t at = 0; at < kWritten; at += piece.size()) {
            std::memcpy(room.begin() + at, piece.data(), piece.size());
            ahead.written(at + piece.size());
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (room.residentPrefix() < kWritten + kLead &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GE(room.residentPrefix(), kWritten + kLead);
        // Time enough to overshoot, were it going to.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Up to the end of the huge page that the lead ends in, at most.
    EXPECT_EQ(room.residentAfter(kWritten + kLead + 2 * kMiB), 0u);
    for (std::size_t at = 0; at < kWritten; at += piece.size())
        ASSERT_EQ(std::memcmp(room.begin() + at, piece.data(), piece.size()), 0) << at;
    EXPECT_EQ(room.begin()[kWritten], 0);
}

// Nothing written, nothing faulted in beyond the lead; and it stops at once.
TEST(FaultAhead, StopsWhileWaitingForBytes) {
    constexpr std::size_t kMiB = 1u << 20;
    Mapping room(32 * kMiB);
    ASSERT_NE(room.begin(), nullptr);
    const auto before = std::chrono::steady_clock::now();
    { FaultAhead ahead(room.begin(), 32 * kMiB, 2 * kMiB); }
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_LE(room.residentAfter(0), 4 * kMiB);
}

}  // namespace
}  // namespace tavrik::platform
