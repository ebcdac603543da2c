#pragma once
// The byte format of offline message files (".msg"), in both versions this
// program reads. It writes version 2.
//
// All integers are little-endian. A string is its length, then its bytes
// (no terminator, no padding):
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
// Version 1 (every file written before the account id existed) has no
// header, magic or version:
//
//   int32   record count N (never negative)
//   N records, each four strings in this order:
//           status word, account name ("For"), UID, stored text
//
// Its rows name their account by display name only; they find it by Name,
// then Host (see FindAccountRow, accounts/account_table.h).
//
// Version 2 begins with a header that a version 1 file can never begin
// with: its first four bytes read as a version 1 count are -1, which the
// version 1 reader refuses ("negative record count -1"), so an older
// program names the file damaged rather than listing wrong rows:
//
//   8 bytes  FF FF FF FF 'Q' 'M' 'S' 'G'
//   uint32   version (2)
//   int32    record count N (never negative)
//   N records, each six strings and a number in this order:
//           status word, account name ("For"), UID, stored text,
//           account id (the account file's Id column; "" when unknown),
//           folder ("" for POP3, which has one mailbox),
//   uint32  the folder's UIDVALIDITY (0 when there is none)
//
// The account name stays beside the id: it is what the For column shows,
// and what a file finds its account by when no account has the id (an
// account file of another folder, or one its ids were never saved to).
// The fields are a record's own rather than packed into the name, so a
// name may hold any bytes. A later version adds fields at the end of a
// record and raises the version; a version above 2 is refused as a whole
// ("version N is newer than this program reads"), never half read.
//
// This is only the codec; reading and writing the file itself (atomically)
// and filling the message rows are the callers' business.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>
#include "messages/layer.h"

namespace quillmere::messages {

// The largest offline file that is loaded: 16 GiB. A check stores at most
// 64 KiB of each message, so this is some 250,000 messages of the largest
// kind; lists of a few thousand messages take a few hundred MB. A larger file
// is refused with a clear message rather than exhausting the memory.
inline constexpr std::uint64_t kMaxOfflineFileBytes = 16ull << 30;

// The versions of the record; files are written in the newest.
inline constexpr std::uint32_t kOfflineVersion1 = 1;
inline constexpr std::uint32_t kOfflineVersion2 = 2;
inline constexpr std::uint32_t kOfflineVersion = kOfflineVersion2;

struct SOfflineRecord {
    std::string status, account, uid, text;
    // Version 2: the account's id, the folder and its UIDVALIDITY. Empty (0)
    // in records read from a version 1 file.
    std::string accountId = {};
    std::string folder = {};
    std::uint32_t uidValidity = 0;
    friend bool operator==(const SOfflineRecord&, const SOfflineRecord&) = default;
};

// A record as the writer takes it: every field borrowed from the caller for
// the call, so that a list's stored texts are written from where they are
// kept rather than copied into records first.
struct SOfflineRecordRef {
    std::string_view status, account, uid, text;
    std::string_view accountId = {};
    std::string_view folder = {};
    std::uint32_t uidValidity = 0;
};

// Writes the file a record at a time, handing its bytes to a sink in blocks
// of about kBlockBytes: however long the list, the file is never held
// whole. Begin with the record count, Add each record, then Finish; a
// record past the count is not written, and one that is missing leaves a
// file that says it is damaged. False from any call once the sink has
// refused a block (nothing more is passed on).
class COfflineFileWriter {
public:
    using Sink = std::function<bool(std::string_view block)>;
    static constexpr std::size_t kBlockBytes = 1 << 20;

    // `version` as for EncodeOfflineFile.
    explicit COfflineFileWriter(Sink sink, std::uint32_t version = kOfflineVersion);
    bool Begin(std::size_t count);
    bool Add(const SOfflineRecordRef& record);
    bool Finish();

private:
    bool Pass();

    Sink sink_;
    bool first_;
    std::size_t left_ = 0;
    bool failed_ = false;
    std::string buffer_;
};

// The file of `records` in `version` (kOfflineVersion1 drops the fields it
// has no place for; it is there to make files as earlier programs wrote
// them). Any other version writes the newest.
std::string EncodeOfflineFile(const std::vector<SOfflineRecord>& records,
                              std::uint32_t version = kOfflineVersion);

// Decodes as many whole records as the bytes hold. Returns true when the
// whole file was read cleanly. On a truncated or corrupt file it returns
// false, `records` holds the records read before the fault and `error` says
// what was wrong ("the file ends inside record 3 of 5", "negative record
// count"). Bytes left over after the last record also give false, with every
// record kept: they mean the record count does not describe the file (a
// damaged count would otherwise drop messages without a word).
// `version`, when given, is set to the version of the file once its header
// has been read (0 before).
bool DecodeOfflineFile(const std::string& bytes, std::vector<SOfflineRecord>& records,
                       std::string& error, std::uint32_t* version = nullptr);

// The same, read from the open file `fd` (a regular file of `size` bytes) a
// block at a time, each record handed to `onRecord` as soon as it is whole:
// a large file is never held in memory whole. A read that fails half-way
// ends it like damage ("the file could not be read to its end"), after the
// records read before.
bool DecodeOfflineFileFrom(int fd, std::uint64_t size,
                           const std::function<void(SOfflineRecord&&)>& onRecord,
                           std::string& error);

}  // namespace quillmere::messages
