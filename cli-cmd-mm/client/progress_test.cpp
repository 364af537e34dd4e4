/*
 * Exercises the bar's redraw throttling, its silence when nothing was drawn, Render's layout at
 * two widths, and FormatBytes. A Harness hands the bar a clock it steps by hand and records every
 * write.
 */
#include "cli-cmd-mm/client/progress.h"

#include <gtest/gtest.h>

namespace tavrik::mm {
namespace {

using namespace std::chrono_literals;

// t and writes are declared before bar because the bar's constructor already reads the clock.
struct Harness {
    ProgressBar::Clock::time_point t{};
    std::vector<std::string> writes;
    ProgressBar bar{[this](std::string_view s) { writes.emplace_back(s); }, 80,
                    [this] { return t; }};
};

TEST(ProgressBar, RedrawsInPlaceAtMostEveryIntervalAndAlwaysAtTheEnd) {
    Harness h;
    // Moves the clock to 1 s after construction, so the first update's rate is 100 B/s.
    h.t += 1s;
    h.bar.Update(100, 1000);  // first figures: drawn
    h.t += 50ms;
    h.bar.Update(200, 1000);  // too soon
    h.t += 60ms;
    h.bar.Update(300, 1000);  // drawn
    h.t += 10ms;
    // Only 10 ms after the last draw, but drawn because sent equals total.
    h.bar.Update(1000, 1000);  // complete: drawn however soon
    h.bar.Finish();
    // The second Finish adds nothing, which is why exactly four writes are expected.
    h.bar.Finish();
    ASSERT_EQ(h.writes.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(h.writes[i].front(), '\r') << h.writes[i];
        EXPECT_TRUE(h.writes[i].ends_with("\x1b[K")) << h.writes[i];
    }
    EXPECT_NE(h.writes[0].find(" 10%"), std::string::npos) << h.writes[0];
    EXPECT_NE(h.writes[1].find(" 30%"), std::string::npos) << h.writes[1];
    EXPECT_NE(h.writes[2].find("100%  1000 B / 1000 B"), std::string::npos) << h.writes[2];
    EXPECT_EQ(h.writes[3], "\n");
}

TEST(ProgressBar, WritesNothingWhenNothingWasSent) {
    Harness h;
    h.bar.Finish();
    EXPECT_TRUE(h.writes.empty());
}

TEST(ProgressBar, RenderFitsTheLineAndShowsSizesAndRate) {
    // 25 MiB of 50 MiB at 3.5 MiB/s on 80 columns yields a 79-character line.
    const std::string line = ProgressBar::Render(25 << 20, 50 << 20, 3.5 * (1 << 20), 80);
    EXPECT_LT(line.size(), 80u);
    EXPECT_TRUE(line.ends_with(" 50%  25.0 MiB / 50.0 MiB  3.5 MiB/s")) << line;
    EXPECT_EQ(line.front(), '[');
    // Too narrow for a bar: the figures alone.
    EXPECT_EQ(ProgressBar::Render(0, 2048, 0, 20), "  0%  0 B / 2.0 KiB  0 B/s");
}

TEST(ProgressBar, FormatsBytesInBinaryUnits) {
    EXPECT_EQ(ProgressBar::FormatBytes(999), "999 B");
    EXPECT_EQ(ProgressBar::FormatBytes(1536), "1.5 KiB");
    EXPECT_EQ(ProgressBar::FormatBytes(50.0 * (1 << 20)), "50.0 MiB");
    EXPECT_EQ(ProgressBar::FormatBytes(3.0 * (1 << 30)), "3.0 GiB");
}

}  // namespace
}  // namespace tavrik::mm
