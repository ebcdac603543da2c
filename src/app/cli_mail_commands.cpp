#include <cstdio>

#include "app/app_core.h"
#include "app/cli_commands.h"

// Placeholders until the POP3 commands land.
int CliCheck(CAppCore&, const CliArgs&) {
    std::fputs("quillmere-cli: check is not available in this build yet\n", stderr);
    return 1;
}
int CliDelete(CAppCore&, const CliArgs&) {
    std::fputs("quillmere-cli: delete is not available in this build yet\n", stderr);
    return 1;
}
int CliDirectDelete(CAppCore&, const CliArgs&) {
    std::fputs("quillmere-cli: direct-delete is not available in this build yet\n", stderr);
    return 1;
}
