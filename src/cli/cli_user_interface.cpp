#include "cli/cli_user_interface.h"

#include <cstdio>

#include "cli/commands.h"
#include "cli/layer.h"

namespace quillmere::cli {

EAnswer CCliUserInterface::MessageBox(const std::string& text, EButtons buttons, EIcon) {
    EAnswer answer = EAnswer::Ok;
    const char* said = nullptr;
    switch (buttons) {
    case EButtons::Ok: break;
    case EButtons::OkCancel: answer = EAnswer::Cancel; said = "Cancel"; break;
    case EButtons::YesNo: answer = EAnswer::No; said = "No"; break;
    case EButtons::YesNoCancel: answer = EAnswer::Cancel; said = "Cancel"; break;
    }
    CliSay("%s: %s\n", kCaption, text.c_str());
    if (said) CliSay("%s: [answered %s]\n", kCaption, said);
    return answer;
}

bool CCliUserInterface::TrustCertificateDialog(const std::string& account,
                                               const SCertificateView& view) {
    CliSay("%s: %s - %s\n", kCaption, account.c_str(), view.reason.c_str());
    const std::string details = view.Details();
    std::size_t start = 0;
    while (start < details.size()) {
        std::size_t end = details.find('\n', start);
        if (end == std::string::npos) end = details.size();
        CliSay("%s:   %s\n", kCaption, details.substr(start, end - start).c_str());
        start = end + 1;
    }
    const std::string row = view.accountRow > 0 ? std::to_string(view.accountRow) : "ROW";
    CliSay("%s: To trust this certificate for this account: quillmere-cli trust %s %s\n",
           kCaption, row.c_str(), view.fingerprint.c_str());
    return false;
}

}  // namespace quillmere::cli
