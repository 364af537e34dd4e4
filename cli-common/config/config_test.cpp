/*
 * Tests the configuration record's YAML form and its helpers: Marshal's exact layout and quoting,
 * Unmarshal's reading rules, round trips of every field, long keys written as explicit keys, and
 * texts that are not UTF-8 or hold noncharacters written as !!binary. A seeded generator builds
 * records from the pieces YAML treats specially and checks that each one writes, reads back and
 * writes again to the same text. ApplyChanges and InitCorvaneCredentials are checked on small
 * records, and the last tests pass every Unicode scalar value through a quoted text to show that
 * none is lost.
 */
#include "cli-common/config/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "cli-common/auth/corvane/credentials.h"
#include "cli-common/platform/log.h"

namespace tavrik::config {
namespace {

namespace fs = std::filesystem;

// What Marshal writes for a record with only Env set: every key present, empty texts quoted, an
// empty map as {} and absent credentials as null.
const std::string kDefaultFile =
    "env: prod\n"
    "userid: \"\"\n"
    "project: \"\"\n"
    "region: \"\"\n"
    "keypairs: {}\n"
    "corvanecredentials: null\n";

// ---- file layout ----

TEST(Marshal, WritesEveryKeyInOrder) {
    UserConfig cfg;
    cfg.Env = "prod";
    auto text = Marshal(cfg);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, kDefaultFile);

    cfg.Env = "dev";
    cfg.Project = "p-123";
    // The map orders alpha before zeta whatever the insertion order; "1" is quoted because
    // unquoted it would read back as a number.
    cfg.KeyPairs = {{"zeta", "1"}, {"alpha", "x y"}};
    // An empty credentials record still writes its four keys, its unset expiration as
    // 0001-01-01T00:00:00Z.
    cfg.CorvaneCredentials = std::make_shared<corvane::Credentials>();
    text = Marshal(cfg);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text,
              "env: dev\n"
              "userid: \"\"\n"
              "project: p-123\n"
              "region: \"\"\n"
              "keypairs:\n"
              "  alpha: x y\n"
              "  zeta: \"1\"\n"
              "corvanecredentials:\n"
              "  username: \"\"\n"
              "  authtoken: \"\"\n"
              "  tokenexpiration: 0001-01-01T00:00:00Z\n"
              "  refreshtoken: \"\"\n");

    auto& creds = *cfg.CorvaneCredentials;
    creds.UserName = "alice@example.com";
    creds.AuthToken = "eyJhbGciOi.J9.x-y_z";
    // The expiration goes out with its own offset and fraction of a second, not turned into UTC.
    creds.TokenExpiration = *corvane::Timestamp::ParseRFC3339("2024-05-06T07:08:09.25+02:00");
    text = Marshal(cfg);
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->find("  username: alice@example.com\n"
                         "  authtoken: eyJhbGciOi.J9.x-y_z\n"
                         "  tokenexpiration: 2024-05-06T07:08:09.25+02:00\n"),
              std::string::npos)
        << *text;
}

TEST(Marshal, QuotesTextsThatWouldReadBackAsSomethingElse) {
    // Texts a YAML reader would take as a boolean, number, null, timestamp, merge key or
    // indicator, or whose blanks or line breaks would be lost; the plain list holds look-alikes
    // that stay as written, such as "a:b" with no blank after the colon.
    const std::vector<std::string> quoted = {"",      "true",   "yes",        "on",
                                             "Off",   "y",      "N",          "1",
                                             "-7",    "1.5",    ".5",         "1e3",
                                             "0x1F",  "017",    "0o17",       "0b101",
                                             "1_000", "12:30",  "2020-01-01", "2020-01-01 10:00:00",
                                             ".inf",  ".NaN",   "null",       "Null",
                                             "~",     "<<",     "- x",        "a: b",
                                             "a #b",  "#x",     "*ref",       "&a",
                                             "!tag",  "'q'",    "\"q\"",      "{a}",
                                             "[a]",   "%x",     "@x",         "`x",
                                             " lead", "trail ", "two\nlines", "tab\there",
                                             "ends:", "..."};
    const std::vector<std::string> plain = {"prod",  "my-project", "eu-west-1", "a:b",
                                            "a#b",   "1.2.3.4x",   "x1",        "ünïcode",
                                            "truex", "yes please"};
    auto check = [](const std::string& value, bool wantQuoted) {
        UserConfig cfg;
        cfg.Region = value;
        auto text = Marshal(cfg);
        ASSERT_TRUE(text.ok()) << value;
        // 8 is the length of "region: "; the value runs up to the line that starts with
        // "keypairs:".
        std::string line = text->substr(text->find("region: ") + 8);
        line = line.substr(0, line.find("\nkeypairs:"));
        // Either quote style passes; what must hold in both cases is the exact read-back.
        if (wantQuoted)
            EXPECT_TRUE(line.front() == '"' || line.front() == '\'') << value << " -> " << line;
        else
            EXPECT_EQ(line, value);
        // Whatever the form, it reads back as the same text.
        auto back = Unmarshal(*text);
        ASSERT_TRUE(back.ok()) << value << ": " << back.error().message();
        EXPECT_EQ(back->Region, value);
    };
    for (const auto& v : quoted) check(v, true);
    for (const auto& v : plain) check(v, false);
}

