// roff man pages (the man(7) macros): tavrik(1) for the program and one page
// per command group.

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "tools/gen-docs/emit.h"

namespace gendocs {

namespace {

// Text for a roff text line: backslashes written as \e, and a leading dot or
// quote kept from being read as a request.
std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\\' ? std::string("\\e") : std::string(1, c);
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

// Options and command words, where '-' must be a real minus sign.
std::string literal(const std::string& s) {
    std::string out;
    for (char c : escape(s)) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// A line break in a description ends a line of a list or a sentence, or
// only wraps a sentence that goes on in lower case.
bool wrapsSentence(const std::string& line, const std::string& next) {
    if (line.find(' ') == std::string::npos || next.empty()) return false;
    if (line.back() == '.' || line.back() == ':') return false;
    return std::islower(static_cast<unsigned char>(next.front())) != 0;
}

// A description as text lines; its line breaks are kept except where they
// only wrap a sentence.
std::string paragraph(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        line.erase(0, line.find_first_not_of(" \t"));
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty()) {
            if (!out.empty() && i + 1 < lines.size()) out += ".sp\n";
            continue;
        }
        out += escape(lines[i]) + "\n";
        if (i + 1 < lines.size() && !lines[i + 1].empty() && !wrapsSentence(lines[i], lines[i + 1]))
            out += ".br\n";
    }
    return out;
}

std::string pageName(const CommandDoc& c) {
    std::string name = "tavrik";
    for (std::size_t i = 1; i < c.path.size(); ++i) name += "-" + c.path[i];
    return name;
}

bool isHelp(const CommandDoc& c) {
    return c.name == "help";
}

// A command has a page of its own when it holds subcommands, or when it stands
// beside such groups (as `logs` does beside `config` and `function`).
bool ownsPage(const CommandDoc& c, const CommandDoc* parent) {
    if (parent == nullptr || isHelp(c)) return parent == nullptr;
    if (!c.children.empty()) return true;
    return std::any_of(parent->children.begin(), parent->children.end(),
                       [](const CommandDoc& s) { return !s.children.empty(); });
}

std::string flagItem(const FlagDoc& f) {
    std::string out = ".TP\n";
    if (!f.shorthand.empty()) out += "\\fB\\-" + literal(f.shorthand) + "\\fR, ";
    out += "\\fB\\-\\-" + literal(f.name) + "\\fR";
    if (f.takesValue()) out += " \\fI" + escape(f.valueType) + "\\fR";
    out += "\n" + escape(f.usage);
    std::string lower = f.usage;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (f.required && lower.find("required") == std::string::npos) out += " (required)";
    const bool hasDefault = f.takesValue() && !f.defaultText.empty() && f.defaultText != "0";
    if ((hasDefault || !f.values.words.empty()) && !f.usage.empty() && f.usage.back() != '.')
        out += ".";
    if (hasDefault) out += "\nDefault: \\fB" + escape(f.defaultText) + "\\fR.";
    out += "\n";
    if (!f.values.words.empty()) {
        std::string list;
        for (const auto& w : f.values.words) list += (list.empty() ? "" : ", ") + w;
        out += "One of: " + escape(list) + ".\n";
    }
    for (const auto& cv : f.conditional) {
        std::string list;
        for (const auto& w : cv.words) list += (list.empty() ? "" : ", ") + w;
        out += "With \\fB\\-\\-" + literal(cv.otherFlag) + " " + escape(cv.otherValue) +
               "\\fR, one of: " + escape(list) + ".\n";
    }
    return out;
}

std::string synopsisLine(const CommandDoc& c) {
    // The first words are the command path; the rest are its argument forms.
    std::string path = c.pathText();
    std::string rest = c.useLine.size() > path.size() ? c.useLine.substr(path.size()) : "";
    rest.erase(0, rest.find_first_not_of(' '));
    std::string out = ".B " + literal(path) + "\n";
    if (!rest.empty()) out += escape(rest) + "\n";
    return out;
}

std::string exampleBlock(const CommandDoc& c) {
    if (c.example.empty()) return "";
    std::string prefix;
    for (std::size_t i = 0; i + 1 < c.path.size(); ++i) prefix += c.path[i] + " ";
    std::string out = ".PP\n.RS 4\n.nf\n";
    std::size_t start = 0;
    while (start <= c.example.size()) {
        std::size_t end = c.example.find('\n', start);
        if (end == std::string::npos) end = c.example.size();
        std::string line = c.example.substr(start, end - start);
        if (!line.empty()) out += literal(prefix + line) + "\n";
        start = end + 1;
    }
    return out + ".fi\n.RE\n";
}

std::string aliasesLine(const CommandDoc& c) {
    if (c.aliases.empty()) return "";
    std::string list;
    for (const auto& a : c.aliases)
        list += (list.empty() ? "" : ", ") + ("\\fB" + literal(a) + "\\fR");
    return ".PP\nAliases: " + list + ".\n";
}

struct Page {
    const CommandDoc* cmd;
    const CommandDoc* parent;
};

// Descendants a page describes: those that have no page of their own.
void covered(const CommandDoc& c, std::vector<const CommandDoc*>& out,
             std::vector<const CommandDoc*>& pages) {
    for (const auto& child : c.children) {
        if (isHelp(child)) continue;
        if (ownsPage(child, &c)) {
            pages.push_back(&child);
            continue;
        }
        out.push_back(&child);
        covered(child, out, pages);
    }
}

std::string header(const std::string& name, const ManInfo& info) {
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    return ".\\\" Generated at build time from the command tree; do not edit.\n"
           ".TH " +
           literal(upper) + " 1 " + info.date + " \"tavrik " + escape(info.version) +
           "\" \"User Commands\"\n";
}

std::string seeAlso(std::vector<std::string> names) {
    std::string out = ".SH SEE ALSO\n";
    for (std::size_t i = 0; i < names.size(); ++i)
        out += ".BR " + literal(names[i]) + " (1)" + (i + 1 < names.size() ? "," : "") + "\n";
    return out;
}

constexpr const char* kProgramSections = R"(.SH ENVIRONMENT
.TP
.B TAVRIK_IDENTITY_DOMAIN
Domain of the identity service (default \fBcorvane.orlix.io\fR): its API is
reached at \fBapi\fR\fIsuffix\fR.\fIdomain\fR and sign-in pages at
\fBid\fR\fIsuffix\fR.\fIdomain\fR, where the suffix follows the configured
environment.
.TP
.B TAVRIK_MATCHMAKING_DOMAIN
Domain of the matchmaking service (default \fBservices.orlix.io\fR), reached at
\fBmatchmaking\fR\fIsuffix\fR.\fIdomain\fR.
.TP
.BR SSL_CERT_FILE ", " SSL_CERT_DIR
A file or directory of trusted certificate authorities (PEM) used instead of
the system's, for example behind a proxy that inspects TLS.
.TP
.BR HTTPS_PROXY ", " NO_PROXY
Proxy for HTTPS requests, and hosts reached directly (also in lower case).
Loopback addresses never use a proxy.
.TP
.B BROWSER
Programs that open the sign-in page, separated by colons and tried in turn
until one exits with status 0; without any, \fBxdg\-open\fR is used.  Each is a
program with its arguments, split at blanks (quotes group words; no shell is
run); \fB%s\fR in them stands for the address and \fB%%\fR for a percent sign,
and without \fB%s\fR the address is the last argument.  When none can open
the page, tavrik says so and keeps waiting while the address is opened by hand.
.TP
.B JWT_DISABLE
When \fB1\fR, sign-in uses the older password grant: the user name and password
are asked for at the terminal and the password is kept in the desktop's
credential store (Secret Service).
.TP
.B TAVRIK_TOKEN
A bearer token for matchmaking commands, for unattended use such as CI jobs:
no sign-in, refresh or key-set fetch takes place, and the tokens in the
configuration file are neither used nor changed.  It is sent only to the
configured https matchmaking origin.
.TP
.B TAVRIK_READ_TIMEOUT
Seconds without a byte moving in either direction after which a request fails
with \fBno data received for\fR \fIN\fR \fBs\fR (default 120; 0 turns the limit
off).  A transfer that keeps moving is never cut.
.TP
.B TAVRIK_DEBUG
When not empty (for example \fBapi\fR), every HTTP exchange is written to
standard error as it happens; tokens, codes, passwords and cookies appear as
\fB[redacted]\fR.
.TP
.B HOME
The directory holding the configuration file.
.SH FILES
.TP
.I ~/.tavrik
The user's configuration, in YAML: environment, project, region, user id, key
pairs, and the identity service credentials (user name, access token, its
expiry and the refresh token).
It holds bearer tokens, so it is created with mode 0600 and kept so; it is
rewritten through a temporary file that replaces it in one rename, so an
interrupted run never leaves it half written.
Every run loads it, creating a default one when it is missing, and saves it on
the way out.
.SH EXIT STATUS
.TP
.B 0
Success, including help pages and \fB\-\-version\fR.
.TP
.B 1
A command or flag was not understood, a command failed, or the configuration
file could not be saved.
)";

