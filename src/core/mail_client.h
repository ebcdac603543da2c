#pragma once
// The POP3 conversations of the program: validation and log-in of an account
// row, the check loop, header retrieval, and both ways of deleting on the
// server.
//
// One connection at a time. Every wait pumps user-interface events (so the
// Stop button works), which means a click can start a handler in the middle
// of a conversation. A command that would start a second conversation while
// one runs is refused: the account status line says so (kBusyText) and
// nothing else happens. Queueing it instead would run it after the first one
// had changed the lists it was meant for, which no user expects.
//
// Each top-level command does
//     if (mail.RefuseIfBusy()) return;
//     CMailClient::CBusyScope busy(mail);
// before its first wait.

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>

#include "pop3/pop_socket.h"

class CAppCore;

class CMailClient {
public:
    // The account status line of a refused command.
    static constexpr const char* kBusyText =
        "Busy - a mail server conversation is running; please wait or click Stop.";
    // The stored text of one message is its whole TOP reply, cut to this.
    static constexpr std::size_t kStoredTextCap = 64 * 1024;

    explicit CMailClient(CAppCore& app);
    ~CMailClient();
    CMailClient(const CMailClient&) = delete;
    CMailClient& operator=(const CMailClient&) = delete;

    // True while a conversation runs (its waits pump events, so a second
    // command can arrive meanwhile).
    bool Busy() const { return busy_ > 0; }
    // When busy: account status line := kBusyText, repaint, true.
    bool RefuseIfBusy();
    // Marks a conversation as running for as long as it lives.
    class CBusyScope {
    public:
        explicit CBusyScope(CMailClient& mail) : mail_(mail) { ++mail_.busy_; }
        ~CBusyScope() { --mail_.busy_; }
        CBusyScope(const CBusyScope&) = delete;
        CBusyScope& operator=(const CBusyScope&) = delete;

    private:
        CMailClient& mail_;
    };

    // Reads the row's cells into the current account (app.accounts.current).
    // False when Host, User, Email Address or PassWord is missing (the cell
    // then shows its prompt) or holds a line break.
    bool ValidateAccount(int row);
    // Connects and logs in to the current account of `row` (ValidateAccount
    // first), and with `withUidl` reads the UIDL listing. On true the socket
    // is logged in and the caller closes it; on false it is closed and the
    // row's Info cell says why.
    bool LogIn(int row, bool withUidl);
    // The "Check!" button. True when every marked row was gone through to
    // the end (and at least one was marked).
    bool CheckMarkedAccounts();
    void CheckThisAccount(int row, int col);
    bool RetrieveHeaders(int row);
    // Sends STAT and sets mailCount. True when a "+" reply came; false on a
    // "-" reply (mailCount 0) or when the wait failed (LastWait() says how;
    // a failure other than Stop has been reported and the socket closed).
    bool RequestStat();
    bool DeleteDirect(int row);
    void DeleteMarkedMessages();

    // A status reply of the server: the account status line becomes its
    // reply line, and during LogIn the row's Info cell as well.
    void ReadReplyLine(const SReply& reply);

    // Sends "TOP n lines\n" and waits for the whole reply. True when a reply
    // came: `text` is then the stored text of the message, "+" + status
    // line + CR LF + the lines up to the final "." (CR LF kept), lower case
    // in A-Z only, at most kStoredTextCap bytes; or, for a "-" reply,
    // "-" + the reply line, lowered (TopRefused() is then true). False when
    // the wait ended without a reply: Stop (the socket stays open), or a
    // closed, silent or garbled connection (reported in the Info cell and
    // the account status line, socket closed). LastWait() tells which.
    bool RetrieveTop(long n, int lines, std::string& text);
    // The same wait for a TOP command the caller has sent itself.
    bool WaitTopReply(std::string& text);
    bool TopRefused() const { return topRefused_; }
    EWait LastWait() const { return lastWait_; }

    // The unique id of message n in uidlListing: the id on the line whose
    // message number is exactly n; "0" when there is none.
    std::string UidOfMessage(long n) const;
    // The number of the message whose unique id is exactly `uid`; 0 when
    // the listing has none.
    long MessageOfUid(const std::string& uid) const;
    // Every id at once, by message number (the first line of a number
    // counts), for loops over all messages: one pass over the listing.
    std::unordered_map<long, std::string> UidMap() const;

    // Writes an Info message: the Info cell of the row being worked on,
    // then the Account window repainted at once.
    void InfoMessage(const std::string& text);
    // account status line := text, and the Account window repainted.
    void SetAccountStatus(const std::string& text);
    // Reports a wait or send that failed (anything but Ok, Stopped and
    // ConnectFailed): Info cell "Error - " + why, account status line
    // "Error: NAME - why - Host: HOST"; closes the socket.
    void ReportConnectionFailure();

    // How long a wait may go without a byte from the server before it gives
    // up (kPopTimeoutSeconds unless a test shortens it).
    void SetReplyTimeout(std::chrono::milliseconds timeout);

    CPopSocket& Socket() { return *socket_; }

    long mailCount = 0;
    // The server's UIDL reply as it came: the rest of its "+" line, one line
    // per message (number, a blank, the id), then the final "." line, all
    // ended by CR LF. Empty when no listing was read (no UIDL asked for, or
    // the server refused it). Look ids up with UidOfMessage/MessageOfUid.
    std::string uidlListing;

private:
    // Sends a whole command; on failure LastWait() is Closed.
    bool SendCommand(const std::string& command);
    // Waits for a status line and records how the wait ended.
    bool WaitReply(SReply& reply);
    // A LogIn wait that did not bring a reply: Stop or a failure.
    bool LogInWaitFailed();
    void Lower(std::string& text) const;

    CAppCore& app_;
    std::unique_ptr<CPopSocket> socket_;
    int busy_ = 0;
    // The account row the Info messages go to.
    int row_ = 0;
    bool inLogIn_ = false;
    bool topRefused_ = false;
    EWait lastWait_ = EWait::Ok;
};
