/*
 * Passes the whole mailbox interface on to one of two owned mailboxes, POP3 or IMAP, chosen by the
 * protocol of the last account opened. The constructor builds both, and both live as long as this
 * object, so a switch neither frees nor rebuilds the other. Settings that must hold whichever
 * protocol is used next (views with the listing, counting with the open) are copied to both. The
 * removal questions are static and answered from an account without opening anything. Imap()
 * reaches the IMAP side directly for what the common interface lacks.
 */
#pragma once
// The mailbox of whatever protocol the account speaks: each Open chooses
// POP3 or IMAP by the account's protocol; every other call goes to the one
// chosen (to POP3's before any Open).

#include <memory>

#include "mailbox/imap_mailbox.h"
#include "mailbox/mailbox.h"
#include "mailbox/mailbox_port.h"
#include "mailbox/pop_mailbox.h"
#include "mailbox/layer.h"

namespace quillmere::mailbox {

class CAccountMailbox : public CMailbox {
public:
    explicit CAccountMailbox(const SMailboxSetup& setup);
    ~CAccountMailbox() override;

    bool Open(const SAccount& account) override;
    // Both mailboxes get the setting, not just the current one, so it holds whichever protocol a
    // later Open picks.
    void ListWithViews(bool withViews) override {
        pop_->ListWithViews(withViews);
        imap_->ListWithViews(withViews);
    }
    const SAccount& Account() const override { return Now().Account(); }
    const SUidListing& Ids() const override { return Now().Ids(); }
    bool HasIdListing() const override { return Now().HasIdListing(); }
    SMailboxCount Count() override { return Now().Count(); }
    SMailboxCount CountOnly() override { return Now().CountOnly(); }
    // Given to both mailboxes for the same reason as ListWithViews.
    void AskCountWithOpen(bool ask) override {
        pop_->AskCountWithOpen(ask);
        imap_->AskCountWithOpen(ask);
    }
    std::optional<long long> SizeOf(long number) const override { return Now().SizeOf(number); }
    EMailboxEnd FetchViews(long last, int lines,
                           const std::function<bool(const SMessageView&)>& take) override {
        return Now().FetchViews(last, lines, take);
    }
    EMailboxEnd FetchHeaders(const std::vector<long>& numbers,
                             const std::function<void(const SMessageView&)>& take) override {
        return Now().FetchHeaders(numbers, take);
    }
    EMailboxEnd ListSizes() override { return Now().ListSizes(); }
    bool CanFetchWhole() const override { return Now().CanFetchWhole(); }
    EMailboxEnd FetchWhole(const std::vector<long>& numbers, const WholePiece& piece,
                           const WholeDone& done) override {
        return Now().FetchWhole(numbers, piece, done);
    }
    using CMailbox::Delete;
    SMailboxDeletion Delete(const std::vector<long>& numbers, const DeleteAnswer& answer,
                            const DeleteAsking& asking) override {
        return Now().Delete(numbers, answer, asking);
    }
    EMailboxEnd Sweep(const SMailboxSweep& sweep) override { return Now().Sweep(sweep); }
    bool StreamsDeletion() const override { return Now().StreamsDeletion(); }
    SMailboxDeletion CopyAndDelete(const SMailboxStream& stream) override { return Now().CopyAndDelete(stream); }
    SMailboxCommit Commit() override { return Now().Commit(); }
    SRemovalsFinished FinishRemovals(const std::vector<SPendingRemoval>& pending, bool dryRun) override {
        return Now().FinishRemovals(pending, dryRun);
    }
    SMailboxCommit LogOut() override { return Now().LogOut(); }
    void Close() override { Now().Close(); }
    bool IsOpen() const override { return Now().IsOpen(); }
    std::string LastError() const override { return Now().LastError(); }
    std::string FailureText() const override { return Now().FailureText(); }
    const SLogInFailure& Failure() const override { return Now().Failure(); }
    EMailFailure FailureKind() const override { return Now().FailureKind(); }
    ELogInProblem LogInProblem() const override { return Now().LogInProblem(); }
    bool ConnectFailed() const override { return Now().ConnectFailed(); }
    const SServerBounds& Bounds() const override { return Now().Bounds(); }
    const CSecretMasks& Masks() const override { return Now().Masks(); }
    EMailboxRemoval Removal() const override { return Now().Removal(); }
    EMailboxCommit CommitKind() const override { return Now().CommitKind(); }
    std::string FolderName() const override { return Now().FolderName(); }
    std::uint32_t FolderUidValidity() const override { return Now().FolderUidValidity(); }
    SPlaceRefusal PlaceRefusal(const SMessagePlace& checked) const override {
        return Now().PlaceRefusal(checked);
    }

    // The IMAP form, for what only it does (putting messages back).
    CImapMailbox& Imap() { return *imap_; }

    // What a mailbox of `account` will do, asked before it is opened (the
    // question before a deletion): what its removal does to a message, and
    // whether it fetches each message whole first, for the journal's copy.
    static EMailboxRemoval RemovalOf(const SAccount& account);
    // True for every protocol but IMAP; for IMAP the answer depends on the account's junk action.
    static bool CopiesWholeOf(const SAccount& account);

private:
    // Never null: the constructor points now_ at the POP3 mailbox, and Open only ever sets it to
    // one of the two owned mailboxes.
    CMailbox& Now() const { return *now_; }

    // Owned for this object's whole life; now_ points into one of these two.
    std::unique_ptr<CPopMailbox> pop_;
    std::unique_ptr<CImapMailbox> imap_;
    // Non-owning. The nullptr default is replaced in the constructor's initializer list, which
    // runs after pop_ has been built.
    CMailbox* now_ = nullptr;
};

}  // namespace quillmere::mailbox
