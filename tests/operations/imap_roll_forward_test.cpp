// What an IMAP deletion cut short leaves behind, and how the next session
// finishes it, against a scripted server (a refused EXPUNGE, a folder
// rebuilt under a new UIDVALIDITY, flags changed by the user elsewhere are
// faults no real server shows on demand). Every byte the client sends after
// the listing is compared: a UID STORE or EXPUNGE that goes where it must
// not is a lost mail.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "accounts/account_columns.h"
#include "journal/deletion_journal.h"
#include "operations/deletion_record.h"
#include "mailbox/imap_mailbox.h"
#include "operations/mail_commands.h"
#include "operations/row_port.h"
#include "support/mail_app.h"
#include "support/scripted_transport.h"
#include "support/layers.h"

namespace {

using Srv = CFakePopServer;

// The log-in, EXAMINE and listing of UIDs 4, 5 and 9 under UIDVALIDITY 7,
// tags a1 to a4.
Srv::Script RollLogIn(const std::string& caps = "IMAP4rev1 UIDPLUS MOVE") {
    return {
        Srv::Send("* OK ready\r\n"),
        Srv::Expect("a1 CAPABILITY\r\n"),
        Srv::Send("* CAPABILITY IMAP4rev1\r\na1 OK done\r\n"),
        Srv::Expect("a2 LOGIN \"me\" \"pw\"\r\n"),
        Srv::Send("a2 OK [CAPABILITY " + caps + "] in\r\n"),
        Srv::Expect("a3 EXAMINE \"INBOX\"\r\n"),
        Srv::Send("* 3 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\na3 OK [READ-ONLY] done\r\n"),
        Srv::Expect("a4 UID FETCH 1:* (UID RFC822.SIZE)\r\n"),
        Srv::Send("* 1 FETCH (UID 4 RFC822.SIZE 10)\r\n* 2 FETCH (UID 5 RFC822.SIZE 20)\r\n"
                  "* 3 FETCH (UID 9 RFC822.SIZE 30)\r\na4 OK done\r\n"),
    };
}

// An untagged FETCH of a message's flags and a header part.
std::string RollFetch(int seq, int uid, const std::string& flags, const std::string& part,
                      const std::string& header) {
    return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) + " FLAGS (" + flags + ") BODY[" +
           part + "] {" + std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
}

std::string RollHeader(const std::string& id) { return "Message-ID: " + id + "\r\n\r\n"; }

// The text a check stored of a message with this Message-ID.
std::string RollStored(const std::string& id) {
    return "+OK 10 octets\r\nFrom: a@example.org\r\nMessage-ID: " + id + "\r\n\r\nbody\r\n";
}

SPendingRemoval RollPending(std::int64_t entry, const std::string& uid, std::uint32_t validity,
                            const std::string& id, bool kept = false, const std::string& folder = "INBOX") {
    SPendingRemoval p;
    p.entry = entry;
    p.uid = uid;
    p.folder = folder;
    p.uidValidity = validity;
    p.storedText = id.empty() ? "+OK 10 octets\r\nFrom: a@example.org\r\n\r\nbody\r\n" : RollStored(id);
    p.kept = kept;
    return p;
}

const char* RollEndName(ERemovalEnd e) {
    switch (e) {
    case ERemovalEnd::Removed: return "Removed";
    case ERemovalEnd::Stays: return "Stays";
    case ERemovalEnd::Unknown: return "Unknown";
    }
    return "?";
}

struct SRollCase {
    const char* name;
    std::string junkAction;
    std::vector<SPendingRemoval> pending;
    bool dryRun;
    Srv::Script script;   // after the listing (tags from a5 on)
    std::map<std::int64_t, std::string> ends;
    int finished;
    int takenBack;
    std::string idsAfter;   // the listing afterwards, "uid,uid"
    int logoutTag;          // the tag of the closing LOGOUT
};

void PrintTo(const SRollCase& c, std::ostream* os) { *os << c.name; }

