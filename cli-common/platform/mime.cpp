/*
 * Guesses a MIME type from at most the first kSniffLen bytes by trying an ordered list of
 * signatures: the first match names the type, and application/octet-stream is the answer when none
 * matches. Each signature kind is one alternative of a variant, with an overload of match per
 * kind. Every overload gets the data and the offset of the first non-white-space byte, which
 * DetectContentType computes once. GetFileContentType reads up to kSniffLen bytes by offset,
 * starting at 0, from the stream's descriptor and passes them to DetectContentType.
 */
#include "cli-common/platform/mime.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <variant>
#include <vector>

#include "cli-common/fs/fd_path.h"
#include "cli-common/fs/open_file.h"
#include "cli-common/text/errno_text.h"

namespace tavrik::platform {

namespace {

using Bytes = std::string_view;

// White space as the standard's sniffing defines it (no vertical tab).
bool isWS(unsigned char b) {
    return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' ';
}

// A byte that may end an HTML tag name.
bool isTT(unsigned char b) {
    return b == ' ' || b == '>';
}

// Matches when the data begins with prefix byte for byte; sv literals keep embedded zero bytes
// that a plain C string would cut short.
struct ExactSig {
    Bytes prefix;
    const char* type;
};

// Each data byte ANDed with the mask byte must equal the pattern byte, so a zero mask byte ignores
// that position; skipWS starts the comparison after leading white space.
struct MaskedSig {
    Bytes mask;
    Bytes pattern;
    bool skipWS;
    const char* type;
};

// An HTML tag, matched without regard to letter case after leading white space.
struct HtmlSig {
    Bytes tag;
};

// These kinds carry no bytes; their match overloads compute the test from the data.
struct Mp4Sig {};
struct TextSig {};

using Sig = std::variant<ExactSig, MaskedSig, HtmlSig, Mp4Sig, TextSig>;

using namespace std::string_view_literals;

// Order matters: the first match wins, and the text rule must come last.
const std::vector<Sig>& signatures() {
    // Built on first call and shared afterwards; a function-local static is initialised once even
    // across threads.
    static const std::vector<Sig> sigs = {
        HtmlSig{"<!DOCTYPE HTML"sv},
        HtmlSig{"<HTML"sv},
        HtmlSig{"<HEAD"sv},
        HtmlSig{"<SCRIPT"sv},
        HtmlSig{"<IFRAME"sv},
        HtmlSig{"<H1"sv},
        HtmlSig{"<DIV"sv},
        HtmlSig{"<FONT"sv},
        HtmlSig{"<TABLE"sv},
        HtmlSig{"<A"sv},
        HtmlSig{"<STYLE"sv},
        HtmlSig{"<TITLE"sv},
        HtmlSig{"<B"sv},
        HtmlSig{"<BODY"sv},
        HtmlSig{"<BR"sv},
        HtmlSig{"<P"sv},
        HtmlSig{"<!--"sv},
        MaskedSig{"\xFF\xFF\xFF\xFF\xFF"sv, "<?xml"sv, true, "text/xml; charset=utf-8"},
        ExactSig{"%PDF-"sv, "application/pdf"},
        ExactSig{"%!PS-Adobe-"sv, "application/postscript"},

        // Byte order marks.
        MaskedSig{"\xFF\xFF\x00\x00"sv, "\xFE\xFF\x00\x00"sv, false,
                  "text/plain; charset=utf-16be"},
        MaskedSig{"\xFF\xFF\x00\x00"sv, "\xFF\xFE\x00\x00"sv, false,
                  "text/plain; charset=utf-16le"},
        MaskedSig{"\xFF\xFF\xFF\x00"sv, "\xEF\xBB\xBF\x00"sv, false, "text/plain; charset=utf-8"},

        // Images.
        ExactSig{"\x00\x00\x01\x00"sv, "image/x-icon"},
        ExactSig{"\x00\x00\x02\x00"sv, "image/x-icon"},
        ExactSig{"BM"sv, "image/bmp"},
        ExactSig{"GIF87a"sv, "image/gif"},
        ExactSig{"GIF89a"sv, "image/gif"},
        MaskedSig{"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
                  "RIFF\x00\x00\x00\x00WEBPVP"sv, false, "image/webp"},
        ExactSig{"\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"},
        ExactSig{"\xFF\xD8\xFF"sv, "image/jpeg"},

        // Audio and video, in the order the standard prescribes.
        MaskedSig{"\xFF\xFF\xFF\xFF"sv, ".snd"sv, false, "audio/basic"},
        MaskedSig{"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
                  "FORM\x00\x00\x00\x00"
                  "AIFF"sv,
                  false, "audio/aiff"},
        MaskedSig{"\xFF\xFF\xFF"sv, "ID3"sv, false, "audio/mpeg"},
        MaskedSig{"\xFF\xFF\xFF\xFF\xFF"sv, "OggS\x00"sv, false, "application/ogg"},
        MaskedSig{"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "MThd\x00\x00\x00\x06"sv, false,
                  "audio/midi"},
        MaskedSig{"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
                  "RIFF\x00\x00\x00\x00"
                  "AVI "sv,
                  false, "video/avi"},
        MaskedSig{"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
                  "RIFF\x00\x00\x00\x00WAVE"sv, false, "audio/wave"},
        Mp4Sig{},
        ExactSig{"\x1A\x45\xDF\xA3"sv, "video/webm"},

        // Fonts.  The embedded OpenType signature is 34 ignored bytes, then "LP".
        MaskedSig{"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                  "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                  "\xFF\xFF"sv,
                  "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                  "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                  "LP"sv,
                  false, "application/vnd.ms-fontobject"},
        ExactSig{"\x00\x01\x00\x00"sv, "font/ttf"},
        ExactSig{"OTTO"sv, "font/otf"},
        ExactSig{"ttcf"sv, "font/collection"},
        ExactSig{"wOFF"sv, "font/woff"},
        ExactSig{"wOF2"sv, "font/woff2"},

        // Archives.  RAR is matched by its vendor's signatures (both format
        // generations), which the standard's table gets wrong.
        ExactSig{"\x1F\x8B\x08"sv, "application/x-gzip"},
        ExactSig{"PK\x03\x04"sv, "application/zip"},
        ExactSig{"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
        ExactSig{"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},

        ExactSig{"\x00\x61\x73\x6D"sv, "application/wasm"},

        TextSig{},
    };
    return sigs;
}

// The unused offset keeps one parameter list for every overload, so the visitor in
// DetectContentType can call any of them alike.
const char* match(const ExactSig& s, Bytes data, std::size_t) {
    return data.starts_with(s.prefix) ? s.type : nullptr;
}

const char* match(const MaskedSig& s, Bytes data, std::size_t firstNonWS) {
    if (s.skipWS) data.remove_prefix(firstNonWS);
    // A signature whose mask and pattern differ in length never matches, nor does data shorter
    // than the pattern.
    if (s.pattern.size() != s.mask.size() || data.size() < s.pattern.size()) return nullptr;
    for (std::size_t i = 0; i < s.pattern.size(); ++i) {
        if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(s.mask[i])) !=
            static_cast<unsigned char>(s.pattern[i]))
            return nullptr;
    }
    return s.type;
}

const char* match(const HtmlSig& s, Bytes data, std::size_t firstNonWS) {
    data.remove_prefix(firstNonWS);
    // One byte past the tag is needed for the terminator test, so "<p" with nothing after it does
    // not match.
    if (data.size() < s.tag.size() + 1) return nullptr;
    for (std::size_t i = 0; i < s.tag.size(); ++i) {
        unsigned char want = static_cast<unsigned char>(s.tag[i]);
        unsigned char got = static_cast<unsigned char>(data[i]);
        // Only where the expected byte is an upper-case letter is bit 0x20 cleared, folding lower
        // case onto it; '<' and '!' are compared as they are. E.g. 'b' (0x62) becomes 0x42, 'B'.
        if (want >= 'A' && want <= 'Z') got &= 0xDF;
        if (want != got) return nullptr;
    }
    // The terminator keeps prefixes apart: "<br>" fails "<B" because 'r' follows, then matches
    // "<BR".
    return isTT(static_cast<unsigned char>(data[s.tag.size()])) ? "text/html; charset=utf-8"
                                                                : nullptr;
}

const char* match(const Mp4Sig&, Bytes data, std::size_t) {
    if (data.size() < 12) return nullptr;
    std::uint32_t boxSize = 0;
    // Big-endian box size: bytes 00 00 00 18 give 24.
    for (int i = 0; i < 4; ++i) boxSize = boxSize << 8 | static_cast<unsigned char>(data[i]);
    // The box must fit within the data and be a multiple of 4, so each 4-byte step below stays
    // inside it.
    if (data.size() < boxSize || boxSize % 4 != 0) return nullptr;
    if (data.substr(4, 4) != "ftyp") return nullptr;
    // With a 24-byte box, brands are read at 8, 16 and 20; 12 is skipped.
    for (std::size_t st = 8; st < boxSize; st += 4) {
        if (st == 12) continue;  // the major brand's version number
        if (data.substr(st, 3) == "mp4") return "video/mp4";
    }
    return nullptr;
}

const char* match(const TextSig&, Bytes data, std::size_t firstNonWS) {
    // Leading white space is skipped. Any control byte except tab, LF, FF, CR and 0x1B rejects the
    // text. Empty data passes, so an empty view is typed text/plain.
    for (unsigned char b : data.substr(firstNonWS)) {
        if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F))
            return nullptr;
    }
    return "text/plain; charset=utf-8";
}