constexpr const char* kSignIn = R"(.PP
The first command that talks to a service signs in: it prints a sign-in
address, opens it in the browser (through \fBBROWSER\fR or \fBxdg\-open\fR) and
waits for the identity service to send the browser back to
\fBhttp://localhost:7070/callback\fR.
The tokens it receives are kept in the configuration file and refreshed when
they expire.
)";

std::string programPage(const CommandDoc& root, const std::vector<const CommandDoc*>& groups,
                        const ManInfo& info) {
    std::string out = header("tavrik", info);
    out += ".SH NAME\ntavrik \\- " + escape(root.shortDesc) + "\n";
    out += ".SH SYNOPSIS\n.B tavrik\n[\\fIcommand\\fR] [\\fIflags\\fR]\n";
    out += ".SH DESCRIPTION\n" + paragraph(root.longDesc) + kSignIn;
    out += ".SH COMMANDS\n";
    for (const auto& c : root.children) {
        out += ".TP\n\\fB" + literal(c.name) + "\\fR";
        for (const auto& a : c.aliases) out += ", \\fB" + literal(a) + "\\fR";
        out += "\n" + escape(c.shortDesc) + ".";
        if (!isHelp(c)) out += " See \\fB" + literal(pageName(c)) + "\\fR(1).";
        out += "\n";
    }
    out += ".SH OPTIONS\n";
    for (const auto& f : root.flags) out += flagItem(f);
    out += kProgramSections;
    std::vector<std::string> names;
    for (const CommandDoc* g : groups) names.push_back(pageName(*g));
    out += seeAlso(names);
    return out;
}

