// Rendering a logs response.  The first byte picks the output form and what
// the rest is: a whole response body, or the log text of one instance
// (wrapped into a response here, so that the fuzzer works on the lines that
// the template renderer reads rather than on the JSON around them).  The
// rest read as one log line also renders its template the same way held in
// memory and streamed through the chain of substitutions, and a text
// rendering comes out the same whether a second thread renders instances
// ahead or not.  The rest read as a log line reads alike both ways a line
// can be read, and its containers' text forms agree with their decoded
// values'.  A whole body read piece by piece as it would arrive reads as
// the check reads it.

#include <streambuf>
#include <string>

#include "cli-cmd-mm/logtext/testing.h"
#include "cli-common/json/pretty.h"
#include "fuzz/fuzz_util.h"

using namespace tavrik;

namespace {

std::string jsonStringLiteral(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// A generous estimate of the size of a template's rendering, so that lines
// that would render to many megabytes (twice) are left out: every field may
// replace each run of its placeholder's length with its value in text form,
// which an exponent or an object's form may make up to about twice as long
// as its JSON.
double renderedBound(const logtext::LogEntry& entry) {
    const auto* mt = entry.find("@mt");
    double bound = mt != nullptr ? static_cast<double>(mt->size()) : 0;
    for (const auto& m : entry.members)
        bound += bound / static_cast<double>(m.key.size() + 2) *
                 static_cast<double>(2 * m.value.size() + 32);
    return bound;
}

// A container's text form written from its text is the one its decoded
// value writes.
void checkTextFormsAgree(const logtext::LogEntry& entry) {
    for (const auto& m : entry.members) {
        const char first = m.value.front();
        std::string fromText;
        if (first == '[' ? !logtext::appendObjectFreeTextForm(fromText, m.value)
                         : first != '{' || !logtext::appendShallowObjectTextForm(fromText, m.value))
            continue;
        auto decoded = logtext::decodeJson(m.value);
        FUZZ_CHECK(decoded.ok());
        std::string want;
        logtext::appendTextForm(want, *decoded);
        FUZZ_CHECK(fromText == want);
    }
}

// Both readings of a log line give the same verdict and members.
void checkReadingsAgree(std::string_view line) {
    logtext::LogEntry fast, lexed;
    const bool read = logtext::scanEntry(line, fast);
    FUZZ_CHECK(read == logtext::scanEntry(line, lexed, logtext::LineReading::LexerOnly));
    FUZZ_CHECK(!read || fast.members == lexed.members);
    if (read) checkTextFormsAgree(fast);
}

void checkHeldAgreesWithStreamed(std::string_view line) {
    logtext::LogEntry entry;
    if (!logtext::scanEntry(line, entry) || renderedBound(entry) > (4 << 20)) return;
    FUZZ_CHECK(logtext::buildLogEntryFromTemplate(entry) ==
               logtext::buildLogEntryFromTemplate(entry, 0));
}

// Keeps a digest of what is written, not the text, which may be hundreds of
// megabytes.
class DigestBuf : public std::streambuf {
public:
    std::uint64_t digest = 14695981039346656037ULL;
    std::uint64_t count = 0;

protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) add(static_cast<char>(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        for (std::streamsize i = 0; i < n; ++i) add(s[i]);
        return n;
    }

private:
    void add(char c) {
        digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
        ++count;
    }
};

void checkAheadAgreesWithInTurn(const std::string& body, uint8_t mode) {
    DigestBuf inTurn, ahead;
    std::ostream inTurnOut(&inTurn), aheadOut(&ahead);
    const Error inTurnErr = logtext::WriteText(inTurnOut, body, {.secondThread = false});
    // Small limits leave some pieces to the writer; small pieces cut the
    // instances after many of their lines.
    const Error aheadErr = logtext::WriteText(aheadOut, body,
                                              {.secondThread = true,
                                               .aheadMemory = static_cast<size_t>(mode >> 3) * 16,
                                               .batchBytes = 1 + body.size() % 97});
    FUZZ_CHECK(inTurnErr.message() == aheadErr.message());
    FUZZ_CHECK(inTurn.count == ahead.count && inTurn.digest == ahead.digest);
}

// Read as it would arrive, `piece` bytes at a time, a body is of the common
// form only if the check reads it, and then to the same instances.
void checkArrivalReadingAgrees(const std::string& body, size_t piece) {
    logtext::ResponseShapeReader reader;
    auto verdict = logtext::ResponseShapeReader::Verdict::Reading;
    for (size_t size = piece; size < body.size() && verdict == decltype(verdict)::Reading;
         size += piece)
        verdict = reader.advance(std::string_view(body).substr(0, size), false);
    if (verdict == decltype(verdict)::Reading) verdict = reader.advance(body, true);
    if (verdict != decltype(verdict)::Read) return;
    auto checked = logtext::readInstanceLogs(body);
    FUZZ_CHECK(checked.ok());
    FUZZ_CHECK(reader.results(body).Logs == checked->Logs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const std::string_view rest = fuzz::asText(data + 1, size - 1);
    // Forms: text, text, pretty, raw (which reads nothing).
    const std::string body = (mode & 4) != 0
                                 ? std::string(rest)
                                 : R"({"logs":{"instance-1":)" + jsonStringLiteral(rest) + "}}";
    fuzz::NullStream out;
    if ((mode & 3) < 2)
        (void)logtext::WriteText(out, body);
    else if ((mode & 3) == 2)
        (void)json::WritePrettyJSON(body, out);
    // Several instances come only with a whole body.
    if ((mode & 5) == 4) checkAheadAgreesWithInTurn(body, mode);
    if ((mode & 4) != 0) checkArrivalReadingAgrees(body, 1 + (mode >> 3) * 9);
    checkReadingsAgree(rest);
    checkHeldAgreesWithStreamed(rest);
    return 0;
}
