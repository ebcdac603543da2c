#pragma once
// The command bar: picture buttons for Check, Auto, Delete and Stop, the
// arrows that open the four popup menus, the font boxes, the grid line box
// and the animation. Docked at the top; the user may move it to any side.

#include <QToolBar>
#include <memory>
#include <vector>

#include "app/command_bar.h"
#include "gui/layer.h"

class QCheckBox;
class QComboBox;

namespace quillmere::app {
class CAppCore;
}  // namespace quillmere::app

namespace quillmere::gui {

class CQtAnimation;
class CQtSoftButton;

class CCommandBarWindow : public QToolBar {
    Q_OBJECT
public:
    CCommandBarWindow(CAppCore& app, QWidget* parent = nullptr);

    CCommandBar& Commands() { return commands_; }
    CQtAnimation* Animation() const { return animation_; }
    QComboBox* FontBox() const { return font_; }
    QComboBox* SizeBox() const { return size_; }
    QCheckBox* GridLinesBox() const { return gridLines_; }
    CQtSoftButton* Button(const char* name) const;

    // The entries of a popup menu as the arrow would show them.
    enum class EMenu { Accounts, Tarnwick, Headers, Help };
    std::vector<SMenuEntry> MenuEntries(EMenu menu) const;
    // Carries out a command of a menu (as choosing its entry does).
    void Choose(EMenu menu, int id);

    // What the picture buttons do, for the menu bar and its shortcuts too.
    void Check();
    void Auto();
    void Delete();
    void Stop();

private:
    // Every pane shows the core's state now, after a command.
    void RepaintAll();
    void PopUp(EMenu menu, QWidget* arrow);
    void FontChanged();

    CAppCore& app_;
    CCommandBar commands_;
    QComboBox* font_;
    QComboBox* size_;
    QCheckBox* gridLines_;
    CQtAnimation* animation_;
};

}  // namespace quillmere::gui
