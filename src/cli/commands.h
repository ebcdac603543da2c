#pragma once
// The commands of quillmere-cli. Each takes the arguments after its name and
// returns the exit status: 0 success, 1 the operation failed (the program's
// own message went to stderr), 2 a usage error.

#include <functional>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "cli/layer.h"

namespace quillmere::app {
class CAppCore;
}  // namespace quillmere::app

namespace quillmere::mailbox {
struct SDryRunEntry;
}  // namespace quillmere::mailbox

namespace quillmere::cli {

using CliArgs = std::vector<std::string>;

// Thrown nowhere: usage errors return 2 after printing the command's usage.
int CliAccounts(CAppCore& app, const CliArgs& args);
int CliAccountSet(CAppCore& app, const CliArgs& args);
int CliTrust(CAppCore& app, const CliArgs& args);
int CliCheck(CAppCore& app, const CliArgs& args);
int CliRows(CAppCore& app, const CliArgs& args);
int CliMark(CAppCore& app, const CliArgs& args);
int CliParse(CAppCore& app, const CliArgs& args);
int CliBody(CAppCore& app, const CliArgs& args);
int CliExtract(CAppCore& app, const CliArgs& args);
int CliUpdate(CAppCore& app, const CliArgs& args);
int CliIdentify(CAppCore& app, const CliArgs& args);
int CliKeywords(CAppCore& app, const CliArgs& args);
int CliLearn(CAppCore& app, const CliArgs& args);
int CliLearned(CAppCore& app, const CliArgs& args);
int CliMethod(CAppCore& app, const CliArgs& args);
int CliParallel(CAppCore& app, const CliArgs& args);
int CliDelete(CAppCore& app, const CliArgs& args);
int CliDirectDelete(CAppCore& app, const CliArgs& args);
int CliJournal(CAppCore& app, const CliArgs& args);
int CliSchedule(CAppCore& app, const CliArgs& args);
int CliRun(CAppCore& app, const CliArgs& args);
int CliNotify(CAppCore& app, const CliArgs& args);
int CliOAuth2Provider(CAppCore& app, const CliArgs& args);
int CliSignIn(CAppCore& app, const CliArgs& args);

// Takes the working folder's lock for this run: 0 when taken, 75 when
// another program holds it, 78 when the lock file cannot be made (the
// reason is on stderr either way).
int CliTakeFolder(CAppCore& app);

// Helpers shared by the command files.
//
// Everything quillmere-cli writes goes through the helpers below, so that
// no byte from a server, a mail or a file can act on the terminal (or the
// system journal) it ends up in: a From of "ESC]0;title BEL" would retitle
// the window, "ESC[2J" clear it, an OSC 8 sequence hide a link. What is not
// text is shown as an escape instead:
//   tab, line feed, carriage return, backslash   \t \n \r \\   (TSV cells only)
//   other bytes below 0x20, DEL (0x7F)           \xHH, two lower-case hex digits
//   C1 controls (U+0080 to U+009F, in UTF-8 the
//   bytes C2 80 to C2 9F)                        \xc2\xHH
//   any byte that is not part of valid UTF-8     \xHH
// Valid UTF-8 (accented letters, Japanese, emoji) passes unchanged. The
// bytes that are not UTF-8 are escaped even when they are no control: a
// raw 0x9B is CSI to a terminal in an 8-bit mode, and escaping every stray
// byte keeps what is printed valid UTF-8 and, in a TSV cell, losslessly
// readable back.
//
// A TSV cell: every byte above escaped, tab, line feed, carriage return and
// backslash by name.
std::string CliEscape(const std::string& cell);
// A dry run's report on stdout, as TSV: a heading line, then one line per
// message, with its number on the server first when `withNumber`.
void CliPrintDryRun(const std::vector<SDryRunEntry>& entries, bool withNumber);
// Free text (a message, a status line, a TSV line of escaped cells): line
// feeds and tabs stay, and so does a carriage return before a line feed
// when `keepCrLf` (else it is dropped: the core writes "\r\n" for message
// boxes, a terminal wants "\n"); a lone carriage return becomes \r and
// every other byte above \xHH. Backslashes stay as they are.
std::string CliShownText(const std::string& text, bool keepCrLf = false);
// Replaces, in everything printed from now on, the secrets `mask` knows of
// (the passwords the run logged in with) with "****".
void CliMaskSecretsWith(std::function<std::string(const std::string&)> mask);
// Appends `cell`, escaped, to a TSV `line` (a tab first unless it is empty).
void CliAddCell(std::string& line, const std::string& cell);
// Prints a text of the core and a line feed to stderr, shown as
// CliShownText says.
void CliPrintError(const std::string& text);
// printf to stderr, shown as CliShownText says (the format supplies the
// final line feed, as with fprintf).
void CliSay(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Diagnose() (base/diagnostics.h) of a text shown as CliShownText says.
void CliDiagnose(EDiagnostic level, const std::string& text);
// Prints `line` and a line feed to stdout, shown as CliShownText says (TSV
// cells escaped with CliEscape pass unchanged).
void CliPrintLine(const std::string& line);
// Writes `text` to stdout as it is but for the escapes of CliShownText
// (carriage returns before line feeds kept).
void CliWriteText(const std::string& text);
// A whole decimal number from `low` to `high`, or -1.
long CliParseNumber(const std::string& text, long low, long high);
// Takes "--parallel N" out of `args` (the accounts worked on at once,
// 1 for one after the other) and gives it to the mail operations. False
// when its value is missing or no number from 1 to the most allowed (said
// on stderr): the caller prints its usage.
bool CliTakeParallel(CAppCore& app, CliArgs& args);
// Prints a usage line for `command` to stderr and returns 2.
int CliUsage(const std::string& command, const std::string& synopsis);
// Loads an offline message file into the Header list without any dialog.
// False (message on stderr) when it could not be read whole.
bool CliLoadMessages(CAppCore& app, const std::string& path);
// Writes the Header list to an offline message file without any dialog.
bool CliSaveMessages(CAppCore& app, const std::string& path);

}  // namespace quillmere::cli
