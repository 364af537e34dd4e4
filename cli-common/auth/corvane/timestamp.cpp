/*
 * Converts between wall-clock instants and the RFC 3339 text the configuration file stores. Zero
 * builds the year-1 sentinel that IsZero compares against. Now splits the clock's reading into
 * whole seconds and a nanosecond remainder and records the local offset for those seconds. Add
 * moves the seconds and saturates instead of wrapping. RFC3339 prints the instant shifted into its
 * own offset, and ParseRFC3339 reads that shape back, keeping UTC seconds and the offset apart so
 * a round trip preserves the zone.
 */
#include "cli-common/auth/corvane/timestamp.h"

#include <cstdint>

namespace tavrik::corvane {

namespace chr = std::chrono;

// Nanos and offset stay 0; because Equal ignores the offset, IsZero also holds for a year-1
// instant carrying any offset.
Timestamp Timestamp::Zero() {
    Timestamp t;
    t.seconds = chr::sys_days(chr::year(1) / chr::January / 1);
    return t;
}

Timestamp Timestamp::Now(platform::Clock& clock) {
    auto now = clock.Now();
    // Flooring rather than truncating keeps the remainder non-negative before the epoch: -0.25 s
    // becomes -1 s with nanos 750'000'000, within the documented range.
    auto secs = chr::floor<chr::seconds>(now);
    Timestamp t;
    t.seconds = secs;
    t.nanos = static_cast<std::int32_t>(chr::duration_cast<chr::nanoseconds>(now - secs).count());
    // The offset is asked for these seconds, so RFC3339 later prints the local time of this very
    // instant.
    t.offsetSeconds = clock.LocalOffset(secs);
    return t;
}

bool Timestamp::IsZero() const {
    return Equal(Zero());
}

Timestamp Timestamp::Add(chr::seconds s) const {
    Timestamp t = *this;
    // Lifetimes come from the network; an absurd one must not wrap around.
    std::int64_t sum;
    // Overflow can only happen in the direction of `s`, so its sign picks the bound: a huge
    // positive lifetime pins the seconds at INT64_MAX.
    if (__builtin_add_overflow(seconds.time_since_epoch().count(), s.count(), &sum))
        sum = s.count() < 0 ? INT64_MIN : INT64_MAX;
    t.seconds = chr::sys_seconds(chr::seconds(sum));
    return t;
}

namespace {

// The sign goes before the zero padding and the width counts only digits, so put(out, -5, 2)
// appends "-05".
void put(std::string& out, long long v, int width) {
    std::string digits = std::to_string(v < 0 ? -v : v);
    if (v < 0) out += '-';
    if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
    out += digits;
}

// Reads exactly `n` ASCII digits; it fails when the text is too short or any character is not a
// digit, and on failure `value` may hold a partial number.
bool digitsAt(const std::string& s, size_t pos, size_t n, int& value) {
    if (pos + n > s.size()) return false;
    value = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

std::string Timestamp::RFC3339() const {
    // Shifting by the offset before splitting into date and time makes every field local: 12:00:00
    // UTC with offset +7200 prints as 14:00:00+02:00.
    auto local = seconds + chr::seconds(offsetSeconds);
    auto day = chr::floor<chr::days>(local);
    chr::year_month_day ymd(day);
    chr::hh_mm_ss<chr::seconds> tod(local - day);
    std::string out;
    out.reserve(40);
    put(out, static_cast<int>(ymd.year()), 4);
    out += '-';
    put(out, static_cast<unsigned>(ymd.month()), 2);
    out += '-';
    put(out, static_cast<unsigned>(ymd.day()), 2);
    out += 'T';
    put(out, tod.hours().count(), 2);
    out += ':';
    put(out, tod.minutes().count(), 2);
    out += ':';
    put(out, tod.seconds().count(), 2);
    if (nanos != 0) {
        std::string frac;
        // The fraction is padded to nine digits before trailing zeros are dropped, so 500'000'000
        // becomes "5" and prints as ".5".
        put(frac, nanos, 9);
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        out += '.';
        out += frac;
    }
    // A zero offset is always written as Z, so "+00:00" in the text comes back out as "Z".
    if (offsetSeconds == 0) {
        out += 'Z';
    } else {
        int off = offsetSeconds;
        out += off < 0 ? '-' : '+';
        if (off < 0) off = -off;
        put(out, off / 3600, 2);
        out += ':';
        // Only hours and minutes of the offset are printed: -19800 becomes "-05:30".
        put(out, (off / 60) % 60, 2);
    }
    return out;
}

Result<Timestamp> Timestamp::ParseRFC3339(const std::string& text) {
    auto bad = [&] { return Error("parsing time \"" + text + "\": not an RFC 3339 timestamp"); };
    int y, mo, d, h, mi, s;
    // Twenty characters is the shortest form, "YYYY-MM-DDTHH:MM:SSZ"; after the first
    // bounds-checked read this length makes each fixed index up to 19 valid.
    if (!digitsAt(text, 0, 4, y) || text.size() < 20 || text[4] != '-' ||
        !digitsAt(text, 5, 2, mo) || text[7] != '-' || !digitsAt(text, 8, 2, d) ||
        (text[10] != 'T' && text[10] != 't') || !digitsAt(text, 11, 2, h) || text[13] != ':' ||
        !digitsAt(text, 14, 2, mi) || text[16] != ':' || !digitsAt(text, 17, 2, s))
        return bad();
    chr::year_month_day ymd{chr::year(y), chr::month(static_cast<unsigned>(mo)),
                            chr::day(static_cast<unsigned>(d))};
    // ok() rejects impossible dates such as February 30; a leap second of 60 is rejected too.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return bad();
    size_t pos = 19;
    std::int32_t nanos = 0;
    if (text[pos] == '.') {
        ++pos;
        size_t start = pos;
        // Each fraction digit gets a weight ten times smaller than the last, so ".25" yields
        // 250'000'000; an empty fraction or one longer than nine digits is refused.
        int scale = 100'000'000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            nanos += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start || pos - start > 9) return bad();
    }
    int offset = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int oh, om;
        // Only "+HH:MM" or "-HH:MM" is accepted; the explicit length check guards the ':' read,
        // while digitsAt does its own bounds checks.
        if (!digitsAt(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
            !digitsAt(text, pos + 4, 2, om) || oh > 23 || om > 59)
            return bad();
        offset = (oh * 3600 + om * 60) * (text[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return bad();
    }
    // Nothing may follow the zone designator.
    if (pos != text.size()) return bad();
    Timestamp t;
    // Subtracting the offset turns the local fields into UTC: 14:00:00+02:00 is stored as 12:00:00
    // with offsetSeconds 7200.
    t.seconds = chr::sys_days(ymd) + chr::hours(h) + chr::minutes(mi) + chr::seconds(s) -
                chr::seconds(offset);
    t.nanos = nanos;
    t.offsetSeconds = offset;
    return t;
}

}  // namespace tavrik::corvane
