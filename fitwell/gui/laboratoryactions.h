#pragma once
// The settings menu's "Лаборатория…" and "Эталоны…" (objectNames miLaboratory, miStandards).

#include <QString>

#include <functional>

class QMenu;
class QWidget;

// aSchemeFile gives the scheme whose method the laboratory dialog edits.
void AddLaboratoryActions(QMenu* aMenu, QWidget* aParent, std::function<QString()> aSchemeFile);
