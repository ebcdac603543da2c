#pragma once
// Runs a command the user configured to print a password or an OAuth2
// access token (for example `pass show mail/work` or a token helper), and
// takes what it prints on standard output.
//
// The command runs as `/bin/sh -c COMMAND` in a session of its own: it has
// no terminal to prompt on (a helper that needs one fails instead of
// hanging), standard input is /dev/null, and it inherits the program's
// environment, so graphical prompts such as pinentry still work. Exactly
// one final line break ("\n" or "\r\n") is removed from the output; any
// other bytes are kept as printed (the caller decides what a POP3 command
// may carry).
//
// Run blocks until the command ends, at most for the time-out; the program
// calls it on a worker thread. It may run on several threads at once.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include "accounts/layer.h"

namespace quillmere::accounts {

struct SPasswordCommandOptions {
    // How long the command may take; when it is over, the command and every
    // process it started in its session are killed.
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
    // The most standard output taken; a command printing more is killed and
    // fails (no password or token is that long).
    std::size_t maxOutput = 64 * 1024;
    // The subject of the error sentences: "The password command", "The
    // OAuth2 token command".
    std::string what = "The password command";
    // When set and it becomes true, the command is killed and Run fails
    // (tested every few tens of milliseconds).
    const std::atomic<bool>* stop = nullptr;
};

struct SPasswordCommandResult {
    bool ok = false;
    // Standard output without its final line break (only when ok).
    std::string output;
    // When not ok: a sentence for the user, with the first line the command
    // wrote to standard error when it wrote one.
    std::string error;
};

class CPasswordCommand {
public:
    // Fails with an error, running nothing, when `command` is empty.
    static SPasswordCommandResult Run(const std::string& command, const SPasswordCommandOptions& options = {});

    // `text` without one final "\r\n" or "\n".
    static std::string StripFinalLineBreak(const std::string& text);
};

}  // namespace quillmere::accounts
