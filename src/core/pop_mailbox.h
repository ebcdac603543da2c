#pragma once
// The mailbox of a POP3 account (mailbox.h): the mail client's log-in, the
// session's commands and one command queue for the pipelined ones.

#include <map>
#include <optional>

#include "core/mailbox.h"
#include "core/layer.h"

namespace quillmere::pop3 {
class CCommandQueue;
}  // namespace quillmere::pop3

namespace quillmere::core {

class CMailClient;

class CPopMailbox : public CMailbox {
public:
    explicit CPopMailbox(CMailClient& mail) : mail_(mail) {}

    bool Open(int row) override;
    const SUidListing& Ids() const override;
    bool HasIdListing() const override;
    // STAT (its line goes to the status line and the Info cell), then LIST
    // for the sizes when there is a message. The count is the smaller of
    // STAT's and what UIDL (else LIST) names; a server that refuses both
    // listings cannot have its count confirmed.
    SMailboxCount Count() override;
    // STAT alone (its line goes to the status line and the Info cell).
    SMailboxCount CountOnly() override;
    std::optional<long long> SizeOf(long number) const override;
    // TOP n lines for each message, within the window of the server (by
    // LIST's sizes; a message of no known size counts as a whole stored
    // text).
    EMailboxEnd FetchViews(long last, int lines,
                           const std::function<bool(const SMessageView&)>& take) override;
    // TOP n 0 for each, within the window of the server.
    EMailboxEnd FetchHeaders(const std::vector<long>& numbers,
                             const std::function<void(const SMessageView&)>& take) override;
    // LIST; a refusal leaves the sizes unknown.
    EMailboxEnd ListSizes() override;
    // RETR for each, within the window of the server (by LIST's sizes).
    bool CanFetchWhole() const override { return true; }
    EMailboxEnd FetchWhole(const std::vector<long>& numbers, const WholePiece& piece,
                           const WholeDone& done) override;
    // DELE for each, within the window of the server.
    using CMailbox::Delete;
    SMailboxDeletion Delete(const std::vector<long>& numbers, const DeleteAnswer& answer,
                            const DeleteAsking& asking) override;
    // TOP n lines for each message within the window of the server (each
    // counted as a whole stored text); a DELE goes right behind its TOP
    // when every message goes and the server pipelines, else after the
    // view was judged.
    EMailboxEnd Sweep(const SMailboxSweep& sweep) override;
    // QUIT.
    SMailboxCommit Commit() override;
    // QUIT when no DELE went out in this session (so that it commits
    // nothing), else the connection is dropped unanswered.
    SMailboxCommit LogOut() override;
    void Close() override;
    bool IsOpen() const override;
    std::string LastError() const override;
    std::string FailureText() const override;

private:
    // A queue whose wait brought no whole reply: reports it (unless it was
    // Stop) and closes the connection. Stopped or Failed.
    EMailboxEnd Lost(const CCommandQueue& queue);

    CMailClient& mail_;
    std::map<long, long long> sizes_;
    // A DELE went out since the last log-in: QUIT would commit it.
    bool deleteAsked_ = false;
};

}  // namespace quillmere::core
