#pragma once
// The commands of quillmere-cli. Each takes the arguments after its name and
// returns the exit status: 0 success, 1 the operation failed (the program's
// own message went to stderr), 2 a usage error.

#include <string>
#include <vector>

class CAppCore;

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
int CliDelete(CAppCore& app, const CliArgs& args);
int CliDirectDelete(CAppCore& app, const CliArgs& args);
int CliJournal(CAppCore& app, const CliArgs& args);
int CliSchedule(CAppCore& app, const CliArgs& args);
int CliRun(CAppCore& app, const CliArgs& args);

// Takes the working folder's lock for this run: 0 when taken, 75 when
// another program holds it, 78 when the lock file cannot be made (the
// reason is on stderr either way).
int CliTakeFolder(CAppCore& app);

// Helpers shared by the command files.
// A TSV cell: tab, line feed, carriage return and backslash escaped as
// \t, \n, \r and \\.
std::string CliEscape(const std::string& cell);
// Appends `cell`, escaped, to a TSV `line` (a tab first unless it is empty).
void CliAddCell(std::string& line, const std::string& cell);
// Prints a text of the core and a line feed to stderr. The core writes for
// message boxes, with "\r\n" line ends; a terminal wants "\n".
void CliPrintError(const std::string& text);
// A text of the core as the CLI says it: a text that tells a window's user
// what to click names the command to run instead; any other stays as it is.
std::string CliWording(const std::string& text);
// Prints `line` and a line feed to stdout, bytes as they are.
void CliPrintLine(const std::string& line);
// A whole decimal number from `low` to `high`, or -1.
long CliParseNumber(const std::string& text, long low, long high);
// Prints a usage line for `command` to stderr and returns 2.
int CliUsage(const std::string& command, const std::string& synopsis);
// Loads an offline message file into the Header list without any dialog.
// False (message on stderr) when it could not be read whole.
bool CliLoadMessages(CAppCore& app, const std::string& path);
// Writes the Header list to an offline message file without any dialog.
bool CliSaveMessages(CAppCore& app, const std::string& path);
