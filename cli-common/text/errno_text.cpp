/*
 * Returns strerror's text with its first letter lowered, unless the second letter is upper case
 * too, so an all-capital leading word stays.
 */
#include "cli-common/text/errno_text.h"

#include <cstring>

namespace tavrik::text {

std::string ErrnoText(int err) {
    std::string text = std::strerror(err);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
        !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

}  // namespace tavrik::text
