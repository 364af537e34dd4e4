/*
 * Converts bytes to unpadded base64url and decodes both base64url and padded standard base64.
 * Encoding packs three bytes into 24 bits and emits four six-bit alphabet indexes. The URL decoder
 * shifts six bits per character into an accumulator, and the standard decoder works in groups of
 * four characters.
 */
#include "cli-common/text/base64.h"

#include <cstdint>

namespace tavrik::text {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int alphabetIndex(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

// Maps '+' and '/' to 62 and 63 and refuses '-' and '_', so the two alphabets never mix in one
// standard input.
int standardIndex(unsigned char c) {
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '-' || c == '_') return -1;
    return alphabetIndex(c);
}

}  // namespace

std::string EncodeBase64URL(std::string_view data) {
    std::string out;
    // (n*4+2)/3 is the exact unpadded length: two bytes give 10/3 = 3 characters.
    out.reserve((data.size() * 4 + 2) / 3);
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                     (static_cast<unsigned char>(data[i + 1]) << 8) |
                     static_cast<unsigned char>(data[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One leftover byte gives two characters and two leftover bytes give three; no '=' is written.
    size_t rest = data.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        if (rest == 2) out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

Result<std::string> DecodeBase64URL(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    // Once any trailing '=' is stripped, a length of 4k+1 leaves six bits, short of a byte, so
    // "abcde==" fails here.
    if (text.size() % 4 == 1) return Error("illegal base64 data: bad length");
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned acc = 0;
    int bits = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        int v = alphabetIndex(static_cast<unsigned char>(text[i]));
        if (v < 0) return Error("illegal base64 data at input byte " + std::to_string(i));
        // Old high bits shift out of the unsigned acc without harm, since a byte is read from just
        // above the `bits` still pending; fewer than eight bits left at the end are dropped.
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

Result<std::string> DecodeBase64(std::string_view text) {
    const Error bad("illegal base64 data");
    std::string out;
    std::uint32_t group = 0;
    int count = 0, padding = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '=') {
            // '=' may only stand third or fourth in a group, so "=" and "Z===" fail; it shifts in
            // zero bits to keep the group 24 bits wide.
            if (count < 2) return bad;
            ++padding;
            group <<= 6;
        } else {
            const int v = standardIndex(static_cast<unsigned char>(c));
            if (v < 0 || padding > 0) return bad;
            group = group << 6 | static_cast<std::uint32_t>(v);
        }
        if (++count < 4) continue;
        out += static_cast<char>(group >> 16);
        if (padding < 2) out += static_cast<char>(group >> 8 & 0xFF);
        if (padding < 1) out += static_cast<char>(group & 0xFF);
        group = 0;
        count = 0;
        if (padding > 0) padding = 3;  // nothing may follow a padded group
    }
    // A group of fewer than four characters means its padding was left out, as in "ZGV".
    if (count != 0) return bad;
    return out;
}

}  // namespace tavrik::text
