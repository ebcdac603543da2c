#pragma once
// The CLI's user interface: message boxes go to stderr, questions get a
// fixed safe answer (never a destructive one) printed with them, and no
// dialog or window ever opens.

#include <string>
#include <vector>

#include "base/user_interface.h"

class CCliUserInterface : public CUserInterface {
public:
    EAnswer MessageBox(const std::string& text, EButtons buttons, EIcon icon) override;
    bool ChooseFile(const SFileDialog&, std::string&) override { return false; }
    void Repaint(EPane) override {}
    bool PumpOne() override { return false; }
    void ShowHelpWizard(const std::string&) override {}
    void Beep() override {}
    void WaitCursor(bool) override {}
    bool OpenHelpPage(const std::string&) override { return false; }
    bool DirectDeleteDialog(long mailCount, long& deleteCount, bool& keepMatching) override;
    // Never asks: prints why the certificate was refused, what it says and
    // the command that trusts it ("quillmere-cli trust ROW sha256:..."), and
    // says no.
    bool TrustCertificateDialog(const std::string& account, const SCertificateView& view) override;

    // Set by direct-delete from its arguments before the run.
    long directDeleteCount = 0;
    bool directDeleteKeep = true;
    // Every message box text shown, in order (the delete command prints the
    // result message from here).
    std::vector<std::string> shown;
};
