// quillmere-cli learn --spam PATH... --good PATH...: learning from mail
// folders as a user's shell runs it, and the command lines it refuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/cli_identifier_fixture.h"
#include "support/layers.h"

namespace {

namespace fs = std::filesystem;

class CliLearnFolders : public CCliIdentifierFixture {
protected:
    // Junk is an mbox holding four spam messages and one marked by X-Mozilla-Status as expunged.
    // Inbox is a Maildir with three messages in new, giving 7 read and 1 expunged.
    void WriteFolders() {
        std::ofstream junk(Path("Junk"), std::ios::binary);
        for (int i = 0; i < 4; ++i)
            junk << "From - Mon Jan  1 00:00:00 2001\r\nSubject: cheap pills " << i
                 << "\r\nMessage-ID: <s" << i << "@bulk.example>\r\n\r\nbuy viagra now\r\n\r\n";
        junk << "From - Mon Jan  1 00:00:00 2001\r\nX-Mozilla-Status: 0009\r\nSubject: gone\r\n"
                "\r\ndeleted\r\n";
        junk.close();
        fs::create_directories(Path("Inbox/cur"));
        fs::create_directories(Path("Inbox/new"));
        for (int i = 0; i < 3; ++i)
            std::ofstream(Path("Inbox/new/" + std::to_string(i))) << "Subject: meeting " << i
                                                                   << "\n\nagenda\n";
    }
};

TEST_F(CliLearnFolders, LearnsOnceAndSaysWhatItPassedOver) {
    WriteFolders();
    int status = -1;
    const std::string first =
        Run("learn --spam " + Path("Junk") + " --good " + Path("Inbox"), status);
    EXPECT_EQ(status, 0);
    // rfind(..., 0) == 0 checks a prefix only, so the spam cut-off value after it is not fixed.
    EXPECT_EQ(first.rfind("Learnt\t7\nMoved\t0\nUnchanged\t0\nRead\t7\nToo large\t0\n"
                          "Expunged\t1\nCut off\t0\nUnreadable\t0\nSpam cut-off\t",
                          0),
              0u)
        << first;
    // A relative PATH names one in the working folder, as FILE does.
    EXPECT_EQ(Run("learn --good Inbox --spam Junk", status)
                  .rfind("Learnt\t0\nMoved\t0\nUnchanged\t7\n", 0),
              0u);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Run("learned", status).rfind("Spam messages\t4\nGood messages\t3\n", 0), 0u);
}

TEST_F(CliLearnFolders, RefusesWhatItCannotReadBeforeLearningAnything) {
    WriteFolders();
    struct SCase {
        const char* args;
        int status;
    };
    // Malformed command lines exit with 2, and a missing folder with 1. In every case stdout stays
    // empty, and the final count shows nothing was learnt.
    const SCase cases[] = {
        {"learn --spam", 2},
        {"learn Junk --spam Inbox", 2},          // a path before any list
        {"learn --spam Junk --bogus", 2},
        {"learn --spam Junk --lines", 2},
        {"learn --spam Junk --lines -1", 2},
        {"learn --spam Junk --good missing", 1},  // checked before anything is learnt
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.args);
        int status = -1;
        EXPECT_EQ(Run(c.args, status), "");
        EXPECT_EQ(status, c.status);
    }
    int status = -1;
    EXPECT_EQ(Run("learned", status).rfind("Spam messages\t0\nGood messages\t0\n", 0), 0u);
}

}  // namespace
