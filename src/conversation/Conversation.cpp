#include "conversation/Conversation.h"

#include <utility>

#include "i18n/Format.h"
#include "signaling/ConnectFlow.h"

namespace corvane::conversation {

QString ChatCommand(const QString& text) { return QStringLiteral("CHAT") + text; }

bool IsBlankChatMessage(const QString& text) {
  for (const QChar c : text)
    if (c.unicode() > 32) return false;
  return true;
}

QString OwnChatLine(const QString& me, const QString& text) { return me + QLatin1Char(' ') + text; }

QString PartnerChatLine(const QString& userName, const QString& partnerId, const QString& text) {
  return userName + QStringLiteral(" (") + partnerId + QStringLiteral("): ") + text;
}

bool ChatOutbox::Submit(const QString& text, bool sendingFile) {
  // Behind a held line, a new one waits too.
  if (!sendingFile && held_.isEmpty()) return true;
  held_ << text;
  return false;
}

QStringList ChatOutbox::Release() { return std::exchange(held_, {}); }

QString NextListeningText(const QString& current, const QString& listening) {
  if (current == listening + QStringLiteral("......")) return listening;
  return current + QLatin1Char('.');
}

std::vector<AudioSwitch> AudioSwitchesFor(bool isViewerRole, const std::string& currentPeerId,
                                          const std::vector<std::string>& peers, bool enable) {
  std::vector<AudioSwitch> out;
  if (isViewerRole && currentPeerId.empty()) return out;
  for (const std::string& id : peers) {
    if (isViewerRole && enable && id != currentPeerId) continue;
    out.push_back({id, enable});
  }
  return out;
}

QString SpeakCaption(bool isViewerRole, const QString& currentPeerId, const QStringList& recentConnections,
                     const QStringList& partnerLabels, const TranslateFn& tr) {
  if (isViewerRole && !currentPeerId.isEmpty()) {
    QString partner = signaling::FindRecentEntry(recentConnections, currentPeerId);
    if (partner.isEmpty()) partner = partnerLabels.size() == 1 ? partnerLabels.front() : currentPeerId;
    return FormatS(tr(QStringLiteral("Talk to %s")), partner);
  }
  // A host talks to every partner: one is named, several are not.
  if (!isViewerRole && partnerLabels.size() == 1) return FormatS(tr(QStringLiteral("Talk to %s")), partnerLabels.front());
  return tr(QStringLiteral("Talk to Remote Users"));
}

QString NoSpeakMessage(bool partnerViewOnly, const QString& productName, const TranslateFn& tr) {
  const QString crlf = QStringLiteral("\r\n");
  QString text = tr(QStringLiteral(
                     "The remote user is not able to answer, because the speaking function is currently "
                     "disabled on his side.")) +
                 crlf + crlf;
  if (partnerViewOnly)
    return text + FormatS(tr(QStringLiteral("Ask user to select the \"Speak...\" item in the main menu of his %s.")),
                          productName);
  return text +
         FormatS(tr(QStringLiteral("Select the \"Speak...\" item in the main menu of remote %s.")), productName) +
         crlf + tr(QStringLiteral("Or ask user to do it."));
}

}  // namespace corvane::conversation
