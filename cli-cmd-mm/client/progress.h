#pragma once
// A one-line progress bar for uploads, redrawn in place on a terminal.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tavrik::mm {

class ProgressBar {
public:
    using Clock = std::chrono::steady_clock;
    using Writer = std::function<void(std::string_view)>;

    // `width` is the terminal's width in columns.
    ProgressBar(Writer write, int width, std::function<Clock::time_point()> now = Clock::now);
    ~ProgressBar() { Finish(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Redraws at most every kRedrawInterval, and always when `sent` reaches
    // `total`.  A smaller `sent` than before (the body is sent anew after a
    // redirect) starts the rate over.
    void Update(std::int64_t sent, std::int64_t total);
    // Ends the line if anything was drawn; later calls do nothing.
    void Finish();

    // The bar's text for a line of `width` columns, without the leading
    // carriage return.
    static std::string Render(std::int64_t sent, std::int64_t total, double bytesPerSecond,
                              int width);
    // "999 B", "1.5 KiB", "12.0 MiB", "1.1 GiB".
    static std::string FormatBytes(double bytes);

    static constexpr std::chrono::milliseconds kRedrawInterval{100};

private:
    Writer write_;
    int width_;
    std::function<Clock::time_point()> now_;
    Clock::time_point start_;
    Clock::time_point lastDraw_{};
    std::int64_t lastSent_ = 0;
    bool drawn_ = false;
    bool finished_ = false;
};

// A bar drawing on standard error when standard error is a terminal; null
// otherwise, so that scripts see nothing of it.
std::unique_ptr<ProgressBar> NewStderrProgressBar();

}  // namespace tavrik::mm