TEST(Unmarshal, RoundTripsEveryField) {
    UserConfig cfg;
    cfg.Env = "staging";
    cfg.UserId = "42";
    cfg.Project = "proj: \"x\"";
    cfg.Region = "'eu'";
    // The key "true", an empty key and an empty value put quoting to the test inside the map as
    // well.
    cfg.KeyPairs = {{"true", "no"}, {"k", ""}, {"", "empty key"}};
    cfg.CorvaneCredentials = std::make_shared<corvane::Credentials>();
    cfg.CorvaneCredentials->UserName = "bob";
    cfg.CorvaneCredentials->RefreshToken = "r#1 x";
    // Nanoseconds and a negative offset, to show that neither is rounded away.
    cfg.CorvaneCredentials->TokenExpiration =
        *corvane::Timestamp::ParseRFC3339("2030-01-02T03:04:05.000000001-07:00");
    auto text = Marshal(cfg);
    ASSERT_TRUE(text.ok());
    auto back = Unmarshal(*text);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(back->Env, cfg.Env);
    EXPECT_EQ(back->UserId, cfg.UserId);
    EXPECT_EQ(back->Project, cfg.Project);
    EXPECT_EQ(back->Region, cfg.Region);
    EXPECT_EQ(back->KeyPairs, cfg.KeyPairs);
    ASSERT_TRUE(back->CorvaneCredentials);
    EXPECT_EQ(back->CorvaneCredentials->UserName, "bob");
    EXPECT_EQ(back->CorvaneCredentials->RefreshToken, "r#1 x");
    EXPECT_EQ(back->CorvaneCredentials->TokenExpiration.RFC3339(),
              "2030-01-02T03:04:05.000000001-07:00");
    // Writing the read-back record again gives the very same text, so the form is stable.
    EXPECT_EQ(*Marshal(*back), *text);
}

// The written form of one keypairs entry, from its key to the end of the
// record's entries.
std::string keyPairsPart(const std::string& text) {
    // Slice of the text from "keypairs:" up to the line break before "corvanecredentials:".
    auto from = text.find("keypairs:");
    return text.substr(from, text.find("\ncorvanecredentials:") - from);
}

TEST(Marshal, LongKeysAreWrittenAsExplicitKeys) {
    // A reader takes "key: value" only for keys of at most 1024 written bytes.
    struct Case {
        std::string key;
        bool explicitKey;
    } cases[] = {
        {std::string(1024, 'k'), false},
        {std::string(1025, 'k'), true},
        {std::string(511, '\t'), false},  // "\t" escapes: 1022 bytes and the quotes
        {std::string(600, '\t'), true},
        {"\xc3\xa9" + std::string(1022, 'e'), false},  // counted in bytes, not characters
        {"\xc3\xa9" + std::string(1023, 'e'), true},
        {std::string(800, '\xe9'), true},  // not UTF-8: written as base64
    };
    for (const auto& c : cases) {
        UserConfig cfg;
        cfg.Project = "p";
        // A second entry follows the long key, so a key written wrongly would also spoil the entry
        // after it.
        cfg.KeyPairs = {{c.key, "v"}, {"after", "w"}};
        auto text = Marshal(cfg);
        ASSERT_TRUE(text.ok());
        const std::string part = keyPairsPart(*text);
        // An explicit key starts its entry with "? " after the map's two-space indent.
        EXPECT_EQ(part.find("\n  ? ") != std::string::npos, c.explicitKey) << part.substr(0, 40);
        auto back = Unmarshal(*text);
        ASSERT_TRUE(back.ok()) << c.key.size() << ": " << back.error().message();
        EXPECT_EQ(back->KeyPairs, cfg.KeyPairs);
        EXPECT_EQ(back->Project, "p");
    }
}

