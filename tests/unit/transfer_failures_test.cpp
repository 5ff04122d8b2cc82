// File transfer between two copies: either side aborting, damage on the wire,
// file errors, a partner that leaves, stale temporary files, and the
// time-outs.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>

#include <csignal>

#include "TransferPair.h"

namespace corvane::transfer::twocopies {
namespace {

std::vector<Row> Rows() {
  const QByteArray k2 = Bytes(2 * 16384);
  const QByteArray k2p1 = Bytes(2 * 16384 + 1, 2);
  const QByteArray small = "small";
  return {
      {.Name = "SenderAborts",
       .Files = {{"big.bin", k2p1}},
       .Items = {"big.bin"},
       .Setup = Existing,
       .TamperWith = AtChunk(2,
                             [](Pair& p, Msg&) {
                               p.A.Session->Machine().AbortPressed();
                               return true;
                             }),
       .Transcript = "A:SELECTDIR B:DIRSELECTED A:FILE big.bin B:D A:#16384 B:D A:#16384 B:D A:ABM",
       .Received = {{"big.bin", kOld}},
       .ReceiverSays = {"stopped the transfer"}},
      {.Name = "ReceiverAborts",
       .Files = {{"big.bin", k2p1}},
       .Items = {"big.bin"},
       .Setup = Existing,
       .TamperWith = AtChunk(2,
                             [](Pair& p, Msg&) {
                               p.B.Session->Machine().AbortPressed();
                               return true;
                             }),
       .Transcript = "A:SELECTDIR B:DIRSELECTED A:FILE big.bin B:D A:#16384 B:D A:#16384 B:ABORT",
       .Received = {{"big.bin", kOld}},
       .SenderSays = {"stopped the transfer"}},
      {.Name = "CorruptedOnTheWire",
       .Files = {{"big.bin", k2p1}},
       .Items = {"big.bin"},
       .ViewerReceives = true,
       .Setup = [](Pair& p) { Existing(p), p.Send("B", "A", "GETFILE", false); },
       .TamperWith = AtChunk(2,
                             [](Pair&, Msg& m) {
                               m.Bytes[100] = char(m.Bytes[100] ^ 1);
                               return true;
                             }),
       .Contains = {"B:CORRUPTED"},
       .Lacks = {"A:OPENDOCSDIR"},
       .Received = {{"big.bin", kOld}},
       .SenderSays = {"is corrupted"},
       .ReceiverSays = {"is corrupted"}},  // the viewer says so too
      {.Name = "WriteErrorEndsBothSides",
       .Files = {{"big.bin", k2p1}},
       .Items = {"big.bin"},
       .Setup =
           [](Pair& p) {
             Existing(p);
             // Files may grow to 20000 bytes: the second chunk fails as a
             // full disk would.
             std::signal(SIGXFSZ, SIG_IGN);
             rlimit limit{};
             getrlimit(RLIMIT_FSIZE, &limit);
             limit.rlim_cur = 20000;
             setrlimit(RLIMIT_FSIZE, &limit);
           },
       .Then =
           [](Pair&) {
             rlimit limit{};
             getrlimit(RLIMIT_FSIZE, &limit);
             limit.rlim_cur = limit.rlim_max;
             setrlimit(RLIMIT_FSIZE, &limit);
           },
       .Transcript = "A:SELECTDIR B:DIRSELECTED A:FILE big.bin B:D A:#16384 B:D A:#16384 B:WHY B:ABORT",
       .Received = {{"big.bin", kOld}},
       .SenderSays = {"Reason given by the remote side: File too large"},
       .ReceiverSays = {"File too large"}},
      // The sender's file shrinks under it: its reason travels with the
      // abort marker.
      {.Name = "SenderReadErrorReachesTheReceiver",
       .Files = {{"big.bin", k2p1}},
       .Items = {"big.bin"},
       .Setup = Existing,
       .TamperWith = AtChunk(1,
                             [](Pair& p, Msg&) {
                               QFile f(p.Path("A/src/big.bin"));
                               EXPECT_TRUE(f.resize(100));
                               return true;
                             }),
       .Transcript = "A:SELECTDIR B:DIRSELECTED A:FILE big.bin B:D A:#16384 B:D A:WHY A:ABM",
       .Received = {{"big.bin", kOld}},
       .SenderSays = {"Unable to transfer the file"},
       .ReceiverSays = {"Reason given by the remote side: the file became shorter while it was sent"}},
      // The session ends in the middle of a file: both sides stop at once,
      // say why, and no time-out follows.
      {.Name = "PartnerLeftInTheMiddle",
       .Files = {{"big.bin", k2p1}, {"next.txt", small}},
       .Items = {"big.bin", "next.txt"},
       .Setup = Existing,
       .TamperWith = AtChunk(2,
                             [](Pair& p, Msg&) {
                               p.A.Session->PartnerLeft("B");
                               p.B.Session->PartnerLeft("A");
                               return false;
                             }),
       .WaitSeconds = 40,
       .Transcript = "A:SELECTDIR B:DIRSELECTED A:FILE big.bin B:D A:#16384 B:D A:#16384",  // the last one lost
       .Received = {{"big.bin", kOld}},
       .SenderSays = {"big.bin stopped: the partner left the session."},
       .ReceiverSays = {"big.bin stopped: the partner left the session."}},
      {.Name = "AnotherPartnerLeavingChangesNothing",
       .Files = {{"k2.bin", k2}},
       .Items = {"k2.bin"},
       .TamperWith = AtChunk(1,
                             [](Pair& p, Msg&) {
                               p.A.Session->PartnerLeft("C");
                               p.B.Session->PartnerLeft("C");
                               return true;
                             }),
       .Transcript = Flow("A:FILE k2.bin B:D A:#16384 B:D A:#16384 B:D A:EOF B:COMPLETE"),
       .Received = {{"k2.bin", k2}}},
      // A killed copy's temporary file goes with the next file into that
      // folder; one that a live copy still writes (locked) stays.
      {.Name = "StaleTemporaryFilesGoWithTheNextFile",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .Setup =
           [](Pair& p) {
             p.WriteFile("B/dest/.corvane-1f2e3d.part", "left by a killed copy");
             p.WriteFile("B/dest/.corvane-notours.part", "not our naming");
             QFile::link(p.Path("outside"), p.Path("B/dest/.corvane-0a.part"));  // not a file
             p.WriteFile("B/dest/.corvane-abc.part", "a live copy's");
             auto* live = new QFile(p.Path("B/dest/.corvane-abc.part"));
             EXPECT_TRUE(live->open(QIODevice::ReadOnly));
             EXPECT_EQ(flock(live->handle(), LOCK_EX), 0);
             QObject::connect(&p.Holder, &QObject::destroyed, [live] { delete live; });
           },
       .Received = {{"x.txt", small},
                    {".corvane-notours.part", "not our naming"},
                    {".corvane-0a.part@", {}},
                    {".corvane-abc.part", "a live copy's"}}},
      {.Name = "HostReceiverWaits30Seconds",
       .Files = {{"big.bin", k2p1}},
       .Items = {"big.bin"},
       .Setup = Existing,
       .TamperWith = AtChunk(2, [](Pair&, Msg&) { return false; }),
       .WaitSeconds = 30,
       .CheckFolder = false,  // its temporary file is still there
       .EndIdle = false},
      {.Name = "HostReceiverGivesUpAfter31Seconds",
       .Files = {{"big.bin", k2p1}},
       .Items = {"big.bin"},
       .Setup = Existing,
       .TamperWith = AtChunk(2, [](Pair&, Msg&) { return false; }),
       .WaitSeconds = 31,
       .Received = {{"big.bin", kOld}},
       .ReceiverEnded = 1,
       .EndIdle = false},
      {.Name = "ViewerSenderGivesUpAfter33Seconds",
       .Files = {{"big.bin", k2p1}},
       .Items = {"big.bin"},
       .TamperWith = AtChunk(2, [](Pair&, Msg&) { return false; }),
       .WaitSeconds = 33,
       .SenderSays = {"Unable to transfer the file"},
       .SenderEnded = 1,
       .ReceiverEnded = 1},
      {.Name = "ViewerReceiverGivesUpAfter33Seconds",
       .Files = {{"big.bin", k2p1}},
       .Items = {"big.bin"},
       .ViewerReceives = true,
       .Setup = [](Pair& p) { p.Send("B", "A", "GETFILE", false); },
       .TamperWith = AtChunk(2, [](Pair&, Msg&) { return false; }),
       .WaitSeconds = 33,
       .ReceiverSays = {"Unable to transfer the file"},
       .SenderEnded = 1,
       .ReceiverEnded = 1},
      {.Name = "VerdictWaits302SecondsOnTheViewer",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .TamperWith =
           [](Pair&, Msg& m) {
             return !(m.Binary && m.Bytes == EndOfFileMarker());  // the end marker is lost
           },
       .WaitSeconds = 302,
       .ReceiverEnded = 1,
       .EndIdle = false},
      {.Name = "VerdictTimesOutAfter303SecondsOnTheViewer",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .TamperWith = [](Pair&, Msg& m) { return !(m.Binary && m.Bytes == EndOfFileMarker()); },
       .WaitSeconds = 303,
       .SenderSays = {"Unable to transfer the file"},
       .SenderEnded = 1,
       .ReceiverEnded = 1},
  };
}

class Transfer : public ::testing::TestWithParam<Row> {};

TEST_P(Transfer, BetweenTwoCopies) { CheckBetweenTwoCopies(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, Transfer, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.Name); });

}  // namespace
}  // namespace corvane::transfer::twocopies
