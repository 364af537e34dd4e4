#pragma once
// Decoding the string literals that the lexer accepted.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrik::json {

// The vector instructions decoding may use: the widest this processor has,
// or only the baseline ones.  Tests take each in turn.
enum class Vectors { Best, Baseline };

// Appends the text of `literal` (a string token the lexer accepted, quotes
// included) to `out`.  Invalid UTF-8 and lone surrogates become U+FFFD
// rather than failing, so that a log line with a stray byte still reads.
void appendDecodedString(std::string_view literal, std::string& out,
                         Vectors vectors = Vectors::Best);

// Whether the content of a literal (without its quotes) is its own text: no
// escapes, nothing but ASCII.
bool IsPlain(std::string_view content);

// Decodes a long literal a piece at a time, so that its text need not be
// held whole: each call appends the text of the next `want` or so bytes of
// the literal to `out`.  An escape or UTF-8 sequence is never split, so the
// pieces joined are exactly what appendDecodedString gives.
class StringDecoder {
public:
    // `literal` as for appendDecodedString; it must outlive the decoder.
    explicit StringDecoder(std::string_view literal, Vectors vectors = Vectors::Best);
    // Decodes a run of such a literal's content, without quotes, that
    // begins and ends between escapes and UTF-8 sequences: its text is the
    // part of the whole literal's text that the run stands for.
    static StringDecoder OfContent(std::string_view content, Vectors vectors = Vectors::Best);

    bool done() const { return p_ == content_.size(); }
    // Appends the text of at least min(want, what is left) more bytes
    // (want > 0).
    void appendNext(size_t want, std::string& out);
    // The same written at `w`, which has room for Room(want) bytes; returns
    // the end of what was written.
    char* decodeNext(size_t want, char* w);
    static size_t Room(size_t want);

private:
    struct Content {};
    StringDecoder(Content, std::string_view content, Vectors vectors)
        : content_(content), vectors_(vectors) {}
    size_t stopFor(size_t want) const;

    std::string_view content_;  // without the quotes
    Vectors vectors_;
    size_t p_ = 0;
};

}  // namespace tavrik::json
