// The working folder's lock for the commands that talk to a server or write
// working files.

#include <string>

#include "base/diagnostics.h"
#include "cli/commands.h"
#include "app/app_core.h"
#include "app/run_exit_codes.h"
#include "cli/layer.h"

namespace quillmere::cli {

int CliTakeFolder(CAppCore& app) {
    if (app.HoldsFolder()) return RunExit::kOk;
    const SFolderLockResult lock = app.TakeFolder("quillmere-cli");
    switch (lock.state) {
    case EFolderLock::Taken:
        return RunExit::kOk;
    case EFolderLock::Busy:
        // Not an error of this run: a timer simply tries again later.
        CliDiagnose(EDiagnostic::Warning, "quillmere-cli: " + lock.message);
        return RunExit::kBusy;
    case EFolderLock::Failed:
        break;
    }
    // A folder where not even the lock file can be made cannot hold the
    // working files either.
    CliDiagnose(EDiagnostic::Error, "quillmere-cli: " + lock.message);
    return RunExit::kConfiguration;
}

}  // namespace quillmere::cli
