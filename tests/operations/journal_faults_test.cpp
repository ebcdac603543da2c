// A deletion the server made is never missing from the journal: the
// entries are written as pending before the first DELE, confirmed on the
// server's "+" to QUIT, and settled by the account's next check when that
// answer never came. Each row injects one fault at one step of "Delete!"
// against a scripted server: a kill of the whole program (run in a child
// process, which then simply vanishes), a journal that refuses a write, or
// a QUIT reply lost or cut. After it, the journal must hold what the
// program knew, and the next check must settle it against what the server
// really did.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "journal/deletion_journal.h"
#include "presenters/window_words.h"
#include "support/mail_app.h"
#include "support/recording_transport.h"
#include "support/scripted_transport.h"
#include "support/layers.h"

using namespace std::chrono_literals;
using Srv = CFakePopServer;
using Strings = std::vector<std::string>;

namespace {

Srv::Script ThenJournal(Srv::Script a, const Srv::Script& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Greeting to the UIDL reply, for "bob"/"pw1", one command at a time.
Srv::Script LogInWithUidl(const std::string& listing) {
    return {Srv::Send("+OK POP3 ready\r\n"), Srv::Expect("CAPA\r\n"), Srv::Send(kCapaWithoutSasl),
            Srv::Expect("USER bob\r\n"),      Srv::Send("+OK\r\n"),   Srv::Expect("PASS pw1\r\n"),
            Srv::Send("+OK Logged in.\r\n"),  Srv::Expect("CAPA\r\n"),
            Srv::Send("+OK\r\nTOP\r\nUIDL\r\n.\r\n"), Srv::Expect("UIDL\r\n"),
            Srv::Send("+OK\r\n" + listing + ".\r\n")};
}

const char* const kAllThree = "1 w1\r\n2 w2\r\n3 w3\r\n";

// The header of message n as the server shows it to "TOP n 0" (in its own
// case; the check kept it in lower case).
std::string HeaderReply(int n) {
    const std::string k = std::to_string(n);
    return "+OK\r\nFrom: <s" + k + "@x.org>\r\nSubject: offer " + k + "\r\nMessage-ID: <M" + k +
           "@x.org>\r\n\r\n.\r\n";
}

// Message n whole, as the server sends it to "RETR n" (dot-stuffed), and as
// its copy must read.
std::string WholeText(int n) {
    const std::string k = std::to_string(n);
    return "From: <s" + k + "@x.org>\r\nSubject: offer " + k + "\r\nMessage-ID: <M" + k +
           "@x.org>\r\n\r\nbody " + k + "\r\n.dotted\r\n";
}

// Before any DELE: the sizes, then each message whole, one command at a
// time: its header confirms it is the marked message, and it is the
// journal's copy.
Srv::Script Copied(const std::vector<int>& numbers) {
    std::string sizes = "+OK\r\n";
    for (int n : numbers)
        sizes += std::to_string(n) + " " + std::to_string(WholeText(n).size()) + "\r\n";
    Srv::Script s = {Srv::Expect("LIST\r\n"), Srv::Send(sizes + ".\r\n")};
    for (int n : numbers) {
        std::string stuffed = WholeText(n);
        stuffed.replace(stuffed.find("\r\n.dotted"), 9, "\r\n..dotted");
        s.push_back(Srv::Expect("RETR " + std::to_string(n) + "\r\n"));
        s.push_back(Srv::Send("+OK\r\n" + stuffed + ".\r\n"));
    }
    return s;
}

// The stored text of message n as the check kept it.
std::string StoredText(int n) {
    const std::string k = std::to_string(n);
    return "+ok\r\nfrom: <s" + k + "@x.org>\r\nsubject: offer " + k +
           "\r\ndate: mon, 06 jan 2003 10:11:1" + k + " +0100\r\nmessage-id: <m" + k +
           "@x.org>\r\n\r\nbody\r\n";
}

// The Work account (row 1) and three listed messages: w1 unmarked, w2
// marked by the user, w3 by the identifier.
void ListThree(CMailApp& m) {
    m.SetAccount(1, "Work", CScriptedServer::HostCell(), "bob", "pw1", "checked");
    m.Mail().SetReplyTimeout(1s);
    const char* statuses[] = {"", "SPAM", "SPAM*"};
    for (int i = 1; i <= 3; ++i) {
        const long number =
            m.app.Headers().AddRetrievedMessage("Work", "w" + std::to_string(i), StoredText(i));
        m.app.Headers().messages.SetReasoning(number, " (9.000) offer");
        m.app.Headers().sheet.SetCellText(i, MessageCol::Status, statuses[i - 1]);
    }
}

// The uids of the journal's entries in one state, sorted.
struct SJournalState {
    Strings pending;
    Strings deleted;
    // Entries whose whole copy is missing or differs from the message the
    // server sent ("w2" is message 2).
    Strings withoutCopy;
};

SJournalState JournalOf(const std::string& dir) {
    SJournalState s;
    if (!FileExists(dir + "/" + CDeletionJournal::kFileName)) return s;
    CDeletionJournal journal;
    std::vector<SJournalEntry> entries;
    EXPECT_TRUE(journal.Open(dir));
    EXPECT_TRUE(journal.Query(SJournalQuery{}, entries));
    for (const SJournalEntry& e : entries) {
        (e.pending ? s.pending : s.deleted).push_back(e.uid);
        std::string copy;
        const bool read = journal.ReadCopy(e.id, [&](std::string_view piece) {
            copy += piece;
            return true;
        });
        if (!read || e.copy != EJournalCopy::Whole || copy != WholeText(std::stoi(e.uid.substr(1))))
            s.withoutCopy.push_back(e.uid);
    }
    std::sort(s.pending.begin(), s.pending.end());
    std::sort(s.deleted.begin(), s.deleted.end());
    return s;
}

// Makes the journal refuse every INSERT (or UPDATE) as a full disk would,
// or takes that fault away again: of its entries unless the statement
// names its table ("INSERT ON copy_chunk": the whole copies' pieces).
void JournalRefuses(const std::string& dir, std::string statement, bool refuse) {
    if (statement.find(" ON ") == std::string::npos) statement += " ON deletion";
    {
        CDeletionJournal journal;
        ASSERT_TRUE(journal.Open(dir));
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir + "/" + CDeletionJournal::kFileName).c_str(), &db), SQLITE_OK);
    const std::string sql =
        refuse ? "CREATE TRIGGER refuse BEFORE " + statement +
                     " BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END;"
               : "DROP TRIGGER refuse;";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

std::vector<std::string> Statuses(const CMailApp& m) {
    std::vector<std::string> s;
    for (int r = 1; r <= m.Rows(); ++r) s.push_back(m.Row(r, MessageCol::Status));
    return s;
}

// Kills run the client in a forked child that shares this process's state
// up to the fork (the scripted server, the working folder): the "fast" style
// of death test, for as long as this lives.
class CForkedDeathTests {
public:
    CForkedDeathTests() : previous_(GTEST_FLAG_GET(death_test_style)) {
        GTEST_FLAG_SET(death_test_style, "fast");
    }
    ~CForkedDeathTests() { GTEST_FLAG_SET(death_test_style, previous_); }
    CForkedDeathTests(const CForkedDeathTests&) = delete;
    CForkedDeathTests& operator=(const CForkedDeathTests&) = delete;

private:
    std::string previous_;
};

const Srv::Script kDeles = {Srv::Expect("DELE 2\r\n"), Srv::Send("+OK Marked.\r\n"),
                            Srv::Expect("DELE 3\r\n"), Srv::Send("+OK Marked.\r\n")};

}  // namespace

