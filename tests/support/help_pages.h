#pragma once
// Help pages that more than one test program checks, spelled once.
// Header-only, so that a library's own test program needs no support library.

#include <string>

namespace tavrik::testing {

inline const std::string kConfigDescribeUsage =
    "Usage:\n"
    "  matchmaking config describe [flags]\n"
    "\n"
    "Aliases:\n"
    "  describe, get, desc\n"
    "\n"
    "Examples:\n"
    "describe --name <name of config>\n"
    "\n"
    "Flags:\n"
    "  -h, --help          help for describe\n"
    "  -n, --name string   The name of the config to create/update\n";

}  // namespace tavrik::testing
