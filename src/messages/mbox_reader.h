#pragma once
// Reads the messages of an mbox file one at a time, as a stream: the file is
// read line by line through a small buffer and only the message being read
// is held, up to a bound. This is the form Thunderbird keeps its local and
// cached folders in (Junk, Inbox, ...), and that of most Unix mail tools.
//
// A message starts at a "From " line (the postmark) that begins the file or
// follows an empty line and looks like one ("From sender date", the date
// holding a time and a year); an unquoted "From " line inside a body that
// does not look like a postmark stays in the body. Both quoting conventions
// are undone the way they can be read back alike: one '>' is taken off a
// line of '>'s followed by "From " (mboxrd quotes every such line, mboxo
// only "From " itself). Lines may end in CRLF or LF; the messages come out
// with CRLF, as a POP3 server hands them over, without the postmark and the
// empty line that parts them from the next.
//
// Messages passed over (and counted): those over the bound, those Thunderbird
// marked expunged (flag 0x0008 of X-Mozilla-Status: deleted but not yet
// compacted away), and a last message cut off inside its header (a file
// that was being written when it was copied). A last message cut off in its
// body is kept: what it has is what any shortened view of it would hold.

#include <cstddef>
#include <cstdio>
#include <string>
#include "messages/layer.h"

namespace quillmere::messages {

class CMboxReader {
public:
    // `file` stays the caller's (it is not closed here).
    CMboxReader(std::FILE* file, std::size_t messageBound);
    CMboxReader(const CMboxReader&) = delete;
    CMboxReader& operator=(const CMboxReader&) = delete;

    // The next message into `message`; false at the end of the file or on a
    // read error (then Error() is not empty).
    bool Next(std::string& message);

    std::size_t TooLarge() const { return tooLarge_; }
    std::size_t Expunged() const { return expunged_; }
    std::size_t Truncated() const { return truncated_; }
    const std::string& Error() const { return error_; }

    // Whether a line (without its line end) is a postmark.
    static bool IsPostmark(const std::string& line);
    // Whether the header of a message (CRLF lines) carries Thunderbird's
    // expunged flag.
    static bool IsExpunged(const std::string& message);

private:
    // One line without its line end; false at the end of the file. A line
    // longer than the bound is cut there (the rest is read and dropped) and
    // `cut_` is set.
    bool ReadLine(std::string& line);

    std::FILE* file_;
    std::size_t bound_;
    char buffer_[64 * 1024];
    std::size_t at_ = 0, filled_ = 0;
    bool eof_ = false, cut_ = false;
    bool started_ = false;     // the first postmark has been read
    bool pending_ = false;     // the postmark of the next message was read
    std::size_t tooLarge_ = 0, expunged_ = 0, truncated_ = 0;
    std::string error_;
    std::string line_;
};

}  // namespace quillmere::messages
