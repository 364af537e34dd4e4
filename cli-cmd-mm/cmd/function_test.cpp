#include <gtest/gtest.h>

#include <string>

#include "cli-cmd-mm/cmd/internal.h"

namespace tavrik::mm {
namespace {

TEST(ValidateName, RefusesOnlyNamesBlankAfterUnicodeTrimming) {
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        {"f1", true},
        {"  f1  ", true},
        {"a b", true},
        {"", false},
        {"   ", false},
        {"\t\n\v\f\r ", false},
        {"\xc2\x85\xc2\xa0", false},                      // next line, no-break space
        {"\xe3\x80\x80\xe2\x80\x82\xe2\x80\xa8", false},  // ideographic, en space, line sep.
        {"\xe2\x80\x8b", true},                           // zero-width space is not white space
        {"\xa0", true},                                   // a stray byte is not white space
    };
    for (const auto& c : cases) {
        Error err = validateName(c.name);
        EXPECT_EQ(!err, c.ok) << '"' << c.name << '"';
        if (err) {
            EXPECT_EQ(err.message(), "empty function name provided: ");
        }
    }
}

}  // namespace
}  // namespace tavrik::mm
