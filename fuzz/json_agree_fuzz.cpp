// Every reader of JSON in the tool accepts exactly what the lexer accepts:
// the re-indenter, the decoder of log values, the reader of log lines (both
// ways it reads), the text forms written straight from a value's text, and
// the check of a logs response while it arrives, fed piece by piece.  The
// first byte sets how large the pieces are; the rest is the document.

#include <string>
#include <string_view>

#include "cli-cmd-mm/logtext/testing.h"
#include "cli-common/json/grammar.h"
#include "cli-common/json/pretty.h"
#include "fuzz/fuzz_util.h"

using namespace tavrik;

namespace {

bool lexerAccepts(std::string_view text) {
    return !json::ValidateJSON(text);
}

// The decoder refuses, beyond what the lexer refuses, only numbers past
// the range of a double.
bool refusedForRangeAlone(const Error& err) {
    return err.message().find("64-bit floating-point") != std::string::npos;
}

bool holdsObject(const logtext::JsonValue& v) {
    if (std::holds_alternative<logtext::JsonObject>(v.v)) return true;
    if (const auto* a = std::get_if<logtext::JsonArray>(&v.v))
        for (const auto& e : *a)
            if (holdsObject(e)) return true;
    return false;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && json::grammar::isSpace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && json::grammar::isSpace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// The text forms written from a container's text agree with the decoded
// value's, and an array's takes every array without an object in it.  (An
// object's may refuse one whose repeated names once held an object.)
void checkTextForms(std::string_view text, const logtext::JsonValue& decoded) {
    if (text.front() != '[' && text.front() != '{') return;
    std::string want;
    logtext::appendTextForm(want, decoded);
    std::string fromText;
    if (text.front() == '[') {
        const bool objectFree = logtext::appendObjectFreeTextForm(fromText, text);
        // It may take an array holding an empty object too.
        FUZZ_CHECK(objectFree || holdsObject(decoded));
        FUZZ_CHECK(!objectFree || fromText == want);
        return;
    }
    if (logtext::appendShallowObjectTextForm(fromText, text)) FUZZ_CHECK(fromText == want);
}

// Read as it arrives, a response is read to the end only when it is JSON;
// one whose single text holds no quote is read whenever it is JSON.
void checkArrivalReading(std::string_view rest, size_t piece) {
    auto read = [&](std::string_view body) {
        logtext::ResponseShapeReader reader;
        auto verdict = logtext::ResponseShapeReader::Verdict::Reading;
        for (size_t size = piece; size < body.size() && verdict == decltype(verdict)::Reading;
             size += piece)
            verdict = reader.advance(body.substr(0, size), false);
        if (verdict == decltype(verdict)::Reading) verdict = reader.advance(body, true);
        return verdict == decltype(verdict)::Read;
    };
    if (read(rest)) FUZZ_CHECK(lexerAccepts(rest));
    if (rest.find('"') != std::string_view::npos) return;
    const std::string body = R"({"logs":{"a":")" + std::string(rest) + R"("}})";
    FUZZ_CHECK(read(body) == lexerAccepts(body));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 67;
    const std::string_view text = fuzz::asText(data + 1, size - 1);

    const bool accepted = lexerAccepts(text);
    FUZZ_CHECK(json::PrettyJSON(text).ok() == accepted);

    auto decoded = logtext::decodeJson(text);
    FUZZ_CHECK(decoded.ok() ? accepted : !accepted || refusedForRangeAlone(decoded.error()));

    const bool objectOrNull =
        decoded.ok() &&
        (decoded->isNull() || std::holds_alternative<logtext::JsonObject>(decoded->v));
    for (auto reading : {logtext::LineReading::PlainPassFirst, logtext::LineReading::LexerOnly}) {
        logtext::LogEntry entry;
        FUZZ_CHECK(logtext::scanEntry(text, entry, reading) == objectOrNull);
    }

    if (decoded.ok()) checkTextForms(trimmed(text), *decoded);
    checkArrivalReading(text, piece);
    return 0;
}
