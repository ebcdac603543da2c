#include "core/pop_mailbox.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "core/app_core.h"
#include "core/mail_client.h"
#include "pop3/command_queue.h"
#include "core/layer.h"

namespace quillmere::core {

bool CPopMailbox::Open(int row) {
    sizes_.clear();
    deleteAsked_ = false;
    return mail_.LogIn(row, true);
}

const SUidListing& CPopMailbox::Ids() const {
    static const SUidListing none;
    return mail_.LastUidl().Ok() ? mail_.LastUidl().listing : none;
}

bool CPopMailbox::HasIdListing() const { return mail_.LastUidl().Ok(); }

SMailboxCount CPopMailbox::Count() {
    SMailboxCount out;
    long mailCount = 0;
    const SStatReply stat = mail_.RequestStat(mailCount);
    if (!stat.Answered()) {
        // A broken connection has been reported and closed by RequestStat.
        out.end = stat.wait == EWait::Stopped ? EMailboxEnd::Stopped : EMailboxEnd::Failed;
        return out;
    }
    if (!stat.parsed) return out;
    out.counted = true;
    out.count = mailCount;
    if (mailCount < 1) return out;
    CPopSession& session = mail_.Session();
    SListReply list = session.List();
    if (!list.Answered() && list.wait != EWait::Stopped) {
        mail_.ReportConnectionFailure();
        out.end = EMailboxEnd::Failed;
        return out;
    }
    // STAT's count is only the server's word: a count of two billion would
    // send a TOP for each. A listing names each message, so the count is the
    // smaller of the two (a server numbers its messages 1 to n in a session).
    if (HasIdListing()) {
        out.count = std::min<long>(mailCount, static_cast<long>(Ids().Size()));
    } else if (list.Ok()) {
        out.count = std::min<long>(mailCount, static_cast<long>(list.sizeOfNumber.size()));
    } else if (list.Refused()) {
        out.end = EMailboxEnd::Failed;
        out.fault =
            "The server refused both UIDL and LIST, so its message count cannot be confirmed; no "
            "message was listed";
        return out;
    }
    sizes_ = std::move(list.sizeOfNumber);
    return out;
}

SMailboxCount CPopMailbox::CountOnly() {
    SMailboxCount out;
    long mailCount = 0;
    const SStatReply stat = mail_.RequestStat(mailCount);
    if (!stat.Answered()) {
        // A broken connection has been reported and closed by RequestStat.
        out.end = stat.wait == EWait::Stopped ? EMailboxEnd::Stopped : EMailboxEnd::Failed;
        return out;
    }
    out.counted = stat.parsed;
    out.count = stat.parsed ? mailCount : 0;
    return out;
}

std::optional<long long> CPopMailbox::SizeOf(long number) const {
    const auto it = sizes_.find(number);
    if (it == sizes_.end()) return std::nullopt;
    return it->second;
}

EMailboxEnd CPopMailbox::FetchViews(long last, int lines,
                                    const std::function<bool(const SMessageView&)>& take) {
    const std::atomic<bool>& stop = mail_.App().Context().stopFlag;
    const auto bytesOf = [&](long n) {
        const auto it = sizes_.find(n);
        return it == sizes_.end() ? static_cast<long long>(CMailClient::kStoredTextCap)
                                  : it->second;
    };
    CCommandQueue queue(mail_.Session(), mail_.Window(), CMailClient::kStoredTextCap);
    long next = 1;
    const auto fill = [&](CCommandQueue& q) {
        if (stop) return false;
        while (next <= last && !stop && q.HasRoom(bytesOf(next))) {
            q.Send(SQueuedCommand::Top(next, lines, bytesOf(next)));
            ++next;
        }
        return true;
    };
    const auto handle = [&](const SQueuedReply& got) {
        SMessageView view;
        view.number = got.command.number;
        mail_.TopText(got.reply, view.text, view.refused);
        return take(view);
    };
    switch (queue.Run(fill, handle)) {
    case CCommandQueue::EEnd::Done: return EMailboxEnd::Done;
    case CCommandQueue::EEnd::Ended: return stop ? EMailboxEnd::Stopped : EMailboxEnd::Ended;
    case CCommandQueue::EEnd::NoReply: break;
    }
    // Stop: the message being waited for is not viewed, since nothing of it
    // (or only a part) has come. Anything else is reported by TopText.
    SMessageView lost;
    mail_.TopText(queue.FailedReply().reply, lost.text, lost.refused);
    return queue.FailedReply().reply.wait == EWait::Stopped ? EMailboxEnd::Stopped
                                                            : EMailboxEnd::Failed;
}

EMailboxEnd CPopMailbox::FetchHeaders(const std::vector<long>& numbers,
                                      const std::function<void(const SMessageView&)>& take) {
    CPopSession& session = mail_.Session();
    CStopIgnored ignoreStop(session);
    CCommandQueue queue(session, mail_.Window(), CMailClient::kStoredTextCap);
    std::size_t next = 0;
    const auto fill = [&](CCommandQueue& q) {
        while (next < numbers.size() && q.HasRoom()) q.Send(SQueuedCommand::Top(numbers[next++], 0));
        return true;
    };
    const auto handle = [&](const SQueuedReply& got) {
        SMessageView view;
        view.number = got.command.number;
        mail_.TopText(got.reply, view.text, view.refused);
        take(view);
        return true;
    };
    if (queue.Run(fill, handle) == CCommandQueue::EEnd::Done) return EMailboxEnd::Done;
    // TopText reports the failure and closes the connection.
    SMessageView lost;
    mail_.TopText(queue.FailedReply().reply, lost.text, lost.refused);
    return EMailboxEnd::Failed;
}

EMailboxEnd CPopMailbox::ListSizes() {
    CPopSession& session = mail_.Session();
    CStopIgnored ignoreStop(session);
    SListReply list = session.List();
    if (!list.Answered()) {
        mail_.ReportConnectionFailure();
        return EMailboxEnd::Failed;
    }
    if (list.Ok()) sizes_ = std::move(list.sizeOfNumber);
    return EMailboxEnd::Done;
}

EMailboxEnd CPopMailbox::FetchWhole(const std::vector<long>& numbers, const WholePiece& piece,
                                     const WholeDone& done) {
    CPopSession& session = mail_.Session();
    // Every copy asked for is read to its end: a copy cut short by Stop
    // would only be thrown away.
    CStopIgnored ignoreStop(session);
    CCommandQueue queue(session, mail_.Window(), CMailClient::kStoredTextCap);
    queue.SetPieceSink([&](const SQueuedCommand& command, std::string_view part) {
        if (piece) piece(command.number, part);
    });
    std::size_t next = 0;
    const auto fill = [&](CCommandQueue& q) {
        while (next < numbers.size()) {
            // A message of no listed size counts as one of the window's
            // bytes whole: it goes alone.
            const long long bytes = SizeOf(numbers[next]).value_or(q.Window().bytes);
            if (!q.HasRoom(bytes)) break;
            if (!q.Send(SQueuedCommand::Retr(numbers[next], bytes))) return true;
            ++next;
        }
        return true;
    };
    const auto handle = [&](const SQueuedReply& got) {
        if (done) done(got.command.number, got.reply.status.IsOk(), got.reply.status.line);
        return true;
    };
    if (queue.Run(fill, handle) != CCommandQueue::EEnd::Done) return Lost(queue);
    if (next < numbers.size()) {
        // A command could not go: the connection is gone.
        mail_.ReportConnectionFailure();
        return EMailboxEnd::Failed;
    }
    return EMailboxEnd::Done;
}

EMailboxEnd CPopMailbox::Lost(const CCommandQueue& queue) {
    if (queue.FailedReply().reply.wait == EWait::Stopped) return EMailboxEnd::Stopped;
    mail_.ReportConnectionFailure();
    return EMailboxEnd::Failed;
}

SMailboxDeletion CPopMailbox::Delete(const std::vector<long>& numbers, const DeleteAnswer& answer,
                                     const DeleteAsking& asking) {
    const std::atomic<bool>& stop = mail_.App().Context().stopFlag;
    CPopSession& session = mail_.Session();
    // The answers of what went are read whatever Stop says; Stop only ends
    // the asking.
    CStopIgnored ignoreStop(session);
    CCommandQueue queue(session, mail_.Window(), CMailClient::kStoredTextCap);
    SMailboxDeletion out;
    std::size_t next = 0;
    bool lost = false;   // a command could not go: the connection is gone
    const auto fill = [&](CCommandQueue& q) {
        while (out.end == EMailboxEnd::Done && !lost && next < numbers.size() && q.HasRoom()) {
            if (stop) out.end = EMailboxEnd::Stopped;
            else if (asking && !asking(numbers[next])) out.end = EMailboxEnd::Ended;
            else if (!q.Send(SQueuedCommand::Dele(numbers[next]))) lost = true;
            else {
                deleteAsked_ = true;
                ++next;
            }
        }
        return true;
    };
    const auto handle = [&](const SQueuedReply& got) {
        answer(got.command.number, got.reply.status.IsOk(), got.reply.status.line);
        return true;
    };
    if (queue.Run(fill, handle) != CCommandQueue::EEnd::Done) {
        out.end = Lost(queue);
    } else if (lost) {
        mail_.ReportConnectionFailure();
        out.end = EMailboxEnd::Failed;
    }
    out.neverAsked.assign(numbers.begin() + static_cast<std::ptrdiff_t>(next), numbers.end());
    return out;
}

EMailboxEnd CPopMailbox::Sweep(const SMailboxSweep& sweep) {
    const std::atomic<bool>& stop = mail_.App().Context().stopFlag;
    CPopSession& session = mail_.Session();
    CStopIgnored ignoreStop(session);
    CCommandQueue queue(session, mail_.Window(), CMailClient::kStoredTextCap);
    // Each TOP counts as a whole stored text against the window's bytes.
    const long long topBytes = static_cast<long long>(CMailClient::kStoredTextCap);
    // A DELE that no reply decides goes right behind its TOP; without
    // PIPELINING each reply is read before the next command all the same.
    const bool withView = sweep.deleteEach && queue.Window().commands > 1;
    long next = 1;
    bool sending = true;
    const auto dele = [&](long n) {
        if (!sending) return;
        if (sweep.deleting && !sweep.deleting(n)) {
            sending = false;
            return;
        }
        if (queue.Send(SQueuedCommand::Dele(n))) deleteAsked_ = true;
    };
    const auto fill = [&](CCommandQueue& q) {
        if (stop) sending = false;
        long end = next;
        if (sending && next <= sweep.last)
            end = next + static_cast<long>(q.Room(static_cast<std::size_t>(sweep.last - next + 1),
                                                  topBytes, withView ? 2 : 1));
        if (end > next && sweep.asking) {
            std::vector<long> numbers;
            for (long n = next; n < end; ++n) numbers.push_back(n);
            if (!sweep.asking(numbers, withView)) {
                end = next;
                sending = false;
            }
        }
        // Stop is looked at before each message; the DELE of one already
        // asked for still goes with it.
        for (; next < end && !stop && sending; ++next) {
            q.Send(SQueuedCommand::Top(next, sweep.lines, topBytes));
            if (withView) dele(next);
        }
        return true;
    };
    const auto handle = [&](const SQueuedReply& got) {
        const long n = got.command.number;
        if (got.command.verb == SQueuedCommand::EVerb::Dele) {
            if (sweep.answer) sweep.answer(n, got.reply.status.IsOk(), got.reply.status.line);
            return true;
        }
        SMessageView view;
        view.number = n;
        mail_.TopText(got.reply, view.text, view.refused);
        // The judge has looked at Stop: what it lets go goes.
        if (sweep.judge && sweep.judge(view) && !withView) dele(n);
        return true;
    };
    if (queue.Run(fill, handle) != CCommandQueue::EEnd::Done) return Lost(queue);
    return stop ? EMailboxEnd::Stopped : EMailboxEnd::Done;
}

SMailboxCommit CPopMailbox::Commit() {
    CPopSession& session = mail_.Session();
    CStopIgnored ignoreStop(session);
    const SPopReply quit = session.Quit();
    SMailboxCommit out;
    out.answered = quit.Answered();
    out.accepted = quit.Ok();
    if (out.answered) out.line = quit.status.line;
    session.Close();
    return out;
}

SMailboxCommit CPopMailbox::LogOut() {
    // QUIT commits every DELE of the session: after one, only a dropped
    // connection leaves the messages where they are.
    if (!deleteAsked_ && mail_.Session().IsOpen()) return Commit();
    mail_.Session().Close();
    return SMailboxCommit();
}

void CPopMailbox::Close() { mail_.Session().Close(); }

bool CPopMailbox::IsOpen() const { return mail_.Session().IsOpen(); }

std::string CPopMailbox::LastError() const { return mail_.Session().LastError(); }

std::string CPopMailbox::FailureText() const { return mail_.FailureText(); }

}  // namespace quillmere::core
