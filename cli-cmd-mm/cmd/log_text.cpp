// Text output of a whole logs response: every instance in name order, its
// lines rendered a slice at a time, with a second thread rendering every
// other instance ahead of the writer when there is a second core.

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cli-cmd-mm/cmd/internal.h"
#include "cli-cmd-mm/cmd/line_renderer.h"
#include "cli-common/json/string.h"

namespace tavrik::mm {

namespace {

// Collects rendered output and hands it to the stream in large pieces.
class BufferedOut : public TextSink {
public:
    static constexpr size_t kFlushAt = 1 << 16;

    explicit BufferedOut(std::ostream& out) : out_(out) { buf_.reserve(2 * kFlushAt); }
    ~BufferedOut() override { flush(); }

    void put(std::string_view text) override {
        buf_ += text;
        if (buf_.size() >= kFlushAt) flush();
    }
    // A large piece goes to the stream as it is, after what was collected.
    void putWhole(std::string_view text) {
        flush();
        out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    void flush() {
        out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
        buf_.clear();
    }

private:
    std::ostream& out_;
    std::string buf_;
};

// the text is never held whole and what is rendered is still in cache.
constexpr size_t kTextSlice = 64 << 10;

// The decoded text of an instance not yet rendered: a line still arriving
// and the slice after it.  Raw memory that only grows, as a string would
// zero the room made for every slice.
class PendingText {
public:
    // Decodes the next slice after what is held.
    void decodeNext(json::StringDecoder& decoder) {
        const size_t need = len_ + json::StringDecoder::Room(kTextSlice);
        if (need > cap_) {
            // Doubling, so that a line far longer than a slice is not copied
            // over and over.
            const size_t cap = std::max(need, 2 * cap_);
            auto bigger = std::make_unique_for_overwrite<char[]>(cap);
            if (len_ > 0) std::memcpy(bigger.get(), buf_.get(), len_);
            buf_ = std::move(bigger);
            cap_ = cap;
        }
        len_ = static_cast<size_t>(decoder.decodeNext(kTextSlice, buf_.get() + len_) - buf_.get());
    }
    std::string_view text() const { return {buf_.get(), len_}; }
    void dropFront(size_t n) {
        std::memmove(buf_.get(), buf_.get() + n, len_ - n);
        len_ -= n;
    }
    void clear() { len_ = 0; }

private:
    std::unique_ptr<char[]> buf_;
    size_t cap_ = 0;
    size_t len_ = 0;
};

// Collects rendered text in memory, up to a limit past which it takes
// nothing more.  It writes into `storage`, whose room is kept: memory used
// for an earlier instance is already faulted in.
class HeldText : public TextSink {
public:
    HeldText(size_t limit, std::string storage) : limit_(limit), text_(std::move(storage)) {
        text_.clear();
    }
    void put(std::string_view text) override {
        if (over_ || text_.size() + text.size() > limit_) {
            over_ = true;
            return;
        }
        text_ += text;
    }
    bool full() const override { return over_; }
    std::string& text() { return text_; }

private:
    size_t limit_;
    std::string text_;
    bool over_ = false;
};

struct Instance {
    std::string_view name;
    std::string_view literal;
};

// Renders one instance, its name first, a slice at a time.  Stops early when
// `out` is full.
void renderInstance(const Instance& instance, TextSink& out, LineRenderer& lines,
                    PendingText& pending) {
    json::StringDecoder decoder(instance.literal);
    pending.clear();
    bool started = false;
    while (!decoder.done() && !out.full()) {
        pending.decodeNext(decoder);
        const std::string_view text = pending.text();
        if (!started && !text.empty()) {
            out.put("Instance ");
            out.put(instance.name);
            out.put("\n");
            started = true;
        }
        // Whole lines only; a line still arriving stays for the next slice.
        const size_t lastNewline = text.rfind('\n');
        const size_t whole = decoder.done()                          ? text.size()
                             : lastNewline == std::string_view::npos ? 0
                                                                     : lastNewline + 1;
        std::string_view rest = text.substr(0, whole);
        while (!rest.empty()) {
            const size_t nl = rest.find('\n');
            const std::string_view line = rest.substr(0, nl);
            if (!line.empty()) lines.render(line, out);
            if (nl == std::string_view::npos) break;
            rest.remove_prefix(nl + 1);
        }
        pending.dropFront(whole);
    }
}

// Renders every other instance on a second thread while the writer renders
// the rest, so that a response of many instances takes two cores.  The
// helper keeps one instance ahead of the writer, in memory of its own up to
// a limit; an instance that outgrows it is left to the writer, so memory
// stays bounded.
class RenderAhead {
public:
    RenderAhead(const std::vector<Instance>& instances, size_t heldOutput)
        : instances_(instances),
          heldOutput_(heldOutput),
          texts_(instances.size()),
          state_(instances.size(), State::Waiting),
          thread_([this] { run(); }) {}
    ~RenderAhead() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    RenderAhead(const RenderAhead&) = delete;
    RenderAhead& operator=(const RenderAhead&) = delete;

