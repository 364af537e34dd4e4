#include "cli-cmd-mm/logtext/logtext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli-cmd-mm/logtext/line_renderer.h"
#include "cli-cmd-mm/logtext/reading.h"
#include "cli-cmd-mm/logtext/text_form.h"
#include "tests/support/counting_buf.h"

namespace tavrik::logtext {
namespace {

// Renders `body` as text and returns (stdout, error).
std::pair<std::string, std::string> render(const std::string& body) {
    std::ostringstream out;
    Error err = WriteText(out, body);
    return {out.str(), err.message()};
}

TEST(FormatNumber, ShortestFormWithExponentRule) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {7, "7"},
        {3.5, "3.5"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {123456, "123456"},
        {1000000, "1e+06"},
        {1234567, "1.234567e+06"},
        {100000, "100000"},
        {-2.5, "-2.5"},
        {-0.0, "-0"},
        {0, "0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456.789, "123456.789"},
        {1e21, "1e+21"},
        {1.5e-300, "1.5e-300"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
        {9007199254740993.0, "9.007199254740992e+15"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatNumber(c.value), c.text) << c.text;
}

TEST(DecodeJson, ReadsNumbersAsDoublesAndKeepsLastDuplicate) {
    struct Case {
        const char* json;
        const char* form;  // default text form of the decoded value
    } cases[] = {
        {R"({"b":1,"a":[1,"x",null,true],"c":{"z":null,"y":2e6}})",
         "map[a:[1 x <nil> true] b:1 c:map[y:2e+06 z:<nil>]]"},
        {R"({"k":1,"k":2})", "map[k:2]"},
        {"12345678901234567890", "1.2345678901234567e+19"},
        {"1e-400", "0"},
        {R"("\u00e9\ud83d\ude00")", "\xc3\xa9\xf0\x9f\x98\x80"},
        // A lone surrogate and a stray byte become U+FFFD.
        {R"("a\ud800b")",
         "a\xef\xbf\xbd"
         "b"},
        {"\"a\xff\"", "a\xef\xbf\xbd"},
        {" \r\n[]\t", "[]"},
        {"{}", "map[]"},
    };
    for (const auto& c : cases) {
        auto v = decodeJson(c.json);
        ASSERT_TRUE(v.ok()) << c.json << ": " << v.error().message();
        std::string form;
        appendTextForm(form, *v);
        EXPECT_EQ(form, c.form) << c.json;
    }
}

TEST(DecodeJson, RefusesWhatIsNotOneJsonValue) {
    struct Case {
        const char* json;
        const char* message;
    } cases[] = {
        {"", "unexpected end of JSON input"},
        {"{\"a\":", "unexpected end of JSON input"},
        {"hello", "invalid character 'h' looking for beginning of value"},
        {"{} x", "invalid character 'x' after top-level value"},
        {"{\"a\" 1}", "invalid character '1' after object key"},
        {"[1 2]", "invalid character '2' after array element"},
        {"{1:2}", "invalid character '1' looking for beginning of object key string"},
        {"\"a\tb\"", "invalid character '\\t' in string literal"},
        {"01", "invalid character '1' after top-level value"},
        {"1e999", "cannot decode number 1e999 into a 64-bit floating-point value"},
        // A value cut short inside a token is reported by the blank that
        // stands for the missing byte, as the re-indenter reports it.
        {"tru", "invalid character ' ' in literal true (expecting 'e')"},
        {"-", "invalid character ' ' in numeric literal"},
        {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
    };
    for (const auto& c : cases) {
        auto v = decodeJson(c.json);
        ASSERT_FALSE(v.ok()) << c.json;
        EXPECT_EQ(v.error().message(), c.message) << c.json;
    }
}

TEST(DecodeJson, DeepNestingIsRefusedNotACrash) {
    const size_t limit = 10000;
    auto deep = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    auto ok = decodeJson(deep(limit));
    ASSERT_TRUE(ok.ok());
    std::string form;
    appendTextForm(form, *ok);
    EXPECT_EQ(form, deep(limit));
    auto v = decodeJson(deep(limit + 1));
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().message(), "invalid character '[' exceeded max depth");
}

TEST(ScanEntry, PlainLinesReadAsTheLexerReadsThem) {
    // Lines the one-pass reading takes, lines it leaves to the lexer at
    // every step, and lines that are no entry at all: members and verdict
    // must be the lexer's.
    const char* lines[] = {
        R"({"@mt":"Player {Id}","Id":7,"Elapsed":1.5e2,"ok":true,"x":null,"f":false})",
        " \t{ \"a\" : [ 1 , \"x\" ,true ] , \"b\":{ \"k\" : -0.5 },\"c\":[ ],\"d\":{ } }\r ",
        R"({})",
        R"({"k":1,"k":2})",
        R"({"Players":[1,2,3],"Pool":{"region":"eu","mode":"ranked"}})",
        // Left to the lexer: a name to decode, nesting past one level.
        R"({"a\"b":1,"\u00e9":2})",
        "{\"\xff\":2,\"\xc3\xa9\":1,\"then\":\"enough bytes after the names\"}",
        R"({"a name longer than sixteen bytes":1,"\u00e9 and a name past sixteen":2})",
        R"({"a":[[1]],"b":{"c":{"d":2}}})",
        R"({"a":[{"b":1}]})",
        R"(null)",
        // Numbers beyond a double, at either depth.
        R"({"n":1e400})",
        R"({"n":[1,-1e999]})",
        // No entry: not an object, broken, or something after it.
        R"([1,2])",
        R"("text")",
        R"({"a":1)",
        R"({"a":1,})",
        R"({"a" 1})",
        R"({"a":[1,]})",
        R"({"a":{"b"}})",
        R"({"a":tru})",
        R"({"a":"\q"})",
        R"({"a":01})",
        R"({"a":1}x)",
        R"({"a":1} {})",
        "{\"a\":\"\x01\"}",
        R"({"a":)",
        R"({)",
        "",
    };
    for (const char* line : lines) {
        LogEntry fast, lexed;
        const bool read = scanEntry(line, fast);
        EXPECT_EQ(read, scanEntry(line, lexed, LineReading::LexerOnly)) << line;
        EXPECT_TRUE(!read || fast.members == lexed.members) << line;
    }
}

TEST(BuildLogEntryFromTemplate, SubstitutesPlaceholders) {
    struct Case {
        const char* entry;
        const char* message;
        bool ok;
    } cases[] = {
        {R"({"@mt":"Player {Id} joined","Id":7})", "Player 7 joined", true},
        {R"({"@mt":"{A} and {A}","A":"x"})", "x and x", true},
        // A null field and an absent one keep their placeholders, and so
        // does anything that is not exactly a field name.
        {R"({"@mt":"{N} {Missing} {A:l} {@A}","N":null,"A":1})", "{N} {Missing} {A:l} {@A}", true},
        {R"({"@mt":"big {V} flag {F}","V":1000000,"F":true})", "big 1e+06 flag true", true},
        {R"({"@mt":"self: {@mt}"})", "self: self: {@mt}", true},
        {R"({"@mt":"obj {O} arr {L}","O":{"b":[1,null],"a":"s"},"L":[]})",
         "obj map[a:s b:[1 <nil>]] arr []", true},
        // Fields are applied in name order, and a later field searches the
        // text that an earlier one inserted.
        {R"({"@mt":"{a}","a":"{b}","b":"B"})", "B", true},
        {R"({"@mt":"{b}","b":"{a}","a":"A"})", "{a}", true},
        // A placeholder that an insertion completes counts too, whichever
        // side of the inserted text it starts or ends on.
        {R"({"@mt":"{{a}}","a":"b","b":"B"})", "B", true},
        {R"({"@mt":"{a}b}","a":"{","b":"B"})", "B", true},
        {R"({"@mt":"x{a}{a}y","a":"{","b":"B"})", "x{{y", true},
        {R"({"@mt":"{a}{c}","a":"{b","b":"B","c":"}"})", "{b}", true},
        {R"({"@mt":"{a}{a}}","a":"{b","b":"B"})", "{bB", true},
        {R"({"@mt":"{z{b}z}","b":"X","zXz":"Y"})", "Y", true},
        {R"({"@mt":"{a}b} {a}","a}b":"K"})", "K {a}", true},
        {R"({"@mt":"{a}b} {a}","a}b":"K","a":"A"})", "Ab} A", true},
        // The last of repeated fields counts, also for the template itself.
        {R"({"@mt":"{A}","A":1,"A":2})", "2", true},
        {R"({"@mt":"first","@mt":"{B}","B":"b"})", "b", true},
        {R"({"@mt":"{A}","A":1,"A":null})", "{A}", true},
        {R"({"@m\u0074":"escaped {k\u0065y}","key":"name"})", "escaped name", true},
        {R"({"@mt":"{key}","k\u0065y":"v"})", "v", true},
        {R"({"@mt":5,"message":"m"})", "", false},
        {R"({"@mt":null})", "", false},
    };
    for (const auto& c : cases) {
        LogEntry entry;
        ASSERT_TRUE(scanEntry(c.entry, entry)) << c.entry;
        auto [message, ok] = buildLogEntryFromTemplate(entry);
        EXPECT_EQ(ok, c.ok) << c.entry;
        EXPECT_EQ(message, c.message) << c.entry;
    }
}

