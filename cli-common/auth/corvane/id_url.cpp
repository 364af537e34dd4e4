#include "cli-common/auth/corvane/id_url.h"

#include "cli-common/text/ascii.h"
#include "cli-common/url/url.h"

namespace tavrik::corvane {

namespace {

// The address without its path (an opaque one such as "mailto:x" has none
// to drop), or the parser's error.
Result<std::string> withoutPath(const std::string& raw) {
    auto parsed = url::Parse(raw);
    if (!parsed) return parsed.error();
    url::Parts p = std::move(*parsed);
    const bool opaque = !p.scheme.empty() && !p.hasAuthority && !p.path.starts_with('/');
    if (!opaque) p.path.clear();
    p.hasFragment = !p.fragment.empty();
    return url::Join(p, true);
}

}  // namespace

Result<std::string> BuildOrlixIDURL(const std::string& apiURL, const std::string& domain) {
    auto stripped = withoutPath(apiURL);
    if (!stripped) return stripped.error();
    const std::string& text = *stripped;

    // "https://api", an optional "-", letters and digits, then "." and the
    // identity domain, anywhere in the text.
    bool matched = false;
    for (size_t at = text.find("https://api"); at != std::string::npos && !matched;
         at = text.find("https://api", at + 1)) {
        size_t i = at + 11;
        if (i < text.size() && text[i] == '-') ++i;
        while (i < text.size() && text::IsAlnum(text[i])) ++i;
        matched =
            i < text.size() && text[i] == '.' && text.compare(i + 1, domain.size(), domain) == 0;
    }
    if (!matched) return Error("invalid format for Orlix API URL");

    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 3, "api") == 0) {
            out += "id";
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace tavrik::corvane
