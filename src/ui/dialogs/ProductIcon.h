#pragma once

#include <QIcon>
#include <QPixmap>

namespace corvane {

// The application's icon, drawn at any size from the same shapes as the
// packaged corvane.svg (which the desktop shows in its menus): a blue
// rounded square with a white ring. The window, the tray and About use it.
QPixmap ProductIconPixmap(int size);
QIcon ProductIcon();

}  // namespace corvane