TEST(BuildLogEntryFromTemplate, StreamedFromAnyFieldOnAsWhenHeld) {
    // Past a size the substituted text leaves memory for a chain of
    // substitutions, from whichever field got it there: every limit must
    // give the text that holding it whole gives.
    const char* entries[] = {
        R"({"@mt":"Player {Id} joined {Id}{Id}","Id":7,"Z":"z"})",
        R"({"@mt":"{a} {b} {c}","a":"{b}{c}","b":"[{c}]","c":"long value here"})",
        R"({"@mt":"{{a}}","a":"b","b":"B"})",
        R"({"@mt":"{a}b}","a":"{","b":"B"})",
        R"({"@mt":"x{a}{a}y","a":"{","b":"B"})",
        R"({"@mt":"{a}{c}","a":"{b","b":"B","c":"}"})",
        R"({"@mt":"{a}{a}}","a":"{b","b":"B"})",
        R"({"@mt":"{A}{B}{A}","A":[1,"x",[2]],"B":{"k":1}})",
    };
    for (const char* e : entries) {
        LogEntry entry;
        ASSERT_TRUE(scanEntry(e, entry)) << e;
        const auto held = buildLogEntryFromTemplate(entry);
        for (size_t limit = 0; limit <= held.first.size() + 20; ++limit)
            EXPECT_EQ(buildLogEntryFromTemplate(entry, limit), held) << e << " limit " << limit;
    }
}

TEST(BuildLogEntryFromTemplate, IntegersReadAsDoubles) {
    // Integers short enough to be exact are written from their text; that
    // must be what formatting the double gives.
    for (const char* n :
         {"0", "-0", "7", "-5", "999999", "1000000", "-1234567", "3907149204", "120000000000000",
          "999999999999999", "1000000000000000", "9007199254740993", "12345678901234567890"}) {
        LogEntry entry;
        const std::string line = std::string(R"({"@mt":"{N}","N":)") + n + "}";
        ASSERT_TRUE(scanEntry(line, entry)) << n;
        EXPECT_EQ(buildLogEntryFromTemplate(entry).first, formatNumber(std::strtod(n, nullptr)))
            << n;
    }
}

TEST(TextFormFromText, WritesWhatTheDecodedValueWrites) {
    // Values without objects inside are written from their text; what the
    // decoded value writes is the reference.  Nested objects are left to it.
    struct Case {
        const char* json;
        bool fromText;
    } cases[] = {
        {R"([1,"a\u00e9",[true,false,null],[],{}])", true},
        {R"([7.50,-0.0,1e300,123456789012345678])", true},
        {R"({"b":1,"a":"x","B":[2,{}],"":null,"\u00e9":"e"})", true},
        {R"({"k":1,"k":2,"j":{},"k":[3]})", true},
        {R"({"a\"b":true,"a":false})", true},
        {"{}", true},
        {" { } ", true},
        {" [ ] ", true},
        {R"( { "b" : 1 , "a" : "x" , "b" : 1e2 } )", true},
        {R"([ 1 , "a" , -2.5E-3 , null ])", true},
        {R"({"k":1,"b":0,"_":[],"B":true,"k":2})", true},
        {R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,"k":11,"l":12,"m":13,"n":14,"o":15,"p":16,"a":17})",
         true},
        {R"({"big":1e999})", false},
        {R"([1,1e999])", false},
        {R"({"o":{"x":1}})", false},
        {R"([{"x":1}])", false},
    };
    for (const auto& c : cases) {
        std::string want;
        if (c.fromText) {
            auto decoded = decodeJson(c.json);
            ASSERT_TRUE(decoded.ok()) << c.json;
            appendTextForm(want, *decoded);
        }
        const std::string_view json =
            std::string_view(c.json).substr(std::string_view(c.json).find_first_not_of(' '));
        std::string got = "kept";
        const bool fromText = json[0] == '{' ? appendShallowObjectTextForm(got, json)
                                             : appendObjectFreeTextForm(got, json);
        EXPECT_EQ(fromText, c.fromText) << c.json;
        EXPECT_EQ(got, fromText ? "kept" + want : "kept") << c.json;
    }
}

