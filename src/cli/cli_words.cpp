#include "cli/cli_words.h"

#include "app/app_core.h"
#include "operations/mail_commands.h"
#include "operations/mail_result.h"
#include "cli/layer.h"

namespace quillmere::cli {

void CCliWords::NothingMarked(bool) {
    // The status line is the result's message, which the CLI prints as the
    // window has it; the box is said in the CLI's words.
    SetAccountStatus(NothingMarkedStatusText());
    work_.Ui().MessageBox(SCliWords::kNothingMarked);
}

void CCliWords::EarlierRemovals(const SEarlierRemovalsEnd& end) {
    work_.Ui().MessageBox(EarlierRemovalsText(end), EButtons::Ok, EIcon::Information);
}

void CliUseWords(CAppCore& app) {
    app.UseMailEvents([](CMailWork& work) { return std::make_unique<CCliWords>(work); });
}

std::string CliCheckStatus(const SCheckResult& result, const std::string& lineLeft) {
    // Stop has the last word on the status line, in the CLI as well.
    if (!result.stopped) {
        switch (result.end) {
        case ECheckEnd::NothingSelected: return SCliWords::kNothingSelected;
        case ECheckEnd::NoneChecked: return SCliWords::kNoneChecked;
        default: break;
        }
    }
    const std::string said = CWindowWords::CheckEndStatusText(result);
    return said.empty() ? lineLeft : said;
}

std::string CliAccountFailure(const SAccountOutcome& failed) {
    std::string line = "row " + std::to_string(failed.row) +
                       (failed.nameCell.empty() ? "" : " (" + failed.nameCell + ")") + ": " +
                       failed.info;
    // The row lacks a cell the check needs: say how to fill it.
    if (failed.failure == EMailFailure::NotValid)
        line += std::string(" (") + SCliWords::kEnterAccountInfo + ")";
    return line;
}

}  // namespace quillmere::cli
