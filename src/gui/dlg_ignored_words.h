#pragma once
// The "Ignored KeyWords" window: a modal dialog holding nothing but the
// ignored words grid. Everything it does is CIgnoredWords': heading clicks
// sort, edits mark the list changed, and every way of closing the dialog
// (close box, Escape) asks the list's save question first.

#include <QDialog>
#include "gui/layer.h"

namespace quillmere::identifier {
class CIgnoredWords;
}  // namespace quillmere::identifier

namespace quillmere::gui {

class CQtSheetView;
class CQtUserInterface;

class CDlgIgnoredWords : public QDialog {
    Q_OBJECT
public:
    // The list must have been opened (CIgnoredWords::OpenList) and outlive
    // the dialog.
    CDlgIgnoredWords(CIgnoredWords& list, CQtUserInterface& ui, QWidget* parent = nullptr);
    ~CDlgIgnoredWords() override;

    CQtSheetView* Grid() const { return grid_; }

    // Closes only when the list agrees (a failed save keeps it open).
    void done(int result) override;

private:
    CIgnoredWords& list_;
    CQtUserInterface& ui_;
    CQtSheetView* grid_;
};

}  // namespace quillmere::gui
