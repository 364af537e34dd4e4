// Template substitution held in memory for the common case, and streamed
// through a chain of substitutions when the text would outgrow what may be
// held.

#include "cli-cmd-mm/logtext/line_renderer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>

#include "cli-cmd-mm/logtext/text_form.h"
#include "cli-common/json/string.h"

namespace tavrik::logtext {

namespace {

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

// Where the next brace of either kind is from `from` on.  (find_first_of
// would look every byte up in the set.)
size_t findBrace(std::string_view s, size_t from) {
    for (; from < s.size(); ++from)
        if (s[from] == '{' || s[from] == '}') return from;
    return std::string_view::npos;
}

}  // namespace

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
    if (text.size() <= inMemoryLimit_ && substituteAtOnce(entry, text, *placeholders)) {
        out.put(next_);
        return;
    }
    // The substitutions below work on text_, which a long template is in.
    if (remember) text_ = text;
    if (text_.size() > inMemoryLimit_) {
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
            if (next_.size() > inMemoryLimit_) break;
        }
        if (next_.size() + (text_.size() - last) > inMemoryLimit_) {
            stream(i, out);
            return;
        }
        next_.append(text_, last);
        text_.swap(next_);
        findBraces();
    }
    out.put(text_);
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
            if (findBrace(next_, at) != std::string::npos || next_.size() > inMemoryLimit_)
                return false;
            last = close + 1;
        }
    }
    next_.append(text.substr(last));
    return next_.size() <= inMemoryLimit_;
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

std::pair<std::string, bool> buildLogEntryFromTemplate(const LogEntry& entry,
                                                       size_t inMemoryLimit) {
    std::string message;
    StringSink sink(message);
    const bool ok = LineRenderer(inMemoryLimit).renderTemplate(entry, sink);
    return {std::move(message), ok};
}

std::pair<std::string, bool> extractMessageFromPayload(const LogEntry& entry) {
    const auto* m = entry.find("message");
    if (m == nullptr || m->front() != '"') return {"", false};
    std::string message;
    json::appendDecodedString(*m, message);
    return {std::move(message), true};
}

}  // namespace tavrik::logtext
