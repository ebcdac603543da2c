// quillmere-cli: the program's operations without a window, on the same
// working files, for automation and scheduled cleaning.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "cli/commands.h"
#include "cli/cli_user_interface.h"
#include "cli/cli_words.h"
#include "operations/mail_commands.h"
#include "app/run_exit_codes.h"

using namespace quillmere::cli;

namespace {

// The help text: printed to stdout with status 0 for --help, and to stderr with status 2 when no
// command follows the options, when a leading option is not known, or when the command name is not
// in the table below. Its exit status list is the one the RunExit values returned in main and by
// the commands follow.
const char* const kUsage =
    "usage: quillmere-cli [--dir DIR] COMMAND [ARGS]\n"
    "       quillmere-cli --help | --version\n"
    "\n"
    "DIR is the working directory with the program's working files (default: the\n"
    "current directory).\n"
    "\n"
    "commands:\n"
    "  accounts                                  print the account rows\n"
    "  account-set ROW NAME HOST USER EMAIL PASSWORD [--security tls|starttls|none]\n"
    "              [--password-store keyring|file] [--check]\n"
    "              [--protocol pop3|imap] [--folder NAME] [--junk move|delete] [--junk-folder NAME]\n"
    "  account-set ROW NAME HOST USER EMAIL --password-stdin [--security ...] [--password-store ...]\n"
    "                                            the same, the password read from standard input\n"
    "                                            (one line), not shown in the process list\n"
    "  account-set ROW NAME HOST USER EMAIL --password-command CMD | --oauth2-token-command CMD\n"
    "  account-set ROW NAME HOST USER EMAIL --oauth2-provider PROVIDER [--password-store keyring|file]\n"
    "                                            fill one account row and save the account file;\n"
    "                                            without --security, HOST:110 uses STARTTLS and\n"
    "                                            any other port (995 without one) TLS; the password\n"
    "                                            goes to the desktop keyring unless --password-store\n"
    "                                            file (scrambled in the account file, not secure)\n"
    "                                            or a command prints it (or an OAuth2 token);\n"
    "                                            a new account is marked for checking, and\n"
    "                                            --check marks an existing one\n"
    "                                            without --protocol, HOST:993 and HOST:143 mean\n"
    "                                            IMAP (STARTTLS on 143), else POP3; an IMAP account\n"
    "                                            is checked in --folder (INBOX) and its spam moved\n"
    "                                            to --junk-folder (the server's Junk folder) or,\n"
    "                                            with --junk delete, deleted\n"
    "                                            --oauth2-provider: the account signs in with\n"
    "                                            PROVIDER (sign-in ROW), its tokens kept in the\n"
    "                                            keyring or, with file, the token file\n"
    "  oauth2-provider                           list the OAuth2 providers (Google, Microsoft, yours)\n"
    "  oauth2-provider set NAME --client-id ID [--client-secret SECRET]\n"
    "                                            give a provider your client registration\n"
    "  oauth2-provider add NAME --auth-url URL --token-url URL [--device-url URL]\n"
    "              --scope SCOPE... --client-id ID [--client-secret SECRET] [--host HOST...]\n"
    "                                            add a provider of your own\n"
    "  sign-in ROW [--device]                    sign an account in with its provider: prints the\n"
    "                                            address to open in a browser and waits; --device:\n"
    "                                            a code to enter on any device instead\n"
    "  trust ROW FINGERPRINT                     trust the server certificate with this\n"
    "                                            fingerprint (sha256:...) for an account\n"
    "  check [ROW...] [-o FILE] [--lines N] [--parallel N]\n"
    "                                            check the marked (or listed) accounts and\n"
    "                                            save the message list to FILE\n"
    "  rows FILE                                 print the message rows of an offline file\n"
    "  rows FILE --display                       the same as the Header window shows them (UTF-8)\n"
    "  mark FILE STATUS ROW...                   set the Status of rows (SPAM, Keep or \"\")\n"
    "  parse [--account NAME]                    parse one stored text read on stdin\n"
    "  body [--header]                           print the preview part of a stored text\n"
    "  extract FILE [--learning] [--header]      print the strings offered for each row\n"
    "  update FILE [--learn-all]                 learn from the file's rows into the keyword file\n"
    "  identify FILE [--rows A-B] [--header] [--method keywords|learned]\n"
    "                                            identify spam in the file's rows (default: the\n"
    "                                            method chosen in the Tarnwick window)\n"
    "  keywords                                  print the identifier settings and keywords\n"
    "  learn FILE                                learn the file's rows marked SPAM or Keep into the\n"
    "                                            learned method\n"
    "  learn --spam PATH... --good PATH... [--lines N]\n"
    "                                            learn every message of mail folders (mbox files,\n"
    "                                            Maildirs, folders of .eml files, .eml files) as\n"
    "                                            spam or good, each whole (--lines N: its header\n"
    "                                            and first N body lines)\n"
    "  learned                                   print what the learned method has learnt\n"
    "  method [keywords|learned]                 print or choose the identification method\n"
    "  delete FILE [--dry-run] [--parallel N]    delete the marked messages on their servers\n"
    "                                            (--dry-run: print what would be deleted, as TSV)\n"
    "  direct-delete ROW COUNT [--no-keep] [--dry-run]\n"
    "                                            delete the first COUNT messages of an account\n"
    "  run [--dry-run] [--band LOW-HIGH] [--max-share PERCENT] [--notify | --no-notify]\n"
    "      [--parallel N]\n"
    "                                            check the marked accounts, identify, delete what\n"
    "                                            explicit rules, a well-taught learned method or\n"
    "                                            keyword scores from LOW to HIGH marked, journal it;\n"
    "                                            an account with more than PERCENT (50) of its\n"
    "                                            messages marked is left whole; --notify (the\n"
    "                                            timer's) shows a desktop notification when spam\n"
    "                                            was removed or an account needs you\n"
    "  parallel [N]                              print or choose how many accounts check, delete\n"
    "                                            and run (and the window) work on at once\n"
    "                                            (default 8, at most 2 on one server); --parallel\n"
    "                                            N on those commands: N for that run, 1 one\n"
    "                                            account after the other\n"
    "  notify [on|off]                           print or choose whether scheduled runs show\n"
    "                                            desktop notifications (default on)\n"
    "  journal [--since DATE] [--account NAME]   print the deletion journal (what was deleted, and why)\n"
    "          [--folders]                       with --folders, each entry's IMAP Folder and\n"
    "                                            UIDVALIDITY after its ID\n"
    "  journal --keep-days N                     keep deleted mail in the journal N days (0: always)\n"
    "  journal --keep-mb M                       keep whole copies of deleted mail within M MB (0: no\n"
    "                                            limit); the oldest copies go first\n"
    "  journal restore ID... --to PATH           write deleted messages back: PATH.eml (one message),\n"
    "                                            PATH.mbox (appended) or a Maildir folder\n"
    "  journal good ID... [--keep-sender]        learn deleted messages as good mail; keep their senders\n"
    "  journal put-back ID...                    put deleted messages back on their IMAP server: into\n"
    "                                            the folder they came from, out of Junk when moved\n"
    "  schedule install --every INTERVAL         run \"run\" every INTERVAL (like 15m, 1h) by a systemd timer\n"
    "  schedule remove | status                  remove or show this folder's timer\n"
    "  schedule cron --every INTERVAL            print the crontab line for systems without systemd\n"
    "\n"
    "exit status: 0 success, 1 the operation failed, 2 usage error\n"
    "             75 another program is working in the folder (try again later)\n"
    "             77 no password is available for a marked account (run)\n"
    "             78 the working folder or its files are unusable (DIR is no folder,\n"
    "                or, for run, the identification method cannot work)\n"
    "\n"
    "Control bytes in anything printed are shown as \\xHH, passwords as ****.\n";

using Command = int (*)(CAppCore&, const CliArgs&);

// Why `dir` cannot be the working folder, or "" when it can.
std::string WorkingFolderProblem(const std::string& dir) {
    // Empty is refused by name here; otherwise stat on "" would fail with ENOENT and the message
    // would name no folder at all.
    if (dir.empty()) return "--dir names no folder";
    struct stat st;
    // stat follows symbolic links, so a link that leads to a folder is taken as the folder itself.
    if (::stat(dir.c_str(), &st) != 0) {
        // errno is copied at once, before building the strings below can change it.
        const int error = errno;
        // ENOENT means the path or a folder on the way to it is missing. ENOTDIR means some
        // earlier part of the path is a file, as in "notes.txt/work". Any other failure, such as
        // EACCES, is reported with the system's own text from strerror.
        if (error == ENOENT) return "the working folder " + dir + " does not exist";
        if (error == ENOTDIR) return "the working folder " + dir + " is not a folder";
        return "the working folder " + dir + " cannot be reached: " + std::strerror(error);
    }
    // The path exists but is no folder, for example `--dir notes.txt` where notes.txt is a plain
    // file.
    if (!S_ISDIR(st.st_mode)) return "the working folder " + dir + " is not a folder";
    // An empty string is the "usable" answer; the caller tests only problem.empty().
    return std::string();
}

}  // namespace

