#pragma once
// Writers of the generated files; each returns the whole file's text.

#include <string>

#include "tools/gen-docs/model.h"

namespace gendocs {

std::string BashCompletion(const CommandDoc& root);
std::string ZshCompletion(const CommandDoc& root);
std::string FishCompletion(const CommandDoc& root);

struct ManPage {
    std::string name;  // file name without the section, e.g. "tavrik-config"
    std::string text;
};

struct ManInfo {
    std::string version;  // e.g. "1.1.0"
    std::string date;     // YYYY-MM-DD
};

// tavrik(1) and one page per command group.
std::vector<ManPage> ManPages(const CommandDoc& root, const ManInfo& info);

// Single-quoted shell word (POSIX shells).
std::string ShellQuote(const std::string& s);

}  // namespace gendocs
