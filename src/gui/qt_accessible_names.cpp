/*
 * Gives widgets spoken names: Apply looks up children by object name and names each one it finds,
 * and NameTable names a table and its corner button.
 */
#include "gui/qt_accessible_names.h"

#include <QAbstractButton>
#include <QTableView>

#include "gui/layer.h"

namespace quillmere::gui {

void CQtAccessibleNames::Apply(QWidget* window,
                               std::initializer_list<std::pair<const char*, const char*>> names) {
    // findChild searches at any depth and takes the first match, so object names should be unique
    // within the window.
    for (const auto& [object, spoken] : names)
        if (auto* w = window->findChild<QWidget*>(QString::fromLatin1(object)))
            w->setAccessibleName(QString::fromUtf8(spoken));
}

void CQtAccessibleNames::NameTable(QTableView* table, const QString& name) {
    table->setAccessibleName(name);
    // The button in the corner of the headings, the table's only child
    // button.
    if (auto* corner = table->findChild<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
        corner->setAccessibleName(QStringLiteral("Select all of ") + name);
}

}  // namespace quillmere::gui