TEST(Marshal, TextsThatAreNotUTF8AreWrittenAsBinary) {
    // Each broken form is written with the !!binary tag and its bytes in base64; well-formed
    // texts, U+FFFD itself included, stay as they are.
    struct Case {
        std::string value;
        std::string written;  // the value's line
    } cases[] = {
        {"-caf\xe9", "!!binary \"LWNhZuk=\""},
        {"\xff", "!!binary \"/w==\""},
        {"a\x80", "!!binary \"YYA=\""},                 // stray continuation byte
        {"\xc0\xaf", "!!binary \"wK8=\""},              // over-long form of "/"
        {"\xe2\x82", "!!binary \"4oI=\""},              // truncated sequence
        {"\xed\xa0\x80", "!!binary \"7aCA\""},          // surrogate
        {"\xf4\x90\x80\x80", "!!binary \"9JCAgA==\""},  // past U+10FFFF
        // Well-formed texts keep today's form.
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"\xef\xbf\xbd", "\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        UserConfig cfg;
        cfg.Project = c.value;
        // The same text is used as the project, a key, a value and a token, so every place a text
        // may sit round-trips it.
        cfg.KeyPairs = {{c.value, c.value}};
        cfg.CorvaneCredentials = std::make_shared<corvane::Credentials>();
        cfg.CorvaneCredentials->AuthToken = c.value;
        auto text = Marshal(cfg);
        ASSERT_TRUE(text.ok());
        EXPECT_NE(text->find("project: " + c.written + "\n"), std::string::npos) << *text;
        auto back = Unmarshal(*text);
        ASSERT_TRUE(back.ok()) << back.error().message();
        EXPECT_EQ(back->Project, c.value);
        EXPECT_EQ(back->KeyPairs, cfg.KeyPairs);
        EXPECT_EQ(back->CorvaneCredentials->AuthToken, c.value);
    }
}

TEST(Unmarshal, BinaryValues) {
    // The tag is accepted on a key as well as on a value, with the base64 plain or quoted.
    auto got = Unmarshal("env: !!binary ZGV2\nkeypairs:\n  !!binary aw==: !!binary \"dg==\"\n");
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->Env, "dev");
    EXPECT_EQ(got->KeyPairs, (std::map<std::string, std::string>{{"k", "v"}}));
    // A block scalar may split the base64 across lines; the line breaks are dropped before
    // decoding.
    EXPECT_EQ(Unmarshal("env: !!binary |\n  ZG\n  V2\n")->Env, "dev");  // folded lines
    // The decoder's own cases are in text/base64_test.cpp.
    auto bad = Unmarshal("env: !!binary \"ZG=V\"\n");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "yaml: invalid base64 in binary field env");
}

// Records built from the pieces that YAML treats specially: indicators,
// blanks, line breaks, control characters, multi-byte and broken UTF-8,
// look-alikes of other types, and lengths around the implicit-key limit.
class RecordGenerator {
public:
    // Seeded, so every run builds the same records and a failure comes back the same way.
    explicit RecordGenerator(unsigned seed) : rng_(seed) {}

