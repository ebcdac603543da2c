#pragma once
// The byte format of offline message files (".msg").
//
// All integers are little-endian; there is no header, magic or version.
//
//   int32   record count N
//   N records, each four strings in this order:
//           status word, account name ("For"), UID, stored text
//
// A string is its length, then its bytes (no terminator, no padding):
//   L < 255             one byte L
//   255 <= L <= 65533   0xFF, then L as uint16
//   L >= 65534          0xFF, 0xFFFF, then L as uint32
// so an empty string is the single byte 0. Files written by older versions
// may also hold strings of 16-bit characters, announced by 0xFF and the
// uint16 0xFFFE and followed by a fresh length prefix (as above) counting
// 16-bit little-endian characters. They are read back as 8-bit text: a
// character below 256 becomes that byte, any other becomes '?'. The writer
// never produces that form.
//
// This is only the codec; reading and writing the file itself (atomically)
// and filling the message rows are the callers' business.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "messages/layer.h"

namespace quillmere::messages {

// The largest offline file that is loaded: 16 GiB. A check stores at most
// 64 KiB of each message, so this is some 250,000 messages of the largest
// kind; lists of a few thousand messages take a few hundred MB. A larger file
// is refused with a clear message rather than exhausting the memory.
inline constexpr std::uint64_t kMaxOfflineFileBytes = 16ull << 30;

struct SOfflineRecord {
    std::string status, account, uid, text;
    friend bool operator==(const SOfflineRecord&, const SOfflineRecord&) = default;
};

std::string EncodeOfflineFile(const std::vector<SOfflineRecord>& records);

// Decodes as many whole records as the bytes hold. Returns true when the
// whole file was read cleanly. On a truncated or corrupt file it returns
// false, `records` holds the records read before the fault and `error` says
// what was wrong ("the file ends inside record 3 of 5", "negative record
// count"). Bytes left over after the last record also give false, with every
// record kept: they mean the record count does not describe the file (a
// damaged count would otherwise drop messages without a word).
bool DecodeOfflineFile(const std::string& bytes, std::vector<SOfflineRecord>& records,
                       std::string& error);

// The same, read from the open file `fd` (a regular file of `size` bytes) a
// block at a time, each record handed to `onRecord` as soon as it is whole:
// a large file is never held in memory whole. A read that fails half-way
// ends it like damage ("the file could not be read to its end"), after the
// records read before.
bool DecodeOfflineFileFrom(int fd, std::uint64_t size,
                           const std::function<void(SOfflineRecord&&)>& onRecord,
                           std::string& error);

}  // namespace quillmere::messages