TEST(ExtractMessageFromPayload, OnlyTextMessages) {
    struct Case {
        const char* entry;
        const char* message;
        bool ok;
    } cases[] = {
        {R"({"message":"hi"})", "hi", true},
        {R"({"message":""})", "", true},
        {R"({"message":3})", "", false},
        {R"({"other":"x"})", "", false},
    };
    for (const auto& c : cases) {
        LogEntry entry;
        ASSERT_TRUE(scanEntry(c.entry, entry)) << c.entry;
        auto [message, ok] = extractMessageFromPayload(entry);
        EXPECT_EQ(ok, c.ok) << c.entry;
        EXPECT_EQ(message, c.message) << c.entry;
    }
}

TEST(WriteText, RendersInstancesLineByLine) {
    struct Case {
        const char* name;
        std::string body;
        std::string out;
    } cases[] = {
        {"worked example",
         R"({"logs":{"i-1":"{\"@mt\":\"Player {Id} joined\",\"Id\":7,\"timestamp\":\"2020-01-01T00:00:00Z\"}\nready"}})",
         "Instance i-1\n2020-01-01T00:00:00Z\tPlayer 7 joined\nready\n"},
        {"empty logs object", R"({"logs":{}})", ""},
        {"no logs member", R"({"other":1})", ""},
        {"null logs", R"({"logs":null})", ""},
        {"null document", "null", ""},
        {"empty text has no header", R"({"logs":{"a":"","b":null}})", ""},
        {"single line feed gives the header only", R"({"logs":{"a":"\n"}})", "Instance a\n"},
        {"instances in name order", R"({"logs":{"b":"2","a":"1"}})",
         "Instance a\n1\nInstance b\n2\n"},
        {"message without timestamp", R"({"logs":{"a":"{\"message\":\"m\"}"}})", "Instance a\nm\n"},
        {"template wins over message", R"({"logs":{"a":"{\"@mt\":\"t\",\"message\":\"m\"}"}})",
         "Instance a\nt\n"},
        {"entries without a usable message are left out",
         R"({"logs":{"a":"{\"x\":1}\n{\"message\":2}\nnull\n{\"@mt\":1,\"message\":\"m\"}\nend"}})",
         "Instance a\nend\n"},
        {"lines that are not one JSON object are written unchanged",
         R"({"logs":{"a":"[1, 2]\n\"str\"\n{broken\n42\n{\"message\":\"m\"} x\n)"
         R"({\"message\":\"m\",\"n\":1e999}\nnull x"}})",
         "Instance a\n[1, 2]\n\"str\"\n{broken\n42\n{\"message\":\"m\"} x\n"
         "{\"message\":\"m\",\"n\":1e999}\nnull x\n"},
        {"carriage return: JSON still decodes, plain line keeps it",
         R"({"logs":{"a":"{\"message\":\"m\"}\r\nplain\r\n"}})", "Instance a\nm\nplain\r\n"},
        {"empty lines are skipped", R"({"logs":{"a":"x\n\n\ny\n"}})", "Instance a\nx\ny\n"},
        {"timestamp that is not text keeps its column",
         R"({"logs":{"a":"{\"message\":\"m\",\"timestamp\":12}"}})", "Instance a\n12\tm\n"},
        {"repeated logs members add up", R"({"logs":{"a":"1"},"logs":{"b":"2","a":"3"}})",
         "Instance a\n3\nInstance b\n2\n"},
        {"other members are ignored whatever they hold",
         R"({"meta":[1,{"x":null}],"logs":{"a":"1"}})", "Instance a\n1\n"},
        {"numbers beyond a double outside logs are skipped, not read",
         R"({"count":1e400,"logs":{"a":"1"},"meta":[-1E+999,{"x":1e400}],"n":)" +
             std::string(400, '9') + "}",
         "Instance a\n1\n"},
    };
    for (const auto& c : cases) {
        auto [out, err] = render(c.body);
        EXPECT_EQ(err, "") << c.name;
        EXPECT_EQ(out, c.out) << c.name;
    }
}

