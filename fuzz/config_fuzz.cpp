// The configuration file.  Whatever document is read, writing the record out
// and reading it again gives the same record, and writing that record gives
// the same text: what a run saves, the next run reads.

#include "cli-common/config/config.h"
#include "fuzz/fuzz_util.h"

using namespace tavrik;

namespace {

bool sameRecord(const config::UserConfig& a, const config::UserConfig& b) {
    if (a.Env != b.Env || a.UserId != b.UserId || a.Project != b.Project || a.Region != b.Region ||
        a.KeyPairs != b.KeyPairs)
        return false;
    if (!a.CorvaneCredentials || !b.CorvaneCredentials)
        return !a.CorvaneCredentials && !b.CorvaneCredentials;
    const auto &x = *a.CorvaneCredentials, &y = *b.CorvaneCredentials;
    return x.UserName == y.UserName && x.AuthToken == y.AuthToken &&
           x.RefreshToken == y.RefreshToken &&
           x.TokenExpiration.RFC3339() == y.TokenExpiration.RFC3339();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto first = config::Unmarshal(std::string(fuzz::asText(data, size)));
    if (!first.ok()) return 0;
    auto text = config::Marshal(*first);
    FUZZ_CHECK(text.ok());
    auto second = config::Unmarshal(*text);
    if (!second.ok()) std::fprintf(stderr, "%s\n", second.error().message().c_str());
    FUZZ_CHECK(second.ok());
    FUZZ_CHECK(sameRecord(*first, *second));
    auto again = config::Marshal(*second);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *text);
    return 0;
}
