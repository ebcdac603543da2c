// quillmere-cli's safe defaults without a server: identify leaves the
// user's marks and the file's order as they are (so row numbers read from
// `rows` still name the same messages for `mark`), a new working folder
// gets the learned method, and `run` takes --max-share and no longer needs
// a keyword file with the learned method.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/working_folder.h"
#include "identifier/identify_method.h"
#include "support/cli_identifier_fixture.h"
#include "support/cli_runner.h"
#include "support/layers.h"

namespace {

class CliSafeDefault : public CCliIdentifierFixture {
protected:
    SCliRun Cli(const std::vector<std::string>& args) { return RunCli(dir, args); }

    // The cells of `rows FILE`, heading left out.
    std::vector<std::vector<std::string>> Rows(const std::string& file) {
        const SCliRun rows = Cli({"rows", file});
        EXPECT_EQ(rows.status, 0) << rows.err;
        std::vector<std::vector<std::string>> cells;
        const std::vector<std::string> lines = SplitText(rows.out, '\n');
        for (std::size_t i = 1; i < lines.size(); ++i) cells.push_back(SplitText(lines[i], '\t'));
        return cells;
    }
};

// Four rows in an order a sort by subject would change, each with what a
// rule or the scores would say of it. Marked by the user through `mark`,
// as a script does.
TEST_F(CliSafeDefault, IdentifyKeepsTheUsersMarksAndTheFileOrder) {
    AddKeyword("bob", "Keep", "*1.000");
    AddKeyword("cash", "SPAM", "#1.000");
    ASSERT_TRUE(Twk().SaveKeywords());
    struct SMessage {
        const char* subject;
        const char* body;
        const char* uid;
        const char* mark;    // set with `mark` ("" leaves the row unmarked)
        const char* after;   // the status identify leaves
    } const messages[] = {
        {"zebra offer", "get cash now", "u1", "", "SPAM*"},
        {"apple note", "hi bob, get cash now", "u2", "SPAM", "SPAM"},   // the Keep rule would keep it
        {"mango deal", "get cash now", "u3", "Keep", "Keep"},         // the SPAM rule would condemn it
        {"banana split", "nothing at all", "u4", "", ""},
    };
    for (const char* method : {"keywords", "learned"}) {
        SCOPED_TRACE(method);
        app.Headers().sheet.ClearRange(-1, -1, -1, -1);
        for (const SMessage& m : messages) {
            SRow r;
            r.subject = m.subject;
            r.body = m.body;
            r.uid = m.uid;
            AddRow(r);
        }
        SaveList();
        for (int i = 0; i < 4; ++i)
            if (*messages[i].mark) {
                ASSERT_EQ(Cli({"mark", "list.msg", messages[i].mark, std::to_string(i + 1)}).status, 0);
            }

        const SCliRun identified = Cli({"identify", "list.msg", "--method", method});
        ASSERT_EQ(identified.status, 0) << identified.err;
        const std::vector<std::string> lines = SplitText(identified.out, '\n');
        ASSERT_EQ(lines.size(), 6u) << identified.out;
        EXPECT_EQ(lines[0], "Status\tReasoning\tUID\tnROW");
        const std::vector<std::vector<std::string>> rows = Rows("list.msg");
        ASSERT_EQ(rows.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(messages[i].subject);
            const std::vector<std::string> printed = SplitText(lines[i + 1], '\t');
            ASSERT_EQ(printed.size(), 4u) << lines[i + 1];
            EXPECT_EQ(printed[0], messages[i].after);
            EXPECT_EQ(printed[2], messages[i].uid);
            EXPECT_EQ(printed[3], std::to_string(i + 1));
            // The rewritten file: same order, same marks as printed.
            EXPECT_EQ(rows[i][0], messages[i].after);
            EXPECT_EQ(rows[i][MessageCol::Uid - 1], messages[i].uid);
        }
        // A row number read from `rows` still names its message.
        ASSERT_EQ(Cli({"mark", "list.msg", "Keep", "4"}).status, 0);
        const std::vector<std::vector<std::string>> marked = Rows("list.msg");
        ASSERT_EQ(marked.size(), 4u);
        EXPECT_EQ(marked[3][0], "Keep");
        EXPECT_EQ(marked[3][MessageCol::Uid - 1], "u4");
    }
}

// The first account file of a folder brings the learned method; a folder
// that had an account file keeps the keyword table, as does one whose user
// chose it before.
TEST_F(CliSafeDefault, NewFolderGetsTheLearnedMethod) {
    const std::vector<std::string> account = {"account-set", "1", "Demo", "127.0.0.1:1", "me",
                                              "me@example.org", "pw1", "--password-store", "file"};
    struct SCase {
        const char* name;
        bool accountFileBefore;
        const char* methodBefore;   // "" none
        const char* methodAfter;
    } const cases[] = {
        {"new_folder", false, "", "learned"},
        {"folder_with_accounts", true, "", "keywords"},
        {"keywords_chosen_before", false, "keywords", "keywords"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(Path(SWorkingFiles::kAccount).c_str());
        std::remove(Path(CIdentifyMethod::kFileName).c_str());
        if (c.accountFileBefore) {
            // A folder of an earlier version: accounts, and no method file.
            ASSERT_EQ(Cli(account).status, 0);
            std::remove(Path(CIdentifyMethod::kFileName).c_str());
        }
        if (*c.methodBefore) {
            ASSERT_EQ(Cli({"method", c.methodBefore}).status, 0);
        }
        ASSERT_EQ(Cli(account).status, 0);
        EXPECT_EQ(Cli({"method"}).out, std::string(c.methodAfter) + "\n");
        // Writing the account file again changes nothing.
        ASSERT_EQ(Cli(account).status, 0);
        EXPECT_EQ(Cli({"method"}).out, std::string(c.methodAfter) + "\n");
    }
}

// `run` in a folder with no keyword file: the learned method needs none
// (the check is tried, and fails on the unreachable account), the keyword
// table does. --max-share takes 1 to 100, anything else is a usage error.
TEST_F(CliSafeDefault, RunOptionsAndTheMissingKeywordFile) {
    ASSERT_EQ(Cli({"account-set", "1", "Gone", "127.0.0.1:1", "me", "me@example.org", "pw1",
                   "--password-store", "file", "--security", "none"})
                  .status,
              0);
    ASSERT_FALSE(FileExists(Path(SWorkingFiles::kKeyword)));
    struct SCase {
        const char* method;
        std::vector<std::string> options;
        int status;
    } const cases[] = {
        {"learned", {}, 1},
        {"learned", {"--max-share", "1"}, 1},
        {"learned", {"--max-share", "100"}, 1},
        {"learned", {"--max-share", "0"}, 2},
        {"learned", {"--max-share", "101"}, 2},
        {"learned", {"--max-share", "5x"}, 2},
        {"learned", {"--max-share", "-5"}, 2},
        {"learned", {"--max-share"}, 2},
        {"keywords", {}, 78},
    };
    for (const SCase& c : cases) {
        std::vector<std::string> args = {"run", "--dry-run"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(std::string(c.method) + " " + (c.options.empty() ? "" : c.options.back()));
        ASSERT_EQ(Cli({"method", c.method}).status, 0);
        const SCliRun run = Cli(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 1) {
            EXPECT_NE(run.err.find("row 1 (Gone)"), std::string::npos) << run.err;
        }
    }
}

}  // namespace
