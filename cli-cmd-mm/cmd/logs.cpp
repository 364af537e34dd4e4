// The `logs` command: fetch a match function's logs and write them raw,
// re-indented, or rendered line by line from their message templates.

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cli-cmd-mm/cmd/arrival_check.h"
#include "cli-cmd-mm/cmd/internal.h"
#include "cli-common/json/pretty.h"
#include "cli-common/json/string.h"
#include "cli-common/platform/log.h"

namespace tavrik::mm {

void appendNumber(std::string& out, double d) {
    // Written into fixed buffers: numbers are the most common field values
    // of log lines.
    char sci[64];
    const auto res = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
    const std::string_view text(sci, static_cast<size_t>(res.ptr - sci));
    const size_t e = text.find('e');
    int exp = 0;
    std::string_view expText = text.substr(e + 1);
    if (expText[0] == '+') expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exp);
    // Plain notation only for decimal exponents -4 to 5, as the shortest
    // general form of a double is written.
    if (exp < -4 || exp >= 6) {
        out.append(text);
        return;
    }
    std::string_view mant = text.substr(0, e);
    if (mant[0] == '-') {
        out += '-';
        mant.remove_prefix(1);
    }
    char digitBuf[32];
    size_t nd = 0;
    for (char c : mant)
        if (c != '.') digitBuf[nd++] = c;
    const std::string_view digits(digitBuf, nd);
    if (exp < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exp - 1), '0');
        out += digits;
        return;
    }
    const size_t intLen = static_cast<size_t>(exp) + 1;
    if (digits.size() <= intLen) {
        out += digits;
        out.append(intLen - digits.size(), '0');
    } else {
        out += digits.substr(0, intLen);
        out += '.';
        out += digits.substr(intLen);
    }
}

std::string formatNumber(double d) {
    std::string out;
    appendNumber(out, d);
    return out;
}

void appendTextForm(std::string& out, const JsonValue& value) {
    // Walked with an explicit stack: values may nest deeper than the call
    // stack allows.
    struct Frame {
        const JsonValue* container;
        size_t index;
        JsonObject::const_iterator member;
    };
    std::vector<Frame> stack;
    auto emit = [&](const JsonValue& v) {
        switch (v.v.index()) {
            case 0:
                out += "<nil>";
                break;
            case 1:
                out += std::get<bool>(v.v) ? "true" : "false";
                break;
            case 2:
                appendNumber(out, std::get<double>(v.v));
                break;
            case 3:
                out += std::get<std::string>(v.v);
                break;
            case 4:
                out += '[';
                stack.push_back({&v, 0, {}});
                break;
            default:
                out += "map[";
                stack.push_back({&v, 0, std::get<JsonObject>(v.v).begin()});
                break;
        }
    };
    emit(value);
    while (!stack.empty()) {
        Frame& f = stack.back();
        const JsonValue* next;
        if (const auto* a = std::get_if<JsonArray>(&f.container->v)) {
            if (f.index == a->size()) {
                out += ']';
                stack.pop_back();
                continue;
            }
            if (f.index) out += ' ';
            next = &(*a)[f.index++];
        } else {
            if (f.member == std::get<JsonObject>(f.container->v).end()) {
                out += ']';
                stack.pop_back();
                continue;
            }
            // Members come in ascending byte order of their names.
            if (f.index++) out += ' ';
            out += f.member->first;
            out += ':';
            next = &f.member->second;
            ++f.member;
        }
        emit(*next);  // may grow the stack: `f` is not used after this
    }
}

