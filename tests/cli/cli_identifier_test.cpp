// quillmere-cli's identifier commands on an offline file: extract, update,
// keywords and identify, run as a user's script would run them.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/cli_identifier_fixture.h"
#include "support/layers.h"

namespace {

using CliIdentifier = CCliIdentifierFixture;

// Builds a three-row offline list (a kept row with a sender, one marked SPAM, one unmarked) and
// runs each command against it as its own process; prefixes are checked exactly, and the rest only
// by what the output must contain.
TEST_F(CliIdentifier, ExtractUpdateKeywordsAndIdentify) {
    SRow kept;
    kept.subject = "lunch on monday";
    kept.from = "bob (bob@friend.example)";
    kept.returnPath = "bob@friend.example";
    kept.status = "Keep";
    kept.body = "see you at noon";
    AddRow(kept);
    AddMessage("cheap pills here", "buy cheap pills now", "SPAM");
    AddMessage("more cheap pills", "cheap cheap pills");
    SaveList();

    int status = -1;
    // The 19 characters are "#1\n" (3), "lunch\n" (6), "on\n" (3) and "monday\n" (7): the first
    // record's number, then each word of its subject on a line of its own.
    const std::string extracted = Run("extract list.msg --learning", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(extracted.substr(0, 19), "#1\nlunch\non\nmonday\n");
    EXPECT_NE(extracted.find("[From: Sender] bob@friend.example\n"), std::string::npos);
    EXPECT_NE(extracted.find("#3\nmore\ncheap\npills\n"), std::string::npos);

    const std::string updated = Run("update list.msg", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(updated, "Update OK - 3 of 3 messages processed.\n");

    const std::string keywords = Run("keywords", status);
    EXPECT_EQ(status, 0);
    // The 22 characters are the header "Max Messages Used", a tab, "500" and the newline.
    EXPECT_EQ(keywords.substr(0, 22), "Max Messages Used\t500\n");
    EXPECT_NE(keywords.find("\nPATTERN/KEYWORD\tSTATUS\tSCORE\tCOUNT\tFOUND\n"), std::string::npos);
    EXPECT_NE(keywords.find("[From: Sender] bob@friend.example\tKeep\t*"), std::string::npos);

    // The user's "Keep" would stand: unmarked, the row is the rule's to keep.
    Run("mark list.msg \"\" 1", status);
    ASSERT_EQ(status, 0);
    // Only row 1 is identified, so the totals below count one message.
    const std::string identified = Run("identify list.msg --rows 1-1", status);
    EXPECT_EQ(status, 0);
    // The 26 characters are the four tab-separated column names and the newline.
    EXPECT_EQ(identified.substr(0, 26), "Status\tReasoning\tUID\tnROW\n");
    EXPECT_NE(identified.find("Keep*\t (0.000) bob@friend.example\t1\t1\n"), std::string::npos)
        << identified;
    EXPECT_NE(identified.find("Total 0 of 1 identified as spams, 1 to be kept.\n"), std::string::npos);

    // A wrong row argument and a missing input file both print nothing on standard output; they
    // differ only in exit status, 2 and 1.
    EXPECT_EQ(Run("identify list.msg --rows 2", status), "");
    EXPECT_EQ(status, 2);
    EXPECT_EQ(Run("update missing.msg", status), "");
    EXPECT_EQ(status, 1);
}

}  // namespace
