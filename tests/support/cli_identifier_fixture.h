#pragma once
// The identifier's lists in a working folder, with quillmere-cli run in that
// folder: for the CLI's identification commands.

#include <stdio.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "support/tarnwick_fixture.h"
#include "support/layers.h"

class CCliIdentifierFixture : public CTarnwickFixture {
protected:
    // Runs the CLI in the working folder with `args` (as a shell reads
    // them); returns stdout, sets `status`.
    std::string Run(const std::string& args, int& status) {
        const std::string command =
            std::string(QM_CLI_PATH) + " --dir " + dir + " " + args + " 2>/dev/null";
        std::string out;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            status = WEXITSTATUS(::pclose(p));
        }
        return out;
    }
    // Saves the Header list as list.msg in the working folder.
    void SaveList() {
        std::string error;
        ASSERT_TRUE(app.Headers().SaveOfflineFileTo(Path("list.msg"), error)) << error;
    }
};
