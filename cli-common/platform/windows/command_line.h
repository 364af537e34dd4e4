#pragma once
// A program's words as one Windows command line, quoted so that the C
// runtime's (and CommandLineToArgvW's) reading gives the same words back.

#include <string>
#include <vector>

namespace tavrik::platform::windows {

std::wstring CommandLine(const std::vector<std::wstring>& words);

}  // namespace tavrik::platform::windows
