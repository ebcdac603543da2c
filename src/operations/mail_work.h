#pragma once
// What the mail operations work with: the lists they read their records
// from and write their results back to, the user, the deletion journal and
// the Tarnwick, the presenter their events go to, and what every mailbox
// they open shares (where connections come from, the stop flag, the bounds
// on what a server sends).
//
// The lists belong to the thread that runs the operation: a mailbox never
// touches them, so an operation may work several mailboxes on threads of
// their own and take their results back on its own thread.
//
// One conversation at a time. Every wait yields in short slices (the window
// takes its turn there and Stop is looked at), which means a click can
// reach the lists in the middle of a conversation. A command that would
// start a second conversation while one runs is refused: the events are
// told (RefusedBusy, which the window words on the account status line)
// and nothing else happens. Queueing it instead
// would run it after the first one had changed the lists it was meant for,
// which no user expects.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "accounts/account_table.h"
#include "base/context.h"
#include "jobs/job_runner.h"
#include "mailbox/mail_events.h"
#include "mailbox/mailbox_port.h"
#include "mailbox/secret_masks.h"
#include "jobs/user_port.h"
#include "messages/header_list.h"
#include "pop3/command_queue.h"
#include "pop3/server_bounds.h"
#include "operations/layer.h"

namespace quillmere::journal {
class CDeletionJournal;
}  // namespace quillmere::journal

namespace quillmere::passes {
class CTarnwick;
}  // namespace quillmere::passes

namespace quillmere::operations {

// The batches in which a deletion that streams commits its copies: a batch
// is committed when it holds this many copies or bytes of them, and when the
// last copy has come. Each commit waits for the disk (the journal syncs it:
// some 30 ms on a plain virtual disk, whatever the batch holds), and the
// reading of copies waits with it; only the DELEs of the last batch wait
// for the last copy in any case. So a batch is large: a few commits for a
// large deletion, the DELEs of its first part going while the rest still
// arrives.
struct SCopyBatch {
    int copies = 512;
    long long bytes = 16LL * 1024 * 1024;
};

class CMailWork {
public:
    struct SParts {
        CContext& ctx;
        CAccountTable& accounts;
        CHeaderList& headers;
        CCoreUserInterface& ui;
        CJobRunner& runner;
        // The deletion journal, opened on first use (nullptr, the user told,
        // when it cannot be: `error` says why).
        std::function<CDeletionJournal*(std::string* error)> journal;
        // The Tarnwick: nullptr until made; made (with its files) when needed.
        std::function<CTarnwick*()> tarnwick;
        std::function<CTarnwick&()> ensureTarnwick;
    };
    explicit CMailWork(const SParts& parts);
    virtual ~CMailWork();
    CMailWork(const CMailWork&) = delete;
    CMailWork& operator=(const CMailWork&) = delete;

    // --- the lists, the user and the stores --------------------------------------
    CContext& Context() { return parts_.ctx; }
    const CContext& Context() const { return parts_.ctx; }
    CAccountTable& Accounts() { return parts_.accounts; }
    const CAccountTable& Accounts() const { return parts_.accounts; }
    CHeaderList& Headers() { return parts_.headers; }
    const CHeaderList& Headers() const { return parts_.headers; }
    CCoreUserInterface& Ui() { return parts_.ui; }
    CDeletionJournal* Journal(std::string* error = nullptr) { return parts_.journal(error); }
    CTarnwick* Tarnwick() { return parts_.tarnwick(); }
    CTarnwick& EnsureTarnwick() { return parts_.ensureTarnwick(); }

    // --- what the operations tell ------------------------------------------------
    // Where the operations report what happens (the window's presenter
    // unless a front end gives its own).
    IMailEvents& Events() { return *events_; }
    void SetEvents(std::unique_ptr<IMailEvents> events);

    // --- busy ---------------------------------------------------------------------
    // True while a conversation runs. The runner of the core owns it
    // (CJobRunner::Conversing): a conversation started from inside another
    // one (the inline mode's waits let a test act) is refused.
    bool Busy() const { return parts_.runner.Conversing(); }
    // When busy: tells the events so (RefusedBusy) and returns true.
    bool RefuseIfBusy();
    // Marks a conversation as running for as long as it lives.
    class CBusyScope {
    public:
        explicit CBusyScope(CMailWork& work) : conversation_(work.parts_.runner) {}
        CBusyScope(const CBusyScope&) = delete;
        CBusyScope& operator=(const CBusyScope&) = delete;

    private:
        CJobRunner::CConversation conversation_;
    };

    // --- what every mailbox shares ------------------------------------------------
    // Where new connections come from (a TCP socket unless replaced). The
    // factory is called from whichever thread a mailbox works on.
    void SetTransportFactory(TransportFactory factory) { transports_ = std::move(factory); }
    // How long a wait may go without a byte from the server before it gives
    // up (kPopTimeoutSeconds unless a test shortens it).
    void SetReplyTimeout(std::chrono::milliseconds timeout) { bounds_.silence = timeout; }
    // Every bound on what a server sends (server_bounds.h): the program's
    // constants unless a test sets smaller ones.
    void SetServerBounds(const SServerBounds& bounds) { bounds_ = bounds; }
    const SServerBounds& Bounds() const { return bounds_; }
    // The most POP3 commands (and reply bytes) sent ahead of their replies.
    void SetPipelineWindow(SPipelineWindow window) { window_ = window; }
    // How many whole copies (or bytes of them) a deletion that streams
    // commits to its journal at once; the DELEs of a batch go once it is on
    // disk.
    void SetCopyBatch(SCopyBatch batch) { copyBatch_ = batch; }
    const SCopyBatch& CopyBatch() const { return copyBatch_; }
    // How many accounts a check, "Delete!" and their dry runs work on at
    // once, each mailbox on a thread of its own (1: one after the other, on
    // the operation's thread), and how many of them may talk to one server
    // at a time (kPerHost: servers limit the connections of one client).
    static constexpr int kDefaultParallel = 8;
    static constexpr int kMaxParallel = 64;
    static constexpr int kPerHost = 2;
    void SetParallel(int accounts) { parallel_ = accounts < 1 ? 1 : accounts > kMaxParallel ? kMaxParallel : accounts; }
    int Parallel() const { return parallel_; }
    // What the connections to one server are counted by: the host the
    // account connects to, in lower case.
    static std::string HostKey(const SAccount& account);
    // The setup of a new mailbox whose port and events are these.
    SMailboxSetup Setup(IMailboxPort& port, IMailboxEvents& events) const;

    // --- the secrets logged in with -----------------------------------------------
    // The forms of the secrets every mailbox of these operations logged in
    // with, kept when the mailbox is done: whatever the CLI prints goes
    // through HideSecrets, since servers repeat what they were sent.
    void KeepMasks(const CSecretMasks& masks);
    // Adds `secret` (a token, a client's secret) to what HideSecrets hides.
    void AddSecret(const std::string& secret);
    std::string HideSecrets(std::string text) const;

private:
    SParts parts_;
    std::unique_ptr<IMailEvents> events_;
    TransportFactory transports_;
    SServerBounds bounds_;
    SPipelineWindow window_;
    SCopyBatch copyBatch_;
    int parallel_ = 1;
    mutable std::mutex masksMutex_;
    CSecretMasks masks_;
};

}  // namespace quillmere::operations
