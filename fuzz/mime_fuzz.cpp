// Content-type sniffing: always a type, judged from the first 512 bytes only,
// and the same for a file as for the bytes it holds (padded with zeros).

#include <unistd.h>

#include <cstdio>

#include "cli-common/platform/mime.h"
#include "fuzz/fuzz_util.h"

using namespace tavrik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in = fuzz::asText(data, size);
    const std::string type = platform::DetectContentType(in);
    FUZZ_CHECK(!type.empty());
    FUZZ_CHECK(type.find('/') != std::string::npos);
    if (size > platform::kSniffLen)
        FUZZ_CHECK(platform::DetectContentType(in.substr(0, platform::kSniffLen)) == type);

    static std::FILE* file = std::tmpfile();
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(::ftruncate(::fileno(file), 0) == 0);
    std::rewind(file);
    if (size > 0) FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
    std::fflush(file);
    auto fromFile = platform::GetFileContentType(file);
    FUZZ_CHECK(fromFile.ok() == (size > 0));
    if (fromFile.ok()) {
        std::string padded(in.substr(0, platform::kSniffLen));
        padded.resize(platform::kSniffLen, '\0');
        FUZZ_CHECK(*fromFile == platform::DetectContentType(padded));
    }
    return 0;
}
