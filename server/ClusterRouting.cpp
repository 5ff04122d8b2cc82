// What lines do on a node of several: joins claim their ID in Redis, lines
// for IDs held on other nodes go through the holder's channel, and what
// other nodes send arrives here. The process-wide registry stays the map of
// this node's own IDs (it never has waiters here: a join waiting for an ID
// asks Redis again until it gets it or its wait ends).

#include "ClusterProtocol.h"
#include "Connection.h"
#include "StrictEnvelope.h"

namespace corvane::server {

namespace {

// How often a waiting join asks Redis again; also the retry of a claim
// that got no answer.
constexpr auto kClaimRetry = std::chrono::milliseconds(500);

}  // namespace

std::string EventLoop::HolderOf(ConnRef ref) const {
  return cluster::FormatHolder(shared_.cluster->tag, ref.loop, ref.conn);
}

void EventLoop::SendClaim(Connection& c) {
  if (!cluster_->Up()) {
    c.claimRetryAt = now_ + kClaimRetry;  // Redis is out of reach: the join waits
    return;
  }
  const std::string id = c.session.id();
  const auto local = shared_.registry->Lookup(id);
  const ConnRef ref = Ref(c);
  c.claimInFlight = true;
  cluster_->Claim(id, HolderOf(ref), c.joinHash, local ? HolderOf(*local) : std::string(), c.address,
                  !c.joinCounted,
                  [this, ref, id](ClusterMember::Claimed result) { OnClaimed(ref, id, result); });
}

void EventLoop::OnClaimed(ConnRef ref, const std::string& id, ClusterMember::Claimed result) {
  using Kind = ClusterMember::Claimed::Kind;
  const bool granted = result.kind == Kind::kGranted || result.kind == Kind::kOwner;
  Connection* c = Find(ref.conn);
  if (!c || c->session.state() != SignalSession::State::kWaiting || c->session.id() != id) {
    // The connection went meanwhile: give back what Redis gave it.
    if (granted) cluster_->Release(id, HolderOf(ref));
    return;
  }
  c->claimInFlight = false;
  if (result.kind != Kind::kLost) c->joinCounted = true;
  switch (result.kind) {
    case Kind::kLost:
    case Kind::kHeld:
      c->claimRetryAt = now_ + kClaimRetry;
      return;
    case Kind::kRateLimited:
      RefuseJoin(*c, id, JoinRefusal::kRateLimited);
      return;
    case Kind::kRefused:
      RefuseJoin(*c, id, JoinRefusal::kIdOwned);
      return;
    case Kind::kOwner:
    case Kind::kGranted:
      break;
  }
  if (c->displacedWhileWaiting) {
    // This claim may have been granted before another connection's took
    // the ID: Redis says who holds it now.
    c->displacedWhileWaiting = false;
    c->claimInFlight = true;
    cluster_->Verify(id, HolderOf(ref), [this, ref, id, result](bool holds) {
      Connection* w = Find(ref.conn);
      if (!w || w->session.state() != SignalSession::State::kWaiting || w->session.id() != id) {
        if (holds) cluster_->Release(id, HolderOf(ref));
        return;
      }
      w->claimInFlight = false;
      if (holds && !w->displacedWhileWaiting) return Granted(*w, id, result);
      Close(*w, CloseReason::kReplaced);
    });
    return;
  }
  Granted(*c, id, result);
}

void EventLoop::Granted(Connection& c, const std::string& id, ClusterMember::Claimed result) {
  const ConnRef ref = Ref(c);
  if (result.displaced) shared_.metrics->takeovers.fetch_add(1, std::memory_order_relaxed);
  // A connection of this node that held it was displaced by the ID's owner.
  if (const auto previous = shared_.registry->TakeOver(id, ref)) {
    if (previous->loop == index_) {
      Replaced(previous->conn, id);
    } else {
      shared_.loops[previous->loop]->PostReplaced(previous->conn, id);
    }
  }
  c.session.OnGranted();
  c.lastActivity = now_;
  Enqueue(c, JoinedLine());
}

void EventLoop::ReleaseInCluster(Connection& c) {
  if (c.session.state() != SignalSession::State::kRegistered) return;  // a claim on its way is given back
  const ConnRef ref = Ref(c);
  shared_.registry->Unregister(c.session.id(), ref);
  cluster_->Release(c.session.id(), HolderOf(ref));
}

void EventLoop::RelayThroughCluster(Connection& from, const std::string& to, std::string_view line) {
  if (!cluster_->Up()) {
    AnswerInvalidId(from);  // nobody here holds it, and the others cannot be asked
    return;
  }
  if (shared_.cluster->Busy(to, now_)) {
    NotDelivered(from, to, DropReason::kReceiverBusy);
    return;
  }
  // The address's answers are counted in Redis, but only when this
  // connection may have one at all.
  TokenBucket probe = from.invalidIds;
  const bool mayAnswer = probe.Take(shared_.invalidIdAnswers, now_);
  const ConnRef ref = Ref(from);
  cluster_->Route(ref.conn, to, cluster::DeliverMessage(HolderOf(ref), to, line), from.address, mayAnswer,
                  [this, ref, to](ClusterMember::Routed result) {
                    switch (result) {
                      case ClusterMember::Routed::kPublished:
                        shared_.metrics->clusterSent.fetch_add(1, std::memory_order_relaxed);
                        break;
                      case ClusterMember::Routed::kLost:
                        break;  // counted as a Redis failure
                      case ClusterMember::Routed::kShed:
                        // Its own lines fill its share of the link.
                        if (Connection* c = Find(ref.conn)) NotDelivered(*c, to, DropReason::kRateLimited);
                        break;
                      case ClusterMember::Routed::kUnknown:
                        if (Connection* c = Find(ref.conn)) AnswerInvalidId(*c, true);
                        break;
                      case ClusterMember::Routed::kUnknownUnanswered:
                        shared_.metrics->invalidIdUnansweredAddress.fetch_add(1, std::memory_order_relaxed);
                        break;
                    }
                  });
}

void EventLoop::OnNodeMessage(std::string_view text) {
  using Kind = cluster::NodeMessage::Kind;
  const auto m = cluster::ParseNodeMessage(text);
  if (!m || (m->kind != Kind::kDeliver && m->who.loop >= shared_.loops.size())) return;
  switch (m->kind) {
    case Kind::kDeliver: {
      const auto target = shared_.registry->Lookup(m->id);
      if (!target) {
        shared_.metrics->clusterLost.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      const std::string sender = cluster::FormatHolder(m->who.tag, m->who.loop, m->who.conn);
      if (target->loop == index_) {
        DeliverFromNode(target->conn, m->bytes, sender);
      } else {
        shared_.loops[target->loop]->PostDeliverFromNode(target->conn, std::string(m->bytes), sender);
      }
      return;
    }
    case Kind::kReplaced:
      if (m->who.loop == index_) {
        Replaced(m->who.conn, m->id);
      } else {
        shared_.loops[m->who.loop]->PostReplaced(m->who.conn, m->id);
      }
      return;
    case Kind::kNotDelivered:
      shared_.cluster->MarkBusy(m->id, now_);
      if (m->who.loop == index_) {
        if (Connection* c = Find(m->who.conn)) NotDelivered(*c, m->id, DropReason::kReceiverBusy);
      } else {
        shared_.loops[m->who.loop]->PostNotDelivered(m->who.conn, m->id);
      }
      return;
    case Kind::kHeartbeat:
      return;
  }
}

void EventLoop::DeliverFromNode(std::uint64_t conn, std::string_view bytes, const std::string& sender) {
  Connection* c = Find(conn);
  if (!c) {
    shared_.metrics->clusterLost.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (Enqueue(*c, bytes, Origin::kRelayed)) {
    // The sending node checked "from" against its connection's ID.
    Delivered(*c, ReadStrictEnvelope(bytes).from);
    shared_.metrics->clusterReceived.fetch_add(1, std::memory_order_relaxed);
  } else {
    TellSender(sender, c->session.id());
  }
}

void EventLoop::TellSender(const std::string& sender, const std::string& addressee) {
  const auto who = cluster::ParseHolder(sender);
  if (!who) return;
  if (who->tag != shared_.cluster->tag) {
    if (cluster_) cluster_->Publish(who->tag, cluster::NotDeliveredMessage(who->loop, who->conn, addressee));
  } else if (who->loop < shared_.loops.size()) {
    shared_.loops[who->loop]->PostNotDelivered(who->conn, addressee);
  }
}

void EventLoop::Republish() {
  if (!cluster_ || !cluster_->Up()) return;
  for (auto& [id, cp] : conns_) {
    Connection& c = *cp;
    if (c.closed || c.session.state() != SignalSession::State::kRegistered) continue;
    const ConnRef ref = Ref(c);
    const std::string idText = c.session.id();
    cluster_->Republish(idText, HolderOf(ref), c.joinHash, [this, ref, idText](bool kept) {
      if (kept) return;
      // Taken by its owner, or by another node while this one was cut off.
      Replaced(ref.conn, idText);
    });
  }
}

}  // namespace corvane::server
