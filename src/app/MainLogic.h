#pragma once

// Decisions of the main window that need no window: what the caption says,
// where the overlay goes, which exit path a close request takes.

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>

namespace corvane::app {

using TranslateFn = std::function<QString(const QString&)>;

struct CaptionState {
  QString Caption;
  bool ShowConnectionsButton = false;  // and hide the "Or click..." hint
};

CaptionState ComputeWindowCaption(const QString& productName, const QString& productVersion,
                                  bool allowOnlyViewing, int sessionCount, const TranslateFn& tr);

// The overlay of the remote view: the button centred in the client area,
// the label centred horizontally with its top 1.5 label heights above the
// button's top.
struct OverlayLayout {
  QRect Button;
  QRect Label;
};
OverlayLayout LayoutOverlay(QSize client, QSize button, QSize label);

enum class CloseDecision {
  StopAndGrant,  // the permissions window is showing: no question
  Grant,         // already stopping
  Ask,           // refuse for now and ask for confirmation
};
CloseDecision DecideClose(bool permissionsWindowVisible, bool isStopping);

// How long to wait after a confirmed exit: partners get "DISCONNECT" and
// three seconds to hear it.
int CloseDelayMs(bool clientActive, int sessionCount);

// The three paragraphs of the first-run message.
QString FirstRunMessage(const QString& productName, const TranslateFn& tr);

// Told at start-up when GStreamer plugins the sessions need are missing: the
// packages to install, one a line.
QString MissingMediaMessage(const QString& productName, const QStringList& packages, const TranslateFn& tr);

// Help's manual: the website's, unless the website is a loopback address
// (a build's default, which serves no manual) and the package's own user
// guide is installed; then that file.
QString ManualAddress(const QString& website, const QString& localManual, bool localManualExists);

}  // namespace corvane::app
