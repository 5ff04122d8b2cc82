#include "webrtc/engine/FrameSink.h"

#include <QDebug>

namespace corvane::webrtc::engine {

void FrameSink::Deliver(DecodedFrame frame) {
  const I420Planes& p = frame.Planes;
  if (p.Y == nullptr || p.U == nullptr || p.V == nullptr || p.Width <= 0 || p.Height <= 0) return;
  const int width = p.Width, height = p.Height;
  const auto result = mailbox_.Put(std::move(frame));
  if (result == LatestFrameMailbox<DecodedFrame>::PutResult::Refused) return;
  qDebug().noquote() << QStringLiteral("rendered_frame cnt:%1 %2x%3")
                            .arg(mailbox_.GetCounts().Put)
                            .arg(width)
                            .arg(height);
  if (result == LatestFrameMailbox<DecodedFrame>::PutResult::First && frameWaiting_) frameWaiting_();
}

}  // namespace corvane::webrtc::engine
