// What a scheduled run tells the desktop (core/run_notices.h): after which
// run results a notice goes out, with which words, and that a problem is
// told once while it lasts. A recording sender stands in for the session
// bus; the notices on a real bus are tested in tests/cli.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/desktop_notifier.h"
#include "base/file_io.h"
#include "presenters/run_notices.h"
#include "support/layers.h"

namespace {

class CRecordingNotifier : public IDesktopNotifier {
public:
    bool Send(const SDesktopNotice& notice, std::string& error) override {
        if (refuse) {
            error = "no daemon";
            return false;
        }
        sent.push_back(notice);
        return true;
    }
    bool refuse = false;
    std::vector<SDesktopNotice> sent;
};

SRunAccount Account(int row, const std::string& name, bool checked, ERunProblem problem = ERunProblem::None,
                    int deleted = 0, int unsure = 0) {
    SRunAccount a;
    a.row = row;
    a.account = name;
    a.checked = checked;
    a.problem = problem;
    // What the notice says of why comes from the account's typed problem.
    if (problem == ERunProblem::TooManyMarked) {
        a.share = {30, 40, 50};
    } else if (problem != ERunProblem::None && problem != ERunProblem::Configuration) {
        a.logInFailure.kind = problem == ERunProblem::Credentials   ? EMailFailure::Credentials
                              : problem == ERunProblem::Certificate ? EMailFailure::Certificate
                                                                     : EMailFailure::LogInRefused;
        a.logInFailure.words = "why it failed";
    }
    a.deleted = deleted;
    a.unsure = unsure;
    return a;
}

using Told = std::map<std::string, ERunProblem>;

struct SNoticeCase {
    const char* name;
    Told before;
    std::vector<SRunAccount> accounts;
    bool refuse;                         // the daemon takes nothing
    std::vector<std::string> summaries;  // of the notices sent, in order
    std::vector<std::string> inBodies;   // a text each body must hold (what to do)
    Told after;
    int exitCode = 0;                    // of the run (78: the working files stopped it)
};

const ERunProblem kKeyring = ERunProblem::Credentials;
const ERunProblem kCert = ERunProblem::Certificate;
const ERunProblem kRefused = ERunProblem::LogInRefused;
const ERunProblem kTooMany = ERunProblem::TooManyMarked;
const ERunProblem kFolder = ERunProblem::Configuration;

const SNoticeCase kCases[] = {
    {"NothingHappened", {}, {Account(1, "Work", true)}, false, {}, {}, {}},
    {"OnlyUnsureLeftIsNoNews", {}, {Account(1, "Work", true, ERunProblem::None, 0, 3)}, false, {}, {}, {}},
    {"RemovedWithUnsureLeft", {}, {Account(1, "Work", true, ERunProblem::None, 12, 3)}, false,
     {"Quillmere: 12 spam removed from Work, 3 unsure left for you"},
     {"quillmere-cli --dir /home/ann/Mail journal"}, {}},
    {"RemovedWithNothingLeft", {}, {Account(1, "Work", true, ERunProblem::None, 1, 0)}, false,
     {"Quillmere: 1 spam removed from Work"}, {"journal"}, {}},
    {"TwoAccountsRemovedInOneNotice", {},
     {Account(1, "Work", true, ERunProblem::None, 12, 3), Account(2, "Home", true, ERunProblem::None, 4, 0)},
     false, {"Quillmere: 12 spam removed from Work, 3 unsure left for you; 4 spam removed from Home"},
     {"journal"}, {}},
    {"KeyringLocked", {}, {Account(2, "Work", false, kKeyring)}, false,
     {"Quillmere cannot log in to Work"}, {"Unlock your keyring"}, {{"Work", kKeyring}}},
    {"CertificateChanged", {}, {Account(2, "Work", false, kCert)}, false,
     {"Quillmere did not trust the server of Work"},
     {"quillmere-cli --dir /home/ann/Mail trust 2 FINGERPRINT"}, {{"Work", kCert}}},
    {"PasswordRefused", {}, {Account(2, "Work", false, kRefused)}, false,
     {"Quillmere: the server refused the log-in of Work"},
     {"quillmere-cli --dir /home/ann/Mail account-set 2"}, {{"Work", kRefused}}},
    {"TooManyMarked", {}, {Account(1, "Work", true, kTooMany)}, false,
     {"Quillmere removed nothing from Work"}, {"--max-share PERCENT"}, {{"Work", kTooMany}}},
    {"SameProblemAgainIsNotRepeated", {{"Work", kRefused}}, {Account(2, "Work", false, kRefused)}, false,
     {}, {}, {{"Work", kRefused}}},
    {"AnotherProblemIsNews", {{"Work", kKeyring}}, {Account(2, "Work", false, kCert)}, false,
     {"Quillmere did not trust the server of Work"}, {"trust 2"}, {{"Work", kCert}}},
    {"AccountThroughForgetsItsProblem", {{"Work", kRefused}, {"Home", kKeyring}},
     {Account(1, "Work", true)}, false, {}, {}, {{"Home", kKeyring}}},
    // The server could not be reached: whether the password is still wrong
    // is unknown, so nothing is forgotten (and nothing said).
    {"UnreachableKeepsWhatWasTold", {{"Work", kRefused}}, {Account(1, "Work", false)}, false, {}, {},
     {{"Work", kRefused}}},
    {"ProblemAndRemovalOnTwoAccounts", {},
     {Account(1, "Work", false, kCert), Account(2, "Home", true, ERunProblem::None, 4, 1)}, false,
     {"Quillmere did not trust the server of Work", "Quillmere: 4 spam removed from Home, 1 unsure left for you"},
     {"trust 1", "journal"}, {{"Work", kCert}}},
    // The working files stopped the run before any account: told once, and
    // forgotten once a run gets to the accounts again.
    {"FolderStopped", {}, {}, false, {"Quillmere cleans nothing in /home/ann/Mail"},
     {"stopped the run: no account file"}, {{"", kFolder}}, 78},
    {"FolderStillStoppedIsNotRepeated", {{"", kFolder}, {"Work", kRefused}}, {}, false, {}, {},
     {{"", kFolder}, {"Work", kRefused}}, 78},
    {"FolderMendedIsForgotten", {{"", kFolder}}, {Account(1, "Work", true)}, false, {}, {}, {}},
    // A notice the daemon did not take was not seen: the next run tries again.
    {"NotTakenIsNotRemembered", {}, {Account(2, "Work", false, kKeyring)}, true, {}, {}, {}},
};

class RunNoticesTableTest : public ::testing::TestWithParam<SNoticeCase> {};

}  // namespace

