// A partner's data-channel messages as the copy takes them: classified in
// the dispatcher's fixed order under any role and state, and a host's input
// tokens replayed through the recording fake poster (one injector for the
// whole input, as a session keeps one).

#include <stdexcept>

#include "FuzzInput.h"
#include "platform/fake/FakePlatform.h"
#include "remote/CommandDispatcher.h"
#include "remote/InputInjector.h"

using namespace corvane;
using namespace corvane::remote;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t bits = in.Byte();
  platform::fake::FakeInputPoster poster;
  InputInjector injector(poster);
  injector.PrepareForPartner(in.Flag(bits, 6), 1920, 1080);
  while (!in.Empty()) {
    const std::string_view bytes = in.Piece();
    PeerMessage m;
    m.Bytes = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    m.IsStopping = in.Flag(bits, 0) && in.Flag(bits, 1) && in.Flag(bits, 2);
    m.ServesSenderAsHost = !in.Flag(bits, 0);
    m.AllowOnlyViewing = in.Flag(bits, 1);
    m.FileTransferState = static_cast<TFileTransferState>((bits >> 2) % 3);
    m.VoiceWindowVisible = in.Flag(bits, 4);
    m.SenderDemonstrationMode = in.Flag(bits, 5);
    m.Binary = in.Flag(bits, 7);
    const PeerDecision d = ClassifyPeerMessage(m);
    if (m.IsStopping) FUZZ_CHECK(d.Action == PeerAction::Ignore);
    if (m.FileTransferState == TFileTransferState::Receiving && d.Action == PeerAction::FileData)
      FUZZ_CHECK(d.Data == m.Bytes);
    // Only what comes binary is file data.
    if (d.Action == PeerAction::FileData)
      FUZZ_CHECK(m.Binary && m.FileTransferState == TFileTransferState::Receiving);
    if (d.Action == PeerAction::InputTokens) {
      FUZZ_CHECK(m.ServesSenderAsHost && !m.AllowOnlyViewing);
      try {
        injector.InjectInput(d.Text);
      } catch (const std::runtime_error&) {
        // A bad number ends that message, as in the window's dispatch.
      }
    }
    if (d.Action == PeerAction::CursorShape) FUZZ_CHECK(d.Number >= 0 && d.Number <= 14);
  }
  return 0;
}
