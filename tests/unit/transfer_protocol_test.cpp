// File transfer: the wire format, and one copy's machine fed by hand. The
// protocol run between two copies is in transfer_exchange_test and
// transfer_failures_test.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "remote/CommandDispatcher.h"
#include "transfer/TransferProtocol.h"
#include "transfer/TransferSession.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& b, std::ostream* os) {
  *os << (b.size() > 64 ? "<" + std::to_string(b.size()) + " bytes>" : '"' + b.toStdString() + '"');
}
QT_END_NAMESPACE

namespace corvane::transfer {
namespace {

using namespace std::chrono_literals;

// --- the wire format ---

TEST(TransferProtocol, HeaderFormatAndParse) {
  struct Case {
    QString AfterFile;
    bool Ok;
    qint64 Size = 0;
    QString Digest = {};
    QString Name = {};
  };
  const Case cases[] = {
      {"0:D41D8CD98F00B204E9800998ECF8427E;empty.txt", true, 0, "D41D8CD98F00B204E9800998ECF8427E", "empty.txt"},
      // Split at the first ":" and the first ";": the name keeps both.
      {"12:AB;dir/a:b;c.txt", true, 12, "AB", "dir/a:b;c.txt"},
      // Beyond 32 bits.
      {"5000000000:X;big.iso", true, 5000000000LL, "X", "big.iso"},
      {"9223372036854775807:X;max", true, 9223372036854775807LL, "X", "max"},
      {"9223372036854775808:X;over", false},
      {"-1:X;neg", false},
      {"+1:X;plus", false},
      {"1x:X;junk", false},
      {":X;nosize", false},
      {"12:nosemicolon", false},
      {"12;X:swapped", false},
  };
  for (const Case& c : cases) {
    const auto h = ParseFileHeader(c.AfterFile);
    ASSERT_EQ(h.has_value(), c.Ok) << c.AfterFile.toStdString();
    if (!h) continue;
    EXPECT_EQ(h->Size, c.Size);
    EXPECT_EQ(h->Digest, c.Digest);
    EXPECT_EQ(h->Name, c.Name);
    EXPECT_EQ(FormatFileHeader(h->Size, h->Digest, h->Name), "FILE" + c.AfterFile);
  }
  EXPECT_EQ(EndOfFileMarker(), QByteArray::fromHex("176216C8"));
  EXPECT_EQ(AbortMarker(), QByteArray::fromHex("580107D3"));
}

TEST(TransferProtocol, NamesOnBothSides) {
  // Sender: relative to the selected item's parent, found without regard to case.
  EXPECT_EQ(RelativeName("/home/u/Docs/", "/home/u/Docs/report.pdf"), "report.pdf");
  EXPECT_EQ(RelativeName("/home/u/Docs/", "/home/u/Docs/Photos/2020/a.jpg"), "Photos/2020/a.jpg");
  EXPECT_EQ(RelativeName("/home/u/docs/", "/home/u/Docs/x"), "x");
  EXPECT_EQ(RelativeName("/elsewhere/", "/home/u/Docs/x"), "");
  EXPECT_EQ(ParentFolderOf("/home/u/Docs/Photos"), "/home/u/Docs/");

  // Receiver: what may be created below the destination.
  struct Case {
    QString Name;
    NameVerdict Verdict;
  };
  const Case cases[] = {
      {"a.txt", NameVerdict::Ok},
      {"Photos/2020/a b ë.jpg", NameVerdict::Ok},
      {"sub\\inner.txt", NameVerdict::Ok},
      {"..", NameVerdict::ParentStep},
      {"../x", NameVerdict::ParentStep},
      {"a/../../x", NameVerdict::ParentStep},
      {"a\\..\\x", NameVerdict::ParentStep},
      {"..\\x", NameVerdict::ParentStep},
      {"/etc/passwd", NameVerdict::Absolute},
      {"\\server\\x", NameVerdict::Absolute},
      {"", NameVerdict::Empty},
      {"dir/", NameVerdict::Empty},
      {"dir/.", NameVerdict::Empty},
      {QString("a") + QChar(0) + "b", NameVerdict::ControlChar},
      {"line\nbreak", NameVerdict::ControlChar},
      {"del\x7F", NameVerdict::ControlChar},
      {QString(256, u'x'), NameVerdict::TooLong},
      {QString(128, u'\u00e9'), NameVerdict::TooLong},  // 256 bytes in UTF-8
      {QString(255, u'x'), NameVerdict::Ok},
      {"..hidden", NameVerdict::Ok},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckReceivedName(c.Name), c.Verdict) << c.Name.toStdString();
  EXPECT_EQ(NormalizeReceivedName("a\\b//./c.txt"), "a/b/c.txt");
}

// --- one copy's machine, fed by hand ---

// A viewer that accepted the host's files ("Receive File...") and then
// started sending its own: the host's next header arrives between two
// files of the viewer's batch, while the viewer is idle. Taken, it left the
// batch waiting for ever (found by fuzzing); it is refused, and the batch
// goes on.
TEST(TransferMachine, AHeaderBetweenFilesOfItsOwnBatchIsRefused) {
  TFileTransferState state = TFileTransferState::Idle;
  TransferMachine m(state);
  const TransferContext c{true, "H", TimePoint{} + 1h};
  auto peer = [&](remote::PeerAction action, const QString& text = {}) {
    remote::PeerDecision d;
    d.Action = action;
    d.Text = text;
    return m.OnPeerDecision("H", d, c);
  };
  auto kinds = [](const TransferEffects& effects) {
    QStringList out;
    for (const TransferEffect& e : effects)
      out << (e.What == TransferEffect::Kind::Send ? e.Text : QString::number(int(e.What)));
    return out.join(' ');
  };
  m.DestinationChosen("/home/v/in", "H");
  m.FilesChosen("H");
  peer(remote::PeerAction::DirSelected);
  m.StartBatch({{{"/home/v/", "/home/v/mine.txt"}}, {}, {}}, c);
  ASSERT_TRUE(m.BatchRunning());

  const TransferEffects refused = peer(remote::PeerAction::FileHeader, "3:0123456789ABCDEF;theirs.txt");
  EXPECT_TRUE(kinds(refused).endsWith("ABORT")) << kinds(refused).toStdString();
  EXPECT_EQ(state, TFileTransferState::Idle);
  const TransferEffects next = m.FileReady(4, "D41D", c);
  ASSERT_FALSE(next.empty()) << "the batch still waits for its file";
  EXPECT_TRUE(kinds(next).contains("FILE4:D41D;mine.txt")) << kinds(next).toStdString();
  EXPECT_EQ(state, TFileTransferState::Sending);
}

// The partner leaves while the digest of the batch's next file is taken:
// the batch ends at once, says why, and the digest's late result starts
// nothing. Another partner leaving changes nothing.
TEST(TransferMachine, APartnerThatLeavesBetweenFilesEndsTheBatch) {
  TFileTransferState state = TFileTransferState::Idle;
  TransferMachine m(state);
  const TransferContext c{true, "H", TimePoint{} + 1h};
  remote::PeerDecision answered;
  answered.Action = remote::PeerAction::DirSelected;
  m.FilesChosen("H");
  m.OnPeerDecision("H", answered, c);
  m.StartBatch({{{"/home/v/", "/home/v/a.txt"}, {"/home/v/", "/home/v/b.txt"}}, {}, {}}, c);
  ASSERT_TRUE(m.PreparingFile());

  EXPECT_TRUE(m.PartnerLeft("C", c).empty());
  EXPECT_TRUE(m.PreparingFile());

  const TransferEffects left = m.PartnerLeft("H", c);
  QStringList messages;
  for (const TransferEffect& e : left) {
    EXPECT_NE(e.What, TransferEffect::Kind::Send) << e.Text.toStdString();
    if (e.What == TransferEffect::Kind::Message) messages << e.Text;
  }
  EXPECT_EQ(messages, QStringList{"The transfer of the file %s stopped: the partner left the session."});
  EXPECT_FALSE(m.BatchRunning());
  EXPECT_FALSE(m.PreparingFile());
  EXPECT_EQ(state, TFileTransferState::Idle);
  EXPECT_TRUE(m.FileReady(4, "D41D", c).empty());
}

}  // namespace
}  // namespace corvane::transfer
