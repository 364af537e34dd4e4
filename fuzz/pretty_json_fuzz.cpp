// The JSON re-indenter against nlohmann's reader: it accepts every document
// nlohmann accepts, never changes a document's meaning, agrees with the
// validator and the streaming writer, lays out every token where a plain
// layout from the lexer's tokens puts it, and re-indenting its own output
// changes nothing.

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli-common/json/lexer.h"
#include "cli-common/json/pretty.h"
#include "fuzz/fuzz_util.h"

using namespace tavrik;

namespace {

// The layout, token by token from the lexer, written the plain way.
struct Layout {
    std::string out;
    const json::Lexer<Layout>* lexer = nullptr;

    void scalar(const char* begin, const char* end) { out.append(begin, end); }
    void key(const char* begin, const char* end) { out.append(begin, end).append(": "); }
    void open(char c, const char*) {
        out += c;
        breakLine();
    }
    void empty(char c, const char*, const char*) {
        out.append(1, c).append(1, c == '{' ? '}' : ']');
    }
    void close(char c, const char*) {
        breakLine();
        out += c;
    }
    void comma() {
        out += ',';
        breakLine();
    }
    void trailing(const char* begin, const char* end) { out.append(begin, end); }
    void breakLine() { out.append(1, '\n').append(2 * lexer->depth(), ' '); }
};

std::string layOut(std::string_view in) {
    Layout layout;
    json::Lexer<Layout> lexer(in, layout);
    layout.lexer = &lexer;
    FUZZ_CHECK(lexer.run());
    return std::move(layout.out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in = fuzz::asText(data, size);
    // Written out first: deep documents re-indent to hundreds of megabytes,
    // which the writer must handle in bounded memory; only smaller outputs
    // are held as strings and compared below.
    fuzz::NullStream counted;
    FUZZ_CHECK(!json::WritePrettyJSON(in, counted) == !json::ValidateJSON(in));
    if (counted.written() > (size_t{64} << 20)) return 0;
    auto pretty = json::PrettyJSON(in);
    FUZZ_CHECK(pretty.ok() == !json::ValidateJSON(in));
    if (pretty.ok()) {
        FUZZ_CHECK(*pretty == layOut(in));
        auto again = json::PrettyJSON(*pretty);
        FUZZ_CHECK(again.ok());
        FUZZ_CHECK(*again == *pretty);
    }
    // The streaming writer gives the same text, and nothing on an error.
    std::ostringstream streamed;
    FUZZ_CHECK(!json::WritePrettyJSON(in, streamed) == pretty.ok());
    FUZZ_CHECK(streamed.str() == (pretty.ok() ? *pretty : std::string()));

    // nlohmann compares recursively: only shallow documents are compared;
    // and it reads a NUL byte as the end of the input.
    if (fuzz::bracketCount(in) > 500 || in.find('\0') != std::string_view::npos) return 0;
    auto reference = nlohmann::json::parse(in, nullptr, false);
    if (reference.is_discarded()) return 0;
    FUZZ_CHECK(pretty.ok());
    auto reread = nlohmann::json::parse(*pretty, nullptr, false);
    FUZZ_CHECK(!reread.is_discarded());
    FUZZ_CHECK(reread == reference);
    return 0;
}
