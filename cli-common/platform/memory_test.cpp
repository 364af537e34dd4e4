#include "cli-common/platform/memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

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

}  // namespace
}  // namespace tavrik::platform
