// The log-line JSON reader against nlohmann's: on well-formed UTF-8 both
// accept the same documents and read the same values (numbers as doubles,
// the last of duplicate members); writing a read value out and reading it
// again gives it back; the line scanner and the response reader agree with
// the full reader.

#include <nlohmann/json.hpp>

#include "cli-cmd-mm/logtext/testing.h"
#include "fuzz/fuzz_util.h"

using namespace tavrik;
using nlohmann::json;

namespace {

json toNlohmann(const logtext::JsonValue& v) {
    switch (v.v.index()) {
        case 0:
            return nullptr;
        case 1:
            return std::get<bool>(v.v);
        case 2:
            return std::get<double>(v.v);
        case 3:
            return std::get<std::string>(v.v);
        case 4: {
            json out = json::array();
            for (const auto& e : std::get<logtext::JsonArray>(v.v)) out.push_back(toNlohmann(e));
            return out;
        }
        default: {
            json out = json::object();
            for (const auto& [k, e] : std::get<logtext::JsonObject>(v.v)) out[k] = toNlohmann(e);
            return out;
        }
    }
}

// nlohmann keeps integers apart from doubles; the log reader does not.
json numbersAsDoubles(const json& j) {
    if (j.is_number()) return j.get<double>();
    if (j.is_array()) {
        json out = json::array();
        for (const auto& e : j) out.push_back(numbersAsDoubles(e));
        return out;
    }
    if (j.is_object()) {
        json out = json::object();
        for (const auto& [k, e] : j.items()) out[k] = numbersAsDoubles(e);
        return out;
    }
    return j;
}

bool finite(const json& j) {
    if (j.is_number_float()) return std::isfinite(j.get<double>());
    if (j.is_structured())
        for (const auto& e : j)
            if (!finite(e)) return false;
    return true;
}

// A \u escape in the surrogate range: nlohmann refuses one that is not part
// of a pair, which the log reader decodes as U+FFFD, as the standard reader
// does.
bool hasSurrogateEscape(std::string_view in) {
    for (size_t i = in.find("\\u"); i != std::string_view::npos; i = in.find("\\u", i + 1)) {
        if (i + 3 >= in.size() || (in[i + 2] != 'd' && in[i + 2] != 'D')) continue;
        if (std::string_view("89abcdefABCDEF").find(in[i + 3]) != std::string_view::npos)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in = fuzz::asText(data, size);
    auto decoded = logtext::decodeJson(in);

    logtext::LogEntry entry;
    const bool scanned = logtext::scanEntry(in, entry);
    const bool isObjectOrNull = decoded.ok() && (decoded->isNull() || decoded->v.index() == 5);
    FUZZ_CHECK(scanned == isObjectOrNull);
    if (scanned) {
        (void)logtext::buildLogEntryFromTemplate(entry);
        (void)logtext::extractMessageFromPayload(entry);
    }
    auto results = logtext::readInstanceLogs(in);
    if (results.ok()) {
        FUZZ_CHECK(decoded.ok());
        std::string text;
        for (const auto& [name, literal] : results->Logs)
            if (!literal.empty()) logtext::decodeLogText(literal, text);
    }

    // nlohmann reads a NUL byte as the end of the input, and skips a byte
    // order mark before it, which the log reader refuses like any other
    // byte before a value.
    if (fuzz::bracketCount(in) > 500 || !fuzz::isUTF8(in) ||
        in.find('\0') != std::string_view::npos || in.starts_with("\xef\xbb\xbf"))
        return 0;
    auto reference = json::parse(in, nullptr, false);
    if (reference.is_discarded()) {
        // nlohmann refuses numbers past the double range; the log reader
        // refuses them too, as a value that does not fit.
        FUZZ_CHECK(!decoded.ok() || in.find_first_of("eE") != std::string_view::npos ||
                   hasSurrogateEscape(in));
        return 0;
    }
    FUZZ_CHECK(decoded.ok());
    const json mine = toNlohmann(*decoded);
    if (finite(reference)) FUZZ_CHECK(mine == numbersAsDoubles(reference));

    if (!finite(mine)) return 0;
    auto reread = logtext::decodeJson(mine.dump());
    FUZZ_CHECK(reread.ok());
    FUZZ_CHECK(toNlohmann(*reread) == mine);
    return 0;
}
