/*
 * Sends POP3 commands over a CPopSession ahead of their replies and reads the replies back in
 * order. Send records each command in onTheWay_ and adds its bytes to bytes_; ReadOldest takes the
 * front command's reply and removes it only once it was answered. Room tells a filler how much
 * more the window allows. Run alternates filling and reading. The first reply that does not come
 * sets failed_, after which every call refuses.
 */
#include "pop3/command_queue.h"

#include <utility>
#include "pop3/layer.h"

namespace quillmere::pop3 {

CCommandQueue::CCommandQueue(CPopSession& session, SPipelineWindow window, std::size_t topCap)
    : session_(session), window_(window), topCap_(topCap) {
    // A window of zero commands would let Room allow only the first group, so it is raised to one.
    if (window_.commands < 1) window_.commands = 1;
}

std::size_t CCommandQueue::Room(std::size_t limit, long long bytesEach,
                                std::size_t commandsEach) const {
    if (failed_) return 0;
    if (commandsEach < 1) commandsEach = 1;
    std::size_t groups = 0;
    std::size_t commands = onTheWay_.size();
    long long bytes = bytes_;
    // The first group always goes when nothing is on the way. Example: window 32 MB, nothing sent,
    // bytesEach 40 MB, limit 3: the first group goes (commands 0), then 40+40 MB exceeds 32 MB, so
    // Room returns 1.
    while (groups < limit &&
           (commands == 0 || (commands < window_.commands && bytes + bytesEach <= window_.bytes))) {
        commands += commandsEach;
        bytes += bytesEach;
        ++groups;
    }
    return groups;
}

bool CCommandQueue::Send(const SQueuedCommand& command) {
    if (failed_) return false;
    bool queued = false;
    switch (command.verb) {
    case SQueuedCommand::EVerb::Top: queued = session_.SendTop(command.number, command.lines); break;
    case SQueuedCommand::EVerb::Dele: queued = session_.SendDele(command.number); break;
    case SQueuedCommand::EVerb::Retr: queued = session_.SendRetr(command.number); break;
    }
    // A command the session did not queue is not counted, so InFlight and BytesInFlight only cover
    // commands actually sent.
    if (!queued) return false;
    onTheWay_.push_back(command);
    bytes_ += command.bytes;
    return true;
}

bool CCommandQueue::ReadOldest(SQueuedReply& out) {
    if (failed_ || onTheWay_.empty()) return false;
    out.command = onTheWay_.front();
    if (out.command.verb == SQueuedCommand::EVerb::Top) {
        out.reply = session_.ReadTop(topCap_);
    } else {
        SPopReply status;
        if (out.command.verb == SQueuedCommand::EVerb::Dele) {
            status = session_.ReadDele();
        } else {
            const SQueuedCommand& command = out.command;
            status = session_.ReadRetr(
                [&](std::string_view piece) {
                    if (pieceSink_) pieceSink_(command, piece);
                },
                kPieceBytes);
        }
        // DELE and RETR replies carry only the wait and status line; resetting the reply keeps no
        // text from an earlier use of `out`.
        out.reply = STopReply();
        out.reply.wait = status.wait;
        out.reply.status = status.status;
    }
    // The unanswered command stays at the front of onTheWay_ and its bytes stay in bytes_, so the
    // counts still show it.
    if (!out.reply.Answered()) {
        failed_ = true;
        failure_ = out;
        return false;
    }
    onTheWay_.pop_front();
    bytes_ -= out.command.bytes;
    return true;
}

// The filler runs before each read, so the window is topped up as each reply frees room; Done
// means a fill left nothing on the way.
CCommandQueue::EEnd CCommandQueue::Run(const Filler& fill, const Handler& handle) {
    for (;;) {
        if (failed_) return EEnd::NoReply;
        if (!fill(*this)) return EEnd::Ended;
        if (onTheWay_.empty()) return EEnd::Done;
        SQueuedReply reply;
        if (!ReadOldest(reply)) return EEnd::NoReply;
        if (!handle(reply)) return EEnd::Ended;
    }
}

}  // namespace quillmere::pop3