TEST(WriteText, TextRenderedInPiecesComesOutAsRenderedInTurn) {
    // Instances are cut into pieces between lines, which a second thread
    // renders as well, in memory up to a limit; past it the writer renders
    // the piece itself.  Cuts after every line, and limits that leave none,
    // some and all of the pieces to the writer, give the same output.  One
    // text has escaped backslashes before an n, which make no line break,
    // and a lone surrogate and a UTF-8 sequence beside line breaks.
    std::string body = R"({"logs":{"z":null,"e":"",)";
    for (int i = 0; i < 9; ++i) {
        std::string text;
        for (int line = 0; line <= i * i; ++line)
            text += R"({\"@mt\":\"n {N} of {I}\",\"N\":)" + std::to_string(line) + R"(,\"I\":\"i)" +
                    std::to_string(i) + R"(\"}\nplain\n)";
        body += "\"i" + std::to_string(i) + "\":\"" + text + "\",";
    }
    body +=
        R"("escapes":"x\\ny\\\nz\ud800\n\udc00w\\\\n\u00e9\n\n{\"@mt\":\"a {A}\",\"A\":\"\\\\n\"}\nend",)";
    body += R"("last":"x"}})";
    std::ostringstream inTurn;
    ASSERT_FALSE(WriteText(inTurn, body, {.secondThread = false}));
    ASSERT_TRUE(inTurn.str().ends_with("n 64 of i8\nplain\nInstance last\nx\n"));
    ASSERT_NE(inTurn.str().find("Instance i8\nn 0 of i8\n"), std::string::npos);
    ASSERT_NE(
        inTurn.str().find("Instance escapes\nx\\ny\\\nz\xEF\xBF\xBD\n\xEF\xBF\xBDw\\\\n\xC3\xA9\n"
                          "a \\n\nend\n"),
        std::string::npos)
        << inTurn.str();
    for (bool ahead : {false, true})
        for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{8}, size_t{13},
                             size_t{21}, size_t{34}, size_t{55}, size_t{1000}})
            for (size_t held : {size_t{0}, size_t{200}, size_t{1000}, size_t{16} << 20}) {
                std::ostringstream out;
                ASSERT_FALSE(WriteText(
                    out, body, {.secondThread = ahead, .aheadMemory = held, .batchBytes = piece}));
                EXPECT_EQ(out.str(), inTurn.str())
                    << "ahead " << ahead << ", piece " << piece << ", held " << held;
            }
}

