// A new working folder gets the learned method when its first account file
// is written, also while the Tarnwick is open (its choice follows at
// once); an account file saved elsewhere, or a folder that had one, or a
// method chosen before, leave the choice as it was.

#include <gtest/gtest.h>

#include <string>

#include "base/file_io.h"
#include "base/working_folder.h"
#include "identifier/identify_method.h"
#include "passes/tarnwick.h"
#include "support/app_fixture.h"
#include "support/layers.h"

namespace {

using SafeDefaultNewFolder = CAppFixture;

TEST_F(SafeDefaultNewFolder, FirstAccountFileBringsTheLearnedMethod) {
    struct SCase {
        const char* name;
        bool tarnwickOpen;
        const char* saveAs;     // "" the folder's own account file
        bool accountFileBefore;
        const char* methodBefore;   // "" none
        const char* methodAfter;    // "" no method file
    } const cases[] = {
        {"new_folder", false, "", false, "", "learned"},
        {"new_folder_tarnwick_open", true, "", false, "", "learned"},
        {"saved_elsewhere", false, "other.vts", false, "", ""},
        {"folder_had_accounts", true, "", true, "", ""},
        {"keywords_chosen_before", true, "", false, "keywords", "keywords"},
    };
    const std::string accountFile = Path(SWorkingFiles::kAccount);
    const std::string methodFile = Path(CIdentifyMethod::kFileName);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        app.DestroyTarnwick();
        std::remove(accountFile.c_str());
        std::remove(methodFile.c_str());
        std::remove(Path("other.vts").c_str());
        if (c.accountFileBefore) {
            ASSERT_TRUE(app.Accounts().SaveAccounts(accountFile));
        }
        std::remove(methodFile.c_str());
        if (*c.methodBefore) {
            ASSERT_TRUE(CIdentifyMethod::Write(methodFile, *CIdentifyMethod::Parse(c.methodBefore)));
        }
        if (c.tarnwickOpen) app.EnsureTarnwick();

        ASSERT_TRUE(app.Accounts().SaveAccounts(*c.saveAs ? Path(c.saveAs) : accountFile));

        std::string method;
        const bool written = ReadWholeFile(methodFile, method);
        EXPECT_EQ(written ? method : "", *c.methodAfter ? std::string(c.methodAfter) + "\n" : "");
        if (c.tarnwickOpen) {
            EXPECT_EQ(CIdentifyMethod::Name(app.Tarnwick()->Identifier().method),
                      std::string(*c.methodAfter ? c.methodAfter : "keywords"));
        }
    }
}

}  // namespace
