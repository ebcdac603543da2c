/*
 * Splits an mbox stream into messages. ReadLine pulls lines through a fixed buffer, IsPostmark
 * decides which "From " lines start a message, and Next builds the CRLF text of one message,
 * undoing "From " quoting and checking the size bound line by line. Next holds each empty line
 * back until it sees the line after it, so the blank before a postmark is not kept. Whatever Next
 * passes over is counted in tooLarge_, truncated_ or expunged_, and a read error ends all reading
 * through error_.
 */
#include "messages/mbox_reader.h"
#include "base/ascii.h"

#include <cerrno>
#include <cstring>
#include "messages/layer.h"

namespace quillmere::messages {

CMboxReader::CMboxReader(std::FILE* file, std::size_t messageBound)
    : file_(file), bound_(messageBound) {}

bool CMboxReader::ReadLine(std::string& line) {
    line.clear();
    cut_ = false;
    // Records whether any byte of this line was read, so a last line without '\n' is still
    // returned while a clean end of the file gives false.
    bool any = false;
    for (;;) {
        if (at_ == filled_) {
            if (eof_) return any;
            filled_ = std::fread(buffer_, 1, sizeof buffer_, file_);
            at_ = 0;
            if (filled_ == 0) {
                eof_ = true;
                // ferror tells a read error apart from the end of the file; only an error fills
                // error_.
                if (std::ferror(file_)) error_ = std::strerror(errno);
                return any;
            }
        }
        any = true;
        const char* start = buffer_ + at_;
        const void* nl = std::memchr(start, '\n', filled_ - at_);
        const std::size_t n = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start)
                                 : filled_ - at_;
        // A line longer than any message may be is not kept whole: its
        // message is passed over anyway.
        if (line.size() + n > bound_) {
            cut_ = true;
            // Keeps only up to the bound. With a bound of 10 and 25 bytes in one chunk, 10 are
            // appended, and at_ still moves past all 25, so the rest of the line is dropped.
            line.append(start, bound_ > line.size() ? bound_ - line.size() : 0);
        } else {
            line.append(start, n);
        }
        at_ += n;
        if (nl) {
            ++at_;
            // Only a CR right before the LF is taken off, so CRLF and LF lines read alike.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
    }
}

bool CMboxReader::IsPostmark(const std::string& line) {
    if (line.compare(0, 5, "From ") != 0) return false;
    // "From sender date": a sender without blanks, then a date of the
    // asctime kind ("Mon Jan  1 00:00:00 2001"), which has a time and a year.
    std::size_t at = 5;
    const std::size_t senderEnd = line.find(' ', at);
    // The sender must not be empty: "From  x", with two blanks, fails here.
    if (senderEnd == std::string::npos || senderEnd == at) return false;
    bool time = false, year = false;
    // In "From a@b Mon Jan  1 00:00:00 2001", "0:00" sets time, and "2001", four digits with no
    // digit on either side, sets year.
    for (std::size_t i = senderEnd + 1; i < line.size(); ++i) {
        if (i + 3 < line.size() + 0 && ascii::IsDigit(line[i]) && line[i + 1] == ':' &&
            ascii::IsDigit(line[i + 2]) && ascii::IsDigit(line[i + 3]))
            time = true;
        if (i + 4 <= line.size() && ascii::IsDigit(line[i]) && ascii::IsDigit(line[i + 1]) &&
            ascii::IsDigit(line[i + 2]) && ascii::IsDigit(line[i + 3]) &&
            (i == 0 || !ascii::IsDigit(line[i - 1])) && (i + 4 == line.size() || !ascii::IsDigit(line[i + 4])))
            year = true;
    }
    return time && year;
}

bool CMboxReader::IsExpunged(const std::string& message) {
    std::size_t at = 0;
    while (at < message.size()) {
        std::size_t eol = message.find("\r\n", at);
        if (eol == std::string::npos) eol = message.size();
        if (eol == at) break;   // the end of the header
        // Field names are matched without regard to case, and only header lines are scanned.
        if (ascii::StartsWithNoCase(std::string_view(message).substr(at), "x-mozilla-status:")) {
            std::size_t i = at + std::strlen("x-mozilla-status:");
            while (i < eol && (message[i] == ' ' || message[i] == '\t')) ++i;
            unsigned long flags = 0;
            bool digits = false;
            for (; i < eol; ++i) {
                const char c = ascii::Lower(message[i]);
                int v;
                if (ascii::IsDigit(c))
                    v = c - '0';
                else if (c >= 'a' && c <= 'f')
                    v = c - 'a' + 10;
                else
                    break;
                // Leading hex digits are read and kept to 32 bits. "0009" gives 9, whose 0x0008
                // bit marks the message expunged, while "0001" does not. A field with no digits is
                // passed over and the scan goes on.
                flags = (flags << 4 | static_cast<unsigned long>(v)) & 0xffffffffUL;
                digits = true;
            }
            if (digits) return (flags & 0x0008) != 0;
        }
        at = eol + 2;
    }
    return false;
}

bool CMboxReader::Next(std::string& message) {
    message.clear();
    for (;;) {
        if (!started_) {
            // Empty lines may stand before the first postmark; anything else
            // means this is not an mbox file.
            while (ReadLine(line_)) {
                if (IsPostmark(line_)) {
                    started_ = pending_ = true;
                    break;
                }
                if (!line_.empty()) {
                    error_ = "not an mbox file (it does not begin with a \"From \" line)";
                    return false;
                }
            }
            if (!started_) return false;
        }
        // pending_ is false once a message ended at the end of the file, so the next call returns
        // false.
        if (!pending_ || !error_.empty()) return false;
        pending_ = false;

        std::string& text = message;
        text.clear();
        // heldBlank holds an empty line back until the next line shows whether it parts two
        // messages; an empty line also ends the header.
        bool headerDone = false, over = false, heldBlank = false;
        bool ended = false;   // by the next postmark (else by the file's end)
        while (ReadLine(line_)) {
            // A postmark counts only after an empty line; the held blank is then dropped with it,
            // ending this message.
            if (heldBlank && IsPostmark(line_)) {
                pending_ = ended = true;
                break;
            }
            if (cut_) over = true;
            if (heldBlank) {
                // Empty lines count toward the bound too: a run of them is
                // as large as any other text.
                if (!over && text.size() + 2 > bound_) {
                    over = true;
                    text.clear();
                }
                if (!over) text += "\r\n";
                heldBlank = false;
            }
            if (line_.empty()) {
                headerDone = true;
                heldBlank = true;
                continue;
            }
            std::size_t quotes = 0;
            while (quotes < line_.size() && line_[quotes] == '>') ++quotes;
            // One '>' is taken off: ">>From x" becomes ">From x", and ">From x" becomes "From x".
            if (quotes > 0 && line_.compare(quotes, 5, "From ") == 0) line_.erase(0, 1);
            if (!over && text.size() + line_.size() + 2 > bound_) over = true;
            // Once a message is over the bound, text stays empty for the rest of it, and the
            // message is read only to find its end.
            if (over) {
                text.clear();
                continue;
            }
            text += line_;
            text += "\r\n";
        }
        if (!error_.empty()) return false;
        // ended is set only after an empty line, which also sets headerDone, so this case is a
        // last message with no empty line before the end of the file. A postmark with nothing
        // after it is not counted.
        if (!ended && !headerDone) {
            // Cut off inside its header: not a message any view could use.
            if (!text.empty() || over) ++truncated_;
            text.clear();
            return false;
        }
        if (over) {
            ++tooLarge_;
            text.clear();
            if (!ended) return false;
            // continue goes back to the top, where pending_ is true because ended was.
            continue;
        }
        if (text.empty()) {
            if (!ended) return false;
            continue;
        }
        if (IsExpunged(text)) {
            ++expunged_;
            text.clear();
            if (!ended) return false;
            continue;
        }
        return true;
    }
}

}  // namespace quillmere::messages