using tavrik::testing::CountingBuf;

TEST(WriteText, TemplatesMetAgainRenderAsWhenFirstMet) {
    // A renderer keeps the templates it has read for the lines after.  More
    // templates than it keeps, ones of equal length, one too long to keep
    // and ones it cannot substitute at once, met in turn and again: each
    // line must come out as it does on its own.
    const std::vector<std::string> templates = {
        "a {A} b",       "a {B} b",
        "{A}{B}",        "x {{A}} y",
        "{A} {Missing}", "t1 {A}",
        "t2 {A}",        "t3 {B}",
        "t4 {A}{A}",     "plain text",
        "{A:l} and {B}", "a {A} c",
        "\\u0041 {A}",   std::string(1100, 'x') + " {A}",
    };
    auto literal = [](const std::string& json) {
        std::string out;
        for (char c : json) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out;
    };
    auto line = [&](size_t i) {
        return literal(R"({"@mt":")" + templates[i % templates.size()] + R"(","A":)" +
                       std::to_string(i) + R"(,"B":"b)" + std::to_string(i) + R"(","A}":"K"})");
    };
    std::string text, expected = "Instance a\n";
    for (size_t i = 0; i < 5 * templates.size(); ++i) {
        const size_t pick = (i * 7) % (templates.size() + 3);
        text += line(pick) + "\\n";
        auto [alone, err] = render(R"({"logs":{"a":")" + line(pick) + R"("}})");
        ASSERT_EQ(err, "") << pick;
        expected += alone.substr(std::string("Instance a\n").size());
    }
    auto [out, err] = render(R"({"logs":{"a":")" + text + R"("}})");
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, expected);
}

