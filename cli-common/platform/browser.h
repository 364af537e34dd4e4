#pragma once
// Shows a URL in the user's browser.
//
// The user names their browser in the BROWSER setting, read the way other
// tools read it: a colon-separated list of programs, tried in order until
// one works.  Each entry is a program with its arguments, split on blanks
// (no shell is involved; single or double quotes group words that hold
// blanks, without escapes inside).  In the arguments "%s" stands for the URL
// and "%%" for a percent sign; an entry without "%s" gets the URL as its
// last argument.  Without any entry the system's URL opener is used:
// xdg-open, or `open` on macOS (which ignores the setting).

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "cli-common/utils/error.h"

namespace tavrik::platform {

// One program to run: the name (looked up in PATH unless it holds a slash)
// followed by its arguments.
using Command = std::vector<std::string>;

// What opens a URL when BROWSER names nothing: xdg-open, or the system's
// own opener ("open": on Windows, the shell's).
#if defined(_WIN32) || defined(__APPLE__)
inline constexpr const char* kSystemOpener = "open";
#else
inline constexpr const char* kSystemOpener = "xdg-open";
#endif

// What separates BROWSER's entries: the system's list separator (on
// Windows a colon belongs to a drive letter).
#ifdef _WIN32
inline constexpr char kBrowserEntrySeparator = ';';
#else
inline constexpr char kBrowserEntrySeparator = ':';
#endif

// The commands that show `url` for the BROWSER value `browserSetting`, in
// the order they are tried.  An entry that cannot be read (a quote left
// open) is an error in its place.
std::vector<Result<Command>> BrowserCommands(const std::string& url,
                                             const std::string& browserSetting);

// Runs a command with the tool's own standard streams and waits for it
// (each system's own, in run_command.cpp).
// Success is an exit status of 0, as xdg-open counts it: a program that
// cannot show the page (no display, say) exits with another status, and the
// next one gets its turn.
using CommandRunner = std::function<Error(const Command& command)>;

// The real runner: no shell; errors read
//   exec: "firefox": no such file or directory | exit status 3 | signal: 9
Error RunCommand(const Command& command);

// Tries the commands for `url` in order until one succeeds.  The error,
// when none does, gives each one's reason.
Error OpenURL(const std::string& url, const std::string& browserSetting,
              const CommandRunner& run = RunCommand);

// The line written when no browser could be opened.
inline constexpr const char* kNoBrowserLine =
    "Could not open a browser: open the URL above in your browser to sign in.";

// OpenURL for the sign-in, which has printed the URL already: when no
// program could be started, says so on `err` in one line and carries on.
void ShowURL(const std::string& url, const std::string& browserSetting, std::ostream& err,
             const CommandRunner& run = RunCommand);

}  // namespace tavrik::platform
