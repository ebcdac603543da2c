// Direct deletion on the private Dovecot, checked afterwards through the
// fixture's own POP3 client: which messages are gone (by unique id), and
// what the account status line says about it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "identifier/keyword_table.h"
#include "passes/tarnwick.h"
#include "accounts/account_columns.h"
#include "operations/mail_commands.h"
#include "presenters/tarnwick_presenter.h"
#include "presenters/window_words.h"
#include "messages/header_list.h"
#include "messages/message_row.h"
#include "support/dovecot.h"
#include "support/event_log.h"
#include "support/recording_ui.h"
#include "support/layers.h"

namespace {

// The recorder with the direct deletion dialog answered from the test, and
// a hook on every change (the core reports a change right after each step it
// shows, which is where a test presses Stop).
class CDialogUi : public CRecordingUi {
public:
    bool DirectDeleteDialog(long mailCount, long& deleteCount, bool& keepMatching) override {
        offered.push_back(mailCount);
        if (!confirm) return false;
        deleteCount = count;
        keepMatching = keep;
        return true;
    }
    std::vector<long> offered;
    bool confirm = true;
    long count = 0;
    bool keep = false;
};

std::string Message(int n, const std::string& from) {
    return "Return-Path: <" + from + ">\nFrom: \"Sender\" <" + from + ">\nSubject: number " +
           std::to_string(n) + "\n\nbody\n";
}

std::vector<std::string> Without(std::vector<std::string> v, std::vector<std::size_t> drop) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (std::find(drop.begin(), drop.end(), i) == drop.end()) out.push_back(v[i]);
    return out;
}

}  // namespace

class DirectDeletionDovecotTest : public CDovecotFixture {
protected:
    void SetUp() override {
        CDovecotFixture::SetUp();
        if (IsSkipped()) return;
        char tmpl[] = "/tmp/qm-directdel-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        previous_ = std::filesystem::current_path();
        app.Start(dir_);
        app.Accounts().sheet.ClearAll();
        for (auto& p : app.Accounts().passwords) p.clear();
        auto& s = app.Accounts().sheet;
        s.SetCellText(1, AccountCol::Name, "Home");
        s.SetCellText(1, AccountCol::Host, HostPort());
        app.Accounts().SetSecurity(1, ESecurity::None);   // the plain port
        s.SetCellText(1, AccountCol::User, user_.name);
        s.SetCellText(1, AccountCol::Email, user_.name + "@example.org");
        ASSERT_TRUE(app.Accounts().SetPassword(1, user_.password));
    }
    void TearDown() override {
        // Starting the core went into its folder; the tests after this one
        // need a current folder that still exists.
        if (!previous_.empty()) std::filesystem::current_path(previous_);
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
        CDovecotFixture::TearDown();
    }

    // Delivers `count` messages, message n from "sN@example.org" except
    // message `odd`, which comes from `from`; returns the server's ids.
    std::vector<std::string> Fill(int count, int odd = 0, const std::string& from = "") {
        for (int n = 1; n <= count; ++n)
            Deliver(user_.name,
                    Message(n, n == odd ? from : "s" + std::to_string(n) + "@example.org"));
        auto uids = ServerUids(user_.name, user_.password);
        EXPECT_EQ(uids.size(), static_cast<std::size_t>(count));
        return uids;
    }

    const std::string& Status() const { return app.Accounts().statusLine; }
    std::string Check() const { return app.Accounts().sheet.CellText(1, AccountCol::Check); }

    CDialogUi ui;
    CAppCore app{ui};
    std::string dir_;
    std::filesystem::path previous_;
};

// The case the feature exists for: 3 of 10 with the Keep test on, message 2
// from an address the user keeps. The keyword file has the Keep row below
// others; the Tarnwick is opened for the run (without the Help Wizard's
// introduction), sorted so the Keep row leads, and hidden again.
TEST_F(DirectDeletionDovecotTest, ThreeOfTenSparesTheKeptMessage) {
    const auto uids = Fill(10, 2, "Friend@Keep.ORG");
    CSheet k;
    const double settings[SKeywordLimits::kSettingsRows] = {500, 0, 0, 0, 0.1, 1.0, 0};
    for (int r = 0; r < SKeywordLimits::kSettingsRows; ++r) k.SetCellNumber(r + 1, 1, settings[r]);
    k.SetCellText(8, KeywordCol::Pattern, "[From: Not In ReturnPath]");
    k.SetCellNumber(8, KeywordCol::Score, 0.4);
    k.SetCellText(9, KeywordCol::Pattern, "[From: Sender] friend@keep.org");
    k.SetCellText(9, KeywordCol::Status, "Keep");
    k.SetCellText(9, KeywordCol::Score, "*1.000");
    ASSERT_TRUE(k.WriteFile(app.Context().folder.WorkingPath(SWorkingFiles::kKeyword)));
    app.Settings().helpWizardEnabled = true;
    ui.count = 3;
    ui.keep = true;
    const CEventLog& told = LogEvents(app.Mail());

    const SDirectDeletionResult result = app.Mail().DeleteDirect(1);
    EXPECT_TRUE(result);

    EXPECT_EQ(ServerUids(user_.name, user_.password), Without(uids, {0, 2}));
    // Two deleted on the server, one of the three kept.
    EXPECT_EQ(result.ending, EDirectDeletionEnding::Ended);
    EXPECT_EQ(result.end.mailCount, 10);
    EXPECT_EQ(result.end.deleted, 2);
    EXPECT_EQ(result.end.kept, 1);
    EXPECT_EQ(Status(), CWindowWords::DirectDeletionStatusText(result));
    EXPECT_EQ(ui.offered, std::vector<long>{10});
    EXPECT_EQ(Check(), "deleted");
    // The server's count, and the sweep of the first three.
    const std::vector<std::string> counts = told.Replies(EServerReply::Count);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].rfind("OK 10 ", 0), 0u) << counts[0];
    const std::vector<SMailProgress> swept = told.Of(EMailPhase::Sweeping);
    ASSERT_EQ(swept.size(), 1u);
    EXPECT_EQ(swept[0].account, "Home");
    EXPECT_EQ(swept[0].done, 3);
    CTarnwick* twk = app.Tarnwick();
    ASSERT_NE(twk, nullptr);
    EXPECT_FALSE(twk->visible);
    EXPECT_FALSE(twk->introTimerPending);
    EXPECT_TRUE(twk->Identifier().sortedFlag);
    EXPECT_EQ(twk->Identifier().keywords.CellText(1, KeywordCol::Status), "Keep");
    EXPECT_EQ(twk->statusText, CTarnwickPresenter::StepText(EPassStep::KeepTest));
    EXPECT_EQ(twk->progress, 100);
    EXPECT_TRUE(ui.helpWizard.empty());
    EXPECT_TRUE(ui.boxes.empty());
}