std::vector<SRollCase> RollCases() {
    const std::string states = "a5 UID FETCH 4:5,9,11 (UID FLAGS BODY.PEEK[HEADER])\r\n";
    const std::string statesReply =
        RollFetch(1, 4, "\\Deleted", "HEADER", RollHeader("<4@x>")) +
        RollFetch(2, 5, "\\Deleted \\Seen", "HEADER", RollHeader("<5@x>")) +
        RollFetch(3, 9, "\\Seen", "HEADER", RollHeader("<9@x>")) + "a5 OK done\r\n";
    const std::vector<SPendingRemoval> same = {
        RollPending(1, "4", 7, "<4@x>"),          // still flagged: finished
        RollPending(2, "5", 7, "<5@x>", true),    // flagged, but the user kept it: taken back
        RollPending(3, "9", 7, "<9@x>"),          // unflagged by the user elsewhere: stays
        RollPending(4, "11", 7, "<11@x>"),        // gone: removed
        RollPending(5, "4", 7, "<4@x>", false, "Archive"),   // another folder's: not now
    };
    return {
        {"flagged and still the message: expunged by UID; a Keep takes the flag back", "Delete", same, false,
         {Srv::Expect(states), Srv::Send(statesReply),
          Srv::Expect("a6 SELECT \"INBOX\"\r\n"),
          Srv::Send("* 3 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\na6 OK [READ-WRITE] done\r\n"),
          Srv::Expect("a7 UID STORE 5 -FLAGS.SILENT (\\Deleted)\r\n"), Srv::Send("a7 OK done\r\n"),
          Srv::Expect("a8 UID EXPUNGE 4\r\n"), Srv::Send("* 1 EXPUNGE\r\na8 OK gone\r\n"),
          Srv::Expect("a9 UID FETCH 4:5 (UID FLAGS BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])\r\n"),
          Srv::Send(RollFetch(1, 5, "\\Seen", "HEADER.FIELDS (MESSAGE-ID)", RollHeader("<5@x>")) +
                    "a9 OK done\r\n"),
          Srv::Expect("a10 EXAMINE \"INBOX\"\r\n"),
          Srv::Send("* 2 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\na10 OK [READ-ONLY] done\r\n"),
          Srv::Expect("a11 UID FETCH 1:* (UID RFC822.SIZE)\r\n"),
          Srv::Send("* 1 FETCH (UID 5 RFC822.SIZE 20)\r\n* 2 FETCH (UID 9 RFC822.SIZE 30)\r\na11 OK\r\n")},
         {{1, "Removed"}, {2, "Stays"}, {3, "Stays"}, {4, "Removed"}, {5, "Unknown"}}, 1, 1, "5,9", 12},
        {"a dry run only looks", "Delete", same, true,
         {Srv::Expect(states), Srv::Send(statesReply)},
         {{1, "Unknown"}, {2, "Unknown"}, {3, "Stays"}, {4, "Removed"}, {5, "Unknown"}}, 1, 1, "4,5,9", 6},
        {"another message under the UID (a lying server): not touched", "Delete",
         {RollPending(1, "4", 7, "<other@x>")}, false,
         {Srv::Expect("a5 UID FETCH 4 (UID FLAGS BODY.PEEK[HEADER])\r\n"),
          Srv::Send(RollFetch(1, 4, "\\Deleted", "HEADER", RollHeader("<4@x>")) + "a5 OK\r\n")},
         {{1, "Unknown"}}, 0, 0, "4,5,9", 6},
        {"the server lost UIDPLUS: flagged mail stays pending rather than a plain EXPUNGE", "Delete",
         {RollPending(1, "4", 7, "<4@x>")}, false,
         {Srv::Expect("a5 UID FETCH 4 (UID FLAGS BODY.PEEK[HEADER])\r\n"),
          Srv::Send(RollFetch(1, 4, "\\Deleted", "HEADER", RollHeader("<4@x>")) + "a5 OK\r\n")},
         {{1, "Unknown"}}, 0, 0, "4,5,9", 6},
        {"the folder rebuilt: nothing stored or expunged, the Message-ID decides", "Delete",
         {RollPending(1, "4", 6, "<4@x>"), RollPending(2, "5", 6, "<7@x>"), RollPending(3, "9", 6, "<8@x>"),
          RollPending(4, "9", 6, "")},
         false,
         {Srv::Expect("a5 UID FETCH 1:* (UID FLAGS BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])\r\n"),
          Srv::Send(RollFetch(1, 4, "", "HEADER.FIELDS (MESSAGE-ID)", RollHeader("<7@x>")) +
                    RollFetch(2, 5, "\\Deleted", "HEADER.FIELDS (MESSAGE-ID)", RollHeader("<8@x>")) +
                    RollFetch(3, 9, "\\Seen", "HEADER.FIELDS (MESSAGE-ID)", RollHeader("<9@x>")) +
                    "a5 OK done\r\n")},
         {{1, "Removed"}, {2, "Stays"}, {3, "Unknown"}, {4, "Unknown"}}, 0, 0, "4,5,9", 6},
    };
}

