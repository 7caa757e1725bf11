/*
 * Runs raw file names through quotedName and compares the exact text, then checks that a whole
 * Status::fileError message carries the same quoting.
 */
#include "status.h"

#include <gtest/gtest.h>

namespace {

TEST(StatusTest, NamesAreQuotedSoTheyCannotControlTheTerminal) {
    // Newline and tab have short escapes, while carriage return comes out as \x0d. The literal
    // "\x9b" "31m" is split because a hex escape would otherwise take in the digits 3 and 1.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tmp", "\"tmp\""},
        {"sub dir/data", "\"sub dir/data\""},
        {"a\x1b[31mred", "\"a\\x1b[31mred\""},
        {"line\nbreak\ttab\r", "\"line\\nbreak\\ttab\\x0d\""},
        {"quote\"back\\slash", "\"quote\\\"back\\\\slash\""},
        {"del\x7f", "\"del\\x7f\""},
        {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},     // UTF-8 stays as it is
        {"c1 \xc2\x9b" "31m", "\"c1 \\xc2\\x9b31m\""},                   // but a C1 control does not
        {"latin1 \xe9t\xe9", "\"latin1 \\xe9t\\xe9\""},                  // nor a byte that is not UTF-8
        {"overlong \xc0\xaf \xe0\x80\xaf", "\"overlong \\xc0\\xaf \\xe0\\x80\\xaf\""},
        {"cut \xe2\x82", "\"cut \\xe2\\x82\""},
    };
    for (const auto &[name, expected] : cases) EXPECT_EQ(quotedName(name), expected);
    // Only the name is quoted; the verb and the reason appear as given.
    EXPECT_EQ(Status::fileError("read", "a\x1b", "No such file or directory").message(),
              "cannot read \"a\\x1b\": No such file or directory");
}

} // namespace