    // Every text field is random, with zero to three pairs (duplicate keys collapse in the map),
    // credentials half the time, and an expiration in half of those.
    UserConfig record() {
        UserConfig cfg;
        cfg.Env = text();
        cfg.UserId = text();
        cfg.Project = text();
        cfg.Region = text();
        for (int n = pick(4); n > 0; --n) cfg.KeyPairs[text()] = text();
        if (pick(2) != 0) {
            auto creds = std::make_shared<corvane::Credentials>();
            creds->UserName = text();
            creds->AuthToken = text();
            creds->RefreshToken = text();
            static const char* stamps[] = {"2024-05-06T07:08:09.25+02:00",
                                           "2030-01-02T03:04:05.000000001-07:00"};
            if (pick(2) != 0)
                creds->TokenExpiration = *corvane::Timestamp::ParseRFC3339(stamps[pick(2)]);
            cfg.CorvaneCredentials = std::move(creds);
        }
        return cfg;
    }

private:
    // Uniform in 0 to n - 1; n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    std::string text() {
        static const std::vector<std::string> pieces = {"a",
                                                        "Z",
                                                        "0",
                                                        "1.5",
                                                        "-",
                                                        "?",
                                                        ":",
                                                        ",",
                                                        "[",
                                                        "]",
                                                        "{",
                                                        "}",
                                                        "#",
                                                        "&",
                                                        "*",
                                                        "!",
                                                        "|",
                                                        ">",
                                                        "'",
                                                        "\"",
                                                        "%",
                                                        "@",
                                                        "`",
                                                        "\\",
                                                        " ",
                                                        "\t",
                                                        "\n",
                                                        "\r",
                                                        "\x01",
                                                        "\x7f",
                                                        "\0",
                                                        "~",
                                                        "null",
                                                        "yes",
                                                        "<<",
                                                        "...",
                                                        "---",
                                                        ": ",
                                                        " #",
                                                        "\xc3\xa9",
                                                        "\xe2\x80\xa8",
                                                        "\xc2\x85",
                                                        "\xef\xbb\xbf",
                                                        "\xf0\x9f\x98\x80",
                                                        "\xe9",
                                                        "\xff",
                                                        "\xed\xa0\x80",
                                                        "\xc0\xaf"};
        std::string out;
        // One time in eight an empty text, one in eight a long run of one character, otherwise one
        // to twelve pieces joined.
        switch (pick(8)) {
            case 0:
                return out;
            case 1:  // long: around the implicit-key limit once written
                // 500 to 1099 copies of the first byte of one of the first eight pieces; once
                // escaped or quoted, some of these cross the 1024-byte limit on implicit keys.
                out.assign(static_cast<size_t>(500 + pick(600)), pieces[pick(8)].front());
                return out;
            default:
                for (int n = pick(12); n >= 0; --n) {
                    const std::string& p = pieces[pick(static_cast<int>(pieces.size()))];
                    // A std::string made from the literal "\0" stops at the NUL and is empty, so
                    // an empty piece stands for one NUL byte.
                    out += p.empty() ? std::string(1, '\0') : p;
                }
                return out;
        }
    }

    std::mt19937 rng_;
};

// Expirations are compared by their RFC 3339 text, which keeps offset and nanoseconds.
void expectSameRecord(const UserConfig& a, const UserConfig& b) {
    EXPECT_EQ(a.Env, b.Env);
    EXPECT_EQ(a.UserId, b.UserId);
    EXPECT_EQ(a.Project, b.Project);
    EXPECT_EQ(a.Region, b.Region);
    EXPECT_EQ(a.KeyPairs, b.KeyPairs);
    // A failed ASSERT returns from this helper only; the test itself keeps running.
    ASSERT_EQ(!a.CorvaneCredentials, !b.CorvaneCredentials);
    if (!a.CorvaneCredentials) return;
    EXPECT_EQ(a.CorvaneCredentials->UserName, b.CorvaneCredentials->UserName);
    EXPECT_EQ(a.CorvaneCredentials->AuthToken, b.CorvaneCredentials->AuthToken);
    EXPECT_EQ(a.CorvaneCredentials->RefreshToken, b.CorvaneCredentials->RefreshToken);
    EXPECT_EQ(a.CorvaneCredentials->TokenExpiration.RFC3339(),
              b.CorvaneCredentials->TokenExpiration.RFC3339());
}

TEST(Marshal, EveryRecordReadsBackAsWritten) {
    RecordGenerator gen(20261216);
    for (int i = 0; i < 400; ++i) {
        const UserConfig cfg = gen.record();
        auto text = Marshal(cfg);
        ASSERT_TRUE(text.ok()) << text.error().message();
        auto back = Unmarshal(*text);
        ASSERT_TRUE(back.ok()) << back.error().message() << "\n" << *text;
        SCOPED_TRACE(*text);
        expectSameRecord(*back, cfg);
        auto again = Marshal(*back);
        ASSERT_TRUE(again.ok());
        ASSERT_EQ(*again, *text);
        // Stops at the first failing record so that its trace is not buried under later ones.
        if (HasFailure()) return;
    }
}