// Cancel in the dialog: nothing deleted, the run reports 0 of the count.
TEST_F(DirectDeletionDovecotTest, CancelDeletesNothing) {
    const auto uids = Fill(4);
    ui.confirm = false;

    const SDirectDeletionResult result = app.Mail().DeleteDirect(1);
    EXPECT_TRUE(result);

    EXPECT_EQ(ServerUids(user_.name, user_.password), uids);
    EXPECT_EQ(result.ending, EDirectDeletionEnding::Ended);
    EXPECT_EQ(result.end.mailCount, 4);
    EXPECT_EQ(result.end.deleted, 0);
    EXPECT_EQ(Status(), CWindowWords::DirectDeletionStatusText(result));
    EXPECT_EQ(Check(), "deleted");
    EXPECT_EQ(app.Tarnwick(), nullptr);
}

// Stop pressed as message 2 is being deleted: messages 1 and 2 go (their
// DELE was asked for before the Stop), 3 to 5 stay.
TEST_F(DirectDeletionDovecotTest, StopDeletesWhatWasAskedBeforeItAndNothingAfter) {
    const auto uids = Fill(5);
    ui.count = 5;
    app.Context().changed = [&](EModel model) {
        if (model == EModel::Accounts && Status() == "Home: Deleting 2 of 5 mails")
            app.Context().stopFlag = true;
    };

    const SDirectDeletionResult result = app.Mail().DeleteDirect(1);
    EXPECT_FALSE(result);

    EXPECT_EQ(ServerUids(user_.name, user_.password), Without(uids, {0, 1}));
    EXPECT_TRUE(result.end.stopped);
    EXPECT_EQ(result.end.deleted, 2);
    EXPECT_EQ(result.end.mailCount, 5);
    EXPECT_EQ(Status(), CWindowWords::DirectDeletionStatusText(result));
    EXPECT_EQ(Check(), "deleted");
}

TEST_F(DirectDeletionDovecotTest, EmptyMailboxShowsNoDialog) {
    const SDirectDeletionResult result = app.Mail().DeleteDirect(1);
    EXPECT_TRUE(result);
    EXPECT_TRUE(ui.offered.empty());
    EXPECT_EQ(result.ending, EDirectDeletionEnding::Ended);
    EXPECT_EQ(result.end.mailCount, 0);
    EXPECT_EQ(Status(), CWindowWords::DirectDeletionStatusText(result));
}

// A message the Header list shows in the review band ("Unsure*") waits for
// the user: a direct deletion passes over it, with the Keep test and
// without, and a dry run says why. Found by its account and unique id, so a
// list sorted since the check still names it.
TEST_F(DirectDeletionDovecotTest, AMessageListedForReviewStaysOnTheServer) {
    const auto uids = Fill(5);
    app.Accounts().sheet.SetCellText(1, AccountCol::Check, "check");
    ASSERT_TRUE(app.Mail().CheckMarkedAccounts());
    CHeaderList& h = app.Headers();
    ASSERT_EQ(h.RowCount(), 5);
    for (int r = 1; r <= 5; ++r)
        if (h.sheet.CellText(r, MessageCol::Uid) == uids[1] || h.sheet.CellText(r, MessageCol::Uid) == uids[3])
            h.sheet.SetCellText(r, MessageCol::Status, "Unsure*");
    h.sheet.Sort(1, 1, 5, CSheet::kMaxCols, -MessageCol::Subject);

    const SDirectDeletionResult dry = app.Mail().DeleteDirect(1, SDirectDeletionRequest{4, false, true});
    ASSERT_TRUE(dry.ok);
    std::vector<std::string> spared;
    for (const SDryRunEntry& e : dry.dryRun)
        if (!e.wouldDelete) {
            EXPECT_EQ(e.why.kind, ELeftReason::InReview) << e.uid;
            spared.push_back(e.uid);
        }
    EXPECT_EQ(spared, (std::vector<std::string>{uids[1], uids[3]}));
    EXPECT_EQ(ServerUids(user_.name, user_.password), uids);

    for (bool keepTest : {false, true}) {
        SCOPED_TRACE(keepTest ? "with the Keep test" : "without it");
        const auto before = ServerUids(user_.name, user_.password);
        const SDirectDeletionResult run =
            app.Mail().DeleteDirect(1, SDirectDeletionRequest{static_cast<long>(before.size()), keepTest, false});
        EXPECT_TRUE(run.ok);
        EXPECT_EQ(ServerUids(user_.name, user_.password), (std::vector<std::string>{uids[1], uids[3]}));
        EXPECT_EQ(run.end.inReview, 2);
        EXPECT_EQ(Status(), CWindowWords::DirectDeletionStatusText(run));
    }
}
