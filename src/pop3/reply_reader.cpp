#include "pop3/reply_reader.h"

#include <algorithm>
#include <cstring>
#include "pop3/layer.h"

namespace quillmere::pop3 {

void CReplyReader::ExpectStatus(std::size_t budget) {
    Start(EItem::Status, kStatusLineCap, budget);
}

void CReplyReader::ExpectBody(std::size_t cap, std::size_t budget) {
    Start(EItem::Body, cap, budget);
}

void CReplyReader::ExpectBodyStreamed(BodySink sink, std::size_t piece, std::size_t budget) {
    Start(EItem::Body, std::max<std::size_t>(piece, 1), budget, std::move(sink));
}

void CReplyReader::Start(EItem item, std::size_t cap, std::size_t budget, BodySink sink) {
    // A reader that gave up on an item reads nothing more.
    if (state_ == EState::OverBudget) return;
    if (state_ == EState::Reading) {
        // The owner gave up the item being read (its wait ended on Stop) and
        // now waits for the reply to a later command. The rest of the old
        // item is still on its way; read it to its end and drop it, or its
        // lines would be taken for the new reply.
        discarding_ = true;
        nextItem_ = item;
        nextCap_ = cap;
        nextBudget_ = budget;
        nextSink_ = std::move(sink);
    } else {
        Begin(item, cap, budget, std::move(sink));
    }
    Process();
}

void CReplyReader::Begin(EItem item, std::size_t cap, std::size_t budget, BodySink sink) {
    state_ = EState::Reading;
    item_ = item;
    budget_ = budget;
    itemBytes_ = 0;
    sink_ = nullptr;
    if (item == EItem::Status) {
        statusStarted_ = false;
        sign_ = 0;
        line_.clear();
        lineLength_ = 0;
        lineEndsInCr_ = false;
        lineCut_ = false;
    } else {
        lineState_ = ELine::Start;
        bodyCap_ = cap;
        body_.clear();
        bodyCut_ = false;
        sink_ = std::move(sink);
    }
}

void CReplyReader::Feed(const char* data, std::size_t size) {
    // Past a budget nothing is kept: what follows is of no use.
    if (size == 0 || state_ == EState::OverBudget) return;
    std::size_t used = 0;
    if (Buffered() == 0) {
        // The usual case: read straight from the caller's bytes and keep
        // only what belongs to a later reply.
        in_.clear();
        inPos_ = 0;
        while (state_ == EState::Reading && used < size) used += Consume(data + used, size - used);
        if (used < size && state_ != EState::OverBudget) in_.assign(data + used, size - used);
        return;
    }
    in_.append(data, size);
    Process();
}

void CReplyReader::Process() {
    while (state_ == EState::Reading && inPos_ < in_.size())
        inPos_ += Consume(in_.data() + inPos_, in_.size() - inPos_);
    if (inPos_ == in_.size() || state_ == EState::OverBudget) {
        in_.clear();
        inPos_ = 0;
    } else if (inPos_ > in_.size() / 2) {
        in_.erase(0, inPos_);
        inPos_ = 0;
    }
}

std::size_t CReplyReader::Consume(const char* p, std::size_t n) {
    // Never more than one byte past the budget is looked at: that byte
    // already tells that the item is too long.
    const std::size_t budget = budget_;
    const std::size_t before = itemBytes_;
    const bool discarding = discarding_;
    const std::size_t room = budget - before;
    const std::size_t look = room < n ? room + 1 : n;
    const std::size_t used = item_ == EItem::Status ? ConsumeStatus(p, look) : ConsumeBody(p, look);
    if (used > room) {
        state_ = EState::OverBudget;
        budget_ = budget;
        discarding_ = false;
        nextItem_ = EItem::None;
    } else if (!(discarding && !discarding_)) {
        // (When a given-up item has just ended, the next one has begun,
        // with none of these bytes.)
        itemBytes_ = before + used;
    }
    return used;
}

void CReplyReader::KeepLine(const char* p, std::size_t n) {
    if (n == 0) return;
    lineLength_ += n;
    lineEndsInCr_ = p[n - 1] == '\r';
    // One byte beyond the cap is kept so that a CR at the cap still reads as
    // the line end and not as a cut.
    const std::size_t limit = kStatusLineCap + 1;
    if (line_.size() < limit) line_.append(p, std::min(n, limit - line_.size()));
}

std::size_t CReplyReader::ConsumeStatus(const char* p, std::size_t n) {
    std::size_t i = 0;
    if (!statusStarted_) {
        statusStarted_ = true;
        if (p[0] == '+' || p[0] == '-') {
            sign_ = p[0];
            i = 1;
        } else {
            sign_ = 0;   // not a status line: kept whole for the error text
        }
    }
    const void* lf = std::memchr(p + i, '\n', n - i);
    const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - p) : n;
    KeepLine(p + i, end - i);
    if (!lf) return n;

