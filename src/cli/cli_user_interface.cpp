#include "cli/cli_user_interface.h"

#include <cstdio>

EAnswer CCliUserInterface::MessageBox(const std::string& text, EButtons buttons, EIcon) {
    EAnswer answer = EAnswer::Ok;
    const char* said = nullptr;
    switch (buttons) {
    case EButtons::Ok: break;
    case EButtons::OkCancel: answer = EAnswer::Cancel; said = "Cancel"; break;
    case EButtons::YesNo: answer = EAnswer::No; said = "No"; break;
    case EButtons::YesNoCancel: answer = EAnswer::Cancel; said = "Cancel"; break;
    }
    std::fprintf(stderr, "%s: %s\n", kCaption, text.c_str());
    if (said) std::fprintf(stderr, "%s: [answered %s]\n", kCaption, said);
    return answer;
}