TEST(WriteText, TextStreamsAmplifiedTemplatesInBoundedPieces) {
    // A 60 KB response whose template repeats a 30 KB field ten thousand
    // times renders to 300 MB; it must go out as it is produced.
    std::string templ;
    for (int i = 0; i < 10000; ++i) templ += "{F}";
    const std::string field(30000, 'v');
    const std::string line = R"({\"@mt\":\")" + templ + R"(\",\"F\":\")" + field + R"(\"})";
    const std::string body = R"({"logs":{"i":")" + line + R"("}})";
    CountingBuf buf;
    std::ostream out(&buf);
    Error err = WriteText(out, body);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(buf.total, std::string("Instance i\n").size() + 10000 * field.size() + 1);
    EXPECT_EQ(buf.head, "Instance i\n" + field.substr(0, 64 - 11));
    EXPECT_LE(buf.largestWrite, size_t{128} << 10);
}

TEST(WriteText, TextFailsBeforeWritingAnything) {
    struct Case {
        const char* body;
        const char* err;
    } cases[] = {
        {"not json", "Parsing log details: invalid character 'o' in literal null (expecting 'u')"},
        {R"({"logs":[]})", "Parsing log details: cannot decode array into logs of type object"},
        {R"({"logs":{"a":"x","b":5}})",
         "Parsing log details: cannot decode number into logs value of type string"},
        {"[]", "Parsing log details: cannot decode array into logResults"},
        // Where a number's value is read, one beyond a double still fails.
        {R"({"count":1e400,"logs":{"a":1e400}})",
         "Parsing log details: cannot decode number 1e400 into a 64-bit floating-point value"},
        {R"({"logs":1e400})",
         "Parsing log details: cannot decode number 1e400 into a 64-bit floating-point value"},
        {"-1e400",
         "Parsing log details: cannot decode number -1e400 into a 64-bit floating-point value"},
        {R"({"logs":{"a":"ok","b":"bad \q"}})",
         "Parsing log details: invalid character 'q' in string escape code"},
        {R"({"logs":{"a":"\u12"}})",
         "Parsing log details: invalid character '\"' in \\u hexadecimal character escape"},
        // A syntax error further on outweighs a value of the wrong kind.
        {R"({"logs":{"a":5},"x":})",
         "Parsing log details: invalid character '}' looking for beginning of value"},
    };
    for (const auto& c : cases) {
        auto [out, err] = render(c.body);
        EXPECT_EQ(err, c.err) << c.body;
        EXPECT_EQ(out, "") << c.body;
    }
}

}  // namespace
}  // namespace tavrik::logtext
