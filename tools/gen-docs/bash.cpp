// bash completion: one function registered with `complete -F`; tables of the
// tree as case statements, candidates filtered with compgen.

#include <string>

#include "tools/gen-docs/emit.h"

namespace gendocs {

namespace {

std::string words(const std::vector<std::string>& ws) {
    std::string out;
    for (const auto& w : ws) out += (out.empty() ? "" : " ") + w;
    return out;
}

std::string caseKey(const std::string& a, const std::string& b) {
    return ShellQuote(a + "|" + b);
}

void childTable(std::string& out, const std::vector<const CommandDoc*>& all) {
    out += "_tavrik_child() {  # <path> <word>: the path of the subcommand the word selects\n";
    out += "    case \"$1|$2\" in\n";
    for (const CommandDoc* c : all)
        for (const auto& child : c->children) {
            std::string keys = caseKey(c->pathText(), child.name);
            for (const auto& a : child.aliases) keys += "|" + caseKey(c->pathText(), a);
            out += "        " + keys + ") _tavrik_path=" + ShellQuote(child.pathText()) + " ;;\n";
        }
    out += "        *) return 1 ;;\n    esac\n}\n\n";
}

void wordTables(std::string& out, const std::vector<const CommandDoc*>& all) {
    out += "_tavrik_commands() {  # <path>: names of its subcommands\n    case $1 in\n";
    for (const CommandDoc* c : all) {
        if (c->children.empty()) continue;
        std::vector<std::string> names;
        for (const auto& child : c->children) names.push_back(child.name);
        out += "        " + ShellQuote(c->pathText()) +
               ") _tavrik_words=" + ShellQuote(words(names)) + " ;;\n";
    }
    out += "        *) _tavrik_words='' ;;\n    esac\n}\n\n";

    out += "_tavrik_flags() {  # <path>: its flags, long and short forms\n    case $1 in\n";
    for (const CommandDoc* c : all) {
        std::vector<std::string> forms;
        for (const auto& f : c->flags) {
            forms.push_back("--" + f.name);
            if (!f.shorthand.empty()) forms.push_back("-" + f.shorthand);
        }
        out += "        " + ShellQuote(c->pathText()) +
               ") _tavrik_words=" + ShellQuote(words(forms)) + " ;;\n";
    }
    out += "        *) _tavrik_words='' ;;\n    esac\n}\n\n";
}

void flagTable(std::string& out, const std::vector<const CommandDoc*>& all) {
    out +=
        "_tavrik_flag() {  # <path> <flag as typed>: its long name and whether it takes a value\n";
    out += "    case \"$1|$2\" in\n";
    for (const CommandDoc* c : all)
        for (const auto& f : c->flags) {
            std::string keys = caseKey(c->pathText(), "--" + f.name);
            if (!f.shorthand.empty()) keys += "|" + caseKey(c->pathText(), "-" + f.shorthand);
            out += "        " + keys + ") _tavrik_long=" + f.name +
                   " _tavrik_takes=" + (f.takesValue() ? "1" : "0") + " ;;\n";
        }
    out += "        *) return 1 ;;\n    esac\n}\n\n";
}

void valueTable(std::string& out, const std::vector<const CommandDoc*>& all) {
    out += "_tavrik_values() {  # <path> <long name> <prefix>: candidates for a flag's value\n";
    out += "    case \"$1|$2\" in\n";
    for (const CommandDoc* c : all)
        for (const auto& f : c->flags) {
            if (f.values.words.empty() && !f.values.files && f.conditional.empty()) continue;
            out += "        " + caseKey(c->pathText(), f.name) + ")\n";
            for (const auto& cond : f.conditional)
                out += "            if [[ ${_tavrik_seen[" + cond.otherFlag +
                       "],,} == " + ShellQuote(cond.otherValue) +
                       " ]]; then\n"
                       "                COMPREPLY=($(compgen -W " +
                       ShellQuote(words(cond.words)) + " -- \"$3\"))\n            fi\n";
            if (!f.values.words.empty())
                out += "            COMPREPLY=($(compgen -W " + ShellQuote(words(f.values.words)) +
                       " -- \"$3\"))\n";
            if (f.values.files) out += "            _tavrik_files \"$3\"\n";
            out += "            ;;\n";
        }
    out += "    esac\n}\n\n";

    out += "_tavrik_positional_files() {  # <path>: its positional words name files\n";
    out += "    case $1 in\n";
    for (const CommandDoc* c : all)
        if (c->positionalFiles) out += "        " + ShellQuote(c->pathText()) + ") return 0 ;;\n";
    out += "    esac\n    return 1\n}\n\n";
}

constexpr const char* kMain = R"(_tavrik_files() {
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY=($(compgen -f -- "$1"))
}

_tavrik() {
    local cur=${COMP_WORDS[COMP_CWORD]} path=tavrik pending='' w i
    local _tavrik_path _tavrik_words _tavrik_long _tavrik_takes
    local -A _tavrik_seen=()
    COMPREPLY=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        w=${COMP_WORDS[i]}
        if [[ -n $pending ]]; then
            # bash may split "--flag=value" into three words at the '='.
            [[ $w == = ]] && continue
            _tavrik_seen[$pending]=$w
            pending=''
        elif [[ $w == -- ]]; then
            break
        elif [[ $w == --*=* ]]; then
            _tavrik_flag "$path" "${w%%=*}" && _tavrik_seen[$_tavrik_long]=${w#*=}
        elif [[ $w == -* ]]; then
            if _tavrik_flag "$path" "$w"; then
                ((_tavrik_takes)) && pending=$_tavrik_long
            elif [[ $w == -[!-]?* ]] && _tavrik_flag "$path" "${w:0:2}" && ((_tavrik_takes)); then
                _tavrik_seen[$_tavrik_long]=${w:2}
            fi
        elif _tavrik_child "$path" "$w"; then
            path=$_tavrik_path
        fi
    done
    if ((i < COMP_CWORD)); then  # after a bare "--": positional words only
        _tavrik_positional_files "$path" && _tavrik_files "$cur"
        return 0
    fi

    if [[ -n $pending ]]; then
        [[ $cur == = ]] && cur=''
        _tavrik_values "$path" "$pending" "$cur"
        return 0
    fi
    if [[ $cur == --*=* ]] && _tavrik_flag "$path" "${cur%%=*}" && ((_tavrik_takes)); then
        _tavrik_values "$path" "$_tavrik_long" "${cur#*=}"
        local j
        for j in "${!COMPREPLY[@]}"; do COMPREPLY[j]=${cur%%=*}=${COMPREPLY[j]}; done
        return 0
    fi
    if [[ $cur == -* ]]; then
        _tavrik_flags "$path"
        COMPREPLY=($(compgen -W "$_tavrik_words" -- "$cur"))
        return 0
    fi
    _tavrik_commands "$path"
    if [[ -n $_tavrik_words ]]; then
        COMPREPLY=($(compgen -W "$_tavrik_words" -- "$cur"))
    elif _tavrik_positional_files "$path"; then
        _tavrik_files "$cur"
    fi
    return 0
}

complete -F _tavrik tavrik
)";

}  // namespace

std::string BashCompletion(const CommandDoc& root) {
    auto all = Flatten(root);
    std::string out =
        "# bash completion for tavrik                              -*- shell-script -*-\n"
        "# Generated at build time from the command tree; do not edit.\n\n";
    childTable(out, all);
    wordTables(out, all);
    flagTable(out, all);
    valueTable(out, all);
    out += kMain;
    return out;
}

std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace gendocs
