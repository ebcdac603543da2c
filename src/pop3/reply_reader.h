#pragma once
// Cuts the byte stream from a POP3 server into whole replies.
//
// No I/O happens here: the socket feeds in whatever the network delivered,
// split anywhere, and takes out complete items. The owner says what it waits
// for next (a status line, or the multi-line body that follows a "+" status
// line of TOP, UIDL, LIST or RETR), because only the command that was sent
// tells whether a body follows.
//
// Bytes that arrive after the item being read (pipelined replies, or a reply
// that came in the same segment) are kept for the next item. Nothing grows
// without bound: a status line keeps at most kStatusLineCap bytes and a body
// at most the cap its owner gives; the rest is still read to the end of the
// item, so the next reply starts at the right place, and the item says it was
// cut. Reading to the end has a bound too: an item that brings more than the
// budget its owner gives (every byte counted, kept or not) is not read any
// further (OverBudget), since a reply that never ends would keep the reader
// busy for ever.

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include "pop3/layer.h"

namespace quillmere::pop3 {

// One status line of the server.
struct SReply {
    // '+' or '-'; 0 when the line began with neither (a protocol error).
    char sign = 0;
    // The text after the sign, without the line end ("OK 2 320" for
    // "+OK 2 320\r\n"). For a protocol error, the whole line.
    std::string line;
    // The line was longer than kStatusLineCap; `line` holds its first part.
    bool cut = false;

    bool IsOk() const { return sign == '+'; }
    bool IsErr() const { return sign == '-'; }
    bool IsProtocolError() const { return sign != '+' && sign != '-'; }
};

class CReplyReader {
public:
    static constexpr std::size_t kStatusLineCap = 64 * 1024;
    static constexpr std::size_t kNoBudget = std::numeric_limits<std::size_t>::max();

    // Starts reading one status line. Bytes already received are looked at
    // at once, so the item may be complete on return. `budget`: the most
    // bytes the line may bring, its line end included.
    void ExpectStatus(std::size_t budget = kNoBudget);
    // Starts reading one multi-line body: the lines up to the line "." alone,
    // with a leading ".." unstuffed to "." and the line ends kept as they came
    // (CR LF from a conforming server). At most `cap` bytes are kept; at most
    // `budget` bytes may come, the final "." line included.
    void ExpectBody(std::size_t cap, std::size_t budget = kNoBudget);
    // Takes the pieces of a body as they are read.
    using BodySink = std::function<void(std::string_view piece)>;
    // The same body handed to `sink` piece by piece as it is read (dots
    // unstuffed, line ends as they came) instead of being kept: a piece is
    // at most about `piece` bytes, and the last one comes before the body
    // completes. Nothing is cut: the budget alone bounds what may come, so
    // a message of any size passes through in the memory of one piece.
    void ExpectBodyStreamed(BodySink sink, std::size_t piece, std::size_t budget = kNoBudget);

    // Hands over bytes as the network delivered them.
    void Feed(const char* data, std::size_t size);

    // True once the expected item has been read whole.
    bool Complete() const { return state_ == EState::Done; }
    // True while an item is being read but is not complete yet.
    bool Reading() const { return state_ == EState::Reading; }
    // The item being read brought more than its budget: it is given up, and
    // nothing more is read until Reset (the stream is out of step with the
    // commands, so its connection is of no further use).
    bool OverBudget() const { return state_ == EState::OverBudget; }
    // The budget of the item being read (or given up).
    std::size_t Budget() const { return budget_; }
    // Bytes of the item being read consumed so far (it may have come in
    // with an earlier one).
    std::size_t ItemBytes() const { return itemBytes_; }

    // Take the completed item. False when no item of that kind is complete.
    // Afterwards the reader waits for the next Expect...().
    bool TakeStatus(SReply& out);
    bool TakeBody(std::string& body, bool& cut);

    // Forgets everything (a new connection).
    void Reset();

    // Bytes received but not consumed yet: the start of the next reply.
    std::size_t Buffered() const { return in_.size() - inPos_; }

private:
    enum class EState { Idle, Reading, Done, OverBudget };
    enum class EItem { None, Status, Body };
    enum class ELine { Start, Dot, DotCr, Inside };

    void Start(EItem item, std::size_t cap, std::size_t budget, BodySink sink = {});
    void Begin(EItem item, std::size_t cap, std::size_t budget, BodySink sink);
    // Hands what the body holds to its sink.
    void FlushBody();
    void Process();
    // Consumes bytes of the item being read; returns how many were used.
    // Stops right after the item's last byte.
    std::size_t Consume(const char* p, std::size_t n);
    std::size_t ConsumeStatus(const char* p, std::size_t n);
    void KeepLine(const char* p, std::size_t n);
    std::size_t ConsumeBody(const char* p, std::size_t n);
    void KeepBody(const char* p, std::size_t n);
    void ItemDone();

    EState state_ = EState::Idle;
    EItem item_ = EItem::None;
    // The item being read was given up by its owner (a wait that ended on
    // Stop) and is read to its end only to keep the stream in step; the item
    // asked for after it starts then.
    bool discarding_ = false;
    EItem nextItem_ = EItem::None;
    std::size_t nextCap_ = 0;
    std::size_t nextBudget_ = kNoBudget;
    BodySink nextSink_;

    // The item's budget, and the bytes of it consumed so far.
    std::size_t budget_ = kNoBudget;
    std::size_t itemBytes_ = 0;

    // Unconsumed input; in_[inPos_..] is still to be read.
    std::string in_;
    std::size_t inPos_ = 0;

    // Status line being read.
    bool statusStarted_ = false;
    char sign_ = 0;
    std::string line_;
    std::size_t lineLength_ = 0;   // bytes of the line seen, stored or not
    bool lineEndsInCr_ = false;
    bool lineCut_ = false;

    // Body being read.
    ELine lineState_ = ELine::Start;
    std::size_t bodyCap_ = 0;
    std::string body_;
    bool bodyCut_ = false;
    // A streamed body: its pieces go here, bodyCap_ is the piece size.
    BodySink sink_;
};

}  // namespace quillmere::pop3
