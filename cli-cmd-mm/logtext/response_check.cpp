#include "cli-cmd-mm/logtext/response_check.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <utility>

#include "cli-common/json/grammar.h"
#include "cli-common/json/scan.h"

namespace tavrik::logtext {

namespace {

// Within this many bytes of what has come, a refused escape may only be cut
// short: a block of string content and the longest escape after it.
constexpr std::ptrdiff_t kEscapeReach = 64 + 6;

// A name longer than this is left to the lexer, so that a name still
// arriving is not looked through again and again.
constexpr std::ptrdiff_t kLongestName = 4096;

}  // namespace

ResponseShapeReader::Verdict ResponseShapeReader::advance(std::string_view arrived, bool last) {
    const char* const data = arrived.data();
    const char* const end = data + arrived.size();
    const char* p = data + at_;
    while (verdict_ == Verdict::Reading) {
        p = step(data, p, end, last);
        if (p == nullptr) {
            // More is needed, and none comes after the last bytes.
            if (last && verdict_ == Verdict::Reading) giveUp();
            break;
        }
        at_ = static_cast<std::size_t>(p - data);
    }
    return verdict_;
}

const char* ResponseShapeReader::giveUp() {
    verdict_ = Verdict::GaveUp;
    instances_.clear();
    return nullptr;
}

const char* ResponseShapeReader::more(const char* data, const char* resume) {
    at_ = static_cast<std::size_t>(resume - data);
    return nullptr;
}

const char* ResponseShapeReader::step(const char* data, const char* p, const char* end, bool last) {
    if (state_ == State::Text) return text(data, p, end, last);
    p = json::scan::skipSpace(p, end);
    if (p == end) {
        if (last && state_ == State::Trailing) verdict_ = Verdict::Read;
        return more(data, p);
    }
    auto expect = [&](char c, State next) -> const char* {
        if (*p != c) return giveUp();
        state_ = next;
        return p + 1;
    };
    switch (state_) {
        case State::Begin:
            return expect('{', State::TopKey);
        case State::TopKey: {
            const char* after = name(data, p, end, last, State::TopColon);
            if (after != nullptr &&
                std::string_view(p, static_cast<size_t>(after - p)) != "\"logs\"")
                return giveUp();
            return after;
        }
        case State::TopColon:
            return expect(':', State::LogsOpen);
        case State::LogsOpen:
            return expect('{', State::FirstName);
        case State::FirstName:
            if (*p == '}') return expect('}', State::AfterLogs);
            return name(data, p, end, last, State::Colon);
        case State::Name:
            return name(data, p, end, last, State::Colon);
        case State::Colon:
            return expect(':', State::Value);
        case State::Value:
            textBegin_ = static_cast<std::size_t>(p - data);
            return expect('"', State::Text);
        case State::AfterText:
            if (*p == ',') return expect(',', State::Name);
            return expect('}', State::AfterLogs);
        case State::AfterLogs:
            // Another member beside "logs" is left to the lexer.
            return expect('}', State::Trailing);
        case State::Trailing:
        case State::Text:
            break;
    }
    return giveUp();
}

// A name that is its own text: ASCII without a control character or a
// backslash.
const char* ResponseShapeReader::name(const char* data, const char* p, const char* end, bool last,
                                      State next) {
    if (*p != '"') return giveUp();
    const char* q = p + 1;
    for (; q != end && q - p <= kLongestName; ++q) {
        const auto c = static_cast<unsigned char>(*q);
        if (c == '"') break;
        // Plain ASCII content only: anything else may need decoding.
        if (!json::grammar::isPlainContent(c) || c >= 0x80) return giveUp();
    }
    if (q == end) return last ? giveUp() : more(data, p);
    if (*q != '"') return giveUp();
    name_ = {static_cast<std::size_t>(p - data), static_cast<std::size_t>(q + 1 - data)};
    state_ = next;
    return q + 1;
}

// String content from p, which is never within an escape.
const char* ResponseShapeReader::text(const char* data, const char* p, const char* end, bool last) {
    const char* closed = nullptr;
#if defined(__SSE2__)
    switch (json::scan::escapedRun(p, end)) {
        case json::scan::Content::Closed:
            closed = p;
            break;
        case json::scan::Content::Refused:
            // Near the end of what has come, the escape may be cut short.
            if (!last && end - p < kEscapeReach) break;
            return giveUp();
        case json::scan::Content::RunsOn:
            break;
    }
#endif
    if (closed == nullptr) {
        // The last bytes of the body are read by the lexer's careful rules.
        if (!last) return more(data, p);
        closed = json::scan::longStringEnd(p, end);
        if (closed == nullptr) return giveUp();
    }
    instances_.push_back({name_, {textBegin_, static_cast<std::size_t>(closed - data)}});
    state_ = State::AfterText;
    return closed;
}

InstanceLogs ResponseShapeReader::results(std::string_view body) const {
    InstanceLogs results;
    auto view = [&](Span s) { return body.substr(s.begin, s.end - s.begin); };
    for (const auto& [name, text] : instances_) {
        const std::string_view quoted = view(name);
        // A later member of the same name replaces an earlier one.
        results.Logs.insert_or_assign(std::string(quoted.substr(1, quoted.size() - 2)), view(text));
    }
    return results;
}

ResponseFollower::~ResponseFollower() {
    stop();
}

void ResponseFollower::reset() {
    stop();
    reader_ = ResponseShapeReader();
    followed_ = {};
    following_ = false;
    body_ = nullptr;
    ended_ = false;
}

void ResponseFollower::forget() {
    reset();
}

void ResponseFollower::follow(const text::ArrivingBytes& body) {
    reset();
    body_ = &body;
    try {
        thread_ = std::thread([this] { run(); });
        following_ = true;
    } catch (const std::system_error&) {
        // No thread: the whole check runs after the transfer.
    }
}

void ResponseFollower::end() {
    stop();
    const text::ArrivingBytes* body = std::exchange(body_, nullptr);
    if (!following_) return;
    following_ = false;
    // The thread may have had little time on a busy machine: what it left
    // is read here, at the receiving thread's priority, which a thread of
    // idle priority cannot be raised to.
    followed_ = body->published();
    static_cast<void>(reader_.advance(followed_, true));
}

void ResponseFollower::stop() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    ending_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ResponseFollower::run() {
#if defined(SCHED_IDLE)
    sched_param param{};
    // Without idle priority the thread would compete with the transfer.
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) != 0) return;
#else
    return;
