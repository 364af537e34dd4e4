/*
 * Table-driven checks of DetectContentType and GetFileContentType. Signatures go straight to the
 * detector. File cases go through TempFile, which writes the bytes to a fresh file and rewinds it,
 * so the function starts from a known position. Each row puts its label or content in the failure
 * message, so one broken rule names itself without stopping the rest.
 */
#include "cli-common/platform/mime.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace tavrik::platform {
namespace {

using namespace std::string_literals;

// Near misses sit beside the hits. "<htmlx>", and "<html" with nothing after the name, fall
// through to plain text. The last row puts its NUL at index 512, just past kSniffLen, so it is
// never looked at.
TEST(DetectContentType, FollowsTheSniffingRulesInOrder) {
    struct Case {
        const char* what;
        // A std::string so that the "s" literals keep their embedded zero bytes; a plain C string
        // would stop at the first one and test a shorter input.
        std::string data;
        std::string want;
    } cases[] = {
        {"empty", "", "text/plain; charset=utf-8"},
        {"binary", "\x01\x02\x03"s, "application/octet-stream"},

        {"doctype", "<!DOCTYPE html>\n<html>", "text/html; charset=utf-8"},
        {"html after white space, any case", " \t\r\n<HtMl><body>", "text/html; charset=utf-8"},
        {"tag ended by a blank", "<p class=x>", "text/html; charset=utf-8"},
        {"comment", "<!-- x -->", "text/html; charset=utf-8"},
        {"tag name must end", "<htmlx>", "text/plain; charset=utf-8"},
        {"tag at the end of data", "<html", "text/plain; charset=utf-8"},
        {"xml", "\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
        {"pdf", "%PDF-1.7", "application/pdf"},
        {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
        {"pdf needs the start", " %PDF-1.7", "text/plain; charset=utf-8"},

        {"utf-16be bom", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
        {"utf-16le bom", "\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
        {"utf-8 bom", "\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},

        {"icon", "\x00\x00\x01\x00\x01"s, "image/x-icon"},
        {"cursor", "\x00\x00\x02\x00\x01"s, "image/x-icon"},
        {"bmp", "BM\x11\x22"s, "image/bmp"},
        {"gif87", "GIF87a", "image/gif"},
        {"gif89", "GIF89a\x01", "image/gif"},
        {"webp", "RIFF\x10\x20\x30\x40WEBPVP8 "s, "image/webp"},
        {"png", "\x89PNG\r\n\x1A\n"s, "image/png"},
        {"jpeg", "\xFF\xD8\xFF\xE0"s, "image/jpeg"},

        {"basic audio", ".snd\x00"s, "audio/basic"},
        {"aiff",
         "FORM\x00\x00\x01\x00"
         "AIFF"s,
         "audio/aiff"},
        {"mp3", "ID3\x03"s, "audio/mpeg"},
        {"ogg", "OggS\x00\x02"s, "application/ogg"},
        {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
        {"avi",
         "RIFF\x01\x02\x03\x04"
         "AVI LIST"s,
         "video/avi"},
        {"wave", "RIFF\x01\x02\x03\x04WAVEfmt "s, "audio/wave"},
        {"mp4",
         "\x00\x00\x00\x18"
         "ftypmp42\x00\x00\x00\x00mp42isom"s,
         "video/mp4"},
        {"mp4 brand in the compatible list",
         "\x00\x00\x00\x14"
         "ftypisom\x00\x00\x02\x00mp41"s,
         "video/mp4"},
        {"mp4 box larger than the data",
         "\x00\x00\x01\x04"
         "ftypmp42\x00\x00\x00\x00"s,
         "application/octet-stream"},
        {"webm", "\x1A\x45\xDF\xA3\x01"s, "video/webm"},

        {"embedded opentype", std::string(34, '\x01') + "LP", "application/vnd.ms-fontobject"},
        {"ttf", "\x00\x01\x00\x00\x00"s, "font/ttf"},
        {"otf", "OTTO\x00"s, "font/otf"},
        {"collection", "ttcf\x00"s, "font/collection"},
        {"woff", "wOFF\x00"s, "font/woff"},
        {"woff2", "wOF2\x00"s, "font/woff2"},

        {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
        {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
        {"zip signature alone", "PK\x03\x04"s, "application/zip"},
        {"empty zip archive is not a local file", "PK\x05\x06"s, "application/octet-stream"},
        {"rar 4", "Rar!\x1A\x07\x00\x01"s, "application/x-rar-compressed"},
        {"rar 5", "Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
        {"wasm",
         "\x00"
         "asm\x01\x00\x00\x00"s,
         "application/wasm"},

        {"text", "hello, world\n", "text/plain; charset=utf-8"},
        {"text with escape and form feed", "a\x1B[0m\x0C", "text/plain; charset=utf-8"},
        {"vertical tab is binary", "a\x0B", "application/octet-stream"},
        {"nul is binary", "a\x00"s, "application/octet-stream"},
        {"only the first 512 bytes count", std::string(512, 'a') + "\x00"s,
         "text/plain; charset=utf-8"},
    };
    // EXPECT rather than ASSERT, so every mismatching row is reported in one run.
    for (const auto& c : cases) EXPECT_EQ(DetectContentType(c.data), c.want) << c.what;
}

class TempFile {
public:
    explicit TempFile(const std::string& content) {
        // A writable array, because mkstemp replaces the trailing X characters in place with the
        // name it created.
        char path[] = "/tmp/mime-XXXXXX";
        int fd = ::mkstemp(path);
        path_ = path;
        // Opens the file for reading as well as writing, in binary mode, so the written bytes come
        // back unchanged.
        f_ = ::fdopen(fd, "w+b");
        std::fwrite(content.data(), 1, content.size(), f_);
        // Pushes the stream's buffered bytes into the file before anything reads them.
        std::fflush(f_);
        std::rewind(f_);
    }
    // Removes the file by path after closing it, so a run leaves nothing behind.
    ~TempFile() {
        std::fclose(f_);
        ::unlink(path_.c_str());
    }
    std::FILE* get() const { return f_; }

private:
    std::string path_;
    std::FILE* f_;
};

TEST(GetFileContentType, JudgesTheZeroPaddedStartOfTheFile) {
    // Eleven bytes of text are judged with 501 zero bytes after them, so they read as binary. 512
    // 'x' fill the buffer exactly and leave no padding. In the longer case the NUL at index 600
    // lies past the bytes read.
    struct Case {
        std::string content, want;
    } cases[] = {
        {"PK\x03\x04"s, "application/zip"},
        // The zero bytes that fill the buffer make short text look binary.
        {"plain text\n", "application/octet-stream"},
        {std::string(512, 'x'), "text/plain; charset=utf-8"},
        {std::string(600, 'x') + "\x00"s, "text/plain; charset=utf-8"},
    };
    for (const auto& c : cases) {
        TempFile f(c.content);
        auto type = GetFileContentType(f.get());
        ASSERT_TRUE(type) << type.error().message();
        // Only the first 16 bytes label a failure, which keeps the long cases readable.
        EXPECT_EQ(*type, c.want) << c.content.substr(0, 16);
    }
}

TEST(GetFileContentType, LeavesTheReadPositionAlone) {
    TempFile f(
        "PK\x03\x04"
        "abcdef"s);
    // Position 6 is the "c" of "abcdef": four signature bytes come first, then 'a' at 4 and 'b' at
    // 5. So four bytes read from an untouched position must give "cdef".
    std::fseek(f.get(), 6, SEEK_SET);
    ASSERT_TRUE(GetFileContentType(f.get()));
    char rest[4] = {};
    ASSERT_EQ(std::fread(rest, 1, 4, f.get()), 4u);
    EXPECT_EQ(std::string(rest, 4), "cdef");
}

TEST(GetFileContentType, RefusesAnEmptyFile) {
    TempFile f("");
    auto type = GetFileContentType(f.get());
    ASSERT_FALSE(type);
    EXPECT_EQ(type.error().message(), "can't determine content type from 0 length buffer");
}

}  // namespace
}  // namespace tavrik::platform