TEST(Unmarshal, ReadingRules) {
    // An empty or comment-only document gives an empty record, unknown keys are ignored, the null
    // forms give an empty text, scalars are kept as written, keys are case-sensitive, and a value
    // of the wrong kind, a top level that is not a mapping or very deep nesting fails.
    struct Case {
        std::string yaml;
        bool ok;
        std::string env;
    } cases[] = {
        {"", true, ""},
        {"# only a comment\n\n", true, ""},
        {"env: dev\nsomething: [1, 2]\n", true, "dev"},
        {"env: ~\n", true, ""},
        {"env: null\n", true, ""},
        {"env:\n", true, ""},
        {"env: \"null\"\n", true, "null"},
        {"env: 1.50\n", true, "1.50"},  // the text as written, not a number
        {"env: yes\n", true, "yes"},
        {"Env: dev\n", true, ""},  // keys are lower case
        {"env: [dev]\n", false, ""},
        {"env: {a: b}\n", false, ""},
        {"keypairs: [a]\n", false, ""},
        {"keypairs: {a: [b]}\n", false, ""},
        {"corvanecredentials: text\n", false, ""},
        {"corvanecredentials:\n  tokenexpiration: soon\n", false, ""},
        {"corvanecredentials:\n  username: [a]\n", false, ""},
        {"null\n", false, ""},
        {"---\n", false, ""},
        {"- env: dev\n", false, ""},
        {"just text\n", false, ""},
        {"env: dev\n  bad: indent\n", false, ""},
        {"env: [unclosed\n", false, ""},
        {std::string(5000, '[') + std::string(5000, ']'), false, ""},
    };
    for (const auto& c : cases) {
        auto got = Unmarshal(c.yaml);
        EXPECT_EQ(got.ok(), c.ok) << c.yaml;
        // env is compared only where both the decoder and the case say the document reads.
        if (got.ok() && c.ok) {
            EXPECT_EQ(got->Env, c.env) << c.yaml;
        }
    }

    // An empty expiration reads as the zero time; credentials written as null give no credentials
    // record at all.
    auto creds = Unmarshal("corvanecredentials:\n  username: u\n  tokenexpiration:\n");
    ASSERT_TRUE(creds.ok());
    ASSERT_TRUE(creds->CorvaneCredentials);
    EXPECT_EQ(creds->CorvaneCredentials->UserName, "u");
    EXPECT_TRUE(creds->CorvaneCredentials->TokenExpiration.IsZero());
    auto none = Unmarshal("corvanecredentials: null\n");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->CorvaneCredentials);
}

// An unknown environment fails, yet the credentials record is made anyway; a later call with a
// known environment keeps that same record instead of making a new one.
TEST(InitCorvaneCredentials, FailsForAnEnvironmentTheServiceDoesNotHave) {
    UserConfig cfg;
    cfg.Env = "foo";
    Error err = cfg.InitCorvaneCredentials();
    EXPECT_EQ(err.message(),
              "init corvane credentials: generate URL for environment foo: invalid environment");
    ASSERT_TRUE(cfg.CorvaneCredentials);
    auto same = cfg.CorvaneCredentials;
    cfg.Env = "staging";
    ASSERT_FALSE(cfg.InitCorvaneCredentials());
    EXPECT_EQ(cfg.CorvaneCredentials, same) << "the existing record is kept";
}

TEST(ApplyChanges, OnlyWhatTheRunChangedReachesTheTarget) {
    // seen is the record as it was loaded, mine the run's changed copy and target the record as
    // another run left it: only Region differs between seen and mine, so only Region reaches
    // target.
    UserConfig seen;
    seen.Env = "prod";
    seen.Project = "p1";
    seen.CorvaneCredentials = std::make_shared<corvane::Credentials>();
    seen.CorvaneCredentials->RefreshToken = "r1";
    // Clone gives mine credentials of its own, so changing its token later makes a difference from
    // seen instead of changing seen along with it.
    UserConfig mine = Clone(seen);
    mine.Region = "eu";

    UserConfig target = Clone(seen);  // as another run left it
    target.Project = "p2";
    target.CorvaneCredentials->RefreshToken = "r2";
    ApplyChanges(seen, mine, target);
    EXPECT_EQ(target.Region, "eu");
    EXPECT_EQ(target.Project, "p2") << "another run's change is kept";
    EXPECT_EQ(target.CorvaneCredentials->RefreshToken, "r2");

    // Now the credentials differ, so the whole record is copied into target.
    mine.CorvaneCredentials->RefreshToken = "r3";
    ApplyChanges(seen, mine, target);
    EXPECT_EQ(target.CorvaneCredentials->RefreshToken, "r3");
    EXPECT_NE(target.CorvaneCredentials, mine.CorvaneCredentials) << "copied, not shared";
}

// ---- every code point comes back ----

