#pragma once
// The Junk Folder choice of an IMAP account: the server's folders, with the
// one the server marks \Junk named as such, and the account's choice in
// effect selected. The first entry stands for "whatever the server marks
// \Junk", which is what an empty Junk Folder cell means.

#include <QDialog>
#include <string>

#include "jobs/user_port.h"
#include "gui/layer.h"

class QListWidget;
class QPushButton;

namespace quillmere::gui {

class CJunkFolderDlg : public QDialog {
    Q_OBJECT
public:
    // The text of the entry that leaves the choice to the server.
    static constexpr const char* kServerJunkText = "(the server's Junk folder)";

    explicit CJunkFolderDlg(const SJunkFolderChoice& choice, QWidget* parent = nullptr);

    // Shows the dialog modally; true with `chosen` ("" for the server's
    // Junk folder) when the user chose with OK.
    bool Ask(std::string& chosen);
    // The folder of the selected entry ("" for the server's Junk folder).
    std::string Selected() const;

    QListWidget* List() const { return list_; }
    QPushButton* OkButton() const { return ok_; }

private:
    QListWidget* list_;
    QPushButton* ok_;
};

}  // namespace quillmere::gui
