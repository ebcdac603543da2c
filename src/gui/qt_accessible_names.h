#pragma once
// Names for assistive technology, given where a control's caption or label
// does not name it, or names two controls of one window alike (the "All"
// of the accounts and the "All" of the messages). A screen reader reads a
// control by its name; a picture button, a grid or an unlabelled field has
// none of its own.
//
// A drop-down list is named by the label whose buddy it is: on Linux Qt
// gives a drop-down list its shown value as its name and its label through
// the label relation, which screen readers read with it.

#include <QString>

#include <initializer_list>
#include <utility>

#include "gui/layer.h"

class QTableView;
class QWidget;

namespace quillmere::gui {

class CQtAccessibleNames {
public:
    // Names the children of `window` found by object name: pairs of object
    // name and spoken name. A name no child has is passed over.
    static void Apply(QWidget* window, std::initializer_list<std::pair<const char*, const char*>> names);
    // Names a table and its corner button, which selects every cell.
    static void NameTable(QTableView* table, const QString& name);
};

}  // namespace quillmere::gui