namespace {

// The default text form of a raw value that a scan accepted.
void appendRawTextForm(std::string& out, std::string_view raw) {
    // Values without objects inside are written from their text, without
    // building the value.
    switch (raw.front()) {
        case '[':
            if (appendFlatTextForm(out, raw)) return;
            break;
        case '{':
            if (appendFlatObjectTextForm(out, raw)) return;
            break;
        default:
            if (appendScalarTextForm(out, raw)) return;
            break;
    }
    auto value = decodeJson(raw);
    if (value.ok()) appendTextForm(out, *value);
}

// Rendered text goes to a sink piece by piece: a template may repeat a
// large field many times, and the result is written out as it is produced
// instead of being held whole.
class TextSink {
public:
    virtual ~TextSink() = default;
    virtual void put(std::string_view text) = 0;
    // True once the sink takes no more: rendering into it may stop.
    virtual bool full() const { return false; }
};

class StringSink : public TextSink {
public:
    explicit StringSink(std::string& out) : out_(out) {}
    void put(std::string_view text) override { out_ += text; }

private:
    std::string& out_;
};

// Replaces every `{name}` in the text that passes through with the field's
// text form, as a replace-all over the whole text would: leftmost matches,
// not overlapping, including matches that span the pieces.  Stages are
// chained in field order, so a later field also sees the text an earlier
// one inserted.  Between pieces a stage holds back only a tail that may
// begin a placeholder.
class Substitution : public TextSink {
public:
    Substitution(std::string_view name, std::string_view raw, TextSink& next)
        : raw_(raw), next_(next) {
        // Appended piece by piece: g++ 12 warns about a chain of operator+
        // here that cannot overlap.
        placeholder_.reserve(name.size() + 2);
        placeholder_.append(1, '{').append(name).append(1, '}');
    }

    void put(std::string_view s) override {
        if (!carry_.empty()) s = resolveCarry(s);
        scan(s);
    }
    // Ends the text: what was held back cannot begin a placeholder any more.
    void finish() {
        emit(carry_);
        carry_.clear();
    }

private:
    void emit(std::string_view s) {
        if (!s.empty()) next_.put(s);
    }
    void emitValue() {
        if (!formed_) {
            appendRawTextForm(form_, raw_);
            formed_ = true;
        }
        emit(form_);
    }

    // Settles a match that starts in the held-back tail; returns the part of
    // `s` still to scan.
    std::string_view resolveCarry(std::string_view s) {
        const size_t k = carry_.size();
        const size_t reach = placeholder_.size() - 1;
        if (s.size() < reach) {
            // Too short to settle anything: scan tail and piece together.
            std::string joint = std::move(carry_);
            carry_.clear();
            joint.append(s);
            scan(joint);
            return {};
        }
        joint_.assign(carry_).append(s.substr(0, reach));
        carry_.clear();
        const size_t pos = joint_.find(placeholder_);
        if (pos == std::string::npos || pos >= k) {
            emit(std::string_view(joint_).substr(0, k));
            return s;
        }
        emit(std::string_view(joint_).substr(0, pos));
        emitValue();
        return s.substr(pos + placeholder_.size() - k);
    }

    void scan(std::string_view s) {
        if (s.empty()) return;  // keeps what is held back
        size_t last = 0;
        for (size_t pos = s.find(placeholder_); pos != std::string_view::npos;
             pos = s.find(placeholder_, last)) {
            emit(s.substr(last, pos - last));
            emitValue();
            last = pos + placeholder_.size();
        }
        // Hold back the shortest tail that could still begin a placeholder.
        std::string_view tail = s.substr(last);
        const size_t reach = placeholder_.size() - 1;
        size_t j = tail.size() > reach ? tail.size() - reach : 0;
        while (j < tail.size() && !std::string_view(placeholder_).starts_with(tail.substr(j))) ++j;
        emit(tail.substr(0, j));
        carry_.assign(tail.substr(j));
    }

    std::string placeholder_;
    std::string_view raw_;
    TextSink& next_;
    std::string form_;  // the field's text form, made on the first match
    bool formed_ = false;
    std::string carry_;
    std::string joint_;
};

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

// Renders log lines, keeping its buffers from one line to the next.
class LineRenderer {
public:
    explicit LineRenderer(size_t heldText = kHeldTemplateText) : heldText_(heldText) {}

    // One log line: a line that is not a JSON object as it is, an entry with
    // a message as "timestamp<TAB>message", an entry without one not at all.
    void render(std::string_view line, TextSink& out);

