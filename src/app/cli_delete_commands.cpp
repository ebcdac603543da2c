/*
 * Both delete commands of the command line only print on stderr that they are not available, and
 * return 1.
 */
#include <cstdio>

#include "app/cli_commands.h"

// Placeholders until the deletion commands land.
int CliDelete(CAppCore&, const CliArgs&) {
    std::fputs("quillmere-cli: delete is not available in this build yet\n", stderr);
    return 1;
}
int CliDirectDelete(CAppCore&, const CliArgs&) {
    std::fputs("quillmere-cli: direct-delete is not available in this build yet\n", stderr);
    return 1;
}
