// The settings file readers: the first byte picks the format, the rest is
// the file.  Any text is a well-formed document or an error, never a crash.

#include "cli-root/cmd/settings.h"
#include "fuzz/fuzz_util.h"

using namespace tavrik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* formats[] = {"json", "toml", "yaml", "properties", "hcl"};
    const std::string text(fuzz::asText(data + 1, size - 1));
    (void)cmd::parseSettings(formats[data[0] % 5], text);
    return 0;
}