    // Writes the message of a template entry to `out`; false when the entry
    // has no template string.
    bool renderTemplate(const LogEntry& entry, TextSink& out);

private:
    // Where each '{' of a template is and the brace that follows it, up to
    // the first '{' that another '{' follows (then `plain` is false).
    struct Placeholders {
        std::vector<std::pair<size_t, size_t>> at;
        bool plain = true;
        void find(std::string_view text);
    };
    // A template as met in a line, decoded, with its placeholders: a log
    // repeats a few templates over and over, and each is read once.
    struct Template {
        std::string literal;  // quotes and escapes included
        std::string text;
        Placeholders placeholders;
    };
    // Templates up to this length (most are a sentence) are remembered.
    static constexpr size_t kRememberedTemplate = 1 << 10;
    const Template& remembered(std::string_view mt);
    // The same for the template string `mt` of `entry`.
    void renderTemplate(const LogEntry& entry, std::string_view mt, TextSink& out);
    void sortFields(const LogEntry& entry);
    bool substituteAtOnce(const LogEntry& entry, std::string_view text,
                          const Placeholders& placeholders);
    void findBraces();
    void stream(size_t firstField, TextSink& out);

    size_t heldText_;
    // The templates last met, the oldest replaced first.
    std::array<Template, 8> templates_;
    size_t nextTemplate_ = 0;
    Placeholders longTemplate_;  // those of a template too long to remember
    LogEntry entry_;
    std::string form_;
    std::string text_;  // the template, substituted up to the current field
    std::string next_;
    std::vector<size_t> braces_;  // where text_ has a '{'
    struct SortKey {
        std::uint64_t prefix;
        const LogEntry::Member* member;
    };
    std::vector<SortKey> sorted_;
    std::vector<const LogEntry::Member*> fields_;
};

void LineRenderer::render(std::string_view line, TextSink& out) {
    if (!scanEntry(line, entry_)) {
        out.put(line);
        out.put("\n");
        return;
    }
    // The three members every line is asked for, found in one pass; the
    // last of equal names counts, as find() has it.
    const std::string_view *mt = nullptr, *message = nullptr, *ts = nullptr;
    for (const auto& member : entry_.members) {
        const std::string_view key = member.key;
        if (key.size() == 3 && key == "@mt")
            mt = &member.value;
        else if (key.size() == 7 && key == "message")
            message = &member.value;
        else if (key.size() == 9 && key == "timestamp")
            ts = &member.value;
    }
    const auto* m = mt != nullptr ? mt : message;
    if (m == nullptr || m->front() != '"') return;
    if (ts != nullptr) {
        // A timestamp that is not text is written in its default text form
        // so that the column stays.
        form_.clear();
        appendRawTextForm(form_, *ts);
        form_ += '\t';
        out.put(form_);
    }
    if (mt != nullptr) {
        renderTemplate(entry_, *mt, out);
    } else {
        form_.clear();
        json::appendDecodedString(*m, form_);
        out.put(form_);
    }
    out.put("\n");
}

// Every field once, with its last value, in name order; null takes no part.
void LineRenderer::sortFields(const LogEntry& entry) {
    // Names are compared by their first eight bytes as one number first:
    // most differ there, and a line has a dozen fields to sort.
    auto prefix = [](std::string_view key) {
        std::uint64_t v = 0;
        std::memcpy(&v, key.data(), std::min<size_t>(key.size(), 8));
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        return v;
    };
    sorted_.clear();
    for (const auto& m : entry.members) sorted_.push_back({prefix(m.key), &m});
    // Equal names keep their order (members sit in one vector), and
    // std::sort needs no scratch memory, unlike std::stable_sort.
    std::sort(sorted_.begin(), sorted_.end(), [](const SortKey& a, const SortKey& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        const int c = a.member->key.compare(b.member->key);
        return c < 0 || (c == 0 && a.member < b.member);
    });
    fields_.clear();
    for (size_t i = 0; i < sorted_.size(); ++i) {
        const LogEntry::Member* m = sorted_[i].member;
        if (i + 1 < sorted_.size() && sorted_[i + 1].member->key == m->key) continue;
        if (m->value.front() == 'n') continue;
        fields_.push_back(m);
    }
}

// Each field in turn replaces every `{name}` in the text, as a replace-all
// over the whole text would, so a later field also sees the text an earlier
// one inserted.
bool LineRenderer::renderTemplate(const LogEntry& entry, TextSink& out) {
    const auto* mt = entry.find("@mt");
    if (mt == nullptr || mt->front() != '"') return false;
    renderTemplate(entry, *mt, out);
    return true;
}

void LineRenderer::renderTemplate(const LogEntry& entry, std::string_view mt, TextSink& out) {
    std::string_view text;
    const Placeholders* placeholders;
    const bool remember = mt.size() <= kRememberedTemplate;
    if (remember) {
        const Template& t = remembered(mt);
        text = t.text;
        placeholders = &t.placeholders;
    } else {
        text_.clear();
        json::appendDecodedString(mt, text_);
        longTemplate_.find(text_);
        text = text_;
        placeholders = &longTemplate_;
    }
    fields_.clear();
    if (text.size() <= heldText_ && substituteAtOnce(entry, text, *placeholders)) {
        out.put(next_);
        return;
    }
    // The substitutions below work on text_, which a long template is in.
    if (remember) text_ = text;
    if (text_.size() > heldText_) {
        sortFields(entry);
        stream(0, out);
        return;
    }
    // Every placeholder begins with a brace, and text is only ever inserted
    // where one matched: only the braces need looking at, and without any
    // nothing can change.
    findBraces();
    if (!braces_.empty()) sortFields(entry);
    for (size_t i = 0; i < fields_.size() && !braces_.empty(); ++i) {
        const std::string_view key = fields_[i]->key;
        auto isPlaceholder = [&](size_t at) {
            return text_.size() - at >= key.size() + 2 && text_[at + key.size() + 1] == '}' &&
                   text_.compare(at + 1, key.size(), key) == 0;
        };
        auto b = std::find_if(braces_.begin(), braces_.end(), isPlaceholder);
        if (b == braces_.end()) continue;
        form_.clear();
        appendRawTextForm(form_, fields_[i]->value);
        // Every match, leftmost first, none overlapping the one before.
        next_.clear();
        size_t last = 0;
        for (; b != braces_.end(); ++b) {
            if (*b < last || !isPlaceholder(*b)) continue;
            next_.append(text_, last, *b - last).append(form_);
            last = *b + key.size() + 2;
            if (next_.size() > heldText_) break;
        }
        if (next_.size() + (text_.size() - last) > heldText_) {
            stream(i, out);
            return;
        }
        next_.append(text_, last);
        text_.swap(next_);
        findBraces();
    }
    out.put(text_);
}

// Where the next brace of either kind is from `from` on.  (find_first_of
// would look every byte up in the set.)
size_t findBrace(std::string_view s, size_t from) {
    for (; from < s.size(); ++from)
        if (s[from] == '{' || s[from] == '}') return from;
    return std::string_view::npos;
}

void LineRenderer::Placeholders::find(std::string_view text) {
    at.clear();
    plain = true;
    for (size_t open = text.find('{'); open != std::string_view::npos;) {
        const size_t close = findBrace(text, open + 1);
        if (close == std::string_view::npos) break;
        if (text[close] == '{') {
            plain = false;
            break;
        }
        at.emplace_back(open, close);
        open = text.find('{', close + 1);
    }
}

const LineRenderer::Template& LineRenderer::remembered(std::string_view mt) {
    for (const Template& known : templates_)
        if (known.literal == mt) return known;
    Template& t = templates_[nextTemplate_];
    nextTemplate_ = (nextTemplate_ + 1) % templates_.size();
    t.literal = mt;
    t.text.clear();
    json::appendDecodedString(mt, t.text);
    t.placeholders.find(t.text);
    return t;
}

// Most templates hold only plain placeholders, each brace opening one that
// the next brace closes, and their values hold no braces.  Then no
// substitution can complete, break or reach into another, and one pass over
// the placeholders gives into next_ what replacing field by field gives.
// False when the template or a value is not of that kind or the text
// outgrows what is held.
bool LineRenderer::substituteAtOnce(const LogEntry& entry, std::string_view text,
                                    const Placeholders& placeholders) {
    if (!placeholders.plain) return false;
    next_.clear();
    size_t last = 0;
    int keysWithBrace = -1;  // counted when first needed
    for (const auto& [open, close] : placeholders.at) {
        const std::string_view name = text.substr(open + 1, close - open - 1);
        const std::string_view* value = entry.find(name);
        if (value == nullptr || value->front() == 'n') {
            // Left as written, unless a name with a closing brace in it
            // could still match from this brace.
            if (keysWithBrace < 0)
                keysWithBrace = static_cast<int>(
                    std::count_if(entry.members.begin(), entry.members.end(),
                                  [](const auto& m) { return m.key.find('}') != m.key.npos; }));
            if (keysWithBrace > 0) return false;
        } else {
            next_.append(text, last, open - last);
            const size_t at = next_.size();
            appendRawTextForm(next_, *value);
            if (findBrace(next_, at) != std::string::npos || next_.size() > heldText_) return false;
            last = close + 1;
        }
    }
    next_.append(text.substr(last));
    return next_.size() <= heldText_;
}

void LineRenderer::findBraces() {
    braces_.clear();
    for (size_t at = text_.find('{'); at != std::string::npos; at = text_.find('{', at + 1))
        braces_.push_back(at);
}

// Sends text_ through the substitutions of fields_[firstField...].
void LineRenderer::stream(size_t firstField, TextSink& out) {
    // The chain is built from its end, so each stage knows the next.
    std::deque<Substitution> stages;
    TextSink* next = &out;
    for (size_t i = fields_.size(); i-- > firstField;)
        next = &stages.emplace_front(fields_[i]->key, fields_[i]->value, *next);
    next->put(text_);
    for (auto& stage : stages) stage.finish();
}

// Slices of an instance's log text are decoded and rendered in turn, so that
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

struct LogsOptions {
    std::string name;
    std::int64_t time = 0;
    std::string output;
};

Error retrieveLogs(const LogsOptions& options, Context& ctx) {
    if (Error err = validateName(options.name)) return wrap("validating function name", err);
    auto client = newClient(ctx);
    if (!client) return client.error();
    // Text is written only after the whole response is checked: the check
    // is made while the response arrives.
    const bool text = options.output == "text";
    ArrivalCheck arrival;
    auto logs = (*client)->RetrieveLogs(options.name, options.time, text ? &arrival : nullptr);
    if (!logs) return wrap("retrieving logs", logs.error());
    return printResults(ctx.out, *logs, options.output, {},
                        text ? arrival.result(*logs) : std::nullopt);
}

}  // namespace

