#include "cli-common/platform/windows/command_line.h"

namespace tavrik::platform::windows {

namespace {

// Backslashes are literal except before a quote: those before a quote (and
// before the closing quote) are doubled, and the quote escaped.
void appendQuoted(std::wstring& out, const std::wstring& word) {
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        out += word;
        return;
    }
    out += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') backslashes = 2 * backslashes + 1;
        out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    out += L'"';
}

}  // namespace

std::wstring CommandLine(const std::vector<std::wstring>& words) {
    std::wstring out;
    for (const auto& w : words) {
        if (!out.empty()) out += L' ';
        appendQuoted(out, w);
    }
    return out;
}

}  // namespace tavrik::platform::windows
