// The permission rows' checks against real X servers started here: one as
// a desktop has it, one without the XTEST extension, and no server at all.

#include <gtest/gtest.h>

#include "Xvfb.h"
#include "platform/linux/X11Permissions.h"

namespace corvane::platform::linux_ {
namespace {

using testing::Xvfb;

TEST(X11Permissions, ChecksWhatEachRowNeeds) {
  Xvfb desktop, noXTest;
  ASSERT_TRUE(desktop.Start()) << "Xvfb could not be started";
  ASSERT_TRUE(noXTest.Start({"-extension", "XTEST"}));
  bool audio = true;
  const auto probe = [&audio] { return audio; };

  const X11Permissions good(probe, desktop.Display().c_str());
  EXPECT_TRUE(good.Check(Permission::Accessibility).Granted);
  EXPECT_TRUE(good.Check(Permission::ScreenRecording).Granted);
  EXPECT_TRUE(good.Check(Permission::Microphone).Granted);
  audio = false;
  const PermissionCheck mic = good.Check(Permission::Microphone);
  EXPECT_FALSE(mic.Granted);
  EXPECT_TRUE(mic.Remedy.contains("PipeWire")) << mic.Remedy.toStdString();

  const X11Permissions lacking(probe, noXTest.Display().c_str());
  const PermissionCheck input = lacking.Check(Permission::Accessibility);
  EXPECT_FALSE(input.Granted);
  EXPECT_TRUE(input.Remedy.contains("XTEST extension")) << input.Remedy.toStdString();
  EXPECT_TRUE(lacking.Check(Permission::ScreenRecording).Granted);

  const std::string gone = desktop.Display();
  desktop.Stop();
  const X11Permissions none(probe, gone.c_str());
  for (Permission p : {Permission::Accessibility, Permission::ScreenRecording}) {
    const PermissionCheck c = none.Check(p);
    EXPECT_FALSE(c.Granted);
    EXPECT_TRUE(c.Remedy.contains("No X11 display")) << c.Remedy.toStdString();
  }
  const X11Permissions noProbe({}, gone.c_str());
  EXPECT_FALSE(noProbe.Check(Permission::Microphone).Granted);
}

}  // namespace
}  // namespace corvane::platform::linux_
