// File transfer between two copies: both directions, trees and names, the
// receiver's refusals, and other partners' messages in between.

#include <gtest/gtest.h>

#include "TransferPair.h"

namespace corvane::transfer::twocopies {
namespace {

std::vector<Row> Rows() {
  const QByteArray k2 = Bytes(2 * 16384);
  const QByteArray k2p1 = Bytes(2 * 16384 + 1, 2);
  const QByteArray eofTail = Bytes(16384, 3) + EndOfFileMarker();
  const QByteArray abmTail = Bytes(16384, 4) + AbortMarker();
  const QByteArray small = "small";
  return {
      {.Name = "EmptyFile",
       .Files = {{"empty.txt", ""}},
       .Items = {"empty.txt"},
       .Transcript = Flow("A:FILE empty.txt B:D A:EOF B:COMPLETE"),
       .Received = {{"empty.txt", ""}}},
      {.Name = "ExactChunks",
       .Files = {{"k2.bin", k2}},
       .Items = {"k2.bin"},
       .Transcript = Flow("A:FILE k2.bin B:D A:#16384 B:D A:#16384 B:D A:EOF B:COMPLETE"),
       .Received = {{"k2.bin", k2}}},
      {.Name = "OneByteOver",
       .Files = {{"k2p1.bin", k2p1}},
       .Items = {"k2p1.bin"},
       .Transcript = Flow("A:FILE k2p1.bin B:D A:#16384 B:D A:#16384 B:D A:#1 B:D A:EOF B:COMPLETE"),
       .Received = {{"k2p1.bin", k2p1}}},
      {.Name = "ReceiveDirectionToTheViewer",
       .Files = {{"k2.bin", k2}},
       .Items = {"k2.bin"},
       .ViewerReceives = true,
       .Setup = [](Pair& p) { p.Send("B", "A", "GETFILE", false); },
       .Transcript = "B:GETFILE " + Flow("A:FILE k2.bin B:D A:#16384 B:D A:#16384 B:D A:EOF B:COMPLETE"),
       .Received = {{"k2.bin", k2}}},
      {.Name = "TreeWithEmptyFolderSpaceAndAccent",
       .Files = {{"Tree/a b ë.txt", small}, {"Tree/empty/", {}}, {"Tree/sub/c.bin", k2p1}, {"Tree/.hidden", "h"}},
       .Items = {"Tree"},
       .Contains = {"A:DIRECTORYTree", "A:DIRECTORYTree/empty", "A:DIRECTORYTree/sub", "A:OPENDOCSDIR"},
       .Received = {{"Tree/", {}},
                    {"Tree/a b ë.txt", small},
                    {"Tree/empty/", {}},
                    {"Tree/sub/", {}},
                    {"Tree/sub/c.bin", k2p1},
                    {"Tree/.hidden", "h"}}},
      {.Name = "OnlyEmptyFolders",
       .Files = {{"Hollow/e1/", {}}},
       .Items = {"Hollow"},
       .Transcript = Flow("A:DIRECTORYHollow A:DIRECTORYHollow/e1"),
       .Received = {{"Hollow/", {}}, {"Hollow/e1/", {}}}},
      {.Name = "SenderSkipsLinksInTheTree",
       .Files = {{"Linked/real.txt", small}},
       .Items = {"Linked"},
       .Setup =
           [](Pair& p) {
             p.WriteFile("outside/secret.txt", "secret");
             QFile::link(p.Path("outside/secret.txt"), p.Path("A/src/Linked/secret.txt"));
             QFile::link(p.Path("A/src/Linked"), p.Path("A/src/Linked/loop"));
           },
       .Transcript = Flow("A:FILE Linked/real.txt B:D A:#5 B:D A:EOF B:COMPLETE A:DIRECTORYLinked"),
       .Received = {{"Linked/", {}}, {"Linked/real.txt", small}},
       .SenderSays = {"Symbolic links are not sent. These were left out:\nLinked/"}},
      {.Name = "NameWithColonAndSemicolon",
       .Files = {{"a:b;c.txt", small}},
       .Items = {"a:b;c.txt"},
       .Received = {{"a:b;c.txt", small}}},
      {.Name = "BackslashesBuildFolders",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .TamperWith = RenameHeader("sub\\inner.txt"),
       .Received = {{"sub/", {}}, {"sub/inner.txt", small}}},
      {.Name = "LastChunkIsTheEndMarker",
       .Files = {{"tail.bin", eofTail}},
       .Items = {"tail.bin"},
       .Transcript = "A:SELECTDIR B:DIRSELECTED A:FILE tail.bin B:D A:#16384 B:D A:EOF B:CORRUPTED",
       .SenderSays = {"is corrupted"}},
      {.Name = "LastChunkIsTheAbortMarker",
       .Files = {{"tail.bin", abmTail}},
       .Items = {"tail.bin"},
       .WaitSeconds = 33,
       .Transcript = "A:SELECTDIR B:DIRSELECTED A:FILE tail.bin B:D A:#16384 B:D A:ABM",
       .SenderSays = {"Unable to transfer the file"},
       .ReceiverSays = {"stopped the transfer"},
       .SenderEnded = 1},
      {.Name = "BinaryHeaderWhileReceivingIsData",
       .Files = {{"k2.bin", k2}},
       .Items = {"k2.bin"},
       .TamperWith = AtChunk(2,
                             [](Pair& p, Msg& m) {
                               // Arrives before the second chunk.
                               p.Wire.push_front(m);
                               m = {"A", "B", "FILE5:0123;evil.txt", true};
                               return true;
                             }),
       .Contains = {"B:CORRUPTED"},
       .Lacks = {"A:OPENDOCSDIR"},
       .SenderSays = {"is corrupted"}},
      // Text from the sender in the middle of its file (a chat line, a
      // header) never goes into the file.
      {.Name = "TextWhileReceivingIsNotData",
       .Files = {{"k2.bin", k2}},
       .Items = {"k2.bin"},
       .TamperWith = AtChunk(2,
                             [](Pair& p, Msg& m) {
                               p.Wire.push_front(m);
                               p.Wire.push_front({"A", "B", "FILE5:0123;evil.txt", false});
                               m = {"A", "B", "CHATtyped while the file goes", false};
                               return true;
                             }),
       .Transcript = Flow("A:FILE k2.bin B:D A:#16384 B:D A:#16384 B:D A:EOF B:COMPLETE"),
       .Received = {{"k2.bin", k2}}},
      {.Name = "RefusesParentStep",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .TamperWith = RenameHeader("../evil.txt"),
       .Transcript = "A:SELECTDIR B:DIRSELECTED A:FILE x.txt B:WHY B:ABORT",  // renamed on the way
       .SenderSays = {"Reason given by the remote side: unsafe name \"../evil.txt\""}},
      {.Name = "RefusesAbsolute",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .TamperWith = RenameHeader("/tmp/evil.txt"),
       .Contains = {"B:ABORT"},
       .SenderSays = {"stopped the transfer"}},
      {.Name = "RefusesBackslashParentStep",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .TamperWith = RenameHeader("sub\\..\\..\\evil.txt"),
       .Contains = {"B:ABORT"},
       .SenderSays = {"stopped the transfer"}},
      {.Name = "RefusesControlCharacter",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .TamperWith = RenameHeader("bad\x01name.txt"),
       .Contains = {"B:ABORT"},
       .SenderSays = {"stopped the transfer"}},
      {.Name = "RefusesOverlongName",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .TamperWith = RenameHeader(QString(300, u'x')),
       .Contains = {"B:ABORT"},
       .SenderSays = {"stopped the transfer"}},
      {.Name = "RefusesLinkInsideDestination",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .Setup = [](Pair& p) { QFile::link(p.Path("outside"), p.Path("B/dest/link")); },
       .TamperWith = RenameHeader("link/x.txt"),
       .Contains = {"B:ABORT"},
       .Folder = "",
       .Received = {{"A/", {}}, {"A/src/", {}}, {"A/src/x.txt", small}, {"B/", {}}, {"B/dest/", {}},
                    {"B/dest/link@", {}}, {"outside/", {}}},
       .SenderSays = {"stopped the transfer"},
       .ReceiverSays = {"link: is a symbolic link"}},
      {.Name = "RefusesLinkUnderTheFinalName",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .Setup =
           [](Pair& p) {
             p.WriteFile("outside/target.txt", kOld);
             QFile::link(p.Path("outside/target.txt"), p.Path("B/dest/x.txt"));
           },
       .Contains = {"B:ABORT"},
       .Folder = "",
       .Received = {{"A/", {}}, {"A/src/", {}}, {"A/src/x.txt", small}, {"B/", {}}, {"B/dest/", {}},
                    {"B/dest/x.txt@", {}}, {"outside/", {}}, {"outside/target.txt", kOld}},
       .SenderSays = {"stopped the transfer"},
       .ReceiverSays = {"x.txt: is a symbolic link"}},
      {.Name = "RefusesWrongPartner",
       .AskFolder = false,
       .Setup = [](Pair& p) { p.Send("C", "B", "FILE5:0123;c.txt", false); },
       .Transcript = "C>B:FILE c.txt B>C:WHY B>C:ABORT"},
      {.Name = "PrinterFileWithoutQuestion",
       .Files = {{"CORVANEPRINTER.PDF", small}},
       .Items = {"CORVANEPRINTER.PDF"},
       .AskFolder = false,
       .Transcript = "A:FILE CORVANEPRINTER.PDF B:D A:#5 B:D A:EOF B:COMPLETE A:OPENDOCSDIR",
       .Folder = "B/Downloads",
       .Received = {{"CORVANEPRINTER.PDF", small}}},
      {.Name = "PrinterNameInOtherCaseNeedsQuestion",
       .Files = {{"corvaneprinter.pdf", small}},
       .Items = {"corvaneprinter.pdf"},
       .AskFolder = false,
       .Transcript = "A:FILE corvaneprinter.pdf B:WHY B:ABORT",
       .SenderSays = {"stopped the transfer"}},
      {.Name = "AcceptanceEndsWithOpenDocsDir",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .Then = [](Pair& p) { p.Send("A", "B", "FILE5:0123;again.txt", false); },
       .Transcript = Flow("A:FILE x.txt B:D A:#5 B:D A:EOF B:COMPLETE") + " A:FILE again.txt B:WHY B:ABORT",
       .Received = {{"x.txt", small}}},
      {.Name = "UnaskedDirSelectedStartsNothing",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .Start = false,
       .Setup = [](Pair& p) { p.Send("B", "A", "DIRSELECTED", false); },
       .Transcript = "B:DIRSELECTED"},
      {.Name = "CancelledFolderQuestion",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .Setup = [](Pair& p) { p.B.Destination.clear(); },
       .Transcript = "A:SELECTDIR"},
      {.Name = "ViewOnlyHostRefuses",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .Setup = [](Pair& p) { p.B.State.AppSettings.AllowOnlyViewing = true; },
       .Transcript = "A:SELECTDIR B:DEMONSTRATION_ON"},
      {.Name = "GetFileAnswersTheAskingPartner",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .ViewerReceives = true,
       .Setup =
           [](Pair& p) {
             p.A.Current = "C";  // another viewer connected to the host later
             p.Send("B", "A", "GETFILE", false);
           },
       .Transcript = "B:GETFILE " + Flow("A:FILE x.txt B:D A:#5 B:D A:EOF B:COMPLETE"),
       .Received = {{"x.txt", small}}},
      {.Name = "OtherPartnersDIsNotAnswered",
       .Files = {{"k2.bin", k2}},
       .Items = {"k2.bin"},
       .TamperWith = AtChunk(1,
                             [](Pair& p, Msg&) {
                               p.Send("C", "A", "D", false);
                               return true;
                             }),
       .Contains = {"C>A:D", "B:COMPLETE"},
       .Lacks = {"A>C:"},
       .Received = {{"k2.bin", k2}}},
      {.Name = "OtherPartnersMessagesAreNotData",
       .Files = {{"k2.bin", k2}},
       .Items = {"k2.bin"},
       .TamperWith = AtChunk(1,
                             [](Pair& p, Msg&) {
                               p.Send("C", "B", "x100y100", false);  // another viewer's input
                               return true;
                             }),
       .Contains = {"C>B:x100y100", "B:COMPLETE"},
       .Received = {{"k2.bin", k2}}},
  };
}

class Transfer : public ::testing::TestWithParam<Row> {};

TEST_P(Transfer, BetweenTwoCopies) { CheckBetweenTwoCopies(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, Transfer, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.Name); });

// A copy that offers the windowed exchange, with a partner that does not:
// every row exactly as between two copies without it, whichever side offers.
std::vector<Row> OneSideOffers() {
  // Fresh rows for each side: a row's tampering keeps its own count.
  std::vector<Row> rows;
  for (Row r : Rows()) {
    r.SenderWindowed = true;
    rows.push_back(r);
  }
  for (Row r : Rows()) {
    r.ReceiverWindowed = true;
    rows.push_back(r);
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(OneSideWindowed, Transfer, ::testing::ValuesIn(OneSideOffers()),
                         [](const ::testing::TestParamInfo<Row>& i) {
                           return std::string(i.param.Name) + (i.param.SenderWindowed ? "_Sender" : "_Receiver");
                         });

}  // namespace
}  // namespace corvane::transfer::twocopies
