// The Tarnwick's "Keep" rules as direct deletion asks them, outside a pass.

#include <gtest/gtest.h>

#include "support/identifier_fixture.h"
#include "support/layers.h"

namespace {

class Identification : public CIdentifierFixture {};

TEST_F(Identification, FindKeepRuleServesDirectDeletion) {
    AddKeyword("[From: Sender] bob@x.example", "Keep", "*1.000");
    AddKeyword("cash", "SPAM", "#1.000");
    AddKeyword("alice", "Keep", "*1.000");   // after the run of "Keep" rows: not a rule
    EXPECT_EQ(Twk().FindKeepRule("from: bob@x.example\r\n"), std::optional<std::string>("bob@x.example"));
    EXPECT_EQ(Twk().FindKeepRule("from: alice\r\n"), std::nullopt);
    // The table changes: the answer follows.
    Twk().keywords.SetCellText(1, KeywordCol::Pattern, "alice");
    EXPECT_EQ(Twk().FindKeepRule("from: alice\r\n"), std::optional<std::string>("alice"));
}

}  // namespace
