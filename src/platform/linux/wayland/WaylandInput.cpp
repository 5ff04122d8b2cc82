#include "platform/linux/wayland/WaylandInput.h"

#include "platform/linux/wayland/MutterRemoteDesktop.h"
#include "platform/linux/wayland/PipeWireGrabber.h"
#include "platform/linux/wayland/WlrInputPoster.h"

namespace corvane::platform::linux_ {

namespace {

// The screen through the mutter session that also carries the input, so
// that pointer positions are relative to the very stream the viewer sees.
class MutterScreenCapture final : public IScreenCapture {
 public:
  explicit MutterScreenCapture(std::shared_ptr<MutterSession> session) : session_(std::move(session)) {}

  std::unique_ptr<IScreenGrabber> Open(const DisplayInfo& area) override {
    session_->SetConnector(area.Name);
    session_->Start();
    session_->SetOrigin(area.Left, area.Top);
    // mutter's streams live on the user's own PipeWire daemon.
    return CreatePipeWireGrabber(-1, session_->Node(), area);
  }

 private:
  std::shared_ptr<MutterSession> session_;
};

}  // namespace

WaylandControl ChooseWaylandControl() {
  WaylandControl c;
  if (MutterRemoteDesktopAvailable()) {
    auto session = std::make_shared<MutterSession>();
    c.Input = std::make_unique<MutterInputPoster>(session);
    c.Capture = std::make_unique<MutterScreenCapture>(session);
    return c;
  }
  c.Input = std::make_unique<WlrInputPoster>();
  return c;
}

PermissionCheck CheckWaylandInput() {
  if (MutterRemoteDesktopAvailable() || WlrVirtualInputOffered()) return {true, {}};
  return {false, QStringLiteral("This Wayland desktop lets %s control the pointer and keyboard only through its "
                                "remote desktop portal, which is not supported yet.")};
}

}  // namespace corvane::platform::linux_
