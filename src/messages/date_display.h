#pragma once
// The day of a Date header, for the Header window's Date cell and tool tip.
//
// The cell shows the day the sender's clock gave, as "7 May 2002": day
// without a leading zero, the month's English three-letter name capitalised,
// the four-digit year. This is the order RFC 5322 itself writes, so it reads
// the same to every user and cannot be mistaken the way "05/07/2002" can;
// it is short enough for a narrow column, and the time and zone are left out
// because sorting and reading a list of mail needs the day only.
//
// Accepted, in any case and with any blanks, commas or comments between the
// parts:
//   [weekday,] day month year [time] [zone]      (RFC 5322, and its older
//                                                  two-digit years)
//   [weekday] month day [time] year               (asctime, as some spam
//                                                  tools write it)
//   [weekday,] month day, year ...
// Anything else (garbage, an impossible day, an unknown month) gives the raw
// text, unfolded, cleaned as in display_text.h and trimmed, so a broken date
// is still shown rather than hidden.

#include <string>
#include <string_view>
#include "messages/layer.h"

namespace quillmere::messages {

std::string DateForDisplay(std::string_view raw);

}  // namespace quillmere::messages
