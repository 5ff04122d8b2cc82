// The signaling server's load benchmark as a user calls it: its command
// line, and that it runs in a network namespace of its own.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

namespace {

struct Result {
  int ExitCode = -1;
  QString Out;
  QString Err;
};

Result RunBench(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral(CORVANE_BINARY_DIR "/bin/signal-bench"), args);
  EXPECT_TRUE(p.waitForStarted(10000));
  EXPECT_TRUE(p.waitForFinished(120000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

TEST(SignalBench, HelpPrintsUsageAndRunsNothing) {
  const Result r = RunBench({"--help"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_TRUE(r.Out.startsWith("usage: signal-bench")) << r.Out.toStdString();
  EXPECT_FALSE(r.Out.contains("server pid")) << "the benchmark ran";
}

TEST(SignalBench, RefusesABadCommandLine) {
  const struct {
    QStringList args;
    const char* message;
  } cases[] = {
      {{"--duration"}, "--duration needs a value"},
      {{"--pairs", "10", "--window"}, "--window needs a value"},
      {{"--connections", "many"}, "not a positive number"},
      {{"--pairs", "0"}, "not a positive number"},
      {{"--duration", "5s"}, "not a positive number"},
      {{"--bogus", "1"}, "unknown option --bogus"},
  };
  for (const auto& c : cases) {
    const Result r = RunBench(c.args);
    EXPECT_EQ(r.ExitCode, 2) << c.args.join(' ').toStdString();
    EXPECT_TRUE(r.Err.contains(c.message)) << r.Err.toStdString();
    EXPECT_FALSE(r.Out.contains("server pid")) << "the benchmark ran";
  }
}

TEST(SignalBench, RunsInANetworkNamespaceOfItsOwn) {
  const Result r = RunBench(
      {"--connections", "8", "--pairs", "2", "--duration", "0.5", "--rate", "100", "--rate-duration", "0.5"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out.toStdString() << r.Err.toStdString();
  EXPECT_TRUE(r.Out.startsWith("network namespace of its own: loopback only\n")) << r.Out.toStdString();
  EXPECT_TRUE(r.Out.contains("registered 8 of 8 connections")) << r.Out.toStdString();
}

}  // namespace
