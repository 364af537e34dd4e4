/*
 * Draws a one-line upload progress bar that is rewritten in place. Update decides whether a redraw
 * is due and computes the rate, Render lays out bar and figures for a width, and FormatBytes
 * scales sizes to binary units. The bar keeps a start time, last draw time, last sent count and
 * drawn/finished flags between calls. Once Finish has run, Update does nothing.
 * NewStderrProgressBar builds one only when standard error is a terminal.
 */
#include "cli-cmd-mm/client/progress.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <memory>

namespace tavrik::mm {

// start_ is read from now_() here, which depends on now_ being declared before start_ in the
// class.
ProgressBar::ProgressBar(Writer write, int width, std::function<Clock::time_point()> now)
    : write_(std::move(write)), width_(width), now_(std::move(now)), start_(now_()) {}

void ProgressBar::Update(std::int64_t sent, std::int64_t total) {
    if (finished_) return;
    const Clock::time_point t = now_();
    // A smaller count means the body restarted, so the rate is measured afresh from this moment.
    if (sent < lastSent_) start_ = t;
    lastSent_ = sent;
    // Throttled to one draw per kRedrawInterval, except the first draw and any update with sent >=
    // total. With 100 ms, draws at 1.00 s and 1.11 s happen but one at 1.05 s is skipped.
    if (drawn_ && sent < total && t - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = t;
    const double seconds = std::chrono::duration<double>(t - start_).count();
    // No elapsed time, as when the first update comes at construction time, gives a rate of 0
    // rather than a division by zero.
    const double rate = seconds > 0 ? static_cast<double>(sent) / seconds : 0;
    // Clear to the end of the line: a redraw may be shorter than the last one.
    std::string line = "\r";
    line.append(Render(sent, total, rate, width_)).append("\x1b[K");
    write_(line);
    drawn_ = true;
}

void ProgressBar::Finish() {
    if (finished_) return;
    finished_ = true;
    // Only a drawn line is ended, so a bar that never drew writes nothing at all.
    if (drawn_) write_("\n");
}

std::string ProgressBar::FormatBytes(double bytes) {
    static const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    // Below 1024 the count is shown whole and truncated, e.g. 999 gives "999 B".
    if (bytes < 1024) return std::to_string(static_cast<std::int64_t>(bytes)) + " B";
    int u = -1;
    // Scaling stops at TiB (u capped at 3), so larger sizes show more than 1024 TiB. 1536 gives
    // 1.5 with u = 0, i.e. "1.5 KiB".
    while (bytes >= 1024 && u < 3) {
        bytes /= 1024;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %s", bytes, units[u]);
    return buf;
}

std::string ProgressBar::Render(std::int64_t sent, std::int64_t total, double bytesPerSecond,
                                int width) {
    // Keeps sent within [0, total], and a negative total is treated as 0.
    sent = std::clamp<std::int64_t>(sent, 0, std::max<std::int64_t>(total, 0));
    // An unknown or zero total counts as complete, so it shows 100%.
    const double fraction = total > 0 ? static_cast<double>(sent) / static_cast<double>(total) : 1;
    char pct[8];
    // The percentage is truncated, so 0.999 shows as " 99%".
    std::snprintf(pct, sizeof pct, "%3d%%", static_cast<int>(fraction * 100));
    const std::string figures = std::string(pct) + "  " + FormatBytes(static_cast<double>(sent)) +
                                " / " + FormatBytes(static_cast<double>(total)) + "  " +
                                FormatBytes(bytesPerSecond) + "/s";
    // The bar takes what the figures leave of the line (keeping the last
    // column free so that the terminal never wraps), and is dropped on a
    // terminal too narrow for it.
    const int barWidth = width - 1 - static_cast<int>(figures.size()) - 3;
    if (barWidth < 10) return figures;
    // At 50% of a 40-column bar, filled is 20.
    const int filled = static_cast<int>(fraction * barWidth);
    std::string bar = "[";
    bar.append(static_cast<std::size_t>(filled), '=');
    // The arrow and padding make the space between brackets exactly barWidth characters; a full
    // bar is all '='.
    if (filled < barWidth) {
        bar += '>';
        bar.append(static_cast<std::size_t>(barWidth - filled - 1), ' ');
    }
    bar += "] ";
    return bar + figures;
}

std::unique_ptr<ProgressBar> NewStderrProgressBar() {
    // 80 columns is used when the size query fails or reports zero columns.
    int width = 80;
#ifdef _WIN32
    if (!::_isatty(::_fileno(stderr))) return nullptr;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
        // The visible window's width, not the screen buffer's, which can be wider.
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) width = columns;
    }
#else
    if (!::isatty(STDERR_FILENO)) return nullptr;
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) width = ws.ws_col;
#endif
    return std::make_unique<ProgressBar>(
        [](std::string_view s) {
            std::fwrite(s.data(), 1, s.size(), stderr);
            std::fflush(stderr);
        },
        width);
}

}  // namespace tavrik::mm