std::string utf8(char32_t cp) {
    // Encodes a code point without checks, a surrogate included; for example, 0xE9 gives 0xC3
    // 0xA9.
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// The value's line in the written record, and the record read back.
struct Written {
    std::string line;
    UserConfig back;
};
// The value is used as the project and as both key and value of one pair; 9 is the length of
// "project: ", and the line ends before the one that starts with "region:".
Written writeProject(const std::string& value) {
    UserConfig cfg;
    cfg.Project = value;
    cfg.KeyPairs = {{value, value}};
    auto text = Marshal(cfg);
    EXPECT_TRUE(text.ok());
    const size_t from = text->find("project: ") + 9;
    Written w{text->substr(from, text->find("\nregion:") - from), {}};
    auto back = Unmarshal(*text);
    EXPECT_TRUE(back.ok()) << back.error().message();
    if (back.ok()) w.back = std::move(*back);
    return w;
}

TEST(MarshalCodePoints, QuotedTextsKeepEveryCodePoint) {
    // A leading blank makes a text quoted.  The emitter escapes C0 and C1
    // controls, the no-break space and the byte order mark, writes the rest
    // as they are, and would put U+FFFD in the place of a noncharacter: such
    // a text goes out as binary instead.
    const std::string bin = "!!binary ";
    // Noncharacters in a quoted text send the whole text out as binary; controls, the no-break
    // space and the byte order mark are escaped; line and paragraph separators and other code
    // points stay as they are.
    struct Case {
        std::string value;
        std::string line;
    } cases[] = {
        {" p" + utf8(0xFFFF), bin + "\"IHDvv78=\""},
        {" " + utf8(0xFFFE), bin + "\"IO+/vg==\""},
        {" " + utf8(0xFDD0), bin + "\"IO+3kA==\""},
        {" " + utf8(0xFDEF), bin + "\"IO+3rw==\""},
        {" " + utf8(0x1FFFE), bin + "\"IPCfv74=\""},
        {" " + utf8(0x10FFFF), bin + "\"IPSPv78=\""},
        {"- " + utf8(0xFFFF), bin + "\"LSDvv78=\""},
        {std::string(" \x01\x7f"), "\" \\x01\x7f\""},
        {" " + utf8(0x85) + utf8(0x9F), "\" \\x85\\x9f\""},
        {" " + utf8(0xA0), "\" \\xa0\""},
        {" " + utf8(0xFEFF), "\" \\ufeff\""},
        {" " + utf8(0x2028) + utf8(0x2029), "\" " + utf8(0x2028) + utf8(0x2029) + "\""},
        {" " + utf8(0x1F600), "\" " + utf8(0x1F600) + "\""},
        {" " + utf8(0xFFFD) + utf8(0xFDCF) + utf8(0xFDF0),
         "\" " + utf8(0xFFFD) + utf8(0xFDCF) + utf8(0xFDF0) + "\""},
        // The emitter quotes a byte order mark on its own account.
        {"a" + utf8(0xFEFF), "\"a\\ufeff\""},
        {"a" + utf8(0xFEFF) + utf8(0xFFFF), bin + "\"Ye+7v++/vw==\""},
        // Plain texts keep their form, noncharacters included.
        {"p" + utf8(0xFFFF), "p" + utf8(0xFFFF)},
        {utf8(0xFDD0) + "x" + utf8(0x10FFFE), utf8(0xFDD0) + "x" + utf8(0x10FFFE)},
    };
    for (const auto& c : cases) {
        const Written w = writeProject(c.value);
        EXPECT_EQ(w.line, c.line) << c.value;
        EXPECT_EQ(w.back.Project, c.value) << c.line;
        EXPECT_EQ(w.back.KeyPairs, (std::map<std::string, std::string>{{c.value, c.value}}))
            << c.line;
    }
}

TEST(MarshalCodePoints, EveryCodePointReadsBack) {
    // Every scalar value, in runs written as quoted texts: a plain text goes
    // out byte for byte.
    std::string run = " ";
    // Marshal's result is dereferenced without a check; the run is reset to a single blank after
    // each check.
    auto check = [&] {
        UserConfig cfg;
        cfg.Project = run;
        auto back = Unmarshal(*Marshal(cfg));
        ASSERT_TRUE(back.ok()) << back.error().message();
        ASSERT_EQ(back->Project, run);
        run = " ";
    };
    // A run is checked each time the low twelve bits of cp are all ones, so every 4096 code points
    // and at 0x10FFFF last; since 0xDFFF is skipped, the run from 0xD000 goes on to 0xEFFF.
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        run += utf8(cp);
        if ((cp & 0xFFF) == 0xFFF) check();
    }
}

}  // namespace
}  // namespace tavrik::config
