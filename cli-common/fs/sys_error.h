#pragma once

#include <cerrno>
#include <string>
#include <string_view>

#include "cli-common/text/errno_text.h"
#include "cli-common/utils/error.h"

namespace tavrik::fs {

// "op path: reason", the reason the cause.
inline Error SysError(std::string_view op, const std::string& path, int err) {
    return wrap(std::string(op) + " " + path, Error(text::ErrnoText(err)));
}

}  // namespace tavrik::fs
