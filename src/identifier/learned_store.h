#pragma once
// The store of the learned identification method: one SQLite file in the
// working folder holding
//   - the token counts (in how many learnt spam and good messages a token
//     was seen),
//   - every learnt message, keyed by account and unique id (or the SHA-256
//     digest of its stored text when it has no id), with its class, the
//     tokens it was learnt with, so it can be unlearnt exactly, the token
//     set they were made by (see SLearnItem::tokenSet), and its
//     identity across sources ("mid:" and its Message-ID, "" when it has
//     none): a message learnt under one key is the same message when it
//     comes again under another (from a mail folder, or listed by another
//     account) with the same Message-ID, so it counts once, and, for a
//     message learnt from more than a check sees of it (a whole message
//     from a mail folder), the tokens of what a check sees (its header and
//     first lines), by which it is scored when the cut-offs are chosen,
//   - the totals and the chosen cut-offs, and a few named values.
//
// Every Learn and Forget is one transaction: a crash, a kill or a full disk
// in the middle leaves the store as it was before the call. The counts are
// also kept in memory (identification looks up hundreds of thousands of
// tokens in a pass); after a failed transaction they are read again from
// the file.
//
// The file is created readable by its owner only. Its layout is versioned
// with SQLite's user_version; a file of a later version is not opened, one
// of an earlier version is brought up to date in one transaction that keeps
// every learnt message with its tokens and counts, one step per layout
// (layout 1 had no identities: its messages get theirs when they are learnt
// again under their key; layout 2 kept no token set: its messages were made
// by token set 1, and learning one again with the same class gives it the
// tokens of today; layout 3 kept no views: its messages are scored for the
// cut-offs by their own tokens until they are learnt again).
//
// A damaged file (no database, or one whose structure SQLite's integrity
// check finds broken) is checked for when the store is opened and is never
// learnt into: every learn would fail on it. It is renamed to
// "Quillmere_Learned.sqlite.damaged-YYYYMMDDTHHMMSSZ" (with its rollback
// journal), a new, empty store is started, and Notice() says so for the
// user. Damage met later, while the store is open, makes Damaged() true:
// the owner opens it again, which sets it aside.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "identifier/learned_scoring.h"
#include "identifier/layer.h"

struct sqlite3;

namespace quillmere::identifier {

struct SLearnItem {
    std::string account;              // the account name (the row's For cell)
    std::string key;                  // CLearnedStore::MessageKey
    bool spam = false;
    std::vector<std::string> tokens;  // each token once
    std::string identity = {};        // CLearnedStore::IdentityKey; "" when none
    // Which kinds of tokens `tokens` holds: 1 for the header and the
    // extraction's body words, 2 for the decoded body and links as well. A
    // message learnt with an older set is learnt again with the newer one
    // when it comes again, even with the same class.
    int tokenSet = 1;
    // The tokens of the message as a check sees it, when `tokens` were made
    // from more (a whole message from a mail folder); empty when `tokens`
    // are those. They count nowhere: the cut-offs are chosen from how the
    // learnt messages score as they will be identified, and a message
    // learnt whole is identified by its first lines.
    std::vector<std::string> viewTokens = {};
};

struct SLearnedCutoffs {
    double spam = 0.99;   // a score at or above this is spam
    double ham = 0.45;    // a score at or below this is good; between: unsure
};

struct SLearnOutcome {
    bool ok = false;
    std::size_t learnt = 0;      // new messages
    std::size_t moved = 0;       // messages whose class changed
    std::size_t unchanged = 0;   // already learnt with the same class
    std::size_t relearnt = 0;    // the same class, but learnt with an older token set
    std::string error;
};

class CLearnedStore {
public:
    // Open addressing: identifying looks up every token of a message, most
    // of them in vain, and a lookup here touches one group of control bytes
    // where a node-based map follows two or three pointers across the heap.
    // Looked up with a view into a buffer as well as with a string.
    using TCountMap = absl::flat_hash_map<std::string, STokenCounts>;
    using TCountEntry = TCountMap::value_type;

    static constexpr int kSchemaVersion = 4;

    CLearnedStore() = default;
    ~CLearnedStore();
    CLearnedStore(const CLearnedStore&) = delete;
    CLearnedStore& operator=(const CLearnedStore&) = delete;

    // Opens or creates the file and reads the counts into memory. A damaged
    // file is set aside and a new store started (see above); false only
    // when no store could be opened at all.
    bool Open(const std::string& path, std::string& error);
    // After Open: what the user must be told although the store opened (a
    // damaged file was kept aside and learning starts afresh); else empty.
    const std::string& Notice() const { return notice_; }
    // True once a statement on the open store met a damaged file.
    bool Damaged() const { return damaged_; }
    void Close();
    bool IsOpen() const { return db_ != nullptr; }