TEST_P(RunNoticesTableTest, SendsWhatTheRunCallsForOncePerProblem) {
    const SNoticeCase& c = GetParam();
    CRecordingNotifier sender;
    sender.refuse = c.refuse;
    SUnattendedResult result;
    result.byAccount = c.accounts;
    if (c.exitCode == 78) result.setUp.kind = ERunSetUp::NoAccountFile;
    SNoticeMemory memory;
    memory.told = c.before;
    const std::vector<std::string> failures = CRunNotices(sender, "/home/ann/Mail").Tell(result, memory);

    std::vector<std::string> summaries;
    for (const SDesktopNotice& n : sender.sent) summaries.push_back(n.summary);
    EXPECT_EQ(summaries, c.summaries);
    ASSERT_EQ(sender.sent.size(), c.inBodies.size());
    for (std::size_t i = 0; i < sender.sent.size(); ++i) {
        const SDesktopNotice& n = sender.sent[i];
        EXPECT_NE(n.body.find(c.inBodies[i]), std::string::npos) << n.body;
        // A problem stays on screen; news does not.
        EXPECT_EQ(n.needsUser, n.summary.find("spam removed") == std::string::npos) << n.summary;
        // The Info cell's "Error - " is the window's, not the notice's.
        EXPECT_EQ(n.body.find("Error - "), std::string::npos) << n.body;
    }
    EXPECT_EQ(memory.told, c.after);
    EXPECT_EQ(failures.size(), c.refuse ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunNoticesTableTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Three runs in a row while the keyring stays locked: told once; then the
// account goes through, and the next lock is told again.
TEST(RunNoticesSequenceTest, AProblemIsToldOnceWhileItLastsAndAgainWhenItReturns) {
    CRecordingNotifier sender;
    CRunNotices notices(sender, "/m");
    SNoticeMemory memory;
    SUnattendedResult locked, through;
    locked.byAccount = {Account(1, "Work", false, kKeyring)};
    through.byAccount = {Account(1, "Work", true)};
    for (const SUnattendedResult* run : {&locked, &locked, &locked, &through, &locked})
        notices.Tell(*run, memory);
    EXPECT_EQ(sender.sent.size(), 2u);
}

// The reason a notice gives comes from the account's typed problem: the
// password store's words without the window's "Error - ", the server's own
// line, the share that was marked. The notice's own sentence follows it
// after one full stop.
TEST(RunNoticesWhyTest, EachProblemGivesItsReasonFromTheTypedResult) {
    auto failed = [](ERunProblem problem, EMailFailure kind, ELogInDetail detail, const char* words) {
        SRunAccount a = Account(1, "Work", false, problem);
        a.logInFailure = SLogInFailure();
        a.logInFailure.kind = kind;
        a.logInFailure.detail = detail;
        a.logInFailure.words = words;
        return a;
    };
    SRunAccount leftOut = Account(2, "Work", false, kKeyring);
    leftOut.logInFailure = SLogInFailure();
    leftOut.noPassword = true;
    SRunAccount crowded = Account(1, "Work", true, kTooMany);
    crowded.share = {24, 24, 50};
    const struct {
        const char* name;
        SRunAccount account;
        const char* bodyStart;
    } cases[] = {
        {"no password in the account file", leftOut,
         "Its password could not be had: no password is available for this account. Unlock"},
        {"password command printed nothing",
         failed(kKeyring, EMailFailure::Credentials, ELogInDetail::None,
                "Error - Work: The password command printed nothing."),
         "Its password could not be had: Work: The password command printed nothing. Unlock"},
        {"server refused the password",
         failed(kRefused, EMailFailure::LogInRefused, ELogInDetail::ServerLine,
                "-ERR [AUTH] Authentication failed."),
         "The server answered: -ERR [AUTH] Authentication failed. If the password"},
        {"the provider no longer takes the sign-in",
         failed(ERunProblem::SignIn, EMailFailure::Credentials, ELogInDetail::SignInNeeded,
                "Error - Google no longer accepts the sign-in of Work (invalid_grant). Please sign "
                "in again with: quillmere-cli sign-in 1."),
         "Its provider does not take its sign-in: Google no longer accepts the sign-in of Work "
         "(invalid_grant). Sign in again with: quillmere-cli --dir /home/ann/Mail sign-in 1 (or"},
        {"too many marked", crowded,
         "24 of its 24 messages are marked to go, more than 50 %, more than a run deletes "
         "unattended."},
    };
    CRecordingNotifier sender;
    const CRunNotices notices(sender, "/home/ann/Mail");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SDesktopNotice n = notices.ProblemNotice(c.account);
        EXPECT_EQ(n.body.rfind(c.bodyStart, 0), 0u) << n.body;
    }
}

class RunNoticesFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qm-notices-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(RunNoticesFileTest, MemoryRoundTripsAnyAccountNameAndIsPrivate) {
    const std::string path = dir_ + "/" + SNoticeMemory::kFileName;
    SNoticeMemory memory;
    memory.told = {{"Work", kRefused}, {"tab\there\nand line\\ end", kCert}, {"", kFolder},
                   {"R&D", kTooMany}, {"Home", kKeyring}};
    std::string error;
    ASSERT_TRUE(memory.Write(path, &error)) << error;
    EXPECT_EQ(SNoticeMemory::Read(path, &error), memory);
    EXPECT_TRUE(error.empty()) << error;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RunNoticesFileTest, AMissingOrDamagedMemoryIsEmpty) {
    const std::string path = dir_ + "/" + SNoticeMemory::kFileName;
    std::string error;
    EXPECT_TRUE(SNoticeMemory::Read(path, &error).told.empty());
    EXPECT_TRUE(error.empty()) << error;
    for (const char* bytes : {"garbage\n", "Quillmere notified 1\nunknown\tWork\n",
                              "Quillmere notified 1\ncertificate\tbad \\q escape\n",
                              "Quillmere notified 1\nno tab\n"}) {
        ASSERT_TRUE(WriteFileAtomically(path, bytes));
        error.clear();
        EXPECT_TRUE(SNoticeMemory::Read(path, &error).told.empty()) << bytes;
        EXPECT_FALSE(error.empty()) << bytes;
    }
}

TEST_F(RunNoticesFileTest, TheSettingIsOnUnlessTurnedOff) {
    const std::string path = dir_ + "/" + CRunNotices::kSettingFile;
    EXPECT_TRUE(CRunNotices::Enabled(path));
    ASSERT_TRUE(CRunNotices::SetEnabled(path, false));
    EXPECT_FALSE(CRunNotices::Enabled(path));
    ASSERT_TRUE(CRunNotices::SetEnabled(path, true));
    EXPECT_TRUE(CRunNotices::Enabled(path));
    // A word it does not know is no reason to go silent.
    ASSERT_TRUE(WriteFileAtomically(path, "maybe\n"));
    EXPECT_TRUE(CRunNotices::Enabled(path));
}
