#pragma once
// Where the console remembers what the operator chose (QSettings, the
// user's own scope), and the keys more than one window reads, each named once.

#include <QSettings>
#include <QString>

namespace settings {

inline QSettings console() { return QSettings(QStringLiteral("Brenvik"), QStringLiteral("Brenvik")); }

// The folder recordings are proposed in: the recording menu's and the
// sequence panel's own recordings alike.
inline constexpr char kRecordingFolder[] = "recording/folder";

}  // namespace settings
