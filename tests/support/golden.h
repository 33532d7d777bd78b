// Golden outputs: a text compared byte for byte with a file kept beside the test.
//
//   KG_EXPECT_GOLDEN(output, "usage_layouts.txt");   // compares with <test folder>/golden/usage_layouts.txt
//
// The folder is KG_GOLDEN_DIR, which kg_host_test and kg_unit_test define as the test target's golden/ folder.
// With KG_UPDATE_GOLDEN=1 in the environment the file is written with the output instead (a deliberate change:
// read its diff before committing it). The repository is read-only inside a unit, so goldens are rewritten by host
// tests, among them those that run cmdpost.elf in a unit through RunInUnit. A mismatch shows a line diff of both
// texts with \r, \t, ESC and other control bytes written visibly.
#ifndef KG_TESTS_GOLDEN_H
#define KG_TESTS_GOLDEN_H

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kg::test {

// The text with CR as \r, tab as \t, ESC as \e, backslash as \\ and other control bytes as \xNN; line feeds stay.
std::string Visible(std::string_view text);

// Success when actual equals the bytes of the file at path (or, with KG_UPDATE_GOLDEN=1, once the file has been
// written with actual).
::testing::AssertionResult MatchesGolden(std::string_view actual, const std::string &path);

} // namespace kg::test

#define KG_EXPECT_GOLDEN(actual, name)                                                                     \
    EXPECT_TRUE(::kg::test::MatchesGolden((actual), std::string(KG_GOLDEN_DIR) + "/" + (name)))

#endif
