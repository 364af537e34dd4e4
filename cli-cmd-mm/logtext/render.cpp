// Text output of a whole logs response: every instance in name order, its
// lines rendered a slice at a time, in batches that a second thread shares
// with the writer when there is a second core.

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cli-cmd-mm/logtext/line_renderer.h"
#include "cli-cmd-mm/logtext/logtext.h"
#include "cli-cmd-mm/logtext/reading.h"
#include "cli-cmd-mm/logtext/response_check.h"
#include "cli-common/json/string.h"

namespace tavrik::logtext {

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

// Slices of an instance's log text are decoded and rendered in turn, so that
// the text is never held whole and what is rendered is still in cache.
constexpr size_t kTextSlice = 64 << 10;

// The decoded text of an instance not yet rendered: a line that the last
// slice cut short and the slice after it.  Raw memory that only grows, as a
// string would zero the room made for every slice.
class DecodedSlices {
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
// for an earlier instance is already faulted in.  Running out of memory
// counts as reaching the limit: the text is then rendered again straight
// out, which needs no room.
class CappedTextSink : public TextSink {
public:
    CappedTextSink(size_t limit, std::string storage) : limit_(limit), text_(std::move(storage)) {
        text_.clear();
    }
    void put(std::string_view text) override {
        if (over_ || text_.size() + text.size() > limit_) {
            over_ = true;
            return;
        }
        try {
            text_ += text;
        } catch (const std::bad_alloc&) {
            over_ = true;
        }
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

// A run of an instance's text that renders on its own: whole lines of the
// literal's content, cut only just after a line-break escape.
struct LineBatch {
    const Instance* instance;
    std::string_view content;  // of the literal, without its quotes
    bool first;                // the instance's first: it writes the heading
};

// Where the first line-break escape found from `from` on ends, or npos.  A
// backslash and an n make one only after an even number of backslashes
// (which escape each other); the content must begin between escapes.
size_t lineBreakAfter(std::string_view content, size_t from) {
    for (size_t at = content.find("\\n", from); at != std::string_view::npos;
         at = content.find("\\n", at + 1)) {
        size_t run = 1;
        while (run <= at && content[at - run] == '\\') ++run;
        if (run % 2 == 1) return at + 2;
    }
    return std::string_view::npos;
}

// Cuts an instance into batches of about `size` bytes of its literal.
void cutIntoBatches(const Instance& instance, size_t size, std::vector<LineBatch>& batches) {
    const std::string_view literal = instance.literal;
    std::string_view rest = literal.substr(1, literal.size() - 2);
    bool first = true;
    while (rest.size() > size) {
        const size_t cut = lineBreakAfter(rest, size);
        if (cut == std::string_view::npos || cut == rest.size()) break;
        batches.push_back({&instance, rest.substr(0, cut), first});
        rest.remove_prefix(cut);
        first = false;
    }
    batches.push_back({&instance, rest, first});
}

// Renders one batch a slice at a time, the instance's name first when it is
// the first batch.  Stops early when `out` is full.
void renderBatch(const LineBatch& batch, TextSink& out, LineRenderer& lines,
                 DecodedSlices& pending) {
    auto decoder = json::StringDecoder::OfContent(batch.content);
    pending.clear();
    bool started = !batch.first;
    while (!decoder.done() && !out.full()) {
        pending.decodeNext(decoder);
        const std::string_view text = pending.text();
        if (!started && !text.empty()) {
            out.put("Instance ");
            out.put(batch.instance->name);
            out.put("\n");
            started = true;
        }
        // Whole lines only; a line the slice cut short waits for the next one.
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

// Renders the batches on a second thread as well as on the writer's, so that
// a response takes two cores, each doing as much as its speed allows.  Both
// take the next free batch in output order.  The writer writes a batch
// straight out when it is the next to go; while the helper still renders
// that one, the writer renders a later free batch into memory rather than
// wait.  Batches are taken only within a window ahead of what went out, and
// each is held up to a limit (one that outgrows it is rendered again by the
// writer, straight out, in its turn), so memory stays bounded.
class SharedRendering {
public:
    static constexpr size_t kWindow = 16;

    SharedRendering(const std::vector<LineBatch>& batches, size_t aheadMemory)
        : batches_(batches),
          limit_(aheadMemory / kWindow),
          state_(batches.size(), State::Free),
          held_(batches.size()),
          thread_([this] { run(); }) {}
    ~SharedRendering() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    SharedRendering(const SharedRendering&) = delete;
    SharedRendering& operator=(const SharedRendering&) = delete;

    // Writes every batch to `out`, in order.
    void writeAll(BufferedOut& out, LineRenderer& lines, DecodedSlices& pending) {
        for (size_t i = 0; i < batches_.size(); ++i) {
            std::unique_lock lock(mutex_);
            next_ = i;
            changed_.notify_all();  // the window moved
            // The helper has it in hand: work on rather than wait.
            while (state_[i] == State::Taken)
                if (!renderFreeOrWait(lock, lines, pending)) changed_.wait(lock);
            if (state_[i] == State::Held) {
                std::string text = std::move(held_[i]);
                lock.unlock();
                out.putWhole(text);
                lock.lock();
                spare_.push_back(std::move(text));
                continue;
            }
            state_[i] = State::Taken;  // free, or held no more
            lock.unlock();
            renderBatch(batches_[i], out, lines, pending);
        }
    }

private:
    enum class State { Free, Taken, Held, Left };
    static constexpr size_t kNone = static_cast<size_t>(-1);

    // The first free batch in the window, under the lock.
    size_t firstFree() const {
        const size_t end = std::min(batches_.size(), next_ + kWindow);
        for (size_t i = next_; i < end; ++i)
            if (state_[i] == State::Free) return i;
        return kNone;
    }

    // Renders the first free batch of the window into memory, letting go of
    // the lock meanwhile, or waits for a change when none is free.  False,
    // without waiting, when no batch is left to take.
    bool renderFreeOrWait(std::unique_lock<std::mutex>& lock, LineRenderer& lines,
                          DecodedSlices& pending) {
        const size_t free = firstFree();
        if (free == kNone) {
            if (next_ + kWindow >= batches_.size()) return false;
            changed_.wait(lock);
            return true;
        }
        state_[free] = State::Taken;
        lock.unlock();
        renderHeld(free, lines, pending);
        lock.lock();
        return true;
    }

    // Renders batch i, taken, into memory; without the lock.
    void renderHeld(size_t i, LineRenderer& lines, DecodedSlices& pending) {
        std::string storage;
        {
            std::lock_guard lock(mutex_);
            if (!spare_.empty()) {
                storage = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        CappedTextSink held(limit_, std::move(storage));
        renderBatch(batches_[i], held, lines, pending);
        const bool rendered = !held.full();
        std::lock_guard lock(mutex_);
        if (rendered)
            held_[i] = std::move(held.text());
        else
            spare_.push_back(std::move(held.text()));
        state_[i] = rendered ? State::Held : State::Left;
        changed_.notify_all();
    }

    void run() {
        LineRenderer lines;
        DecodedSlices pending;
        std::unique_lock lock(mutex_);
        while (!stop_ && renderFreeOrWait(lock, lines, pending)) {
        }
    }

    const std::vector<LineBatch>& batches_;
    const size_t limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<State> state_;
    std::vector<std::string> held_;
    std::vector<std::string> spare_;  // room of texts written out, for reuse
    size_t next_ = 0;                 // the next batch to go out
    bool stop_ = false;
    std::thread thread_;  // last: it starts with every other member ready
};

// Writes every instance's log text rendered, the instances in name order.
void renderText(std::ostream& stream, const InstanceLogs& results, const RenderOptions& how) {
    // Instances come out in name order so that the output is reproducible.
    std::vector<Instance> instances;
    for (const auto& [name, literal] : results.Logs)
        if (!literal.empty()) instances.push_back({name, literal});  // empty: null
    std::vector<LineBatch> batches;
    for (const Instance& instance : instances) cutIntoBatches(instance, how.batchBytes, batches);
    BufferedOut out(stream);
    LineRenderer lines;
    DecodedSlices pending;
    if (how.secondThread && batches.size() > 1) {
        SharedRendering(batches, how.aheadMemory).writeAll(out, lines, pending);
        return;
    }
    for (const LineBatch& batch : batches) renderBatch(batch, out, lines, pending);
}

}  // namespace

Error WriteText(std::ostream& out, std::string_view body, const RenderOptions& how,
                const ResponseCheck* check) {
    std::optional<InstanceLogs> checked;
    if (check != nullptr) checked = check->follower_->result(body);
    if (!checked) {
        auto results = readInstanceLogs(body);
        if (!results) return wrap("Parsing log details", results.error());
        checked = std::move(*results);
    }
    renderText(out, *checked, how);
    return {};
}

}  // namespace tavrik::logtext
