/*
 * Reads the body of a UIDL reply into two maps, message number to id and id to number. The whole
 * listing is refused with a fault text at the first line or pair that breaks a rule. Parsing runs
 * in two passes. The first splits the lines, checks each one's form and collects its number and
 * id. The second, knowing the line count, checks the ranges and duplicates while filling the maps.
 * Fault texts quote server bytes only through Shown.
 */
#include "pop3/uid_listing.h"

#include <vector>
#include "pop3/layer.h"

namespace quillmere::pop3 {

namespace {

// Text from the server quoted in a fault: at most `cap` bytes, control
// bytes as "?", so a hostile line cannot fill or break a status line.
std::string Shown(std::string_view text, std::size_t cap = 80) {
    std::string out;
    // Each byte below 0x20 or equal to 0x7F becomes '?', so "a\tb" shows as "a?b". A 100-byte line
    // keeps its first 80 bytes and gets "..." appended.
    for (unsigned char c : text.substr(0, cap)) out += c < 0x20 || c == 0x7F ? '?' : char(c);
    if (text.size() > cap) out += "...";
    return out;
}

// A refused listing carries only its fault: both maps stay empty, so IdOf gives "0" and NumberOf
// gives 0 for every query.
SUidListing Refused(std::string fault) {
    SUidListing l;
    l.fault = std::move(fault);
    return l;
}

}  // namespace

std::string SUidListing::IdOf(long n) const {
    const auto it = idOfNumber.find(n);
    return it == idOfNumber.end() ? std::string("0") : it->second;
}

long SUidListing::NumberOf(std::string_view id) const {
    const auto it = numberOfId.find(id);
    return it == numberOfId.end() ? 0 : it->second;
}

SUidListing ParseUidListing(std::string_view body, bool cut) {
    if (cut) return Refused("the listing was cut short");
    std::vector<std::pair<long, std::string_view>> lines;
    // Lines end at LF, a trailing CR is dropped, and a last line without LF is still read; an
    // empty body gives a valid, empty listing.
    for (std::size_t pos = 0; pos < body.size();) {
        std::size_t stop = body.find('\n', pos);
        if (stop == std::string_view::npos) stop = body.size();
        std::string_view line = body.substr(pos, stop - pos);
        pos = stop + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        // Nine digits at most: a longer number is outside any listing and
        // must not overflow on the way.
        std::size_t i = 0;
        long number = 0;
        // Example: "12 abc" stops at i = 2 on the blank and gives 12, while "1234567890 x" stops
        // after nine digits on '0', not a blank, and is refused as not "number id".
        while (i < line.size() && i < 9 && line[i] >= '0' && line[i] <= '9')
            number = number * 10 + (line[i++] - '0');
        const bool digits = i > 0;
        if (!digits || i == line.size() || line[i] != ' ') {
            if (digits && i == line.size())
                return Refused("a line without a unique id: \"" + Shown(line) + "\"");
            return Refused("a line that is not \"number id\": \"" + Shown(line) + "\"");
        }
        const std::size_t idStart = line.find_first_not_of(' ', i);
        if (idStart == std::string_view::npos)
            return Refused("a line without a unique id: \"" + Shown(line) + "\"");
        const std::size_t idEnd = line.find_last_not_of(' ');
        // Blanks after the id are trimmed because idEnd is the last non-blank byte, so "3  abc  "
        // gives the id "abc".
        const std::string_view id = line.substr(idStart, idEnd + 1 - idStart);
        for (unsigned char c : id)
            if (c <= 0x20 || c == 0x7F)
                return Refused("a unique id with a blank or control byte: \"" + Shown(line) +
                               "\"");
        lines.emplace_back(number, id);
    }
    SUidListing l;
    // Once every number lies in 1 to n and none repeats, the n lines name each message from 1 to n
    // exactly once.
    for (const auto& [number, id] : lines) {
        if (number < 1 || number > static_cast<long>(lines.size()))
            return Refused("message number " + std::to_string(number) + " outside the " +
                           std::to_string(lines.size()) + " messages listed");
        // The ids are copied into std::string here, so the listing does not depend on body after
        // the return.
        if (!l.idOfNumber.emplace(number, std::string(id)).second)
            return Refused("message number " + std::to_string(number) + " listed twice");
        if (!l.numberOfId.emplace(std::string(id), number).second)
            return Refused("unique id \"" + Shown(id) + "\" listed twice");
    }
    return l;
}

}  // namespace quillmere::pop3
