#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QAction;
class QIcon;
class QMenu;
class QSystemTrayIcon;

namespace corvane::app {

// The host's icon in the desktop's tray (StatusNotifier where the desktop
// has it, the X11 tray otherwise): this copy's ID, how many partners are
// connected, and "Disconnect all". Where the desktop has no tray nothing is
// made, and every call does nothing.
class TTrayIcon : public QObject {
  Q_OBJECT
 public:
  struct Handlers {
    std::function<void()> ShowWindow;
    std::function<void()> DisconnectAll;
  };
  TTrayIcon(const QIcon& icon, Handlers handlers, QObject* parent = nullptr);
  ~TTrayIcon() override;

  // Texts are already translated.
  void Update(const QString& toolTip, const QString& idLine, const QString& partnersLine, bool anyPartner,
              const QString& showText, const QString& disconnectAllText);
  bool Shown() const;

  QSystemTrayIcon* Icon() const { return icon_; }
  QMenu* Menu() const { return menu_; }
  QAction* DisconnectAllAction() const { return disconnectAll_; }

 private:
  void Create();

  QIcon* iconImage_ = nullptr;
  Handlers handlers_;
  QSystemTrayIcon* icon_ = nullptr;
  QMenu* menu_ = nullptr;
  QAction* idLine_ = nullptr;
  QAction* partnersLine_ = nullptr;
  QAction* show_ = nullptr;
  QAction* disconnectAll_ = nullptr;
};

}  // namespace corvane::app
