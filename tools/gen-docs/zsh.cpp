// zsh completion: a `#compdef` file with one function per command, each an
// `_arguments` call; subcommands through `->state` and `_describe`.

#include <cctype>
#include <string>

#include "tools/gen-docs/emit.h"

namespace gendocs {

namespace {

// Skips path[0] and appends each later segment after an underscore, turning every non-alphanumeric
// character into '_', so the path tavrik, matchmaking, join-queue gives
// "_tavrik_matchmaking_join_queue".
std::string funcName(const CommandDoc& c) {
    std::string out = "_tavrik";
    for (std::size_t i = 1; i < c.path.size(); ++i) {
        out += "_";
        for (char ch : c.path[i]) out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return out;
}

// Text inside an _arguments "[...]" explanation or a _describe item.
std::string escapeSpecText(const std::string& s) {
    // Backslash-escapes the characters that end or split an _arguments explanation or a _describe
    // item, and flattens newlines to spaces, so "a:b" becomes "a\:b".
    std::string out;
    for (char c : s) {
        if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
        out += c == '\n' ? ' ' : c;
    }
    return out;
}

// Picks the completion action in priority order: the conditional helper function, then file
// completion, then a literal word list, then a single space, which makes zsh expect a value but
// offer no candidates.
std::string valueAction(const CommandDoc& c, const FlagDoc& f) {
    if (!f.conditional.empty()) return funcName(c) + "_" + f.name;
    if (f.values.files) return "_files";
    if (!f.values.words.empty()) {
        std::string list;
        for (const auto& w : f.values.words) list += (list.empty() ? "" : " ") + w;
        return "(" + list + ")";
    }
    return " ";
}

// A flag with a value and shorthand r gives '(-r --region)'{-r+,--region=}'[desc]:region:action'.
// Brace expansion yields one spec per form, and the exclusion list stops either form being offered
// once the other is used.
std::string flagSpec(const CommandDoc& c, const FlagDoc& f) {
    const std::string desc = "[" + escapeSpecText(f.usage) + "]";
    const std::string value =
        f.takesValue() ? ":" + escapeSpecText(f.name) + ":" + valueAction(c, f) : "";
    if (f.shorthand.empty()) {
        // A value flag without shorthand gets a trailing '=' so zsh accepts the value after '=' or
        // as the next word.
        return ShellQuote("--" + f.name + (f.takesValue() ? "=" : "") + desc + value);
    }
    std::string exclusion = "(-" + f.shorthand + " --" + f.name + ")";
    std::string forms = f.takesValue() ? "{-" + f.shorthand + "+,--" + f.name + "=}"
                                       : "{-" + f.shorthand + ",--" + f.name + "}";
    return ShellQuote(exclusion) + forms + ShellQuote(desc + value);
}

// Emits one function per conditional flag, named to match what valueAction returns, and it must
// exist before completion calls it.
void conditionalHelpers(std::string& out, const CommandDoc& c) {
    for (const auto& f : c.flags) {
        if (f.conditional.empty()) continue;
        out += funcName(c) + "_" + f.name + "() {\n    local other\n";
        for (const auto& cond : f.conditional) {
            std::string shortForm;
            for (const auto& o : c.flags)
                if (o.name == cond.otherFlag && !o.shorthand.empty()) shortForm = o.shorthand;
            // Reads the other flag's value by its long name, then falls back to its short form.
            out += "    other=${opt_args[--" + cond.otherFlag + "]}\n";
            if (!shortForm.empty())
                out += "    [[ -z $other ]] && other=${opt_args[-" + shortForm + "]}\n";
            // The value is lowercased before comparing, and the first matching condition offers
            // its words and returns. When nothing matches, _message shows the flag name without
            // offering candidates.
            out += "    if [[ ${other:l} == " + ShellQuote(cond.otherValue) + " ]]; then\n";
            out += "        compadd --";
            for (const auto& w : cond.words) out += " " + ShellQuote(w);
            out += "\n        return\n    fi\n";
        }
        out += "    _message " + ShellQuote(f.name) + "\n}\n\n";
    }
}

void commandFunction(std::string& out, const CommandDoc& c) {
    // Helpers come first so every name that flagSpec refers to is defined in the same file.
    conditionalHelpers(out, c);
    out += funcName(c) + "() {\n";
    if (!c.children.empty()) {
        // _arguments -C needs a local curcontext, and it fills state, line and opt_args, which the
        // case below and the conditional helpers read.
        out += "    local curcontext=$curcontext state line ret=1\n";
        out += "    typeset -A opt_args\n";
        out += "    _arguments -C -s";
    } else {
        out += "    _arguments -s";
    }
    for (const auto& f : c.flags) out += " \\\n        " + flagSpec(c, f);
    if (!c.children.empty()) {
        // The first positional selects a subcommand through the command state. The rest are
        // completed in the argument state, where $line[1] holds the chosen word.
        out += " \\\n        '1: :->command' \\\n        '*:: :->argument' && ret=0\n";
        out += "    case $state in\n        command)\n            local -a commands=(\n";
        for (const auto& child : c.children)
            out += "                " +
                   ShellQuote(escapeSpecText(child.name) + ":" + escapeSpecText(child.shortDesc)) +
                   "\n";
        out += "            )\n            _describe -t commands " +
               ShellQuote(c.pathText() + " command") + " commands && ret=0\n            ;;\n";
        out += "        argument)\n            case $line[1] in\n";
        for (const auto& child : c.children) {
            std::string pattern = ShellQuote(child.name);
            // Aliases share the child's function, so an aliased subcommand completes exactly like
            // its main name.
            for (const auto& a : child.aliases) pattern += "|" + ShellQuote(a);
            out += "                " + pattern + ") " + funcName(child) + " && ret=0 ;;\n";
        }
        out += "            esac\n            ;;\n    esac\n    return ret\n}\n\n";
    } else {
        if (c.positionalFiles) out += " \\\n        '*: :_files'";
        out += "\n}\n\n";
    }
}

}  // namespace

std::string ZshCompletion(const CommandDoc& root) {
    std::string out =
        "#compdef tavrik\n"
        "# zsh completion for tavrik; generated at build time from the command tree.\n\n";
    auto all = Flatten(root);
    // Defines one function per command, in reverse of the order Flatten returns.
    for (auto it = all.rbegin(); it != all.rend(); ++it) commandFunction(out, **it);
    // When zsh autoloads the file as a function, it completes immediately with the given
    // arguments. When the file is sourced, it registers _tavrik through compdef instead.
    out +=
        "if [[ $zsh_eval_context[-1] == loadautofunc ]]; then\n"
        "    _tavrik \"$@\"\n"
        "else\n"
        "    compdef _tavrik tavrik\n"
        "fi\n";
    return out;
}

}  // namespace gendocs
