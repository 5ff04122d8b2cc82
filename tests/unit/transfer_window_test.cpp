// The windowed file exchange: the sender's window and the receiver's
// acknowledgements as tables of events, and between two copies that both
// offer it, with the faults a window brings (abort with chunks in flight,
// acknowledgements repeated or out of order, damage found at the end).

#include <gtest/gtest.h>

#include <algorithm>

#include "TransferPair.h"
#include "transfer/TransferFiles.h"
#include "transfer/TransferWindow.h"

#include <QDateTime>

namespace corvane::transfer {
namespace {

TEST(WindowAck, FormAndParse) {
  struct Case {
    const char* Text;
    std::optional<qint64> Count;
  };
  for (const Case& c : std::initializer_list<Case>{{"DACK0", 0},
                                                   {"DACK16384", 16384},
                                                   {"DACK9223372036854775807", std::nullopt},  // 19 digits: too long
                                                   {"DACK922337203685477580", 922337203685477580},
                                                   {"DACK", std::nullopt},
                                                   {"DACK-1", std::nullopt},
                                                   {"DACK+1", std::nullopt},
                                                   {"DACK12x", std::nullopt},
                                                   {"DACK 12", std::nullopt},
                                                   {"D", std::nullopt},
                                                   {"dack12", std::nullopt}}) {
    EXPECT_EQ(ParseAck(QString::fromLatin1(c.Text)), c.Count) << c.Text;
  }
  EXPECT_EQ(FormatAck(5 * kChunkSize), "DACK81920");
  EXPECT_TRUE(LooksLikeAck("DACKxyz"));
  EXPECT_FALSE(LooksLikeAck("D"));
}

// One event for the sender: the receiver's start offset, an acknowledgement,
// or a look at what may go with so many bytes buffered.
struct SendStep {
  enum { Start, Ack, Next } What;
  qint64 Value;
  // Start and Ack: accepted. Next: the chunks that go (first offset, count,
  // last chunk's size).
  bool Accepted = true;
  qint64 FirstOffset = -1;
  int Chunks = 0;
  qint64 LastCount = 0;
};

struct SendRow {
  const char* Name;
  qint64 Size;
  std::vector<SendStep> Steps;
  bool AllSent;
};

constexpr qint64 K = kChunkSize;
constexpr int kBufferChunks = int(kBufferHighBytes / kChunkSize);

std::vector<SendRow> SendRows() {
  using S = SendStep;
  return {
      {"EmptyFileIsAllSentAtOnce", 0, {{S::Start, 0}, {S::Next, 0, true, -1, 0}}, true},
      {"InOrder",
       3 * K + 5,
       {{S::Start, 0}, {S::Next, 0, true, 0, 4, 5}, {S::Ack, 3 * K + 5}, {S::Next, 0, true, -1, 0}},
       true},
      {"BufferFullSendsNothingUntilItDrains",
       10 * K,
       {{S::Start, 0}, {S::Next, kBufferHighBytes, true, -1, 0}, {S::Next, kBufferHighBytes - 2 * K, true, 0, 2, K}},
       false},
      {"LowBufferFillsItToTheHighLevel",
       kWindowBytes,
       {{S::Start, 0},
        {S::Next, 0, true, 0, kBufferChunks, K},
        {S::Next, kBufferLowBytes, true, kBufferHighBytes, int((kBufferHighBytes - kBufferLowBytes) / K), K}},
       false},
      {"WindowFullWaitsForTheAck",
       2 * kWindowBytes,
       {{S::Start, 0},
        {S::Next, 0, true, 0, kBufferChunks, K},
        {S::Next, 0, true, kBufferHighBytes, kBufferChunks, K},
        {S::Next, 0, true, 2 * kBufferHighBytes, kBufferChunks, K},
        {S::Next, 0, true, 3 * kBufferHighBytes, kBufferChunks, K},
        {S::Next, 0, true, -1, 0},  // window full, buffer empty
        {S::Ack, 2 * K},
        {S::Next, 0, true, kWindowBytes, 2, K}},
       false},
      {"DuplicateAckChangesNothing",
       4 * K,
       {{S::Start, 0}, {S::Next, 0, true, 0, 4, K}, {S::Ack, 2 * K}, {S::Ack, 2 * K}, {S::Ack, 4 * K}},
       true},
      {"AckBackwardsIsRefused",
       4 * K,
       {{S::Start, 0}, {S::Next, 0, true, 0, 4, K}, {S::Ack, 3 * K}, {S::Ack, 2 * K, false}},
       true},
      {"AckBeyondWhatWasSentIsRefused", 4 * K, {{S::Start, 0}, {S::Ack, K, false}}, false},
      {"ResumeStartsAtTheOffer", 3 * K + 7, {{S::Start, 2 * K}, {S::Next, 0, true, 2 * K, 2, 7}}, true},
      {"ResumeOfTheWholeFileSendsOnlyTheMarker", 3 * K, {{S::Start, 3 * K}, {S::Next, 0, true, -1, 0}}, true},
      {"OfferBeyondTheFileIsRefused", 3 * K, {{S::Start, 3 * K + 1, false}, {S::Next, 0, true, -1, 0}}, false},
      {"SecondStartIsRefused", 3 * K, {{S::Start, 0}, {S::Start, K, false}, {S::Next, 0, true, 0, 3, K}}, true},
      {"AckBeforeStartIsRefused", 3 * K, {{S::Ack, 0, false}}, false},
  };
}

class Sender : public ::testing::TestWithParam<SendRow> {};

TEST_P(Sender, Events) {
  const SendRow& row = GetParam();
  WindowSender s(row.Size);
  for (std::size_t i = 0; i < row.Steps.size(); ++i) {
    const SendStep& step = row.Steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    switch (step.What) {
      case SendStep::Start:
        EXPECT_EQ(s.Start(step.Value), step.Accepted);
        break;
      case SendStep::Ack:
        EXPECT_EQ(s.Ack(step.Value), step.Accepted);
        break;
      case SendStep::Next: {
        const std::vector<ChunkSpan> chunks = s.Next(step.Value);
        ASSERT_EQ(int(chunks.size()), step.Chunks);
        if (chunks.empty()) break;
        EXPECT_EQ(chunks.front().Offset, step.FirstOffset);
        EXPECT_EQ(chunks.back().Count, step.LastCount);
        // Back to back, never past the window.
        for (std::size_t c = 1; c < chunks.size(); ++c)
          EXPECT_EQ(chunks[c].Offset, chunks[c - 1].Offset + chunks[c - 1].Count);
        EXPECT_LE(s.Sent() - s.Acked(), kWindowBytes);
        break;
      }
    }
  }
  EXPECT_EQ(s.AllSent(), row.AllSent);
}

INSTANTIATE_TEST_SUITE_P(Window, Sender, ::testing::ValuesIn(SendRows()),
                         [](const ::testing::TestParamInfo<SendRow>& i) { return std::string(i.param.Name); });

TEST(WindowReceiver, AcknowledgesProgressNotChunks) {
  struct Case {
    const char* Name;
    qint64 Held;
    std::vector<qint64> Writes;
    std::vector<std::optional<qint64>> Acks;
  };
  const qint64 A = kAckEveryBytes;
  for (const Case& c : std::initializer_list<Case>{
           {"BelowTheStepNothing", 0, {K, K}, {std::nullopt, std::nullopt}},
           {"AtTheStep", 0, {A - K, K, K}, {std::nullopt, A, std::nullopt}},
           {"OneWriteOverTwoSteps", 0, {2 * A + 3}, {2 * A + 3}},
           {"ResumedCountsFromWhatItHeld", 5 * A + 1, {A - 1, 1}, {std::nullopt, 6 * A + 1}},
       }) {
    WindowReceiver r(c.Held);
    for (std::size_t i = 0; i < c.Writes.size(); ++i) EXPECT_EQ(r.Received(c.Writes[i]), c.Acks[i]) << c.Name << i;
  }
}

}  // namespace

namespace twocopies {
namespace {

int Count(const QStringList& transcript, const QString& word) {
  return int(std::count(transcript.begin(), transcript.end(), word));
}

int CountPrefix(const QStringList& transcript, const QString& prefix) {
  return int(std::count_if(transcript.begin(), transcript.end(), [&](const QString& s) { return s.startsWith(prefix); }));
}

std::vector<Row> Rows() {
  const qint64 big = kWindowBytes + 3 * kAckEveryBytes + 123;  // more than a window
  const QByteArray data = Bytes(big, 7);
  const QByteArray small = "small";
  auto windowed = [](Row r) {
    r.SenderWindowed = r.ReceiverWindowed = true;
    return r;
  };
  return {
      windowed({.Name = "WholeFileLargerThanTheWindow",
                .Files = {{"big.bin", data}},
                .Items = {"big.bin"},
                // The end marker follows the last chunk at once; the last
                // acknowledgements cross it.
                .Contains = {"A:FILE big.bin B:DACK0 A:#16384", "A:#123 A:EOF B:DACK", "B:COMPLETE A:OPENDOCSDIR"},
                .Lacks = {"B:D "},
                .Received = {{"big.bin", data}}}),
      windowed({.Name = "EmptyFile",
                .Files = {{"empty.txt", ""}},
                .Items = {"empty.txt"},
                .Transcript = Flow("A:FILE empty.txt B:DACK0 A:EOF B:COMPLETE"),
                .Received = {{"empty.txt", ""}}}),
      windowed({.Name = "ReceiveDirectionTree",
                .Files = {{"Tree/a.txt", small}, {"Tree/sub/b.bin", data.left(3 * kChunkSize + 1)}},
                .Items = {"Tree"},
                .ViewerReceives = true,
                .Setup = [](Pair& p) { p.Send("B", "A", "GETFILE", false); },
                .Received = {{"Tree/", {}},
                             {"Tree/a.txt", small},
                             {"Tree/sub/", {}},
                             {"Tree/sub/b.bin", data.left(3 * kChunkSize + 1)}}}),
      // Exactly the chunk-by-chunk exchange when only one side offers it.
      {.Name = "OnlySenderOffers",
       .Files = {{"k2.bin", data.left(2 * kChunkSize)}},
       .Items = {"k2.bin"},
       .Transcript = Flow("A:FILE k2.bin B:D A:#16384 B:D A:#16384 B:D A:EOF B:COMPLETE"),
       .Received = {{"k2.bin", data.left(2 * kChunkSize)}},
       .SenderWindowed = true},
      {.Name = "OnlyReceiverOffers",
       .Files = {{"k2.bin", data.left(2 * kChunkSize)}},
       .Items = {"k2.bin"},
       .Transcript = Flow("A:FILE k2.bin B:D A:#16384 B:D A:#16384 B:D A:EOF B:COMPLETE"),
       .Received = {{"k2.bin", data.left(2 * kChunkSize)}},
       .ReceiverWindowed = true},
      windowed({.Name = "DamageFoundByTheDigestAtTheEnd",
                .Files = {{"big.bin", data}},
                .Items = {"big.bin"},
                .Setup = Existing,
                .TamperWith = AtChunk(100,
                                      [](Pair&, Msg& m) {
                                        m.Bytes[7] = char(m.Bytes[7] ^ 0x40);
                                        return true;
                                      }),
                .Contains = {"A:EOF", "B:CORRUPTED"},
                .Lacks = {"A:OPENDOCSDIR"},
                .Received = {{"big.bin", kOld}},
                .SenderSays = {"is corrupted"}}),
      windowed({.Name = "RepeatedAckIsHarmless",
                .Files = {{"big.bin", data}},
                .Items = {"big.bin"},
                .TamperWith =
                    [once = std::make_shared<bool>(false)](Pair& p, Msg& m) {
                      if (m.From == "B" && !m.Binary && m.Bytes == FormatAck(kAckEveryBytes).toUtf8() &&
                          !std::exchange(*once, true))
                        p.Wire.push_front(m);  // arrives twice
                      return true;
                    },
                .Contains = {"B:COMPLETE"},
                .Received = {{"big.bin", data}}}),
      windowed({.Name = "AckOutOfOrderStopsTheFile",
                .Files = {{"big.bin", data}},
                .Items = {"big.bin"},
                .Setup = Existing,
                .TamperWith =
                    [](Pair&, Msg& m) {
                      if (m.From == "B" && !m.Binary && m.Bytes == FormatAck(2 * kAckEveryBytes).toUtf8())
                        m.Bytes = FormatAck(kAckEveryBytes / 2).toUtf8();
                      return true;
                    },
                .Contains = {"A:WHY A:ABM"},
                .Lacks = {"B:COMPLETE", "A:EOF"},
                .Received = {{"big.bin", kOld}},
                .ReceiverSays = {"stopped the transfer"}}),
      windowed({.Name = "SenderAbortsMidWindow",
                .Files = {{"big.bin", data}},
                .Items = {"big.bin"},
                .Setup = Existing,
                .TamperWith = AtChunk(20,
                                      [](Pair& p, Msg&) {
                                        p.A.Session->Machine().AbortPressed();
                                        return true;
                                      }),
                .Contains = {"A:ABM"},
                .Lacks = {"A:EOF", "B:COMPLETE", "A:OPENDOCSDIR"},
                .Received = {{"big.bin", kOld}},
                .ReceiverSays = {"stopped the transfer"}}),
  };
}

class Windowed : public ::testing::TestWithParam<Row> {};

TEST_P(Windowed, BetweenTwoCopies) { CheckBetweenTwoCopies(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, Windowed, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.Name); });

// Acknowledgements come by progress, not per chunk, and the window is never
// exceeded on the wire.
TEST(WindowedPair, FewAcknowledgementsAndTheWindowHolds) {
  Pair p(false);
  const QByteArray data = Bytes(3 * kWindowBytes + 5, 9);
  p.WriteFile("A/src/big.bin", data);
  p.A.Items << p.Path("A/src/big.bin");
  p.A.Windowed = p.B.Windowed = true;
  qint64 delivered = 0, acked = 0, worst = 0;
  p.TamperWith = [&](Pair&, Msg& m) {
    if (m.From == "A" && m.Binary && m.Bytes.size() > 4) delivered += m.Bytes.size();
    if (m.From == "B" && !m.Binary)
      if (const std::optional<qint64> n = ParseAck(QString::fromUtf8(m.Bytes))) acked = *n;
    worst = std::max(worst, delivered - acked);
    return true;
  };
  p.A.Session->Run(p.A.Session->Machine().FilesChosen(p.A.Current));
  p.Pump();
  EXPECT_EQ(p.Listing("B/dest"), (std::map<QString, QByteArray>{{"big.bin", data}}));
  const int chunks = int((data.size() + kChunkSize - 1) / kChunkSize);
  EXPECT_EQ(CountPrefix(p.Transcript, "A:#"), chunks);
  EXPECT_EQ(Count(p.Transcript, "B:D"), 0);
  EXPECT_EQ(CountPrefix(p.Transcript, "B:DACK"), 1 + int(data.size() / kAckEveryBytes));
  EXPECT_LE(worst, kWindowBytes);
}

// The receiver gives up with a window of chunks still on the way: they are
// dropped as late file data, not read as commands or input, and the sender
// stops the batch.
TEST(WindowedPair, ReceiverAbortDropsTheChunksInFlight) {
  Pair p(false);
  const QByteArray data = Bytes(kWindowBytes, 3);
  p.WriteFile("A/src/big.bin", data);
  p.WriteFile("A/src/next.bin", "next");
  p.A.Items << p.Path("A/src/big.bin") << p.Path("A/src/next.bin");
  p.A.Windowed = p.B.Windowed = true;
  int late = 0;
  p.TamperWith = AtChunk(3, [](Pair& q, Msg&) {
    q.B.Session->Machine().AbortPressed();
    return true;
  });
  p.A.Session->Run(p.A.Session->Machine().FilesChosen(p.A.Current));
  p.Pump();
  const QString transcript = p.Transcript.join(' ');
  const qsizetype abort = transcript.indexOf("B:ABORT");
  ASSERT_GE(abort, 0) << transcript.toStdString();
  late = int(transcript.mid(abort).count("A:#"));
  EXPECT_GT(late, 0) << "the test needs chunks in flight after the abort";
  EXPECT_FALSE(transcript.contains("next.bin"));
  EXPECT_EQ(p.B.WindowActions, 0);
  EXPECT_TRUE(p.Listing("B/dest").empty());
  EXPECT_FALSE(p.A.State.FileTransferRunning());
  EXPECT_FALSE(p.B.State.FileTransferRunning());
  ASSERT_EQ(p.A.Messages.size(), 1);
  EXPECT_TRUE(p.A.Messages[0].contains("stopped the transfer"));
  EXPECT_TRUE(p.B.Messages.isEmpty());
}

// A session lost halfway: the receiver keeps what it has, and the same file
// sent again travels only from there; the digest still covers all of it.
// Another file, or the same name with other content, starts afresh.
TEST(WindowedPair, ResumesAfterALostSession) {
  struct Case {
    const char* Name;
    bool ChangeContent;  // the second batch sends other bytes under the same name
    bool Resumes;
  };
  for (const Case& c : {Case{"SameFile", false, true}, Case{"ChangedFile", true, false}}) {
    SCOPED_TRACE(c.Name);
    Pair p(false);
    const QByteArray data = Bytes(2 * kWindowBytes + 77, 5);
    p.WriteFile("A/src/big.bin", data);
    p.A.Items << p.Path("A/src/big.bin");
    p.A.Windowed = p.B.Windowed = true;
    const int cut = 200;
    bool gone = false;
    p.TamperWith = AtChunk(cut, [&gone](Pair& q, Msg&) {
      q.A.Session->PartnerLeft("B");
      q.B.Session->PartnerLeft("A");
      gone = true;
      return false;
    });
    auto keepCut = p.TamperWith;
    p.TamperWith = [&gone, keepCut](Pair& q, Msg& m) { return !gone && keepCut(q, m); };
    p.A.Session->Run(p.A.Session->Machine().FilesChosen(p.A.Current));
    p.Pump();
    ASSERT_TRUE(gone);
    EXPECT_FALSE(p.B.State.FileTransferRunning());
    // Nothing under the final name, the partial file beside it.
    const auto left = p.Listing("B/dest");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left.begin()->first.endsWith(".resume"));
    const qint64 kept = left.begin()->second.size();
    EXPECT_EQ(left.begin()->second, data.left(kept));
    EXPECT_EQ(kept, (cut - 1) * kChunkSize);

    const QByteArray second = c.ChangeContent ? Bytes(data.size(), 6) : data;
    if (c.ChangeContent) p.WriteFile("A/src/big.bin", second);
    p.TamperWith = {};
    p.Transcript.clear();
    p.A.Messages.clear();
    p.B.Messages.clear();
    p.A.Session->Run(p.A.Session->Machine().FilesChosen(p.A.Current));
    p.Pump();
    const QString transcript = p.Transcript.join(' ');
    const qint64 from = c.Resumes ? kept : 0;
    EXPECT_TRUE(transcript.contains("B:DACK" + QString::number(from) + " ")) << transcript.toStdString();
    EXPECT_TRUE(transcript.contains("A:EOF") && transcript.endsWith("B:COMPLETE A:OPENDOCSDIR"))
        << transcript.toStdString();
    EXPECT_EQ(CountPrefix(p.Transcript, "A:#"), int((second.size() - from + kChunkSize - 1) / kChunkSize));
    // The changed file's partial copy stays until its day is over.
    const auto listing = p.Listing("B/dest");
    EXPECT_EQ(listing.at("big.bin"), second);
    EXPECT_EQ(listing.size(), c.Resumes ? 1u : 2u);
  }
}

// Partial files are kept a day after their last write, at start and when
// the next file comes into their folder; the temporary files of an
// unfinished chunk-by-chunk transfer go at once.
TEST(WindowedPair, PartialFilesGoAfterADay) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString key = ResumeKey("a.bin", 10, "0123456789ABCDEF0123456789ABCDEF");
  struct Case {
    QString Name;
    qint64 AgeSeconds;
    bool Removed;
  };
  const std::vector<Case> cases = {
      {".corvane-" + key + ".resume", 3600, false},
      {".corvane-" + ResumeKey("b.bin", 10, "0123456789ABCDEF0123456789ABCDEF") + ".resume", 25 * 3600, true},
      {".corvane-0a1b.part", 0, true},
      {"corvane-" + key + ".resume", 25 * 3600, false},  // not ours
      {".corvane-" + key + "x.resume", 25 * 3600, false},
  };
  for (const Case& c : cases) {
    QFile f(dir.filePath(c.Name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("partial");
    f.flush();
    f.setFileTime(QDateTime::currentDateTime().addSecs(-c.AgeSeconds), QFileDevice::FileModificationTime);
  }
  EXPECT_EQ(RemoveStalePartFiles(dir.path()), 2);
  for (const Case& c : cases) EXPECT_EQ(QFileInfo::exists(dir.filePath(c.Name)), !c.Removed) << c.Name.toStdString();
}

}  // namespace
}  // namespace twocopies
}  // namespace corvane::transfer