class ImapRollForward : public ::testing::TestWithParam<SRollCase> {};

}  // namespace

TEST_P(ImapRollForward, FinishesOnlyWhatIsStillUnderWay) {
    const SRollCase& c = GetParam();
    // The UIDPLUS row's server has none after the log-in.
    Srv::Script script = RollLogIn(std::string(c.name).find("UIDPLUS") != std::string::npos
                                       ? "IMAP4rev1 MOVE"
                                       : "IMAP4rev1 UIDPLUS MOVE");
    script.insert(script.end(), c.script.begin(), c.script.end());
    const std::string tag = "a" + std::to_string(c.logoutTag);
    script.push_back(Srv::Expect(tag + " LOGOUT\r\n"));
    script.push_back(Srv::Send("* BYE\r\n" + tag + " OK\r\n"));
    auto server = CScriptedServer::Make(script);
    CMailApp m;
    m.Use(server);
    m.SetAccount(1, "Work", CScriptedServer::HostCell(), "me", "pw");
    m.app.Accounts().sheet.SetCellText(1, AccountCol::Protocol, "IMAP");
    m.app.Accounts().sheet.SetCellText(1, AccountCol::JunkAction, c.junkAction);
    CRowPort port(m.Mail(), 1);
    CImapMailbox box(port.Setup());
    ASSERT_TRUE(box.Open(m.app.Accounts().AccountAt(1))) << m.Info(1);
    server->TakeReceived();

    const SRemovalsFinished done = box.FinishRemovals(c.pending, c.dryRun);
    EXPECT_EQ(done.end, EMailboxEnd::Done) << m.Info(1);
    std::map<std::int64_t, std::string> ends;
    for (const auto& [entry, end] : done.ends) ends[entry] = RollEndName(end);
    EXPECT_EQ(ends, c.ends);
    EXPECT_EQ(done.finished, c.finished);
    EXPECT_EQ(done.takenBack, c.takenBack);
    std::string ids;
    for (const auto& [n, id] : box.Ids().idOfNumber) ids += (ids.empty() ? "" : ",") + id;
    EXPECT_EQ(ids, c.idsAfter);
    box.Close();
    server->Finish();
    EXPECT_TRUE(server->Errors().empty()) << testing::PrintToString(server->Errors());
}

INSTANTIATE_TEST_SUITE_P(Table, ImapRollForward, ::testing::ValuesIn(RollCases()),
                         [](const testing::TestParamInfo<SRollCase>& info) {
                             return "Case" + std::to_string(info.index);
                         });

