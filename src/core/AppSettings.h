#pragma once

#include <QString>
#include <QStringList>

namespace corvane {

// Screen rectangle as stored in the settings file: left, top, right, bottom.
struct TRect {
  qint32 Left = 0;
  qint32 Top = 0;
  qint32 Right = 0;
  qint32 Bottom = 0;
  bool IsZero() const { return Left == 0 && Top == 0 && Right == 0 && Bottom == 0; }
  bool operator==(const TRect&) const = default;
};

// The one settings record of the process. Main thread only. The file
// format that persists it lives in persistence/SettingsFile.
struct TAppSettings {
  QString MyID;
  QString HardwareSerial;
  bool AutostartEnabled = false;
  bool AllowOnlyViewing = false;
  bool UseRandomPassword = true;
  QString MyPassword;
  QString DisplayName;
  QStringList RecentConnections;
  bool WhitelistEnabled = false;
  QStringList Whitelist;
  TRect RemoteViewBounds;
  bool Maximized = false;
  QString LanguageCode;
  bool PermissionsRequested = false;
  bool ShowZoomWarning = true;

  bool operator==(const TAppSettings&) const = default;
};

}  // namespace corvane