TEST(JournalFaultTest, EveryStepOfADeletionLeavesTheJournalRight) {
    const CForkedDeathTests forked;
    using EWhen = CKillingTransport::EWhen;
    struct SKill {
        EWhen when;
        std::string trigger;
    };
    const struct {
        const char* name;
        Srv::Script afterUidl;              // the deletion's script after the UIDL reply
        std::optional<SKill> kill;          // the program is killed there
        const char* journalRefuses;         // what fails (JournalRefuses); "" none
        bool serverDeleted;                 // what the server did
        Strings statuses;                   // the rows afterwards (not after a kill)
        ELeftReason left;                   // why Work's two marked stayed (None: deleted)
        Strings pending;                    // the journal afterwards
        Strings deleted;
    } rows[] = {
        {"the pending entries cannot be written: no DELE, QUIT",
         {Srv::Expect("QUIT\r\n"), Srv::Send("+OK Bye.\r\n"), Srv::ExpectClosed()}, std::nullopt,
         "INSERT", false, {"", "SPAM", "SPAM*"}, ELeftReason::JournalFailed, {}, {}},
        // The messages were retrieved, but their copies could not be kept.
        {"the copies cannot be written: no DELE, QUIT",
         {Srv::Expect("QUIT\r\n"), Srv::Send("+OK Bye.\r\n"), Srv::ExpectClosed()}, std::nullopt,
         "INSERT ON copy_chunk", false, {"", "SPAM", "SPAM*"}, ELeftReason::JournalFailed, {}, {}},
        {"killed after the copies were written, before the first DELE", {},
         SKill{EWhen::BeforeWriting, "DELE"}, "", false, {}, ELeftReason::None, {"w2", "w3"}, {}},
        {"killed after the DELEs went", ThenJournal(kDeles, {Srv::Expect("QUIT\r\n")}),
         SKill{EWhen::AfterWriting, "DELE 3"}, "", false, {}, ELeftReason::None, {"w2", "w3"}, {}},
        {"killed after the server's +OK to QUIT",
         ThenJournal(kDeles, {Srv::Expect("QUIT\r\n"), Srv::Send("+OK Bye.\r\n"), Srv::ExpectClosed()}),
         SKill{EWhen::AfterReading, "+OK Bye."}, "", true, {}, ELeftReason::None, {"w2", "w3"}, {}},
        {"the QUIT reply cut to +O", ThenJournal(kDeles, {Srv::Expect("QUIT\r\n"), Srv::DropMidReply("+O")}),
         std::nullopt, "", true, {"", "SPAM", "SPAM*"}, ELeftReason::CommitUnanswered,
         {"w2", "w3"}, {}},
        {"no reply to QUIT", ThenJournal(kDeles, {Srv::Expect("QUIT\r\n"), Srv::Close()}), std::nullopt, "",
         true, {"", "SPAM", "SPAM*"}, ELeftReason::CommitUnanswered, {"w2", "w3"}, {}},
        {"the confirmation cannot be written",
         ThenJournal(kDeles, {Srv::Expect("QUIT\r\n"), Srv::Send("+OK Bye.\r\n"), Srv::ExpectClosed()}),
         std::nullopt, "UPDATE OF state", true, {"", "Deleted", "Deleted*"}, ELeftReason::None,
         {"w2", "w3"}, {}},
        {"confirmed", ThenJournal(kDeles, {Srv::Expect("QUIT\r\n"), Srv::Send("+OK Bye.\r\n"), Srv::ExpectClosed()}),
         std::nullopt, "", true, {"", "Deleted", "Deleted*"}, ELeftReason::None, {}, {"w2", "w3"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CMailApp m;
        ListThree(m);
        auto server = CScriptedServer::Make(
            ThenJournal(LogInWithUidl(kAllThree),
                        // A journal that refuses the first write stops the
                        // copying at the first message.
                        ThenJournal(std::string(row.journalRefuses).rfind("INSERT", 0) == 0 ? Copied({2}) : Copied({2, 3}),
                                    row.afterUidl)));
        if (row.kill) {
            const SKill kill = *row.kill;
            m.app.Mail().SetTransportFactory([server, kill] {
                return std::make_unique<CKillingTransport>(server->NewTransport(), kill.when,
                                                           kill.trigger);
            });
            EXPECT_EXIT(
                {
                    m.Mail().DeleteMarkedMessages();
                    std::_Exit(0);
                },
                ::testing::ExitedWithCode(CKillingTransport::kExitCode), "");
        } else {
            m.Use(server);
            if (*row.journalRefuses) JournalRefuses(m.dir, row.journalRefuses, true);
            const SMarkedDeletionResult r = m.Mail().DeleteMarkedMessages();
            server->Finish();
            EXPECT_EQ(server->Errors(), Strings{});
            EXPECT_EQ(Statuses(m), row.statuses);
            // Both marked went, or both stayed on Work and why; a commit
            // whose answer never came leaves them uncertain, never as a
            // connection that ended before it.
            const bool uncertain = row.left == ELeftReason::CommitUnanswered;
            if (row.left == ELeftReason::None) {
                EXPECT_EQ(r.end.deleted, 2);
                EXPECT_EQ(r.end.accountsUsed, 1);
                EXPECT_TRUE(r.end.left.empty()) << CWindowWords::MarkedDeletionStatusText(r);
            } else {
                EXPECT_EQ(r.end.deleted, 0);
                ASSERT_EQ(r.end.left.size(), 1u) << CWindowWords::MarkedDeletionStatusText(r);
                EXPECT_EQ(r.end.left[0].account, "Work");
                EXPECT_EQ(r.end.left[0].rows, 2);
                EXPECT_EQ(r.end.left[0].why.kind, row.left);
                EXPECT_EQ(r.end.left[0].uncertain, uncertain);
            }
            EXPECT_EQ(r.uncertain, uncertain ? 2 : 0);
            if (std::string(row.journalRefuses).rfind("UPDATE", 0) == 0) {
                // The user is told, and the deletion stands.
                EXPECT_FALSE(r.journalError.empty());
                JournalRefuses(m.dir, row.journalRefuses, false);
            }
        }
        const SJournalState after = JournalOf(m.dir);
        EXPECT_EQ(after.pending, row.pending);
        EXPECT_EQ(after.deleted, row.deleted);
        EXPECT_EQ(after.withoutCopy, Strings{});

        // The account's next check settles what is pending by the listing.
        auto check = CScriptedServer::Make(ThenJournal(
            LogInWithUidl(row.serverDeleted ? "1 w1\r\n" : kAllThree),
            {Srv::Expect("STAT\r\n"), Srv::Send("+OK 0 0\r\n"), Srv::ExpectClosed()}));
        m.Use(check);
        m.Mail().CheckThisAccount(1, AccountCol::Check);
        check->Finish();
        EXPECT_EQ(check->Errors(), Strings{});
        const SJournalState settled = JournalOf(m.dir);
        EXPECT_EQ(settled.pending, Strings{});
        EXPECT_EQ(settled.deleted, row.serverDeleted ? (Strings{"w2", "w3"}) : Strings{});
        // Every message the server deleted has its whole copy.
        EXPECT_EQ(settled.withoutCopy, Strings{});
    }
}

// Deleting the same list again once its messages are gone: what an earlier
// run deleted without the server's confirmation is found and journalled,
// and what another client removed is not claimed as deleted.
TEST(JournalFaultTest, ARerunDoesNotCountMessagesAlreadyGone) {
    const auto quitOk = Srv::Script{Srv::Expect("QUIT\r\n"), Srv::Send("+OK Bye.\r\n"),
                                    Srv::ExpectClosed()};
    for (const bool cutBefore : {true, false}) {
        SCOPED_TRACE(cutBefore ? "after a run whose QUIT reply was cut" : "removed elsewhere");
        CMailApp m;
        ListThree(m);
        if (cutBefore) {
            auto first = CScriptedServer::Make(
                ThenJournal(LogInWithUidl(kAllThree),
                     ThenJournal(Copied({2, 3}),
                          ThenJournal(kDeles, {Srv::Expect("QUIT\r\n"), Srv::DropMidReply("+O")}))));
            m.Use(first);
            m.Mail().DeleteMarkedMessages();
        }
        // w2 and w3 are gone; nothing is left to ask for.
        auto again = CScriptedServer::Make(ThenJournal(LogInWithUidl("1 w1\r\n"), quitOk));
        m.Use(again);
        const SMarkedDeletionResult r = m.Mail().DeleteMarkedMessages();
        again->Finish();
        EXPECT_EQ(again->Errors(), Strings{});
        EXPECT_EQ(r.deleted, 0);
        const SJournalState j = JournalOf(m.dir);
        EXPECT_EQ(j.pending, Strings{});
        EXPECT_EQ(r.end.deleted, 0);
        EXPECT_EQ(r.end.accountsUsed, 1);
        if (cutBefore) {
            EXPECT_EQ(r.end.foundDeletedEarlier, 2);
            EXPECT_EQ(r.end.goneElsewhere, 0);
            EXPECT_EQ(Statuses(m), (Strings{"", "Deleted", "Deleted*"}));
            EXPECT_EQ(j.deleted, (Strings{"w2", "w3"}));
            EXPECT_EQ(r.stillMarked, 0);
        } else {
            EXPECT_EQ(r.end.foundDeletedEarlier, 0);
            EXPECT_EQ(r.end.goneElsewhere, 2);
            EXPECT_EQ(Statuses(m), (Strings{"", "SPAM", "SPAM*"}));
            EXPECT_EQ(j.deleted, Strings{});
            // Not left on any server: not a failure.
            EXPECT_EQ(r.stillMarked, 0);
        }
    }
}

// The same faults in a direct deletion, where each message's entry is
// written once its TOP reply has been read and before its DELE.
TEST(JournalFaultTest, EveryStepOfADirectDeletionLeavesTheJournalRight) {
    const CForkedDeathTests forked;
    using EWhen = CKillingTransport::EWhen;
    auto top = [](int n) {
        const std::string k = std::to_string(n);
        return Srv::Script{Srv::Expect("TOP " + k + " 10\r\n"),
                           Srv::Send("+OK\r\nFrom: <d" + k + "@x.org>\r\nSubject: direct " + k +
                                     "\r\n\r\nbody\r\n.\r\n")};
    };
    auto dele = [](int n) {
        return Srv::Script{Srv::Expect("DELE " + std::to_string(n) + "\r\n"), Srv::Send("+OK\r\n")};
    };
    const Srv::Script both = ThenJournal(ThenJournal(top(1), dele(1)), ThenJournal(top(2), dele(2)));
    const Srv::Script quitOk = {Srv::Expect("QUIT\r\n"), Srv::Send("+OK Bye.\r\n"), Srv::ExpectClosed()};
    // Both messages whole for the journal's copies, before the first TOP.
    const Srv::Script copies = Copied({1, 2});
    struct SKill {
        EWhen when;
        std::string trigger;
    };
    const struct {
        const char* name;
        Srv::Script afterStat;
        std::optional<SKill> kill;
        const char* journalRefuses;
        bool serverDeleted;
        // How it ended (not after a kill): with the server's confirmation,
        // of the messages it deleted; or broken, the commit's answer lost.
        EDirectDeletionEnding ending;
        long deletedCount;
        Strings pending;
        Strings deleted;
    } rows[] = {
        {"the first entry cannot be written: no DELE, QUIT", quitOk, std::nullopt,
         "INSERT", false, EDirectDeletionEnding::Ended, 0, {}, {}},
        // Both were journalled with their copies before the first TOP.
        {"killed before the first DELE", ThenJournal(copies, top(1)), SKill{EWhen::BeforeWriting, "DELE 1"}, "", false,
         EDirectDeletionEnding::Ended, 0, {"w1", "w2"}, {}},
        {"killed after the server's +OK to QUIT", ThenJournal(copies, ThenJournal(both, quitOk)),
         SKill{EWhen::AfterReading, "+OK Bye."}, "", true, EDirectDeletionEnding::Ended, 2, {"w1", "w2"}, {}},
        {"the QUIT reply cut to +O",
         ThenJournal(copies, ThenJournal(both, {Srv::Expect("QUIT\r\n"), Srv::DropMidReply("+O")})),
         std::nullopt, "", true, EDirectDeletionEnding::Broken, 2, {"w1", "w2"}, {}},
        {"the confirmation cannot be written", ThenJournal(copies, ThenJournal(both, quitOk)), std::nullopt,
         "UPDATE OF state", true, EDirectDeletionEnding::Ended, 2, {"w1", "w2"}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CMailApp m;
        m.SetAccount(1, "Work", CScriptedServer::HostCell(), "bob", "pw1", "checked");
        m.Mail().SetReplyTimeout(1s);
        auto server = CScriptedServer::Make(ThenJournal(
            LogInWithUidl(kAllThree), ThenJournal({Srv::Expect("STAT\r\n"), Srv::Send("+OK 3 900\r\n")},
                                           row.afterStat)));
        const SDirectDeletionRequest request{2, false, false};
        if (row.kill) {
            const SKill kill = *row.kill;
            m.app.Mail().SetTransportFactory([server, kill] {
                return std::make_unique<CKillingTransport>(server->NewTransport(), kill.when,
                                                           kill.trigger);
            });
            EXPECT_EXIT(
                {
                    m.Mail().DeleteDirect(1, request);
                    std::_Exit(0);
                },
                ::testing::ExitedWithCode(CKillingTransport::kExitCode), "");
        } else {
            m.Use(server);
            if (*row.journalRefuses) JournalRefuses(m.dir, row.journalRefuses, true);
            const SDirectDeletionResult r = m.Mail().DeleteDirect(1, request);
            server->Finish();
            EXPECT_EQ(server->Errors(), Strings{});
            EXPECT_EQ(r.ending, row.ending) << m.Status();
            if (row.ending == EDirectDeletionEnding::Broken) {
                // QUIT went out and its answer never came whole.
                EXPECT_EQ(r.broken.deleted, row.deletedCount);
                EXPECT_TRUE(r.broken.mayHaveDeleted);
                EXPECT_TRUE(r.broken.quitRefusal.empty());
            } else {
                EXPECT_EQ(r.end.deleted, row.deletedCount);
                EXPECT_EQ(r.end.mailCount, 3);
                // The journal's fault ended it before any DELE.
                EXPECT_EQ(r.end.journalFault.empty(), std::string(row.journalRefuses) != "INSERT");
            }
            if (*row.journalRefuses) {
                EXPECT_FALSE(r.journalError.empty());
                JournalRefuses(m.dir, row.journalRefuses, false);
            }
        }
        const SJournalState after = JournalOf(m.dir);
        EXPECT_EQ(after.pending, row.pending);
        EXPECT_EQ(after.deleted, row.deleted);
        EXPECT_EQ(after.withoutCopy, Strings{});

        auto check = CScriptedServer::Make(ThenJournal(
            LogInWithUidl(row.serverDeleted ? "1 w3\r\n" : kAllThree),
            {Srv::Expect("STAT\r\n"), Srv::Send("+OK 0 0\r\n"), Srv::ExpectClosed()}));
        m.Use(check);
        m.Mail().CheckThisAccount(1, AccountCol::Check);
        check->Finish();
        const SJournalState settled = JournalOf(m.dir);
        EXPECT_EQ(settled.pending, Strings{});
        EXPECT_EQ(settled.deleted, row.serverDeleted ? (Strings{"w1", "w2"}) : Strings{});
        EXPECT_EQ(settled.withoutCopy, Strings{});
    }
}

// A server that hands the id of a marked spam to another message: the
// message under that id is deleted only when its header shows it is the one
// that was marked; otherwise it is named, in the dry run as in the deletion,
// and kept.
TEST(JournalFaultTest, OnlyTheMarkedMessageIsDeletedUnderItsId) {
    const std::string kNotHandedOver =
        "the server would not hand it over whole, so no copy could be kept (ERR No such message)";
    const std::string w3Moved =
        "+OK\r\nFrom: <friend@x.org>\r\nSubject: lunch\r\nMessage-ID: <good@x.org>\r\n\r\n.\r\n";
    const struct {
        const char* name;
        std::string reply2;          // the server's answer to "TOP 2 0"
        std::string stored2;         // what the check kept of w2 ("" as ListThree keeps it)
        bool deleted2;
        std::string why2;            // why w2 is kept
    } rows[] = {
        {"the same Message-ID, in another case", HeaderReply(2), "", true, ""},
        {"another message took the id", w3Moved, "", false,
         "another message has its id on the server now (its Message-ID differs)"},
        {"no Message-ID: From, Date and Subject agree",
         "+OK\r\nFrom:  <s2@x.org>\r\nDate: Mon, 06 Jan 2003\r\nSubject: offer\r\n 2\r\n\r\n.\r\n",
         "+ok\r\nsubject: offer 2\r\ndate: mon, 06 jan 2003\r\nfrom: <s2@x.org>\r\n\r\nbody\r\n", true,
         ""},
        {"no Message-ID: the Subject differs",
         "+OK\r\nFrom: <s2@x.org>\r\nDate: Mon, 06 Jan 2003\r\nSubject: offer 3\r\n\r\n.\r\n",
         "+ok\r\nfrom: <s2@x.org>\r\ndate: mon, 06 jan 2003\r\nsubject: offer 2\r\n\r\nbody\r\n", false,
         "another message has its id on the server now (its From, Date and Subject differ)"},
        {"the header is refused", "-ERR No such message\r\n", "", false,
         "the server would not show its header to confirm it is the marked message (ERR No such "
         "message)"},
    };
    for (const auto& row : rows) {
        for (const bool dry : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (dry ? ", dry run" : ", deletion"));
            // The dry run asks for the headers; the deletion finds them in
            // the copies it retrieves anyway, and deletes what its copy
            // shows to be the marked message.
            Srv::Script identify, tail;
            if (dry) {
                identify = {Srv::Expect("TOP 2 0\r\n"), Srv::Send(row.reply2), Srv::Expect("TOP 3 0\r\n"),
                            Srv::Send(HeaderReply(3))};
            } else {
                std::string whole3 = WholeText(3);
                whole3.replace(whole3.find("\r\n.dotted"), 9, "\r\n..dotted");
                tail = {Srv::Expect("LIST\r\n"), Srv::Send("+OK\r\n2 120\r\n3 120\r\n.\r\n"),
                        Srv::Expect("RETR 2\r\n"), Srv::Send(row.reply2), Srv::Expect("RETR 3\r\n"),
                        Srv::Send("+OK\r\n" + whole3 + ".\r\n")};
                if (row.deleted2) tail = ThenJournal(tail, {Srv::Expect("DELE 2\r\n"), Srv::Send("+OK\r\n")});
                tail = ThenJournal(tail, {Srv::Expect("DELE 3\r\n"), Srv::Send("+OK\r\n")});
            }
            tail = ThenJournal(tail, {Srv::Expect("QUIT\r\n"), Srv::Send("+OK Bye.\r\n"), Srv::ExpectClosed()});
            auto server =
                CScriptedServer::Make(ThenJournal(LogInWithUidl(kAllThree), ThenJournal(identify, tail)));
            CMailApp m;
            ListThree(m);
            if (!row.stored2.empty())
                m.app.Headers().messages.SetText(m.app.Headers().MessageNumberOfRow(2), row.stored2);
            m.Use(server);

            const SMarkedDeletionResult r = m.Mail().DeleteMarkedMessages(dry);
            server->Finish();
            EXPECT_EQ(server->Errors(), Strings{});
            if (dry) {
                ASSERT_EQ(r.dryRun.size(), 2u);
                EXPECT_EQ(r.dryRun[0].uid, "w2");
                EXPECT_EQ(r.dryRun[0].wouldDelete, row.deleted2);
                EXPECT_EQ(CWindowWords::LeftReasonText(r.dryRun[0].why), row.why2);
                EXPECT_TRUE(r.dryRun[1].wouldDelete);
                continue;
            }
            EXPECT_EQ(Statuses(m),
                      (Strings{"", row.deleted2 ? "Deleted" : "SPAM", "Deleted*"}));
            const SJournalState j = JournalOf(m.dir);
            EXPECT_EQ(j.deleted, row.deleted2 ? (Strings{"w2", "w3"}) : Strings{"w3"});
            EXPECT_EQ(j.pending, Strings{});
            if (row.deleted2) {
                EXPECT_TRUE(r.notTheMarked.empty());
                EXPECT_EQ(r.end.deleted, 2);
                EXPECT_EQ(r.end.accountsUsed, 1);
            } else {
                ASSERT_EQ(r.notTheMarked.size(), 1u);
                EXPECT_EQ(r.notTheMarked[0].uid, "w2");
                // A refused RETR: the deletion could keep no copy.
                const std::string why2 = row.reply2[0] == '-' ? kNotHandedOver : row.why2;
                EXPECT_EQ(CWindowWords::LeftReasonText(r.notTheMarked[0].why), why2);
                EXPECT_EQ(r.notTheMarked[0].account, "Work");
                EXPECT_EQ(r.notTheMarked[0].subject, "offer 2");
                EXPECT_EQ(r.end.deleted, 1);
                EXPECT_EQ(r.end.accountsUsed, 1);
                EXPECT_EQ(r.stillMarked, 1);
            }
        }
    }
}

// Without the Keep test a pipelining server gets each DELE with its TOP,
// before the message's text has come: the entries are written first, by
// id, and filled in once the texts arrive.
TEST(JournalFaultTest, PipelinedDirectDeletionJournalsBeforeItsDeleGoes) {
    const CForkedDeathTests forked;
    auto reply = [](int n) {
        const std::string k = std::to_string(n);
        return "+OK\r\nFrom: <d" + k + "@x.org>\r\nSubject: direct " + k + "\r\n\r\nbody\r\n.\r\n";
    };
    auto whole = [](int n) {
        std::string stuffed = WholeText(n);
        stuffed.replace(stuffed.find("\r\n.dotted"), 9, "\r\n..dotted");
        return "+OK\r\n" + stuffed + ".\r\n";
    };
    Srv::Script script = {Srv::Send("+OK POP3 ready\r\n"), Srv::Expect("CAPA\r\n"),
                          Srv::Send(kCapaWithoutSasl),     Srv::Expect("USER bob\r\n"),
                          Srv::Send("+OK\r\n"),            Srv::Expect("PASS pw1\r\n"),
                          Srv::Send("+OK Logged in.\r\n"), Srv::Expect("CAPA\r\n"),
                          Srv::Send("+OK\r\nTOP\r\nUIDL\r\nPIPELINING\r\n.\r\n"),
                          Srv::Expect("UIDL\r\n"),         Srv::Send("+OK\r\n" + std::string(kAllThree) + ".\r\n"),
                          Srv::Expect("STAT\r\n"),         Srv::Send("+OK 3 900\r\n"),
                          Srv::Expect("LIST\r\n"),         Srv::Send("+OK\r\n1 90\r\n2 90\r\n.\r\n"),
                          Srv::Expect("RETR 1\r\nRETR 2\r\n"),
                          Srv::Send(whole(1) + whole(2)),
                          Srv::Expect("TOP 1 10\r\nDELE 1\r\nTOP 2 10\r\nDELE 2\r\n"),
                          Srv::Send(reply(1) + "+OK\r\n" + reply(2) + "+OK\r\n"),
                          Srv::Expect("QUIT\r\n"),         Srv::Send("+OK Bye.\r\n"),
                          Srv::ExpectClosed()};
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed as the DELEs go" : "confirmed");
        CMailApp m;
        m.SetAccount(1, "Work", CScriptedServer::HostCell(), "bob", "pw1", "checked");
        m.Mail().SetReplyTimeout(1s);
        auto server = CScriptedServer::Make(script);
        const SDirectDeletionRequest request{2, false, false};
        if (killed) {
            m.app.Mail().SetTransportFactory([server] {
                return std::make_unique<CKillingTransport>(
                    server->NewTransport(), CKillingTransport::EWhen::BeforeWriting, "DELE 1");
            });
            EXPECT_EXIT(
                {
                    m.Mail().DeleteDirect(1, request);
                    std::_Exit(0);
                },
                ::testing::ExitedWithCode(CKillingTransport::kExitCode), "");
        } else {
            m.Use(server);
            EXPECT_TRUE(m.Mail().DeleteDirect(1, request).ok);
            server->Finish();
            EXPECT_EQ(server->Errors(), Strings{});
        }
        CDeletionJournal journal;
        std::vector<SJournalEntry> entries;
        ASSERT_TRUE(journal.Open(m.dir));
        ASSERT_TRUE(journal.Query(SJournalQuery{}, entries));
        ASSERT_EQ(entries.size(), 2u);
        for (const SJournalEntry& e : entries) {
            SCOPED_TRACE(e.uid);
            EXPECT_EQ(e.pending, killed);
            EXPECT_EQ(e.status, "Direct");
            // Named by id before the text came; filled in after.
            EXPECT_EQ(e.subject, killed ? "" : "direct " + e.uid.substr(1));
        }
        // Each with its whole copy, written before the first DELE went.
        EXPECT_EQ(JournalOf(m.dir).withoutCopy, Strings{});
    }
}

// What the whole copies decide before any DELE: a message over the
// per-message limit by its listed size is not retrieved and keeps only its
// view; one the server will not hand over whole is not deleted (it would
// have no copy); a connection lost while copying deletes nothing and leaves
// no entry behind.
TEST(JournalFaultTest, TheCopiesDecideWhatMayBeDeleted) {
    const std::string sizes = "+OK\r\n2 " + std::to_string(WholeText(2).size()) + "\r\n3 " +
                              std::to_string(WholeText(3).size()) + "\r\n.\r\n";
    // Message 2 listed far larger than it is.
    const std::string bigSizes =
        "+OK\r\n2 100000\r\n3 " + std::to_string(WholeText(3).size()) + "\r\n.\r\n";
    auto retr = [](int n) {
        std::string stuffed = WholeText(n);
        stuffed.replace(stuffed.find("\r\n.dotted"), 9, "\r\n..dotted");
        return Srv::Script{Srv::Expect("RETR " + std::to_string(n) + "\r\n"),
                           Srv::Send("+OK\r\n" + stuffed + ".\r\n")};
    };
    const Srv::Script quitOk = {Srv::Expect("QUIT\r\n"), Srv::Send("+OK Bye.\r\n"), Srv::ExpectClosed()};
    const struct {
        const char* name;
        std::int64_t limit;         // the journal's per-message limit
        Srv::Script copies;         // after LIST was asked for
        Srv::Script rest;
        Strings statuses;
        Strings deleted;            // the journal afterwards
        Strings tooLarge;           // of them, kept with their view only
        // Why the marked stayed: all of Work's two (`left`), or w2 alone
        // (`w2`), each with the start of the server's or system's words.
        ELeftReason left;
        ELeftReason w2;
        std::string words;
        std::size_t retrBudget = 0; // the most a RETR reply may bring (0: the program's)
    } rows[] = {
        {"message 2 over the limit: only 3 is retrieved, 2's header shows it is the marked one", 1000,
         ThenJournal({Srv::Send(bigSizes), Srv::Expect("TOP 2 0\r\n"), Srv::Send(HeaderReply(2))}, retr(3)),
         ThenJournal({Srv::Expect("DELE 2\r\n"), Srv::Send("+OK\r\n"), Srv::Expect("DELE 3\r\n"),
                      Srv::Send("+OK\r\n")},
                     quitOk),
         {"", "Deleted", "Deleted*"}, {"w2", "w3"}, {"w2"}, ELeftReason::None, ELeftReason::None, ""},
        {"RETR 2 refused: 2 stays", CDeletionJournal::kDefaultMessageCopyLimit,
         ThenJournal({Srv::Send(sizes), Srv::Expect("RETR 2\r\n"), Srv::Send("-ERR busy\r\n")}, retr(3)),
         ThenJournal({Srv::Expect("DELE 3\r\n"), Srv::Send("+OK\r\n")}, quitOk),
         {"", "SPAM", "Deleted*"}, {"w3"}, {}, ELeftReason::None, ELeftReason::NotHandedOver,
         "ERR busy"},
        {"dropped in RETR 3: nothing deleted", CDeletionJournal::kDefaultMessageCopyLimit,
         ThenJournal(ThenJournal({Srv::Send(sizes)}, retr(2)),
                     {Srv::Expect("RETR 3\r\n"), Srv::DropMidReply("+OK\r\nFrom: <s3")}),
         {}, {"", "SPAM", "SPAM*"}, {}, {}, ELeftReason::CopyLost, ELeftReason::None, ""},
        {"a RETR reply past its budget: nothing deleted", CDeletionJournal::kDefaultMessageCopyLimit,
         ThenJournal({Srv::Send(sizes)}, retr(2)), {}, {"", "SPAM", "SPAM*"}, {}, {},
         ELeftReason::CopyLost, ELeftReason::None, "The server's reply to RETR went past 40 bytes", 40},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CMailApp m;
        ListThree(m);
        auto server = CScriptedServer::Make(ThenJournal(
            ThenJournal(LogInWithUidl(kAllThree), {Srv::Expect("LIST\r\n")}),
            ThenJournal(row.copies, row.rest)));
        m.Use(server);
        ASSERT_NE(m.app.Journal(), nullptr);
        m.app.Journal()->SetMessageCopyLimit(row.limit);
        if (row.retrBudget) {
            SServerBounds bounds;
            bounds.retrBudget = row.retrBudget;
            m.Mail().SetServerBounds(bounds);
        }
        const SMarkedDeletionResult r = m.Mail().DeleteMarkedMessages();
        server->Finish();
        EXPECT_EQ(server->Errors(), Strings{});
        EXPECT_EQ(Statuses(m), row.statuses);
        if (row.left == ELeftReason::None) {
            EXPECT_TRUE(r.end.left.empty()) << CWindowWords::MarkedDeletionStatusText(r);
        } else {
            ASSERT_EQ(r.end.left.size(), 1u) << CWindowWords::MarkedDeletionStatusText(r);
            EXPECT_EQ(r.end.left[0].account, "Work");
            EXPECT_EQ(r.end.left[0].rows, 2);
            EXPECT_EQ(r.end.left[0].why.kind, row.left);
            EXPECT_EQ(r.end.left[0].why.words.rfind(row.words, 0), 0u) << r.end.left[0].why.words;
        }
        if (row.w2 == ELeftReason::None) {
            EXPECT_TRUE(r.notTheMarked.empty());
        } else {
            ASSERT_EQ(r.notTheMarked.size(), 1u);
            EXPECT_EQ(r.notTheMarked[0].uid, "w2");
            EXPECT_EQ(r.notTheMarked[0].why.kind, row.w2);
            EXPECT_EQ(r.notTheMarked[0].why.words, row.words);
        }
        const SJournalState j = JournalOf(m.dir);
        EXPECT_EQ(j.pending, Strings{});
        EXPECT_EQ(j.deleted, row.deleted);
        EXPECT_EQ(j.withoutCopy, row.tooLarge);
        for (const std::string& uid : row.tooLarge) {
            CDeletionJournal journal;
            ASSERT_TRUE(journal.Open(m.dir));
            std::vector<SJournalEntry> entries;
            ASSERT_TRUE(journal.Query(SJournalQuery{}, entries));
            for (const SJournalEntry& e : entries) {
                if (e.uid != uid) continue;
                EXPECT_EQ(e.copy, EJournalCopy::TooLarge);
                EXPECT_EQ(e.copyBytes, 100000);
                EXPECT_EQ(e.storedText, StoredText(2));   // its view stays
            }
        }
    }
}

namespace {

// The entries of the journal in `dir` as another reader sees them now (the
// deletion still running): uid -> "state/copy", with the chunks of the copy
// counted.
std::map<std::string, std::string> JournalSeenNow(const std::string& dir) {
    std::map<std::string, std::string> seen;
    sqlite3* db = nullptr;
    const std::string path = dir + "/" + CDeletionJournal::kFileName;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT uid, state, copy, (SELECT COUNT(*) FROM copy_chunk c WHERE c.entry = d.id) "
                               "FROM deletion d",
                               -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW)
                seen[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] =
                    std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))) + "/" +
                    reinterpret_cast<const char*>(sqlite3_column_text(st, 2)) +
                    (sqlite3_column_int(st, 3) > 0 ? "" : " (no chunk)");
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return seen;
}

}  // namespace