// A refused UID EXPUNGE: the flags this session set are taken back at once
// (so no other program's EXPUNGE takes the messages later), then each
// message is looked up: the one the server removed before it refused is
// named removed, the other stays.
TEST(ImapRefusedExpunge, TakesTheFlagsBackAndSaysWhatBecameOfEach) {
    Srv::Script script = RollLogIn();
    const Srv::Script tail = {
        Srv::Expect("a5 SELECT \"INBOX\"\r\n"),
        Srv::Send("* 3 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\na5 OK [READ-WRITE] done\r\n"),
        Srv::Expect("a6 UID STORE 4,9 +FLAGS.SILENT (\\Deleted)\r\n"), Srv::Send("a6 OK stored\r\n"),
        Srv::Expect("a7 UID EXPUNGE 4,9\r\n"), Srv::Send("* 1 EXPUNGE\r\na7 NO [EXPUNGEISSUED] not all\r\n"),
        Srv::Expect("a8 UID STORE 4,9 -FLAGS.SILENT (\\Deleted)\r\n"), Srv::Send("a8 OK\r\n"),
        Srv::Expect("a9 UID FETCH 4,9 (UID FLAGS BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])\r\n"),
        Srv::Send(RollFetch(2, 9, "", "HEADER.FIELDS (MESSAGE-ID)", RollHeader("<9@x>")) + "a9 OK\r\n"),
        Srv::Expect("a10 LOGOUT\r\n"), Srv::Send("* BYE\r\na10 OK\r\n")};
    script.insert(script.end(), tail.begin(), tail.end());
    auto server = CScriptedServer::Make(script);
    CMailApp m;
    m.Use(server);
    m.SetAccount(1, "Work", CScriptedServer::HostCell(), "me", "pw");
    m.app.Accounts().sheet.SetCellText(1, AccountCol::Protocol, "IMAP");
    m.app.Accounts().sheet.SetCellText(1, AccountCol::JunkAction, "Delete");
    CRowPort port(m.Mail(), 1);
    CImapMailbox box(port.Setup());
    ASSERT_TRUE(box.Open(m.app.Accounts().AccountAt(1)));
    const SMailboxDeletion asked =
        box.Delete({1, 3}, [](long, bool ok, const std::string&) { EXPECT_TRUE(ok); }, CMailbox::DeleteAsking());
    ASSERT_EQ(asked.end, EMailboxEnd::Done);
    const SMailboxCommit commit = box.Commit();
    EXPECT_TRUE(commit.answered);
    EXPECT_FALSE(commit.accepted);
    EXPECT_EQ(commit.line, "not all");
    ASSERT_EQ(commit.ends.size(), 2u);
    EXPECT_EQ(commit.ends.at(1), ERemovalEnd::Removed);
    EXPECT_EQ(commit.ends.at(3), ERemovalEnd::Stays);
    server->Finish();
    EXPECT_TRUE(server->Errors().empty()) << testing::PrintToString(server->Errors());
}

// A pending entry is the account's by its id (a rename keeps it), or, for
// an entry of an older journal without one, by its name; never another
// account's that happens to share the name.
TEST(JournalPendingByAccount, FoundByIdOrByNameForOlderEntries) {
    CMailApp m;
    CDeletionJournal* journal = m.app.Journal();
    ASSERT_NE(journal, nullptr);
    std::vector<std::int64_t> ids;
    SJournalEntry e;
    e.account = "Work";
    e.accountId = "0a1b2c3d";
    e.folder = "INBOX";
    e.uidValidity = 7;
    for (const char* uid : {"4", "9", "11"}) {
        e.uid = uid;
        e.storedText = RollStored(std::string("<") + uid + "@x>");
        std::vector<std::int64_t> one;
        ASSERT_TRUE(journal->RecordPending({e}, one));
        ids.push_back(one.front());
    }
    SJournalEntry older = e;
    older.accountId.clear();   // an entry of an older journal: found by name
    older.uid = "12";
    std::vector<std::int64_t> olderId;
    ASSERT_TRUE(journal->RecordPending({older}, olderId));
    SJournalEntry other = e;
    other.accountId = "ffffffff";   // another account of the same name
    other.uid = "4";
    std::vector<std::int64_t> otherId;
    ASSERT_TRUE(journal->RecordPending({other}, otherId));

    std::vector<SJournalEntry> pending;
    ASSERT_TRUE(journal->Pending({"0a1b2c3d", "Work"}, pending));
    std::vector<std::string> uids;
    for (const SJournalEntry& p : pending) uids.push_back(p.uid + ":" + p.storedText.substr(0, 3));
    // With their stored texts, which the next session checks the server's
    // message against.
    EXPECT_EQ(uids, (std::vector<std::string>{"4:+OK", "9:+OK", "11:+OK", "12:+OK"}));
}
