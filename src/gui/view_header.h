#pragma once
// The Header window: the message grid with its buttons, boxes and status
// line. A thin view over the core's header list.

#include <functional>

#include "gui/qt_pane.h"
#include "gui/layer.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace quillmere::app {
class CAppCore;
}  // namespace quillmere::app

namespace quillmere::gui {

class CQtSheetView;
class CQtUserInterface;

class CViewHeader : public CQtPane {
    Q_OBJECT
public:
    CViewHeader(CAppCore& app, CQtUserInterface& ui, QWidget* parent = nullptr);

    CQtSheetView* Grid() const { return grid_; }
    QLineEdit* StatusLine() const { return status_; }
    QCheckBox* PreviewBox() const { return preview_; }
    QCheckBox* HeaderBox() const { return header_; }
    QComboBox* LinesBox() const { return lines_; }
    void Refresh() override;
    // Called after the Preview box flipped: the frame moves the splitter.
    void SetPreviewLayout(std::function<void(bool previewOn)> f) { previewLayout_ = std::move(f); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    CQtSheetView* grid_;
    QLineEdit* status_;
    QCheckBox* preview_;
    QCheckBox* header_;
    QComboBox* lines_;
    std::function<void(bool)> previewLayout_;
    bool shown_ = false;
};

}  // namespace quillmere::gui
