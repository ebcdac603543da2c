// An IMAP deletion killed at every point of its conversation with the
// private Dovecot, then the next session and another mail program's plain
// EXPUNGE in both orders: every message gone from the server must have its
// whole copy in the journal (or, for a move, be in Junk), none may be left
// flagged \Deleted for a later EXPUNGE to take without a copy, and no
// message that was not marked may go.
//
// The kill is put at a protocol line by a relay (support/kill_relay.h), not
// by timing: before a command reaches the server, right after it did, or
// once the server has answered it and before the client hears so. More
// than 500 messages are marked in some rows, so that STORE and EXPUNGE go
// in two chunks and the kill can fall between them. The move rows hide
// MOVE from the client, which then moves by UID COPY, STORE and UID
// EXPUNGE.
//
// Each row prints its line of the kill table (kills, messages gone, copies
// kept, lost): `ctest -R ImapCrash -V` shows them.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "journal/deletion_journal.h"
#include "messages/message_identity.h"
#include "support/cli_dovecot_fixture.h"
#include "support/kill_relay.h"
#include "support/layers.h"

namespace {

using EWhen = CKillRelay::EWhen;

enum class EAfter { NextSessionFirst, OtherExpungeFirst };

struct SImapKillCase {
    const char* name;
    bool move;        // the account moves to Junk (without MOVE: COPY, STORE, EXPUNGE)
    int messages;     // delivered
    CKillRelay::SKill kill;
};

// The message a marked row stands for: every one but each seventh.
bool ImapKillMarked(int n) { return n % 7 != 0; }

std::string ImapKillMessageId(int n) { return "<" + std::to_string(n) + ".kill@example.org>"; }

// A blocking IMAP client of the test's own (not the program's), for what
// another mail program does: log in, select, EXPUNGE, SEARCH DELETED.
class CImapKillPeer {
public:
    CImapKillPeer(int port, const std::string& user, const std::string& password) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        ok_ = !Line().empty() && Command("LOGIN " + user + " " + password) && Command("SELECT INBOX");
    }
    ~CImapKillPeer() {
        if (ok_) Command("LOGOUT");
        if (fd_ >= 0) ::close(fd_);
    }
    bool Ok() const { return ok_; }
    // The command's untagged lines; false unless its answer is OK.
    bool Command(const std::string& command, std::vector<std::string>* untagged = nullptr) {
        const std::string tag = "t" + std::to_string(++tags_);
        const std::string line = tag + " " + command + "\r\n";
        if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return false;
        for (;;) {
            const std::string got = Line();
            if (got.empty()) return false;
            if (got.rfind(tag + " ", 0) == 0) return got.rfind(tag + " OK", 0) == 0;
            if (untagged) untagged->push_back(got);
        }
    }
    // How many messages of the selected folder are flagged \Deleted.
    int Flagged() {
        std::vector<std::string> lines;
        if (!Command("SEARCH DELETED", &lines)) return -1;
        int n = 0;
        for (const std::string& l : lines)
            if (l.rfind("* SEARCH", 0) == 0)
                for (char c : l.substr(8))
                    if (c == ' ') ++n;
        return n;
    }

private:
    std::string Line() {
        for (;;) {
            const std::size_t lf = buffer_.find('\n');
            if (lf != std::string::npos) {
                std::string line = buffer_.substr(0, lf + 1);
                buffer_.erase(0, lf + 1);
                return line;
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return std::string();
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    int fd_ = -1;
    bool ok_ = false;
    int tags_ = 0;
    std::string buffer_;
};

// The Message-IDs of the messages in a Maildir folder ("" for the inbox,
// ".Junk" for Junk).
std::set<std::string> ImapKillIdsIn(const std::string& maildir, const std::string& folder) {
    std::set<std::string> ids;
    for (const char* sub : {"/cur", "/new"}) {
        std::error_code ec;
        for (const auto& f : std::filesystem::directory_iterator(maildir + "/" + folder + sub, ec)) {
            std::string bytes;
            if (!ReadWholeFile(f.path().string(), bytes)) continue;
            const SMessageIdentity id = IdentityOf(bytes);
            if (id.byMessageId) ids.insert(id.key);
        }
    }
    return ids;
}

// Runs quillmere-cli with `args` in the background; its pid. Everything the
// child needs is made before the fork: the relay's thread runs meanwhile.
pid_t ImapKillSpawn(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QM_CLI_PATH, "--dir", dir};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (std::string& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    const int out = ::open((dir + "/.killed.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open((dir + "/.killed.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t child = ::fork();
    if (child == 0) {
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
        ::execv(cargs[0], cargs.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    return child;
}

std::vector<SImapKillCase> ImapKillCases() {
    return {
        {"delete_before_STORE", false, 20, {"UID STORE", 1, EWhen::BeforeLine}},
        {"delete_after_STORE_answered", false, 20, {"UID STORE", 1, EWhen::AfterAnswer}},
        {"delete_after_EXPUNGE_sent", false, 20, {"UID EXPUNGE", 1, EWhen::AfterLine}},
        {"delete_after_EXPUNGE_answered", false, 20, {"UID EXPUNGE", 1, EWhen::AfterAnswer}},
        {"delete_between_STORE_chunks", false, 620, {"UID STORE", 2, EWhen::BeforeLine}},
        {"delete_between_EXPUNGE_chunks", false, 620, {"UID EXPUNGE", 2, EWhen::BeforeLine}},
        {"delete_after_last_EXPUNGE_answered", false, 620, {"UID EXPUNGE", 2, EWhen::AfterAnswer}},
        {"move_after_COPY_answered", true, 20, {"UID COPY", 1, EWhen::AfterAnswer}},
        {"move_after_STORE_answered", true, 20, {"UID STORE", 1, EWhen::AfterAnswer}},
        {"move_after_EXPUNGE_sent", true, 20, {"UID EXPUNGE", 1, EWhen::AfterLine}},
    };
}

struct SImapKillRow {
    SImapKillCase kill;
    EAfter after;
};

void PrintTo(const SImapKillRow& r, std::ostream* os) { *os << r.kill.name; }

std::vector<SImapKillRow> ImapKillRows() {
    std::vector<SImapKillRow> rows;
    for (const SImapKillCase& c : ImapKillCases())
        for (EAfter after : {EAfter::NextSessionFirst, EAfter::OtherExpungeFirst}) rows.push_back({c, after});
    return rows;
}

}  // namespace

class ImapCrashDovecot : public CCliDovecotFixture, public ::testing::WithParamInterface<SImapKillRow> {};

TEST_P(ImapCrashDovecot, NothingGoneWithoutItsCopyNothingLeftFlagged) {
    if (ImapPort() == 0) GTEST_SKIP() << "the private Dovecot was started without IMAP";
    const SImapKillCase& c = GetParam().kill;
    const EAfter after = GetParam().after;
    for (int n = 1; n <= c.messages; ++n)
        Deliver(user_.name, "From: <s" + std::to_string(n) + "@example.org>\nMessage-ID: " +
                                ImapKillMessageId(n) + "\nSubject: Number " + std::to_string(n) +
                                "\n\nbody of " + std::to_string(n) + "\n");
    CKillRelay relay(Host(), ImapPort());
    ASSERT_NE(relay.Port(), 0);
    if (c.move) relay.HideCapability("MOVE");
    ASSERT_EQ(Cli({"account-set", "1", "Mail", Host() + ":" + std::to_string(relay.Port()), user_.name,
                   "me@example.org", user_.password, "--security", "none", "--password-store", "file",
                   "--protocol", "imap", "--junk", c.move ? "move" : "delete"})
                  .status,
              0);
    const SCliRun check = Cli({"check", "-o", "list.msg"});
    ASSERT_EQ(check.status, 0) << check.out << check.err;
    std::vector<std::string> mark = {"mark", "list.msg", "SPAM"};
    std::set<std::string> marked, unmarked;
    for (int n = 1; n <= c.messages; ++n) {
        if (ImapKillMarked(n)) {
            mark.push_back(std::to_string(n));
            marked.insert(ImapKillMessageId(n));
        } else {
            unmarked.insert(ImapKillMessageId(n));
        }
    }
    ASSERT_EQ(Cli(mark).status, 0);

    relay.Arm(c.kill);
    const pid_t child = ImapKillSpawn(dir_, {"delete", "list.msg"});
    ASSERT_GT(child, 0);
    relay.SetVictim(child);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::string out, err;
    ReadWholeFile(dir_ + "/.killed.out", out);
    ReadWholeFile(dir_ + "/.killed.err", err);
    ASSERT_TRUE(relay.Fired()) << "the deletion ended before the kill's line: " << out << err;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    relay.Disarm();

    const auto nextSession = [&] {
        const SCliRun again = Cli({"check", "-o", "after.msg"});
        EXPECT_EQ(again.status, 0) << again.out << again.err;
    };
    const auto otherExpunge = [&] {
        CImapKillPeer peer(ImapPort(), user_.name, user_.password);
        ASSERT_TRUE(peer.Ok());
        EXPECT_TRUE(peer.Command("EXPUNGE"));
    };
    if (after == EAfter::NextSessionFirst) {
        nextSession();
        otherExpunge();
    } else {
        otherExpunge();
        nextSession();
    }

    const std::string maildir = Maildir(user_.name);
    const std::set<std::string> inbox = ImapKillIdsIn(maildir, "");
    const std::set<std::string> junk = c.move ? ImapKillIdsIn(maildir, ".Junk") : std::set<std::string>();
    {
        CImapKillPeer peer(ImapPort(), user_.name, user_.password);
        ASSERT_TRUE(peer.Ok());
        EXPECT_EQ(peer.Flagged(), 0) << "a message is left flagged \\Deleted";
    }
    for (const std::string& id : unmarked) EXPECT_TRUE(inbox.count(id)) << id << " was not marked";

    // The journal as it stands: every entry settled, each deleted one with
    // its whole copy, read back.
    std::map<std::string, const SJournalEntry*> deletedWithCopy;
    std::vector<SJournalEntry> entries;
    CDeletionJournal journal;
    ASSERT_TRUE(journal.Open(dir_));
    ASSERT_TRUE(journal.Query(SJournalQuery{}, entries));
    int pending = 0;
    for (const SJournalEntry& e : entries) {
        if (e.pending) ++pending;
        if (e.pending || e.moved || e.copy != EJournalCopy::Whole) continue;
        std::string copy;
        ASSERT_TRUE(journal.ReadCopy(e.id, [&](std::string_view piece) {
            copy.append(piece);
            return true;
        }));
        const SMessageIdentity id = IdentityOf(copy);
        ASSERT_TRUE(id.byMessageId);
        deletedWithCopy[id.key] = &e;
    }
    EXPECT_EQ(pending, 0) << "an entry is still pending after both sessions";

    int gone = 0, kept = 0, lost = 0;
    for (const std::string& id : marked) {
        if (inbox.count(id)) continue;
        ++gone;
        const bool safe = c.move ? junk.count(id) != 0 : deletedWithCopy.count(id) != 0;
        if (safe)
            ++kept;
        else
            ++lost;
        EXPECT_TRUE(safe) << id << " is gone without a copy";
    }
    EXPECT_EQ(lost, 0);
    std::cout << "kill table: " << c.name << (after == EAfter::NextSessionFirst ? ", next session first"
                                                                                : ", other EXPUNGE first")
              << ": kills 1, marked " << marked.size() << ", gone " << gone << ", "
              << (c.move ? "in Junk " : "copies kept ") << kept << ", lost " << lost << "\n";
}

INSTANTIATE_TEST_SUITE_P(KillTable, ImapCrashDovecot, ::testing::ValuesIn(ImapKillRows()),
                         [](const testing::TestParamInfo<SImapKillRow>& info) {
                             return std::string(info.param.kill.name) +
                                    (info.param.after == EAfter::NextSessionFirst ? "_then_next_session"
                                                                                  : "_then_other_expunge");
                         });
