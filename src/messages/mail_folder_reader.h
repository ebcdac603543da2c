#pragma once
// Reads the messages of a mail folder the user already keeps, one at a
// time, whatever its layout:
//   - an mbox file (Thunderbird's Junk, Inbox, ...; see mbox_reader.h),
//   - a Maildir: a folder with "cur" and/or "new" holding one message per
//     file (KMail, Evolution's local folders, most IMAP servers' stores);
//     a message whose file name carries the Trashed flag ("T" after ":2,")
//     is passed over like an expunged mbox message,
//   - a folder of ".eml" files (one message each, as mail programs save
//     them),
//   - a single message file.
// Every message comes out with CRLF line ends and without an mbox postmark.
// Nothing is held but the message being read, and no message over the
// bound is read at all (it is counted instead).

#include <cstddef>
#include <functional>
#include <string>
#include "messages/layer.h"

namespace quillmere::messages {

enum class EMailFolderKind { Mbox, Maildir, EmlFolder, MessageFile };

struct SMailFolderCounts {
    std::size_t read = 0;        // messages handed on
    std::size_t tooLarge = 0;    // over the bound
    std::size_t expunged = 0;    // deleted but still in the folder
    std::size_t truncated = 0;   // a last mbox message cut off in its header
    std::size_t unreadable = 0;  // files that could not be read or hold no message
};

class CMailFolderReader {
public:
    // Large enough for any message with its attachments that mail servers
    // commonly accept, small enough to hold in memory.
    static constexpr std::size_t kDefaultMessageBound = 64u << 20;

    explicit CMailFolderReader(std::size_t messageBound = kDefaultMessageBound)
        : bound_(messageBound) {}

    // Gets one message (CRLF lines); false stops the reading.
    using FTake = std::function<bool(std::string& message)>;

    // Reads the folder at `path`, handing each message to `take`. False with
    // `error` when the path is not a folder this can read (or a read
    // failed; the messages before were handed on). Counts add up over calls.
    bool Read(const std::string& path, const FTake& take, std::string& error);

    // The layout at `path`; false with `error` when it is none of them.
    static bool KindOf(const std::string& path, EMailFolderKind& kind, std::string& error);

    const SMailFolderCounts& Counts() const { return counts_; }
    // Whether the last Read was ended by `take`.
    bool Stopped() const { return stopped_; }

private:
    bool ReadMbox(const std::string& path, const FTake& take, std::string& error);
    // One message file: false when `take` stopped.
    bool ReadMessageFile(const std::string& path, const FTake& take);

    std::size_t bound_;
    SMailFolderCounts counts_;
    bool stopped_ = false;
};

// A message file's text with CRLF line ends and no mbox postmark; false when
// it does not begin with a header line ("Name: value").
bool NormaliseMessageText(std::string& text);

}  // namespace quillmere::messages
