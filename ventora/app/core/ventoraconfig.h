#pragma once
// The main window's and the container windows' sections of configuration.ini, read defensively:
// a value that cannot be read, or a size or position no window could have, keeps the current one.

#include <QString>

class TCustomIniFile;

enum class TOperationalMode { Simple, Extended };

// Window state as stored: 0 normal, 1 minimised, 2 maximised.
enum class TStoredWindowState { Normal = 0, Minimized = 1, Maximized = 2 };

struct TWindowPlacement {
    int Top = 0;
    int Left = 0;
    int Height = 0;
    int Width = 0;
    TStoredWindowState WindowState = TStoredWindowState::Normal;
    bool operator==(const TWindowPlacement&) const = default;
};

struct TMainFormSettings {
    TWindowPlacement Placement;
    bool SimpleMode = true;
    bool ExtendedMode = false;
    bool UnitedView = true;
    bool TabbedView = false;
    bool GraphicMonitoring = true;
    bool GridMonitoring = false;
    bool LabelRectangleVisible = true;
    bool operator==(const TMainFormSettings&) const = default;
};

struct TContainerFormSettings {
    TWindowPlacement Placement;
    bool Visible = false;
    bool operator==(const TContainerFormSettings&) const = default;
};

// Sizes and positions outside these bounds are not taken from a file.
inline constexpr int MaxWindowExtent = 16384;
inline constexpr int MaxWindowPosition = 65536;

inline const QString MainFormSection = QStringLiteral("MainForm");
inline const QString CommunicationTerminalSection = QStringLiteral("CommunicationTerminal");

// aCurrent gives the defaults (the window's current values).
TMainFormSettings LoadMainFormSettings(const TCustomIniFile& aIni, const TMainFormSettings& aCurrent);
void SaveMainFormSettings(TCustomIniFile& aIni, const TMainFormSettings& aSettings); // erases the section first
TContainerFormSettings LoadContainerFormSettings(const TCustomIniFile& aIni, const QString& aSection,
                                                 const TContainerFormSettings& aCurrent);
void SaveContainerFormSettings(TCustomIniFile& aIni, const QString& aSection, const TContainerFormSettings& aSettings);

// The user's folder of the program's files: AppData + program name + "/", created if missing;
// in the demo AppData + program name + "-demo/", so the demo never mixes with the real data.
QString VentoraConfigDirectory(const QString& aProgramName);
// configuration.ini in the folder of the program running (named after its file).
QString VentoraConfigFile();
void SetVentoraDemo(bool aDemo);
bool VentoraDemo();
// Where the chart's continuous recording goes unless the operator chose a folder: a visible
// folder "Ventora" in the user's documents; the demo's lies in its own folder.
QString VentoraDefaultRecordingFolder(const QString& aProgramName);
