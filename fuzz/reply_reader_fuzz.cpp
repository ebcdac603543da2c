// Any bytes from a server, fed in pieces of any size, read as a sequence of
// replies (status lines, and a body after each "+" status): the reader must
// neither crash nor keep more than its caps, and the same bytes must read
// the same whatever the pieces.
//
// The first byte chooses the piece size (1 to 16, or all at once) and the
// body cap; the rest is the stream. The stream is read once more with a
// byte budget for every item (from the same byte): the item that goes past
// it must be the same whatever the pieces, and nothing is read after it.

#include "pop3/reply_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace quillmere::pop3;

namespace {

// Reads `stream` in pieces of `piece` bytes (0: whole) as status, body,
// status, body ...; returns what was taken, one entry per item.
// With `budget`, an item that goes past it ends the list with "OVER".
std::vector<std::string> ReadAll(const std::string& stream, std::size_t piece, std::size_t cap,
                                 std::size_t budget = CReplyReader::kNoBudget) {
    std::vector<std::string> items;
    CReplyReader r;
    bool wantBody = false;
    auto start = [&] {
        if (wantBody)
            r.ExpectBody(cap, budget);
        else
            r.ExpectStatus(budget);
    };
    auto take = [&] {
        while (r.Complete()) {
            if (wantBody) {
                std::string body;
                bool cut = false;
                if (!r.TakeBody(body, cut)) __builtin_trap();
                if (body.size() > cap) __builtin_trap();
                items.push_back("B" + body + (cut ? "[cut]" : ""));
                wantBody = false;
            } else {
                SReply s;
                if (!r.TakeStatus(s)) __builtin_trap();
                if (s.line.size() > CReplyReader::kStatusLineCap) __builtin_trap();
                items.push_back(std::string("S") + (s.sign ? s.sign : '?') + s.line +
                                (s.cut ? "[cut]" : ""));
                wantBody = s.IsOk();
            }
            start();
        }
    };
    start();
    take();
    const std::size_t step = piece == 0 ? stream.size() : piece;
    for (std::size_t pos = 0; pos < stream.size(); pos += step) {
        const std::size_t n = std::min(step, stream.size() - pos);
        r.Feed(stream.data() + pos, n);
        take();
        if (r.OverBudget()) {
            if (r.Buffered() != 0 || r.Complete()) __builtin_trap();
            items.push_back("OVER");
            break;
        }
    }
    return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = data[0] & 0x0F ? (data[0] & 0x0F) : 0;
    const std::size_t cap = (data[0] >> 4) * 4;
    const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::vector<std::string> whole = ReadAll(stream, 0, cap);
    if (piece != 0 && ReadAll(stream, piece, cap) != whole) __builtin_trap();
    const std::size_t budget = cap * 2 + 3;
    const std::vector<std::string> bounded = ReadAll(stream, 0, cap, budget);
    if (piece != 0 && ReadAll(stream, piece, cap, budget) != bounded) __builtin_trap();
    // A budget only ever ends the reading early: every item read under it
    // is the item read without one.
    for (std::size_t i = 0; i < bounded.size(); ++i)
        if (bounded[i] != "OVER" && (i >= whole.size() || bounded[i] != whole[i])) __builtin_trap();
    return 0;
}
