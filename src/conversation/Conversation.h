#pragma once

// The pure rules of chat and voice: the forms of chat lines, the voice
// window's status text, which sessions' microphones a switch reaches, and
// the texts shown to the user. Texts come in already translated, or with the
// translation function to use. Main thread only.

#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

namespace corvane::conversation {

using TranslateFn = std::function<QString(const QString&)>;

// --- chat ---

QString ChatCommand(const QString& text);
// Nothing but characters up to code 32: such a message is not sent.
bool IsBlankChatMessage(const QString& text);
// "Me:" (translated), a space and the message as typed.
QString OwnChatLine(const QString& me, const QString& text);
// The partner's display name, " (", its ID, "): " and the message.
QString PartnerChatLine(const QString& userName, const QString& partnerId, const QString& text);

// Chat lines typed while this side sends a file wait until it sends none:
// a partner of an older kind takes every message that arrives during its
// file for file data. Lines keep their order.
class ChatOutbox {
 public:
  // A line typed now: true when it may go at once, false when it is held.
  bool Submit(const QString& text, bool sendingFile);
  // This side sends no file now: the held lines, in order, to go now.
  QStringList Release();
  bool HasHeld() const { return !held_.isEmpty(); }

 private:
  QStringList held_;
};

// --- voice ---

// The status text one second later: one more dot, and after six dots the
// text without any.
QString NextListeningText(const QString& current, const QString& listening);

// One session's microphone to switch.
struct AudioSwitch {
  std::string PeerId;
  bool On = false;
  bool operator==(const AudioSwitch&) const = default;
};

// What switching this side's voice on or off does to the sessions: a viewer
// talks to its current partner only but falls silent towards everybody; a
// viewer without a partner does nothing; a host talks to, or falls silent
// towards, every viewer.
std::vector<AudioSwitch> AudioSwitchesFor(bool isViewerRole, const std::string& currentPeerId,
                                          const std::vector<std::string>& peers, bool enable);

// The voice window's caption names the partner: on a viewer, "Talk to %s"
// with the history line that carries the partner's ID, or else the
// partner's own label; on a host with one partner, that partner's label.
// Otherwise (no partner, or a host with several) "Talk to Remote Users".
// `partnerLabels`: "Name (ID)" of each partner in session.
QString SpeakCaption(bool isViewerRole, const QString& currentPeerId, const QStringList& recentConnections,
                     const QStringList& partnerLabels, const TranslateFn& tr);

// The notice a viewer gets when the host's voice window is closed; it tells
// the user to ask the host's user when the host only shows its screen.
QString NoSpeakMessage(bool partnerViewOnly, const QString& productName, const TranslateFn& tr);

}  // namespace corvane::conversation
