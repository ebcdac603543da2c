#pragma once
// Runs quillmere-cli as a user's script would: a real process, with its
// standard input, output and error going through files.

#include <string>
#include <vector>

struct SCliRun {
    int status = -1;   // exit status; -1 when it did not exit normally
    std::string out, err;
};

// quillmere-cli --dir DIR ARGS..., with `input` on standard input. The
// temporary files live in DIR (as ".in", ".out", ".err").
SCliRun RunCli(const std::string& dir, const std::vector<std::string>& args,
               const std::string& input = std::string());

// quillmere-cli ARGS... exactly as given (no --dir added), for the command
// lines that name a folder that is not there; the temporary files live in
// `scratch`.
SCliRun RunCliArgs(const std::string& scratch, const std::vector<std::string>& args,
                   const std::string& input = std::string());

// quillmere-cli --dir DIR ARGS... with standard input a pipe fed by a
// generator: `first`, then lines of filler until `feedBytes` bytes are
// written or the CLI stops reading (closes the pipe, or exits). For inputs
// larger than any file a test should write. Standard output and error as
// RunCli; `fed` receives how many bytes the pipe took.
SCliRun RunCliFed(const std::string& dir, const std::vector<std::string>& args,
                  const std::string& first, unsigned long long feedBytes,
                  unsigned long long* fed = nullptr);

// `text` cut at every `sep`, as std::getline does (no empty part after a
// trailing separator).
std::vector<std::string> SplitText(const std::string& text, char sep);