// "read <path>: <reason>", the reason in lower case as system errors are
// reported elsewhere in the tool.
Error readError(int fd, int err) {
    // When no path is known for the descriptor, the message reads "read: <reason>".
    const std::string path = fs::PathOfOpenFile(fd);
    return Error((path.empty() ? "read: " : "read " + path + ": ") + text::ErrnoText(err));
}

}  // namespace

Result<std::string> GetFileContentType(std::FILE* source) {
    std::array<char, kSniffLen> buf{};
    const int fd = ::fileno(source);
    std::size_t got = 0;
    while (got < buf.size()) {
        const long long n =
            fs::ReadAt(fd, buf.data() + got, buf.size() - got, static_cast<long long>(got));
        if (n < 0) {
            // An interrupted read is retried at the same offset rather than reported.
            if (errno == EINTR) continue;
            return readError(fd, errno);
        }
        // End of file stops the loop early, so a short file fills only part of buf.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // An empty source is an error here, not a type.
    if (got == 0) return Error("can't determine content type from 0 length buffer");
    return DetectContentType(std::string_view(buf.data(), buf.size()));
}

std::string DetectContentType(std::string_view data) {
    // Longer input is cut to kSniffLen, so callers may pass whole buffers.
    if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);
    std::size_t firstNonWS = 0;
    while (firstNonWS < data.size() && isWS(static_cast<unsigned char>(data[firstNonWS])))
        ++firstNonWS;
    // The first signature to match decides; TextSig sits last because the earlier, more specific
    // types also pass its test.
    for (const Sig& sig : signatures()) {
        const char* type =
            std::visit([&](const auto& s) { return match(s, data, firstNonWS); }, sig);
        if (type) return type;
    }
    return "application/octet-stream";
}

}  // namespace tavrik::platform