    // The key of a message: its unique id, or "sha256:" and the hex digest of
    // its stored text when it has none.
    static std::string MessageKey(const std::string& uid, const std::string& stored);
    // The identity of a message across sources: "mid:" and its Message-ID as
    // message_identity.h normalises it, "" when the header has none.
    static std::string IdentityKey(const std::string& stored);

    // Called inside the transaction after the counts changed (in memory
    // too), before the commit; false rolls everything back. Cut-offs are
    // chosen here so that they always belong to the counts they were chosen
    // from.
    using FBeforeCommit = std::function<bool(CLearnedStore&)>;
    // Called after each message inside the transaction with the number done;
    // false stops: everything of this call is rolled back.
    using FProgress = std::function<bool(std::size_t)>;

    // Learns the items: a new message adds its tokens to its class; one
    // learnt before with the same class changes nothing; one learnt with the
    // other class is unlearnt (with the tokens it was learnt with) and learnt
    // again with the new class and tokens. A message is found by its account
    // and key, else by its identity (then it keeps the account and key it
    // was first learnt under).
    SLearnOutcome Learn(const std::vector<SLearnItem>& items, const FProgress& progress = {},
                        const FBeforeCommit& beforeCommit = {});
    // Unlearns one message; false with `error` empty when it was not learnt.
    // A message not learnt under its account and key is looked for by its
    // identity, when one is given.
    bool Forget(const std::string& account, const std::string& key, std::string& error,
                const FBeforeCommit& beforeCommit = {}, const std::string& identity = {});
    // Runs `change` in a transaction of its own (for work on the learnt
    // messages as a whole, such as choosing the cut-offs after many Learn
    // calls); false from it rolls back.
    bool InTransaction(const FBeforeCommit& change, std::string& error);

    // --- reading (from memory unless said otherwise) --------------------------
    STokenCounts Counts(const std::string& token) const;
    // The entry of a token (its text and counts), nullptr when no learnt
    // message holds it. Valid until the next Learn, Forget, Open or Close;
    // one entry per token, so equal entries are equal tokens.
    const TCountEntry* Find(std::string_view token) const {
        // This library's own view type (it is built without std's).
        auto it = counts_.find(absl::string_view(token.data(), token.size()));
        return it == counts_.end() ? nullptr : &*it;
    }
    long SpamTotal() const { return spamTotal_; }
    long HamTotal() const { return hamTotal_; }
    std::size_t TokenCount() const { return counts_.size(); }
    SLearnedCutoffs Cutoffs() const { return cutoffs_; }
    // The class a message was learnt with: true spam, false good.
    std::optional<bool> LearntClass(const std::string& account, const std::string& key) const;
    // Every learnt message, read from the file (sees the changes of the open
    // transaction when called from a before-commit function).
    bool ForEachMessage(const std::function<void(bool spam, std::vector<std::string>&& tokens)>& f,
                        std::string& error) const;
    // The same with the account and key each was learnt under, and its
    // view tokens (SLearnItem::viewTokens; empty when it has none).
    using FLearnt = std::function<void(bool spam, const std::string& account, const std::string& key,
                                       std::vector<std::string>&& tokens,
                                       std::vector<std::string>&& viewTokens)>;
    bool ForEachLearnt(const FLearnt& f, std::string& error) const;
    // How many learnt messages were learnt with each token set (read from
    // the file); empty on an error.
    std::vector<std::pair<int, long>> TokenSets() const;

    // The spam cut-off the user chose in place of the computed one (kept
    // until the user takes it back), and whether the user confirmed one
    // below the computed cut-off.
    std::optional<double> UserSpamCutoff() const { return userSpamCutoff_; }
    bool UserSpamCutoffBelow() const { return userSpamCutoffBelow_; }

    // --- writing outside the counts -------------------------------------------
    bool SetCutoffs(const SLearnedCutoffs& c, std::string& error);
    // Nothing: the computed cut-off again.
    bool SetUserSpamCutoff(std::optional<double> cutoff, bool below, std::string& error);
    std::optional<std::string> Value(const std::string& name) const;
    bool SetValue(const std::string& name, const std::string& value, std::string& error);

private:
    enum class EOpen { Ok, Damaged, Failed };
    EOpen OpenFile(const std::string& path, std::string& error);
    bool Exec(const char* sql, std::string& error);
    bool CreateOrCheckSchema(std::string& error);
    bool Migrate(int from, std::string& error);
    bool Reload(std::string& error);
    bool Begin(std::string& error);
    void Rollback();
    bool WriteCounts(const std::unordered_map<std::string, STokenCounts>& deltas,
                     long spamDelta, long hamDelta, std::string& error);
    // The last error's text; notes damage when that error was damage.
    std::string Error() const;

    sqlite3* db_ = nullptr;
    std::string notice_;
    mutable bool damaged_ = false;
    TCountMap counts_;
    long spamTotal_ = 0, hamTotal_ = 0;
    SLearnedCutoffs cutoffs_;
    std::optional<double> userSpamCutoff_;
    bool userSpamCutoffBelow_ = false;
};

}  // namespace quillmere::identifier
