#include <cstdio>

#include "app/app_core.h"
#include "app/cli_commands.h"

// Placeholders until the POP3 commands land.
int CliCheck(CAppCore&, const CliArgs&) {
    std::fputs("quillmere-cli: check is not available in this build yet\n", stderr);
    return 1;
}
