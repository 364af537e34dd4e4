// The multipart body for a function upload: whatever the field name, file
// name and content, the body is the announced number of bytes, made of the
// head, the file's bytes and the tail, and rewinding gives the same body.

#include <unistd.h>

#include <cstdio>

#include "cli-cmd-mm/client/client.h"
#include "fuzz/fuzz_util.h"

using namespace tavrik;

namespace {

std::string readAll(platform::BodyStream& s, size_t chunk) {
    std::string out;
    std::string buf(chunk, '\0');
    for (;;) {
        auto n = s.read(buf.data(), buf.size());
        FUZZ_CHECK(n.ok());
        if (*n == 0) return out;
        out.append(buf.data(), *n);
        FUZZ_CHECK(out.size() <= static_cast<size_t>(s.length));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // field name, file name and content, separated by NUL bytes
    const std::string_view in = fuzz::asText(data, size);
    const size_t a = in.find('\0');
    if (a == std::string_view::npos) return 0;
    const size_t b = in.find('\0', a + 1);
    if (b == std::string_view::npos) return 0;
    const std::string field(in.substr(0, a)), name(in.substr(a + 1, b - a - 1));
    const std::string_view content = in.substr(b + 1);

    static std::FILE* file = std::tmpfile();
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(::ftruncate(::fileno(file), 0) == 0);
    std::rewind(file);
    if (!content.empty())
        FUZZ_CHECK(std::fwrite(content.data(), 1, content.size(), file) == content.size());
    std::fflush(file);
    std::rewind(file);

    static const auto crypto = platform::NewSystemCrypto();
    auto form = mm::createFormFile(*crypto, field, file, name);
    FUZZ_CHECK(form.ok() == !content.empty());  // an empty file has no type
    if (!form.ok()) return 0;
    FUZZ_CHECK(form->boundary.size() == 60);
    FUZZ_CHECK(form->contentType() == "multipart/form-data; boundary=" + form->boundary);
    auto stream = form->stream();
    FUZZ_CHECK(stream->length == form->size());
    const std::string body = readAll(*stream, 1 + size % 7);
    FUZZ_CHECK(body == form->head + std::string(content) + form->tail);
    FUZZ_CHECK(body.rfind("--" + form->boundary + "\r\n", 0) == 0);
    // The head is one header block.  Line breaks in the names pass as they
    // are, as the service has always received them.
    if ((field + name).find_first_of("\r\n") == std::string::npos)
        FUZZ_CHECK(form->head.find("\r\n\r\n") + 4 == form->head.size());
    FUZZ_CHECK(!stream->rewind());
    FUZZ_CHECK(readAll(*stream, 4096) == body);
    return 0;
}
