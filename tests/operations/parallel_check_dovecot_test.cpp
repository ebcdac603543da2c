// Two accounts of the private Dovecot checked at once through the check
// operation (CMailWork::SetParallel), a POP3 account and an IMAP account,
// each mailbox on a thread of its own: both connections stand at the same
// time, the rows come back in the order of the account rows as a check of
// one after the other lists them, and Stop reaches both mailboxes while
// both wait for their servers.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "accounts/account_columns.h"
#include "operations/mail_commands.h"
#include "messages/message_row.h"
#include "net/socket_transport.h"
#include "support/dovecot.h"
#include "support/event_log.h"
#include "support/mail_app.h"
#include "support/layers.h"

using namespace std::chrono_literals;

namespace {

// What the connections of one test share: how many are connected now and
// at most, and how many have stalled.
struct SMeeting {
    std::mutex mutex;
    std::condition_variable changed;
    int connected = 0;
    int peak = 0;
    int stalled = 0;
    // A connection stalls once it has asked for the messages' views: what
    // the server answers is left unread, as a silent server would leave it.
    bool stallViews = false;
};

// A socket that waits for the other connection of the test before it reads
// its first reply (at most a few seconds: a check of one account after the
// other would meet nobody), and may stall at the views.
class CMeetingTransport : public CTransport {
public:
    explicit CMeetingTransport(std::shared_ptr<SMeeting> meeting) : meeting_(std::move(meeting)) {}
    ~CMeetingTransport() override { Leave(); }

    bool Connect(const std::string& host, int port) override {
        if (!socket_.Connect(host, port)) return false;
        std::lock_guard<std::mutex> lock(meeting_->mutex);
        in_ = true;
        meeting_->peak = std::max(meeting_->peak, ++meeting_->connected);
        meeting_->changed.notify_all();
        return true;
    }
    EIo Read(std::string& into, Clock::time_point deadline) override {
        {
            std::unique_lock<std::mutex> lock(meeting_->mutex);
            if (!met_) {
                if (firstRead_ == Clock::time_point()) firstRead_ = Clock::now();
                meeting_->changed.wait_until(lock, std::min(deadline, firstRead_ + 5s),
                                             [&] { return meeting_->connected >= 2; });
                met_ = meeting_->connected >= 2 || Clock::now() >= firstRead_ + 5s;
                if (!met_) return EIo::Timeout;
            }
            if (stalled_) {
                meeting_->changed.wait_until(lock, deadline);
                return EIo::Timeout;
            }
        }
        return socket_.Read(into, deadline);
    }
    EIo Write(std::string_view bytes, std::size_t& written, Clock::time_point deadline) override {
        {
            std::lock_guard<std::mutex> lock(meeting_->mutex);
            const bool views = bytes.find("TOP ") != std::string_view::npos ||
                               bytes.find("BODY.PEEK[HEADER]") != std::string_view::npos;
            if (meeting_->stallViews && views && !stalled_) {
                stalled_ = true;
                ++meeting_->stalled;
                meeting_->changed.notify_all();
            }
        }
        return socket_.Write(bytes, written, deadline);
    }
    void Close() override {
        socket_.Close();
        Leave();
    }
    bool IsOpen() const override { return socket_.IsOpen(); }
    const std::string& LastError() const override { return socket_.LastError(); }
    int LastErrno() const override { return socket_.LastErrno(); }
    bool HostNotFound() const override { return socket_.HostNotFound(); }

private:
    void Leave() {
        std::lock_guard<std::mutex> lock(meeting_->mutex);
        if (in_) --meeting_->connected;
        in_ = false;
    }

    std::shared_ptr<SMeeting> meeting_;
    CSocketTransport socket_;
    bool in_ = false;
    bool met_ = false;
    bool stalled_ = false;
    Clock::time_point firstRead_;
};

std::string ParallelMessage(const std::string& account, int n) {
    return "From: sender@example.org\nTo: you@example.org\nSubject: " + account + " " + std::to_string(n) +
           "\nDate: Mon, 7 Dec 2026 10:00:00 +0000\n\nbody " + std::to_string(n) + "\n";
}

class ParallelCheckDovecotTest : public CDovecotFixture {
protected:
    void SetUp() override {
        CDovecotFixture::SetUp();
        if (IsSkipped()) return;
        if (ImapPort() == 0) GTEST_SKIP() << "the private Dovecot was started without IMAP";
        second_ = LeaseUser();
        for (int n = 1; n <= 4; ++n) Deliver(user_.name, ParallelMessage("pop", n));
        for (int n = 1; n <= 3; ++n) Deliver(second_.name, ParallelMessage("imap", n));
        m_.SetAccount(1, "Pop", HostPort(), user_.name, user_.password);
        m_.SetAccount(2, "Imap", Host() + ":" + std::to_string(ImapPort()), second_.name, second_.password);
        m_.app.Accounts().sheet.SetCellText(2, AccountCol::Protocol, "IMAP");
        m_.Mail().SetReplyTimeout(30s);
        m_.Mail().SetParallel(2);
        m_.Use([meeting = meeting_] { return std::make_unique<CMeetingTransport>(meeting); });
    }

