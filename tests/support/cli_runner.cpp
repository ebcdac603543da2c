#include "support/cli_runner.h"

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>

#include "base/file_io.h"
#include "base/working_folder.h"

namespace {

std::string Quote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

SCliRun RunCli(const std::string& dir, const std::vector<std::string>& args,
               const std::string& input) {
    std::vector<std::string> all = {"--dir", dir};
    all.insert(all.end(), args.begin(), args.end());
    return RunCliArgs(dir, all, input);
}

SCliRun RunCliArgs(const std::string& scratch, const std::vector<std::string>& args,
                   const std::string& input) {
    SCliRun r;
    const std::string in = scratch + "/.in", out = scratch + "/.out", err = scratch + "/.err";
    if (!WriteFileAtomically(in, input)) return r;
    std::string cmd = Quote(QM_CLI_PATH);
    for (const auto& a : args) cmd += " " + Quote(a);
    cmd += " <" + Quote(in) + " >" + Quote(out) + " 2>" + Quote(err);
    const int rc = std::system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    ReadWholeFile(out, r.out);
    ReadWholeFile(err, r.err);
    return r;
}

std::vector<std::string> SplitText(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
}
