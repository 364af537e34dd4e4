// The default text form of field values, as templates and timestamps show
// them: numbers in the shortest form that reads back, containers as
// [a b] and map[name:value].

#include <charconv>
#include <string>
#include <vector>

#include "cli-cmd-mm/cmd/internal.h"

namespace tavrik::mm {

void appendNumber(std::string& out, double d) {
    // Written into fixed buffers: numbers are the most common field values
    // of log lines.
    char sci[64];
    const auto res = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
    const std::string_view text(sci, static_cast<size_t>(res.ptr - sci));
    const size_t e = text.find('e');
    int exp = 0;
    std::string_view expText = text.substr(e + 1);
    if (expText[0] == '+') expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exp);
    // Plain notation only for decimal exponents -4 to 5, as the shortest
    // general form of a double is written.
    if (exp < -4 || exp >= 6) {
        out.append(text);
        return;
    }
    std::string_view mant = text.substr(0, e);
    if (mant[0] == '-') {
        out += '-';
        mant.remove_prefix(1);
    }
    char digitBuf[32];
    size_t nd = 0;
    for (char c : mant)
        if (c != '.') digitBuf[nd++] = c;
    const std::string_view digits(digitBuf, nd);
    if (exp < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exp - 1), '0');
        out += digits;
        return;
    }
    const size_t intLen = static_cast<size_t>(exp) + 1;
    if (digits.size() <= intLen) {
        out += digits;
        out.append(intLen - digits.size(), '0');
    } else {
        out += digits.substr(0, intLen);
        out += '.';
        out += digits.substr(intLen);
    }
}

std::string formatNumber(double d) {
    std::string out;
    appendNumber(out, d);
    return out;
}

void appendTextForm(std::string& out, const JsonValue& value) {
    // Walked with an explicit stack: values may nest deeper than the call
    // stack allows.
    struct Frame {
        const JsonValue* container;
        size_t index;
        JsonObject::const_iterator member;
    };
    std::vector<Frame> stack;
    auto emit = [&](const JsonValue& v) {
        switch (v.v.index()) {
            case 0:
                out += "<nil>";
                break;
            case 1:
                out += std::get<bool>(v.v) ? "true" : "false";
                break;
            case 2:
                appendNumber(out, std::get<double>(v.v));
                break;
            case 3:
                out += std::get<std::string>(v.v);
                break;
            case 4:
                out += '[';
                stack.push_back({&v, 0, {}});
                break;
            default:
                out += "map[";
                stack.push_back({&v, 0, std::get<JsonObject>(v.v).begin()});
                break;
        }
    };
    emit(value);
    while (!stack.empty()) {
        Frame& f = stack.back();
        const JsonValue* next;
        if (const auto* a = std::get_if<JsonArray>(&f.container->v)) {
            if (f.index == a->size()) {
                out += ']';
                stack.pop_back();
                continue;
            }
            if (f.index) out += ' ';
            next = &(*a)[f.index++];
        } else {
            if (f.member == std::get<JsonObject>(f.container->v).end()) {
                out += ']';
                stack.pop_back();
                continue;
            }
            // Members come in ascending byte order of their names.
            if (f.index++) out += ' ';
            out += f.member->first;
            out += ':';
            next = &f.member->second;
            ++f.member;
        }
        emit(*next);  // may grow the stack: `f` is not used after this
    }
}

void appendRawTextForm(std::string& out, std::string_view raw) {
    // Values without objects inside are written from their text, without
    // building the value.
    switch (raw.front()) {
        case '[':
            if (appendFlatTextForm(out, raw)) return;
            break;
        case '{':
            if (appendFlatObjectTextForm(out, raw)) return;
            break;
        default:
            if (appendScalarTextForm(out, raw)) return;
            break;
    }
    auto value = decodeJson(raw);
    if (value.ok()) appendTextForm(out, *value);
}

}  // namespace tavrik::mm
