#pragma once
// Putting messages back into files a mail program reads: one message as an
// .eml file, messages appended to an mbox file (the mboxrd form), or
// messages delivered into a Maildir.
//
// A message comes in as the server sent it, after dot-unstuffing, a piece at
// a time (a whole copy is read back from the deletion journal that way and
// is never held whole); it goes out byte for byte except for its line ends
// and, in an mbox file, mboxrd's quoting:
//   .eml     every line ends in CR LF (the form of mail on the wire);
//   mbox     every line ends in LF; each message begins with a separator
//            line "From SENDER DATE" and ends with an empty line; a line
//            that reads "From " after any number of '>' gets one more '>'
//            at its start, so that no line of a message is taken for a
//            separator and a reader can take exactly one '>' off again;
//   Maildir  every line ends in LF, one file per message, written in "tmp"
//            and then moved into "new" under a name no other message has.
// A line end is CR LF or a lone LF; a lone CR is part of its line. A message
// whose last line has no line end keeps it so in .eml and Maildir; in mbox
// the last line is ended, as the empty line after it must stand alone.
//
// Nothing is left half written: an .eml file is written beside its name and
// renamed over it, an mbox file that could not take every message is cut
// back to its size before, and a Maildir message is in "new" only once it is
// whole. Nothing here throws.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>
#include "messages/layer.h"

namespace quillmere::messages {

// Where a message is put back, from the name the user gave: ending in
// ".eml" (one message) or ".mbox" (ignoring case), else a folder taken for
// a Maildir.
enum class EExportForm { Eml, Mbox, Maildir };
EExportForm ExportFormOf(const std::string& path);

// Receives the pieces of a message; false stops.
using FMessageSink = std::function<bool(std::string_view)>;
// Hands a message to `sink` a piece at a time; false with `error` set when
// it cannot (`error` empty: the sink stopped).
using FMessageSource = std::function<bool(const FMessageSink& sink, std::string& error)>;

// Turns the line ends of a message streamed through it into `lineEnd`
// ("\r\n" or "\n"), with mboxrd's quoting of "From " lines when asked for.
class CMessageLines {
public:
    CMessageLines(std::string lineEnd, bool mboxrdQuoting, FMessageSink out);
    bool Write(std::string_view piece);
    // The end of the message: what was held back goes out. True when every
    // piece was taken by the sink.
    bool Finish();
    // True when the message ended with a line end (or was empty).
    bool EndedLine() const { return endedLine_; }

private:
    void Char(char c);
    void EndLine();
    bool Flush();

    std::string lineEnd_;
    bool quoting_;
    FMessageSink out_;
    std::string buffer_;      // converted bytes not yet handed on
    std::string head_;        // the start of a line that may still read ">*From "
    bool deciding_ = true;    // at a line's start, the quoting not yet decided
    bool pendingCr_ = false;  // a CR that may begin a CR LF
    bool endedLine_ = true;
    bool ok_ = true;
};

// The message as an .eml file's bytes (CR LF line ends).
std::string EmlText(std::string_view message);
// The message as it stands in an mbox file: the separator line, the
// quoted lines with LF ends, and the empty line after it.
std::string MboxrdText(std::string_view message, const std::string& sender, std::int64_t unixTime);
// The separator line of an mbox message, without its LF: "From SENDER
// Thu Jan  1 00:00:00 1970" (the time in UTC).
std::string MboxSeparator(const std::string& sender, std::int64_t unixTime);
// The envelope sender of a message for the separator line, from its header
// (`head`: at least the header, in any case): the address of Return-Path,
// else of From; "MAILER-DAEMON" when there is none. Never holds a blank or
// a control byte.
std::string MboxSenderOf(std::string_view head);

// Writes one message to `path` as an .eml file, replacing what was there
// (a new file gets the mode the umask allows; an existing one keeps its).
bool WriteEmlFile(const std::string& path, const FMessageSource& source, std::string& error);

struct SMboxMessage {
    std::string sender;      // MboxSenderOf
    std::int64_t time = 0;   // for the separator line
    FMessageSource source;
};
// Appends the messages to the mbox file `path` (made when missing), all or
// none.
bool AppendMboxFile(const std::string& path, const std::vector<SMboxMessage>& messages,
                    std::string& error);

// Delivers one message into the Maildir `folder` (it and its "cur", "new"
// and "tmp" are made when missing); `name` receives the file's name in
// "new".
bool DeliverToMaildir(const std::string& folder, const FMessageSource& source, std::string& name,
                      std::string& error);

}  // namespace quillmere::messages
