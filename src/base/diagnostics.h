#pragma once
// Messages on standard error for unattended runs.
//
// Under systemd, standard error of a service goes to the journal, which
// reads a "<N>" at the start of each line as its priority (3 error,
// 4 warning, 6 info), so `journalctl -p warning` finds the runs that need
// the user. Anywhere else (a terminal, cron's mail) the prefix would only
// be noise, so it is written only when standard error really is the
// journal's stream: systemd names that stream's device and inode in
// JOURNAL_STREAM, and a shell started from a service inherits the variable
// while its standard error may be a terminal, so the two are compared.

#include <string>
#include <string_view>

namespace quillmere::base {

enum class EDiagnostic { Error = 3, Warning = 4, Info = 6 };

// True when `fd` is the stream named by `journalStream` ("DEVICE:INODE",
// as in JOURNAL_STREAM); false for a null, empty or malformed value.
bool StreamIsJournal(int fd, const char* journalStream);
// StreamIsJournal(2, getenv("JOURNAL_STREAM")).
bool StandardErrorIsJournal();

// `text` as written: every line ends with a newline, and for the journal
// every line starts with the level's prefix.
std::string DiagnosticText(EDiagnostic level, std::string_view text, bool forJournal);
// Writes DiagnosticText(...) to standard error in one write.
void Diagnose(EDiagnostic level, std::string_view text);

}  // namespace quillmere::base