    // A bare LF ends the line as well as CR LF does.
    const std::size_t text = lineLength_ - (lineEndsInCr_ ? 1 : 0);
    if (line_.size() > text) line_.resize(text);
    if (text > kStatusLineCap) {
        line_.resize(kStatusLineCap);
        lineCut_ = true;
    }
    ItemDone();
    return end + 1;
}

void CReplyReader::KeepBody(const char* p, std::size_t n) {
    if (discarding_) return;
    while (n > 0) {
        const std::size_t room = bodyCap_ > body_.size() ? bodyCap_ - body_.size() : 0;
        const std::size_t take = std::min(n, room);
        body_.append(p, take);
        if (take == n) return;
        if (!sink_) {
            bodyCut_ = true;
            return;
        }
        // A streamed body is never cut: a full piece goes on, and the rest
        // starts the next.
        FlushBody();
        p += take;
        n -= take;
    }
}

void CReplyReader::FlushBody() {
    if (!sink_ || body_.empty()) return;
    sink_(body_);
    body_.clear();
}

std::size_t CReplyReader::ConsumeBody(const char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        switch (lineState_) {
        case ELine::Start:
            if (p[i] == '.') {
                lineState_ = ELine::Dot;
                ++i;
            } else {
                lineState_ = ELine::Inside;
            }
            break;
        case ELine::Dot:
            if (p[i] == '\n') {
                ItemDone();
                return i + 1;
            }
            if (p[i] == '\r') {
                lineState_ = ELine::DotCr;
                ++i;
            } else {
                // A line that begins with the dot but is not the end: the
                // dot was stuffed by the server and is dropped.
                lineState_ = ELine::Inside;
            }
            break;
        case ELine::DotCr:
            if (p[i] == '\n') {
                ItemDone();
                return i + 1;
            }
            KeepBody("\r", 1);
            lineState_ = ELine::Inside;
            break;
        case ELine::Inside: {
            const void* lf = std::memchr(p + i, '\n', n - i);
            const std::size_t end =
                lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - p) + 1 : n;
            KeepBody(p + i, end - i);
            i = end;
            if (lf) lineState_ = ELine::Start;
            break;
        }
        }
    }
    return n;
}

void CReplyReader::ItemDone() {
    if (!discarding_) {
        if (item_ == EItem::Body) {
            FlushBody();
            sink_ = nullptr;
        }
        state_ = EState::Done;
        return;
    }
    discarding_ = false;
    if (nextItem_ != EItem::None) {
        const EItem next = nextItem_;
        nextItem_ = EItem::None;
        Begin(next, nextCap_, nextBudget_, std::move(nextSink_));
        nextSink_ = nullptr;
    } else {
        state_ = EState::Idle;
        item_ = EItem::None;
    }
}

bool CReplyReader::TakeStatus(SReply& out) {
    if (state_ != EState::Done || item_ != EItem::Status) return false;
    out.sign = sign_;
    out.line = std::move(line_);
    out.cut = lineCut_;
    line_.clear();
    state_ = EState::Idle;
    item_ = EItem::None;
    return true;
}

bool CReplyReader::TakeBody(std::string& body, bool& cut) {
    if (state_ != EState::Done || item_ != EItem::Body) return false;
    body = std::move(body_);
    cut = bodyCut_;
    body_.clear();
    state_ = EState::Idle;
    item_ = EItem::None;
    return true;
}

void CReplyReader::Reset() { *this = CReplyReader(); }

}  // namespace quillmere::pop3
