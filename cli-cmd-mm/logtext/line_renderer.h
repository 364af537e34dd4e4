#pragma once
// Rendering one log line at a time: a structured line as its timestamp and
// its message, the message template's placeholders replaced by the line's
// fields.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli-cmd-mm/logtext/reading.h"

namespace tavrik::logtext {

// A template is substituted in memory while its text stays within this many
// bytes, and streams through a chain of substitutions beyond that, so that
// memory stays bounded however often it repeats a large field.
inline constexpr size_t kInMemorySubstitution = 64 << 10;

// (message, success).  Tests lower `inMemoryLimit` to reach the chain with
// small texts.
std::pair<std::string, bool> buildLogEntryFromTemplate(
    const LogEntry& entry, size_t inMemoryLimit = kInMemorySubstitution);
std::pair<std::string, bool> extractMessageFromPayload(const LogEntry& entry);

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

// Renders log lines, keeping its buffers from one line to the next.
class LineRenderer {
public:
    explicit LineRenderer(size_t inMemoryLimit = kInMemorySubstitution)
        : inMemoryLimit_(inMemoryLimit) {}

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

    size_t inMemoryLimit_;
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

}  // namespace tavrik::logtext
