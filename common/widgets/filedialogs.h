#pragma once
// What both programs' file dialogs share: Qt's own dialog (the same in every desktop, in Russian
// with the translations), the detail columns wide enough for what they show.

class QFileDialog;

// Call once after creating the dialog, before it is shown. Size, type and date columns take the
// width of their contents whenever the folder's list changes; the name column takes the rest.
void FitFileDialogColumns(QFileDialog* aDialog);