// RETR, the journal's commits and DELE overlap, and the order rule holds
// whatever the server's pace: a server that pipelines, five marked messages,
// batches of two copies. The server stalls after a RETR reply that ends a
// batch (the DELEs of that batch must come while later copies are still
// owed) and after one that does not (no DELE may come for it). Whenever the
// client waits, every DELE it has sent names a message whose entry and
// whole copy another reader of the journal already sees on disk.
TEST(JournalFaultTest, StreamedDeletionSendsNoDeleBeforeItsCopyIsCommitted) {
    auto whole = [](int n) {
        std::string stuffed = WholeText(n);
        stuffed.replace(stuffed.find("\r\n.dotted"), 9, "\r\n..dotted");
        return "+OK\r\n" + stuffed + ".\r\n";
    };
    std::string sizes = "+OK\r\n";
    for (int n = 1; n <= 5; ++n) sizes += std::to_string(n) + " " + std::to_string(WholeText(n).size()) + "\r\n";
    const Srv::Script script = {
        Srv::Send("+OK POP3 ready\r\n"), Srv::Expect("CAPA\r\n"), Srv::Send(kCapaWithoutSasl),
        Srv::Expect("USER bob\r\n"), Srv::Send("+OK\r\n"), Srv::Expect("PASS pw1\r\n"),
        Srv::Send("+OK Logged in.\r\n"), Srv::Expect("CAPA\r\n"),
        Srv::Send("+OK\r\nTOP\r\nUIDL\r\nPIPELINING\r\n.\r\n"), Srv::Expect("UIDL\r\n"),
        Srv::Send("+OK\r\n1 w1\r\n2 w2\r\n3 w3\r\n4 w4\r\n5 w5\r\n.\r\n"),
        Srv::Expect("LIST\r\n"), Srv::Send(sizes + ".\r\n"),
        Srv::Expect("RETR 1\r\nRETR 2\r\nRETR 3\r\nRETR 4\r\nRETR 5\r\n"),
        Srv::Send(whole(1) + whole(2)), Srv::Wait(200),
        // The first batch is on disk: its DELEs, before RETR 3 is answered.
        Srv::Expect("DELE 1\r\nDELE 2\r\n"),
        Srv::Send(whole(3)), Srv::Wait(200),   // half a batch: nothing may go
        Srv::Send(whole(4)), Srv::Wait(200),
        Srv::Expect("DELE 3\r\nDELE 4\r\n"),
        Srv::Send(whole(5)), Srv::Wait(200),   // the last copy ends the last batch
        Srv::Expect("DELE 5\r\n"),
        Srv::Send("+OK\r\n+OK\r\n+OK\r\n+OK\r\n+OK\r\n"),
        Srv::Expect("QUIT\r\n"), Srv::Send("+OK Bye.\r\n"), Srv::ExpectClosed()};
    auto server = CScriptedServer::Make(script);
    CMailApp m;
    m.SetAccount(1, "Work", CScriptedServer::HostCell(), "bob", "pw1", "checked");
    m.Mail().SetReplyTimeout(2s);
    m.Mail().SetCopyBatch({2, 1 << 20});
    for (int i = 1; i <= 5; ++i) {
        const std::string k = std::to_string(i);
        m.app.Headers().AddRetrievedMessage(
            "Work", "w" + k, "+ok\r\nfrom: <s" + k + "@x.org>\r\nmessage-id: <m" + k + "@x.org>\r\n\r\nbody\r\n");
        m.app.Headers().sheet.SetCellText(i, MessageCol::Status, "SPAM");
    }
    m.Use(server);
    std::vector<std::string> faults;
    std::set<int> seenDeles;
    m.ui.onPump = [&] {
        const std::string sent = server->Received();
        std::map<std::string, std::string> journal;
        bool read = false;
        for (int n = 1; n <= 5; ++n) {
            if (sent.find("DELE " + std::to_string(n) + "\r\n") == std::string::npos || seenDeles.count(n)) continue;
            if (!read) journal = JournalSeenNow(m.dir);
            read = true;
            seenDeles.insert(n);
            const std::string uid = "w" + std::to_string(n);
            if (journal[uid] != "pending/whole")
                faults.push_back("DELE " + std::to_string(n) + " went with its entry \"" + journal[uid] + "\"");
        }
        return false;
    };

    const SMarkedDeletionResult r = m.Mail().DeleteMarkedMessages();
    server->Finish();

    EXPECT_EQ(server->Errors(), Strings{});
    EXPECT_EQ(faults, Strings{});
    // Each DELE was looked at while the client waited on a later reply.
    EXPECT_EQ(seenDeles, (std::set<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(r.deleted, 5);
    const SJournalState j = JournalOf(m.dir);
    EXPECT_EQ(j.deleted, (Strings{"w1", "w2", "w3", "w4", "w5"}));
    EXPECT_EQ(j.pending, Strings{});
    EXPECT_EQ(j.withoutCopy, Strings{});
}