    static bool Renders(size_t i) { return i % 2 == 1; }

    // The writer is done with a text reach() gave it: its memory is used
    // again for an instance to come.
    void giveBack(std::string text) {
        std::lock_guard lock(mutex_);
        if (text.capacity() > spare_.capacity()) spare_ = std::move(text);
    }

    // The writer has come to instance i.  The rendered text when the helper
    // renders i; false when it is left to the writer.
    bool reach(size_t i, std::string& text) {
        std::unique_lock lock(mutex_);
        writerAt_ = i;
        changed_.notify_all();
        if (!Renders(i)) return false;
        changed_.wait(lock, [&] { return state_[i] != State::Waiting; });
        if (state_[i] != State::Rendered) return false;
        text = std::move(texts_[i]);
        return true;
    }

private:
    enum class State { Waiting, Rendered, Left };

    void run() {
        LineRenderer lines;
        PendingText pending;
        for (size_t i = 1; i < instances_.size(); i += 2) {
            std::string storage;
            {
                std::unique_lock lock(mutex_);
                // One instance ahead of the writer, no further.
                changed_.wait(lock, [&] { return stop_ || writerAt_ + 1 >= i; });
                if (stop_) return;
                storage = std::move(spare_);
            }
            State state = State::Left;
            try {
                // Room for the text as it reads, within the limit, so that
                // the buffer is not grown and copied while it fills.
                storage.reserve(std::min(heldOutput_, instances_[i].literal.size()));
            } catch (const std::exception&) {
                // Out of memory: the text grows as it arrives instead.
            }
            HeldText held(heldOutput_, std::move(storage));
            try {
                renderInstance(instances_[i], held, lines, pending);
                if (!held.full()) state = State::Rendered;
            } catch (const std::exception&) {
                // Out of memory: the writer renders it.
            }
            std::lock_guard lock(mutex_);
            if (state == State::Rendered) texts_[i] = std::move(held.text());
            state_[i] = state;
            changed_.notify_all();
        }
    }

    const std::vector<Instance>& instances_;
    const size_t heldOutput_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
    std::string spare_;
    std::vector<State> state_;
    size_t writerAt_ = 0;
    bool stop_ = false;
    std::thread thread_;  // last: it starts with every other member ready
};

}  // namespace

void renderText(std::ostream& stream, const logResults& results, const TextRendering& how) {
    // Instances come out in name order so that the output is reproducible.
    std::vector<Instance> instances;
    for (const auto& [name, literal] : results.Logs)
        if (!literal.empty()) instances.push_back({name, literal});  // empty: null
    BufferedOut out(stream);
    LineRenderer lines;
    PendingText pending;
    std::optional<RenderAhead> ahead;
    if (how.renderAhead && instances.size() > 1) ahead.emplace(instances, how.heldOutput);
    std::string rendered;
    for (size_t i = 0; i < instances.size(); ++i) {
        if (ahead && ahead->reach(i, rendered)) {
            out.putWhole(rendered);
            ahead->giveBack(std::move(rendered));
            rendered = std::string();
            continue;
        }
        renderInstance(instances[i], out, lines, pending);
    }
}

}  // namespace tavrik::mm
