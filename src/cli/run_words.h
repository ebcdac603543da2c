#pragma once
// The CLI's presenter of an unattended run: the run's typed result
// (operations/unattended_run.h) in the lines "quillmere-cli run" prints. Scripts
// and the user journal read these lines, so each keeps its form; what a
// line says comes from the result's counts, kinds and the servers' and
// files' own words, never from another line.

#include <string>
#include <vector>

#include "operations/unattended_run.h"
#include "cli/layer.h"

namespace quillmere::cli {

struct SCliRunLines {
    // Standard output, in order (a dry run's table follows them).
    std::vector<std::string> summary;
    // Diagnostics, each a whole line: what needs the user (errors, or
    // warnings when the run still ended well), then what went wrong but did
    // not stop the run.
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    // The closing tally of a run that went well ("" otherwise).
    std::string tally;
};

SCliRunLines CliRunLines(const SUnattendedResult& result);

// The exit status of "quillmere-cli run" (app/run_exit_codes.h) for the
// run's typed result: the working files that stopped it, else a password
// or token that could not be had, else an account that failed.
int CliRunExit(const SUnattendedResult& result);

}  // namespace quillmere::cli