std::pair<std::string, bool> buildLogEntryFromTemplate(const LogEntry& entry, size_t heldText) {
    std::string message;
    StringSink sink(message);
    const bool ok = LineRenderer(heldText).renderTemplate(entry, sink);
    return {std::move(message), ok};
}

std::pair<std::string, bool> extractMessageFromPayload(const LogEntry& entry) {
    const auto* m = entry.find("message");
    if (m == nullptr || m->front() != '"') return {"", false};
    std::string message;
    json::appendDecodedString(*m, message);
    return {std::move(message), true};
}

Error printResults(std::ostream& out, const std::string& functionLogs, const std::string& format,
                   const TextRendering& how, std::optional<logResults> checked) {
    if (format == "raw") {
        out << functionLogs << '\n';
        return {};
    }
    if (format == "pretty") {
        if (Error err = json::WritePrettyJSON(functionLogs, out))
            return wrap("Failed to parse response", err);
        out << '\n';
        return {};
    }
    if (format == "text") {
        if (!checked) {
            auto results = decodeLogResults(functionLogs);
            if (!results) return wrap("Parsing log details", results.error());
            checked = std::move(*results);
        }
        renderText(out, *checked, how);
        return {};
    }
    return {};
}

std::unique_ptr<cmdline::Command> newLogsCmd(const Deps& deps) {
    return newCommand<LogsOptions>(
        {
            .use = "logs",
            .aliases = {"l"},
            .shortDesc = "Retrieve logs from a match function",
            .longDesc = "Retrieve logs from a match function with a specified time range (amount "
                        "of history)",
            .example = "logs --name <match function name>",
        },
        deps,
        [](cmdline::FlagSet& flags, LogsOptions& o) {
            flags.String(&o.name, "name", "n", "", "Name of the match function (required)")
                .required = true;
            flags.Int(&o.time, "time", "t", 0, "Time range for logs (in seconds)");
            flags.String(&o.output, "output", "o", "text",
                         "Set output schema (text, raw, or pretty)");
        },
        retrieveLogs);
}

}  // namespace tavrik::mm
