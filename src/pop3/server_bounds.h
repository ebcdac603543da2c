#pragma once
// Every bound the program puts on what a POP3 server sends, in one place.
//
// A server is a stranger on the network: it may claim any message count,
// send a reply that never ends, or keep a connection alive with a byte now
// and then. Nothing it says is trusted without a bound, and past any bound
// the connection is dropped and the account fails with a reason that names
// the bound (BoundText below writes it).
//
// The constants are the program's limits. SServerBounds carries them into a
// session and a check, so that a test can run the same rules with small
// values (a 200 ms rate window instead of 10 s) without waiting.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include "pop3/layer.h"

namespace quillmere::pop3 {

// How long a wait lasts without a byte from the server before it gives up.
inline constexpr std::chrono::seconds kSilenceTimeout{60};

// Once a reply has begun, it must keep coming at this rate or faster,
// measured over each window of kReplyRateWindow: a server that sends one
// byte every 50 s never trips the silence time-out, but ties the check up
// for ever. A window of ten seconds lets a real server pause (a disk, a
// busy moment) while a trickle is dropped within seconds.
inline constexpr std::size_t kMinimumReplyRate = 1024;   // bytes per second
inline constexpr std::chrono::seconds kReplyRateWindow{10};

// The most bytes one reply may bring, counted as they come over the wire
// (the line ends and the final "." included), whatever part of it is kept.
// A status line is some dozens of bytes; a CAPA reply a few lines.
inline constexpr std::size_t kStatusLineBudget = 1u << 20;
inline constexpr std::size_t kCapaReplyBudget = 1u << 20;
// UIDL and LIST: some 80 bytes a message, room for 800,000 messages, more
// than any real mailbox holds.
inline constexpr std::size_t kListingBudget = 64u << 20;
// TOP: the header and a few body lines. Headers of a few megabytes exist
// (long Received chains, huge To lists); 16 MB is far beyond any of them.
inline constexpr std::size_t kTopReplyBudget = 16u << 20;

// RETR: a whole message, read to keep a copy of it before it is deleted.
// Messages above the copy limit (25 MB by their listed size) are not asked
// for; this bounds one whose listed size was a lie, with room for the dots
// and line ends a listing may leave out.
inline constexpr std::size_t kRetrReplyBudget = 64u << 20;
// Of a TOP reply, the stored text of a message keeps at most this much.
inline constexpr std::size_t kStoredTextCap = 64u << 10;
// The most stored text one check keeps of one account: past it a server
// could fill the memory with a million messages of 64 KB each.
inline constexpr std::uint64_t kStoredTextPerAccount = 1ull << 30;
// The most messages one check lists: the Header window's rows (the sheet's
// row limit; the core checks that the two agree).
inline constexpr long kMessageCountLimit = 1L << 20;

struct SServerBounds {
    std::chrono::milliseconds silence{kSilenceTimeout};
    std::chrono::milliseconds rateWindow{kReplyRateWindow};
    std::size_t minimumRate = kMinimumReplyRate;
    std::size_t statusLineBudget = kStatusLineBudget;
    std::size_t capaBudget = kCapaReplyBudget;
    std::size_t listingBudget = kListingBudget;
    std::size_t topBudget = kTopReplyBudget;
    std::uint64_t storedTextPerAccount = kStoredTextPerAccount;
    long messageLimit = kMessageCountLimit;
    std::size_t retrBudget = kRetrReplyBudget;
};

// A size as a bound's text names it: "16 MB", "1 GB", "64 KB", "300 bytes".
std::string BoundText(std::uint64_t bytes);

}  // namespace quillmere::pop3