std::string groupPage(const CommandDoc& c, const CommandDoc& parent, const ManInfo& info) {
    std::vector<const CommandDoc*> inner;
    std::vector<const CommandDoc*> subpages;
    covered(c, inner, subpages);
    const std::string name = pageName(c);

    std::string out = header(name, info);
    out += ".SH NAME\n" + literal(name) + " \\- " + escape(c.shortDesc) + "\n";
    out += ".SH SYNOPSIS\n";
    bool first = true;
    auto synopsis = [&](const CommandDoc& cmd) {
        if (!first) out += ".br\n";
        out += synopsisLine(cmd);
        first = false;
    };
    if (c.runnable) {
        synopsis(c);
    } else if (!c.children.empty()) {
        out += ".B " + literal(c.pathText()) + "\n\\fIcommand\\fR [\\fIflags\\fR]\n";
        first = false;
    }
    for (const CommandDoc* s : inner)
        if (s->runnable) synopsis(*s);
    for (const CommandDoc* p : subpages) {
        if (!first) out += ".br\n";
        out += ".B " + literal(p->pathText()) + "\n\\fIcommand\\fR ...\n";
        first = false;
    }

    out += ".SH DESCRIPTION\n" + paragraph(c.longDesc.empty() ? c.shortDesc : c.longDesc);
    out += aliasesLine(c);
    if (!inner.empty() || !subpages.empty()) {
        out += ".SH COMMANDS\n";
        for (const CommandDoc* s : inner) {
            out += ".SS \"" + literal(s->pathText()) + "\"\n";
            out += paragraph(s->longDesc.empty() ? s->shortDesc : s->longDesc);
            out += aliasesLine(*s);
            if (!s->flags.empty()) out += ".PP\nOptions:\n.RS 4\n";
            for (const auto& f : s->flags) out += flagItem(f);
            if (!s->flags.empty()) out += ".RE\n";
        }
        for (const CommandDoc* p : subpages)
            out += ".SS \"" + literal(p->pathText()) + "\"\n" + escape(p->shortDesc) +
                   ". See \\fB" + literal(pageName(*p)) + "\\fR(1).\n";
    }
    out += ".SH OPTIONS\n";
    for (const auto& f : c.flags) out += flagItem(f);

    std::string examples = exampleBlock(c);
    for (const CommandDoc* s : inner) examples += exampleBlock(*s);
    if (!examples.empty()) out += ".SH EXAMPLES\n" + examples.substr(4);  // drop the first .PP

    std::vector<std::string> names{"tavrik"};
    if (parent.path.size() > 1) names.push_back(pageName(parent));
    for (const CommandDoc* p : subpages) names.push_back(pageName(*p));
    out += seeAlso(names);
    return out;
}

}  // namespace

std::vector<ManPage> ManPages(const CommandDoc& root, const ManInfo& info) {
    std::vector<Page> groups;
    std::vector<const CommandDoc*> groupDocs;
    for (const CommandDoc* c : Flatten(root)) {
        for (const auto& child : c->children) {
            if (ownsPage(child, c)) {
                groups.push_back({&child, c});
                groupDocs.push_back(&child);
            }
        }
    }
    std::vector<ManPage> pages{{"tavrik", programPage(root, groupDocs, info)}};
    for (const auto& g : groups)
        pages.push_back({pageName(*g.cmd), groupPage(*g.cmd, *g.parent, info)});
    return pages;
}

}  // namespace gendocs
