#pragma once
// The one place where POP3 commands go ahead of their replies (RFC 2449
// PIPELINING): the check's TOP commands, the TOP and DELE commands of a
// direct deletion, the identity TOPs, the RETR commands that copy messages
// before they are deleted, and the DELE commands of "Delete!".
//
// A queue sends commands over a logged-in session and reads their replies
// in the order the commands went, one at a time. How many may be on the way
// at once is its window: a number of commands and the bytes their replies
// may bring. A server that does not offer PIPELINING gets a window of one
// command, so each reply is read before the next command goes; the caller
// writes the same code either way.
//
// What each reply may bring, and how slowly, is bounded by the session
// (server_bounds.h): a reply past its budget or its least rate ends the
// wait like any other fault. The queue stops at the first wait that brings
// no whole reply (a fault, or Stop when the session may be stopped) and
// keeps that reply, with its command, for the caller to report: the
// commands still on the way go with the connection. A "-ERR" reply is a
// reply: it goes to the caller like a "+OK", who decides what it means.

#include <cstddef>
#include <deque>
#include <functional>
#include <string_view>

#include "pop3/server_bounds.h"
#include "pop3/session.h"
#include "pop3/layer.h"

namespace quillmere::pop3 {

// How much a pipelining conversation keeps on the way at once: the bytes
// the replies may bring, and, far above what those bytes usually allow, a
// number of commands.
//
// A link is kept busy by bytes, not by commands: at a round trip of 100 ms
// a check of 3,000 messages that keeps 200 TOPs on the way waits 15 round
// trips (1.5 s) where one with all of them on the way waits one. So the
// window is the bytes of the replies owed, counted as a reply may bring them
// (a TOP its whole message by LIST's size, as a server may send all of it;
// a RETR its message), and it is as large as a fast link holds: 1 Gbit/s
// carries 12.5 MB in a 100 ms round trip, and a TOP reply of real mail is
// some 40% of the message its window counts. Nothing of that is held here:
// each reply is read as it comes, a RETR's in pieces, so the window costs
// no memory; what it bounds is what a server owes when the conversation
// ends (a check drops the connection, a deletion reads every answer).
//
// The commands bound keeps the commands not yet read by the server within
// what its socket takes without our reading a byte: 4,096 commands of some
// 16 bytes ("TOP 1048576 20" and its CR LF) are 64 KB, the receive
// window every TCP stack offers without window scaling, and half of what
// Dovecot took from a client that read nothing (some 130 KB, 10,000 TOPs,
// before it stopped reading). A write of the window therefore never waits
// on a server that waits for us to read, and 4,096 is more than a 100 ms
// link needs: 3,000 TOPs, all on the way at once, take one round trip.
struct SPipelineWindow {
    std::size_t commands = 4096;
    long long bytes = 32LL * 1024 * 1024;
};

// One command of a queue.
struct SQueuedCommand {
    enum class EVerb { Top, Dele, Retr };
    EVerb verb = EVerb::Top;
    long number = 0;       // the message number
    int lines = 0;         // TOP: the body lines asked for
    long long bytes = 0;   // what its reply may bring, counted against the window's bytes
    std::size_t tag = 0;   // the caller's own

    static SQueuedCommand Top(long number, int lines, long long bytes = 0, std::size_t tag = 0) {
        return {EVerb::Top, number, lines, bytes, tag};
    }
    static SQueuedCommand Dele(long number, std::size_t tag = 0) {
        return {EVerb::Dele, number, 0, 0, tag};
    }
    // `bytes`: the message's listed size.
    static SQueuedCommand Retr(long number, long long bytes, std::size_t tag = 0) {
        return {EVerb::Retr, number, 0, bytes, tag};
    }
};

// A command and its reply. For a DELE and a RETR only the wait and the
// status line are filled in (a RETR's lines went to the piece sink).
struct SQueuedReply {
    SQueuedCommand command;
    STopReply reply;
};

class CCommandQueue {
public:
    // How a Run ended.
    enum class EEnd {
        Done,       // every command sent was answered, and the filler sent no more
        Ended,      // the filler or the handler said to read no more
        NoReply,    // a wait brought no whole reply: FailedReply() holds it
    };
    // Fills the window before each read; false: read no more.
    using Filler = std::function<bool(CCommandQueue&)>;
    // Takes each reply in order; false: read no more.
    using Handler = std::function<bool(const SQueuedReply&)>;
    // Takes the lines of a RETR reply piece by piece as they are read, before
    // its reply goes to the handler; nothing of a message is held whole.
    using PieceSink = std::function<void(const SQueuedCommand&, std::string_view piece)>;
    // The most bytes of one piece.
    static constexpr std::size_t kPieceBytes = 64 * 1024;

    // A window of no command at all is taken as one. `topCap` is the most of
    // a TOP reply's lines kept (the rest is read and dropped).
    CCommandQueue(CPopSession& session, SPipelineWindow window,
                  std::size_t topCap = kStoredTextCap);
    CCommandQueue(const CCommandQueue&) = delete;
    CCommandQueue& operator=(const CCommandQueue&) = delete;

    const SPipelineWindow& Window() const { return window_; }
    // Where the lines of RETR replies go (without one they are read and
    // dropped).
    void SetPieceSink(PieceSink sink) { pieceSink_ = std::move(sink); }

    // How many groups of `commandsEach` commands, each group's replies
    // bringing `bytesEach`, may be sent now, at most `limit`: a group goes
    // while fewer commands than the window's are on the way and the bytes
    // stay within its bytes, and one always goes when nothing is on the way
    // (a message larger than the window is still read).
    std::size_t Room(std::size_t limit, long long bytesEach, std::size_t commandsEach = 1) const;
    // Room for one more command whose reply may bring `bytes`.
    bool HasRoom(long long bytes = 0) const { return Room(1, bytes) == 1; }

    // Queues a command (it is written with the next read). The window is the
    // filler's to keep: a command sent without room still goes. False when
    // there is no connection or the queue has stopped on a missing reply.
    bool Send(const SQueuedCommand& command);
    // Commands sent whose replies have not been read, and what those replies
    // may bring. After a missing reply its command is still counted.
    std::size_t InFlight() const { return onTheWay_.size(); }
    long long BytesInFlight() const { return bytes_; }

    // Reads the reply of the oldest command on the way. False when nothing is
    // on the way, or when the wait brought no whole reply: then the queue
    // stops and FailedReply() holds the command and the reply as far as it
    // came (its wait says why).
    bool ReadOldest(SQueuedReply& out);
    // The loop of a whole exchange: `fill`, then the oldest reply to
    // `handle`, until nothing is on the way after a fill, either of them says
    // to stop, or a reply does not come.
    EEnd Run(const Filler& fill, const Handler& handle);

    bool Failed() const { return failed_; }
    const SQueuedReply& FailedReply() const { return failure_; }

private:
    CPopSession& session_;
    SPipelineWindow window_;
    std::size_t topCap_;
    PieceSink pieceSink_;
    std::deque<SQueuedCommand> onTheWay_;
    long long bytes_ = 0;
    bool failed_ = false;
    SQueuedReply failure_;
};

}  // namespace quillmere::pop3
