// Rendering a logs response.  The first byte picks the output form and what
// the rest is: a whole response body, or the log text of one instance
// (wrapped into a response here, so that the fuzzer works on the lines that
// the template renderer reads rather than on the JSON around them).

#include "cli-cmd-mm/cmd/internal.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const std::string_view rest = fuzz::asText(data + 1, size - 1);
    static const char* formats[] = {"text", "text", "pretty", "raw"};
    const std::string body = (mode & 4) != 0
                                 ? std::string(rest)
                                 : R"({"logs":{"instance-1":)" + jsonStringLiteral(rest) + "}}";
    fuzz::NullStream out;
    (void)mm::printResults(out, body, formats[mode & 3]);
    return 0;
}
