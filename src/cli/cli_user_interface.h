#pragma once
// The CLI's user interface: message boxes go to stderr, questions get a
// fixed safe answer (never a destructive one) printed with them, and no
// dialog or window ever opens.

#include <string>

#include "jobs/user_port.h"
#include "cli/layer.h"

namespace quillmere::cli {

class CCliUserInterface : public CCoreUserInterface {
public:
    EAnswer MessageBox(const std::string& text, EButtons buttons, EIcon icon) override;
    bool ChooseFile(const SFileDialog&, std::string&) override { return false; }
    void ShowHelpWizard(const std::string&) override {}
    void Beep() override {}
    void WaitCursor(bool) override {}
    bool OpenHelpPage(const std::string&) override { return false; }
    // No dialog: direct-delete gives the core its count and Keep choice
    // beforehand, so the dialog is never asked for (and would be Cancel).
    // Never asks: prints why the certificate was refused, what it says and
    // the command that trusts it ("quillmere-cli trust ROW sha256:..."), and
    // says no.
    bool TrustCertificateDialog(const std::string& account, const SCertificateView& view) override;
    // In a graphical session (DISPLAY or WAYLAND_DISPLAY set) the address
    // goes to xdg-open, detached; elsewhere nothing is started. The sign-in
    // prints the address either way.
    bool OpenBrowser(const std::string& url) override;
};

}  // namespace quillmere::cli
