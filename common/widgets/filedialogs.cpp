#include "filedialogs.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTreeView>

#include <algorithm>

void FitFileDialogColumns(QFileDialog* aDialog)
{
    auto* view = aDialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!view) // a native dialog sizes its own columns
        return;
    QHeaderView* header = view->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int i = 1; i < header->count(); ++i)
        header->setSectionResizeMode(i, QHeaderView::ResizeToContents);
    // Room for a name beside the three columns: Qt's default leaves "220…tes".
    aDialog->setMinimumWidth(std::max(aDialog->minimumWidth(), 640));
    if (aDialog->width() < 760)
        aDialog->resize(760, std::max(aDialog->height(), 440));
}
