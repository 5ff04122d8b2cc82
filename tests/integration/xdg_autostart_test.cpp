// "Automatic start" as the desktop sees it: the autostart entry for programs
// in awkward folders is valid (desktop-file-validate) and, launched the way
// GLib-based desktops launch autostart entries (gio launch), starts exactly
// that program.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "platform/linux/XdgAutostart.h"

namespace corvane::platform::linux_ {
namespace {

struct ToolRun {
  int Code = -1;
  QString Output;
};

ToolRun Tool(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForFinished(30000)) return {};
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

TEST(XdgAutostart, EntryStartsProgramsInAwkwardFolders) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString out = dir.filePath("started-as");
  XdgAutostart autostart(dir.filePath("config"));
  EXPECT_EQ(autostart.EntryPath(), dir.filePath("config/autostart/corvane.desktop"));

  const char* folders[] = {
      "plain",
      "with blanks",
      "double \"quotes\" and 'single'",
      "dollar $HOME and `date`",
      "back\\slash",
      "100% sure %f %u",
      "Prüfung ñ 漢字",
      "semi;colon & pipe | <angle> #hash ~tilde*?",
  };
  for (const char* name : folders) {
    SCOPED_TRACE(name);
    const QString folder = dir.filePath(QString::fromUtf8(name));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + "/corvane";
    {
      QFile script(program);
      ASSERT_TRUE(script.open(QIODevice::WriteOnly));
      script.write("#!/bin/sh\nprintf '%s' \"$0\" > '" + out.toUtf8() + "'\n");
    }
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QFile::remove(out);

    ASSERT_TRUE(autostart.Create(program));
    const ToolRun valid = Tool("desktop-file-validate", {autostart.EntryPath()});
    EXPECT_EQ(valid.Code, 0) << valid.Output.toStdString();
    EXPECT_TRUE(valid.Output.trimmed().isEmpty()) << valid.Output.toStdString();

    const ToolRun launched = Tool("gio", {"launch", autostart.EntryPath()});
    ASSERT_EQ(launched.Code, 0) << launched.Output.toStdString();
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(out) && t.elapsed() < 20000) QThread::msleep(20);
    QThread::msleep(50);
    QFile started(out);
    ASSERT_TRUE(started.open(QIODevice::ReadOnly)) << "the entry did not start the program";
    EXPECT_EQ(QString::fromUtf8(started.readAll()), program);
  }

  EXPECT_TRUE(autostart.Remove());
  EXPECT_FALSE(QFile::exists(autostart.EntryPath()));
  EXPECT_TRUE(autostart.Remove()) << "nothing left to remove is no failure";
}

// A folder that cannot hold the entry: the caller is told.
TEST(XdgAutostart, UnwritableFolderFails) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile blocker(dir.filePath("config"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
  XdgAutostart autostart(dir.filePath("config"));
  EXPECT_FALSE(autostart.Create("/usr/bin/corvane"));
}

}  // namespace
}  // namespace corvane::platform::linux_
