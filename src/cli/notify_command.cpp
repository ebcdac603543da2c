// quillmere-cli notify [on|off]
//
// Whether a scheduled run (run --notify) shows desktop notifications for
// this working folder: prints the setting, or sets it.

#include <optional>
#include <string>

#include "cli/commands.h"
#include "app/app_core.h"
#include "presenters/run_notices.h"
#include "cli/layer.h"

namespace quillmere::cli {

int CliNotify(CAppCore& app, const CliArgs& args) {
    static const char* const kSynopsis = "[on|off]";
    const std::string path = app.Context().folder.WorkingPath(CRunNotices::kSettingFile);
    if (args.empty()) {
        CliPrintLine(CRunNotices::Enabled(path) ? "on" : "off");
        return 0;
    }
    bool on = true;
    if (args.size() != 1 || !CRunNotices::ParseSetting(args[0], on) || args[0] != (on ? "on" : "off"))
        return CliUsage("notify", kSynopsis);
    if (const int refused = CliTakeFolder(app)) return refused;
    std::string error;
    if (!CRunNotices::SetEnabled(path, on, &error)) {
        CliSay("quillmere-cli: %s could not be written: %s\n", CRunNotices::kSettingFile,
               error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace quillmere::cli