#endif
    // Polled rather than woken at every arrival: a wake-up would cost the
    // receiving thread a system call for each piece of the body.
    constexpr auto kPoll = std::chrono::microseconds(200);
    // Read a little at a time, so that the end of the transfer never waits
    // long for this thread to let go of the reader.
    constexpr std::size_t kStride = 64 << 10;
    std::size_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (!ended_ && body_->published().size() == seen)
                ending_.wait_for(lock, kPoll, [&] { return ended_; });
            if (ended_) return;
        }
        const std::string_view arrived = body_->published().substr(0, seen + kStride);
        if (arrived.size() == seen) continue;
        seen = arrived.size();
        if (reader_.advance(arrived, false) != ResponseShapeReader::Verdict::Reading) return;
    }
}

std::optional<InstanceLogs> ResponseFollower::result(std::string_view body) const {
    if (reader_.verdict() != ResponseShapeReader::Verdict::Read ||
        body.data() != followed_.data() || body.size() != followed_.size())
        return std::nullopt;
    return reader_.results(body);
}

ResponseCheck::ResponseCheck() : follower_(std::make_unique<ResponseFollower>()) {}
ResponseCheck::~ResponseCheck() = default;

void ResponseCheck::follow(const text::ArrivingBytes& body) {
    follower_->follow(body);
}

void ResponseCheck::forget() {
    follower_->forget();
}

void ResponseCheck::end() {
    follower_->end();
}

}  // namespace tavrik::logtext
