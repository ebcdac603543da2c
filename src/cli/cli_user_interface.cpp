/*
 * Answers as a user interface with no one to ask. Each message goes through CliSay with the
 * program's caption, and each question is answered at once with its cautious choice. A certificate
 * is never trusted here. Opening a browser needs a graphical session and succeeds only when
 * xdg-open exits with status 0.
 */
#include "cli/cli_user_interface.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cli/commands.h"
#include "cli/layer.h"

namespace quillmere::cli {

EAnswer CCliUserInterface::MessageBox(const std::string& text, EButtons buttons, EIcon) {
    // With Ok alone, only the text is printed. OkCancel and YesNoCancel answer Cancel, and YesNo
    // answers No; the chosen answer is printed after the text. The icon is ignored.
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
    // The details are printed one line at a time, each behind the caption. A last line without a
    // break is still printed, and a trailing break adds no empty line.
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

bool CCliUserInterface::OpenBrowser(const std::string& url) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // Without a non-empty DISPLAY or WAYLAND_DISPLAY there is no screen to open on, so nothing is
    // started.
    if ((!x11 || !*x11) && (!wayland || !*wayland)) return false;
    // Its output would mix with ours; the browser it starts outlives it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, "xdg-open", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return false;
    int status = 0;
    // xdg-open hands the address over and ends; a browser it starts runs on.
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace quillmere::cli
