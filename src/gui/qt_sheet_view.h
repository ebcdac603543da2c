#pragma once
// The grid on screen: a table view of one sheet that raises the grid's
// events as signals. It holds no data; the sheet does. Selections the user
// makes are written into the sheet's selection, and selections the program
// makes in the sheet are shown.
//
// Rows and columns in the signals count from 1, as the sheet's do.

#include "gui/qt_sheet_model.h"

#include <QByteArray>
#include <QTableView>

#include <vector>
#include "gui/layer.h"

namespace quillmere::sheet {
class CSheet;
}  // namespace quillmere::sheet

namespace quillmere::gui {

class CQtSheetView : public QTableView {
    Q_OBJECT
public:
    // The sheet must outlive the view.
    explicit CQtSheetView(CSheet* sheet, QWidget* parent = nullptr);

    CSheet* Sheet() const { return model_->Sheet(); }
    CQtSheetModel* SheetModel() const { return model_; }

    // Control units of a column width per pixel; widths below the minimum
    // are raised to it.
    static constexpr int kUnitsPerPixel = 15;
    // The cell whose edit is ending, while editEnded is being raised (0
    // otherwise). The user may reach a cell by keyboard, so the last clicked
    // cell is not always the edited one.
    int EditingRow() const { return editingRow_; }
    int EditingCol() const { return editingCol_; }

    static constexpr int kMinColumnPixels = 30;

    // The columns (1-based) a user needs first. When the view is too narrow
    // to show them all, the columns before the last of them give up width
    // (the others first, then these) so that they all stay in view without
    // scrolling; a wide view shows the sheet's own widths.
    void SetKeyColumns(std::vector<int> columns);
    // The narrowest a column gets for the key columns' sake.
    static constexpr int kNarrowColumnPixels = 48;

    // Column `col` (1-based) takes passwords: what is typed into it shows
    // as dots, never in clear, until the sheet stores its asterisks.
    void SetPasswordColumn(int col);
    // Columns (1-based) the sheet holds and the view never shows, such as
    // an id kept for the program's own use.
    void SetHiddenColumns(std::vector<int> columns);
    // Space (outside an editor) raises spacePressed instead of selecting:
    // a list whose rows are marked by the keyboard takes it as a command.
    void SetSpaceIsCommand(bool on) { spaceIsCommand_ = on; }
    // The rows (1-based, ascending, each once) of the selection, or the
    // current cell's row when nothing is selected; empty when neither.
    std::vector<int> SelectedRows() const;

signals:
    // Left click on a cell; row 0 for a click on a column heading, column 0
    // for a click on a row heading.
    void cellClicked(int row, int col);
    void cellDoubleClicked(int row, int col);
    void cellRightClicked(int row, int col);
    // Raised before an edited text is stored. A handler (connected directly)
    // may rewrite `text`, which is then stored instead, or set `cancel`.
    void editEnded(QByteArray& text, bool& cancel);
    // The user changed a cell's content by editing it.
    void contentsChanged();
    // The keyboard moved the current cell to another row (arrow keys, Page
    // Up and Down, Home, End); a click raises cellClicked instead.
    void currentRowMoved(int row, int col);
    // Space, where SetSpaceIsCommand asked for it.
    void spacePressed();

protected:
    // Escape while a cell is typed into belongs to the cell (it drops the
    // typing), never to a window's shortcut (Stop).
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Delete and Backspace clear the selected cells the sheet lets the user
    // edit, each as an edit to an empty text.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ApplyFormat();
    void FitKeyColumns();
    // The heading's sort arrow shows the sheet's SortKey.
    void ShowSortIndicator();
    void ShowSheetSelection();
    void MirrorSelection();

    CQtSheetModel* model_;
    bool showingSheetSelection_ = false;
    bool mirroringSelection_ = false;
    int editingRow_ = 0;
    int editingCol_ = 0;
    // Each right click moves a mark one step, and so does a right
    // double-click as a whole: its second press raises no cellRightClicked
    // and the double-click no cellDoubleClicked.
    bool rightPressSeen_ = false;
    bool spaceIsCommand_ = false;
    std::vector<int> keyColumns_;
    std::vector<int> hiddenColumns_;
    // Hides the hidden columns the model has now (a reset shows them all).
    void HideColumns();
};

}  // namespace quillmere::gui