    SUser second_;
    CMailApp m_;
    std::shared_ptr<SMeeting> meeting_ = std::make_shared<SMeeting>();
};

}  // namespace

TEST_F(ParallelCheckDovecotTest, TwoAccountsAreCheckedAtOnceAndListedInRowOrder) {
    const CEventLog& told = LogEvents(m_.Mail());
    const SCheckResult result = m_.Mail().CheckMarkedAccounts();

    EXPECT_TRUE(result.ok) << m_.Info(1) << " / " << m_.Info(2);
    EXPECT_EQ(result.marked, 2);
    EXPECT_EQ(result.checked, 2);
    // Both connections stood at once: neither waited for the other to end.
    EXPECT_EQ(meeting_->peak, 2);
    EXPECT_FALSE(m_.SocketOpen());
    // The rows of the first account row, then those of the second, each in
    // server order, numbered as one account after the other would number
    // them.
    const std::vector<std::string> subjects = {"pop 1", "pop 2", "pop 3", "pop 4", "imap 1", "imap 2", "imap 3"};
    ASSERT_EQ(m_.Rows(), 7);
    for (int r = 1; r <= 7; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(m_.Row(r, MessageCol::Subject), subjects[static_cast<std::size_t>(r - 1)]);
        EXPECT_EQ(m_.Row(r, MessageCol::For), r <= 4 ? "Pop" : "Imap");
        EXPECT_EQ(m_.app.Headers().MessageNumberOfRow(r), r);
    }
    ASSERT_EQ(result.accounts.size(), 2u);
    EXPECT_EQ(result.accounts[0].done, 4);
    EXPECT_EQ(result.accounts[1].done, 3);
    EXPECT_EQ(m_.Check(1), "checked");
    EXPECT_EQ(m_.Check(2), "checked");
    // Each mailbox's count reached the operation's thread: POP3's from the
    // server, IMAP's folder as counted.
    const std::vector<std::string> counts = told.Replies(EServerReply::Count);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].rfind("OK 4 ", 0), 0u) << counts[0];
    const std::vector<SMailProgress> folders = told.Of(EMailPhase::FolderCounted);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].row, 2);
    EXPECT_EQ(folders[0].total, 3);
    EXPECT_EQ(result.summary.marked, 2);
    EXPECT_EQ(result.summary.listed, 7);
    EXPECT_EQ(result.summary.failures, 0);
    EXPECT_EQ(m_.HeaderStatus(), CWindowWords::CheckTotalText(result.summary));
}

TEST_F(ParallelCheckDovecotTest, StopReachesBothMailboxesWhileTheyWait) {
    meeting_->stallViews = true;
    // Stop is pressed on the operation's thread, as the window's button
    // is, once both mailboxes wait for the views they asked for.
    m_.ui.onPump = [&] {
        std::lock_guard<std::mutex> lock(meeting_->mutex);
        if (meeting_->stalled == 2) m_.app.Context().stopFlag = true;
        return false;
    };
    const SCheckResult result = m_.Mail().CheckMarkedAccounts();

    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(meeting_->stalled, 2);
    // Each ended on Stop, not on the 30 s of silence its server was given.
    ASSERT_EQ(result.accounts.size(), 2u);
    for (const SAccountOutcome& a : result.accounts) {
        SCOPED_TRACE(a.account);
        EXPECT_TRUE(a.failed);
        EXPECT_EQ(a.failure, EMailFailure::Stopped);
        EXPECT_EQ(a.done, 0);
    }
    EXPECT_FALSE(m_.SocketOpen());
    EXPECT_EQ(m_.Rows(), 0);
    EXPECT_EQ(m_.Status(), "Stop button pressed.");
    EXPECT_EQ(m_.Check(1), "check");
    EXPECT_EQ(m_.Check(2), "check");
}
