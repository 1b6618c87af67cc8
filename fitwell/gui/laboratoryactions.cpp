/*
 * Appends two actions to a menu after a separator, each opening a modal dialog on the stack with
 * aParent as its parent. The laboratory action calls aSchemeFile only when triggered, so it
 * follows whatever scheme is current then. An empty function gives an empty scheme name. aParent
 * is the connection context, so both connections end when it is destroyed.
 */
#include "laboratoryactions.h"

#include "laboratorydialog.h"
#include "standardsdialog.h"

#include <QAction>
#include <QMenu>

void AddLaboratoryActions(QMenu* aMenu, QWidget* aParent, std::function<QString()> aSchemeFile)
{
    aMenu->addSeparator();
    auto* lab = aMenu->addAction(QStringLiteral("&Лаборатория…"));
    lab->setObjectName(QStringLiteral("miLaboratory"));
    lab->setToolTip(QStringLiteral("Лаборатория, номер отчёта, методика, подписи, правило принятия решения"));
    QObject::connect(lab, &QAction::triggered, aParent, [aParent, aSchemeFile] {
        TLaboratoryDialog dialog(aSchemeFile ? aSchemeFile() : QString(), aParent);
        dialog.exec();
    });
    auto* standards = aMenu->addAction(QStringLiteral("&Эталоны…"));
    standards->setObjectName(QStringLiteral("miStandards"));
    standards->setToolTip(QStringLiteral("Реестр эталонов: свидетельства, сроки действия, неопределённость"));
    QObject::connect(standards, &QAction::triggered, aParent, [aParent] {
        TStandardsDialog dialog(aParent);
        dialog.exec();
    });
}