// Reads the options that come before the command, looks the command up, checks a given --dir and
// loads the working files. For the commands in holdFolder it also takes the folder, then hands the
// remaining words to the command and returns its status.
int main(int argc, char** argv) {
    // argv[0], the program name, is dropped, so args holds only what the user typed.
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string dir;
    bool dirGiven = false;
    std::size_t i = 0;
    // Only words before the command are read here; the first word not starting with "--" is the
    // command. So `--dir /w journal --since 2d` leaves i at 2, the command is "journal" and rest
    // is ["--since", "2d"], while a --dir after the command goes to the command.
    while (i < args.size() && args[i].rfind("--", 0) == 0) {
        // A --dir given twice keeps the later value. A --dir with no value after it fails this
        // test, falls to the last branch and ends with usage and status 2.
        if (args[i] == "--dir" && i + 1 < args.size()) {
            dir = args[i + 1];
            dirGiven = true;
            i += 2;
        } else if (args[i] == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (args[i] == "--version") {
            // QUILLMERE_VERSION must be a string literal defined at build time; it is joined to
            // the two literals around it.
            std::fputs("quillmere-cli " QUILLMERE_VERSION "\n", stdout);
            return 0;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // Options alone, with no command after them, are a usage error.
    if (i >= args.size()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Built once, on first use. Lookup is by the exact word, so "Check" is an unknown command.
    static const std::map<std::string, Command> commands = {
        {"accounts", CliAccounts},   {"account-set", CliAccountSet}, {"check", CliCheck},
        {"rows", CliRows},           {"mark", CliMark},              {"parse", CliParse},
        {"body", CliBody},           {"extract", CliExtract},        {"update", CliUpdate},
        {"identify", CliIdentify},   {"keywords", CliKeywords},      {"delete", CliDelete},
        {"direct-delete", CliDirectDelete}, {"trust", CliTrust},
        {"journal", CliJournal},     {"schedule", CliSchedule},     {"run", CliRun},
        {"learn", CliLearn},         {"learned", CliLearned},        {"method", CliMethod},
        {"notify", CliNotify},       {"oauth2-provider", CliOAuth2Provider},
        {"sign-in", CliSignIn},      {"parallel", CliParallel},
    };
    // The commands that talk to a server or write working files hold the
    // working folder for the whole run; the others only read, and setting
    // the journal's days, choosing the method and the notifications take it
    // by themselves, as do oauth2-provider set and add, and sign-in only to
    // write its token file (never while the user is in the browser).
    static const std::set<std::string> holdFolder = {
        "account-set", "trust", "check", "mark", "update", "identify", "learn", "delete",
        "direct-delete", "run",
    };
    // The name is looked up before the folder is checked, so a misspelt command gives status 2
    // even with a bad --dir.
    auto it = commands.find(args[i]);
    if (it == commands.end()) {
        CliSay("quillmere-cli: unknown command '%s'\n\n", args[i].c_str());
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The words after the command name. The cast is needed because iterator arithmetic takes a
    // signed difference type.
    CliArgs rest(args.begin() + static_cast<long>(i) + 1, args.end());

    // A folder that is not there is a mistake in the command line or the
    // timer, never "a new, empty working folder": working on it would show
    // sample accounts and an empty journal as if all were well.
    if (dirGiven) {
        // Only a --dir actually given is checked. Without one, dir stays empty and Start gets "",
        // which the help text describes as the current directory.
        const std::string problem = WorkingFolderProblem(dir);
        if (!problem.empty()) {
            CliSay("quillmere-cli: %s\n", problem.c_str());
            // Status 78 in the help text's list; nothing has been loaded or started yet.
            return RunExit::kConfiguration;
        }
    }

    // ui is declared before app so that it is destroyed after app, which is given it at
    // construction.
    CCliUserInterface ui;
    CAppCore app(ui);
    // Whatever is printed from here on never shows a password the run
    // logged in with, even where a server repeated it.
    CliMaskSecretsWith([&app](const std::string& text) {
        // MailStarted is asked first so that text printed before any server command passes
        // unchanged and Mail() is not reached for it. The lambda holds app by reference, which
        // stays valid for the rest of main.
        return app.MailStarted() ? app.Mail().HideSecrets(text) : text;
    });
    app.UseDesktopKeyring();
    // The mail operations speak through the CLI's presenter (the mail
    // client is made only by a command that talks to a server).
    CliUseWords(app);
    // Loads the working files of dir. The load error tested next is set here, before any command
    // runs.
    app.Start(dir);
    // An account file that is not a whole account file was kept aside and
    // the reason printed; no command works on the empty table in its place.
    if (!app.Accounts().LoadError().empty()) return 1;
    // Only commands in holdFolder take the folder at this point, after loading and before running.
    // A non-zero refusal, such as 75 when another program is working in the folder, ends the run
    // without the command.
    if (holdFolder.count(it->first)) {
        if (const int refused = CliTakeFolder(app)) return refused;
    }
    // The command's own status becomes the exit status; usage errors inside commands come back
    // through CliUsage.
    int status = it->second(app, rest);
    // Output still buffered is written before app and ui are destroyed on return.
    std::fflush(stdout);
    return status;
}
