// What the lines of a connection do: register, relay, answer, and the
// hand-overs between loops. The sockets are EventLoop.cpp's business.

#include <chrono>

#include "Connection.h"
#include "Ownership.h"
#include "signaling/protocol/Envelope.h"

namespace corvane::server {

const std::string& JoinedLine() {
  static const std::string line = [] {
    signaling::Envelope e;
    e.msg = "joined";
    return signaling::WriteEnvelope(e) + "\r\n";
  }();
  return line;
}

namespace {

const std::string& InvalidIdLine() {
  static const std::string line = [] {
    signaling::Envelope e;
    e.msg = "invalid_id";
    return signaling::WriteEnvelope(e) + "\r\n";
  }();
  return line;
}

std::string JoinRefusedLine(const std::string& id, JoinRefusal reason) {
  signaling::Envelope e;
  e.msg = "join_refused";
  e.type = JoinRefusalName(reason);
  e.payload = id;
  return signaling::WriteEnvelope(e) + "\r\n";
}

std::string NotDeliveredLine(const std::string& addressee, DropReason reason) {
  signaling::Envelope e;
  e.msg = "not_delivered";
  e.type = DropReasonName(reason);
  e.payload = addressee.substr(0, kMaxIdBytes);  // no longer than any ID that can be registered
  return signaling::WriteEnvelope(e) + "\r\n";
}

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool EventLoop::HandleLine(Connection& c, std::string_view line) {
  using Kind = SignalSession::Action::Kind;
  auto action = c.session.OnLine(line);
  switch (action.kind) {
    case Kind::kIgnore:
    case Kind::kKeepAlive:
      break;
    case Kind::kRefuse:
      shared_.metrics->Refused(action.refusal);
      break;
    case Kind::kJoin:
      Join(c, std::move(action.arg), action.secret);
      break;
    case Kind::kRejoin:
      Enqueue(c, JoinedLine());
      break;
    case Kind::kRelay:
      // An answer owed to a partner is paid for by the partner's line; the
      // sender's own rate pays for the rest.
      if (action.init && !MayInit(c, action.arg)) {
        NotDelivered(c, action.arg, DropReason::kRateLimited);
      } else if (!c.partners.TakeAnswer(action.arg) && !c.messages.Take(shared_.messages, now_)) {
        NotDelivered(c, action.arg, DropReason::kRateLimited);
      } else {
        Relay(c, action.arg, line);
      }
      break;
    case Kind::kTurn: {
      signaling::Envelope e;
      e.msg = "publicturn";
      e.type = action.arg;
      e.payload = TurnCredentialsPayload(shared_.turn, c.session.id(), UnixNow());
      shared_.metrics->turnCredentials.fetch_add(1, std::memory_order_relaxed);
      Enqueue(c, signaling::WriteEnvelope(e) + "\r\n");
      break;
    }
  }
  return !c.closed;
}

void EventLoop::Join(Connection& c, std::string id, const std::string& secret) {
  if (cluster_) {
    // Redis knows who holds and who owns the ID; the address's joins are
    // counted there too, for all nodes together. The network's are
    // counted by each node.
    if (!shared_.addresses->TakeNetworkJoin(c.address, now_)) {
      RefuseJoin(c, id, JoinRefusal::kRateLimited);
      return;
    }
    c.joinHash = BindingHash(id, secret);
    c.waitingSince = now_;
    c.joinCounted = false;
    SendClaim(c);
    return;
  }
  if (!shared_.addresses->TakeJoin(c.address, now_)) {
    RefuseJoin(c, id, JoinRefusal::kRateLimited);
    return;
  }
  std::string hash = BindingHash(id, secret);
  const ClaimResult r =
      ClaimId(*shared_.bindings, *shared_.registry, id, hash, Ref(c), BindingOrigin(c.address));
  switch (r.kind) {
    case ClaimResult::Kind::kRefused:
      RefuseJoin(c, id, r.overQuota ? JoinRefusal::kRateLimited : JoinRefusal::kIdOwned);
      HandOver(r.promoted, id);
      return;
    case ClaimResult::Kind::kWaiting:
      c.waitingSince = now_;
      c.joinHash = std::move(hash);
      return;
    case ClaimResult::Kind::kGranted:
      break;
  }
  if (r.displaced) {
    shared_.metrics->takeovers.fetch_add(1, std::memory_order_relaxed);
    if (r.displaced->loop == index_) {
      Replaced(r.displaced->conn, id);
    } else {
      shared_.loops[r.displaced->loop]->PostReplaced(r.displaced->conn, id);
    }
  }
  c.joinHash = std::move(hash);
  Admit(c);
}

void EventLoop::Admit(Connection& c) {
  const std::string id = c.session.id();
  if (shared_.registry->Lookup(id) != Ref(c)) {
    // Taken over by the owner's other connection while this one waited.
    Close(c, CloseReason::kReplaced);
    return;
  }
  if (!c.joinHash.empty()) {
    switch (shared_.bindings->DurabilityOf(id, c.joinHash)) {
      case IBindingStore::Durability::kPending:
        // "joined" promises the binding survives a crash: not before the sync.
        if (!c.awaitingDurable) {
          c.awaitingDurable = true;
          c.waitingSince = now_;
          undurable_.push_back(c.id);
        }
        return;
      case IBindingStore::Durability::kLost: {
        // Not on disk, so not granted: after a restart anyone could bind it.
        c.awaitingDurable = false;
        const auto next = shared_.registry->Unregister(id, Ref(c));
        RefuseJoin(c, id, JoinRefusal::kUnavailable);
        HandOver(next, id);
        return;
      }
      case IBindingStore::Durability::kDurable:
        shared_.bindings->Used(id);
        break;
    }
  }
  c.awaitingDurable = false;
  c.joinHash.clear();
  c.session.OnGranted();
  c.lastActivity = now_;
  Enqueue(c, JoinedLine());
}

void EventLoop::BindingsSettled() {
  std::vector<std::uint64_t> listed;
  listed.swap(undurable_);  // Admit lists again those still pending
  for (const auto id : listed) {
    Connection* c = Find(id);
    if (!c || !c->awaitingDurable) continue;
    c->awaitingDurable = false;
    Admit(*c);
  }
}

void EventLoop::RefuseJoin(Connection& c, const std::string& id, JoinRefusal reason) {
  shared_.metrics->JoinRefused(reason);
  c.session.OnJoinRefused();
  c.joinHash.clear();
  Enqueue(c, JoinRefusedLine(id, reason));
}

void EventLoop::Relay(Connection& from, const std::string& to, std::string_view line) {
  const auto target = shared_.registry->Lookup(to);
  if (!target) {
    if (cluster_) {
      RelayThroughCluster(from, to, line);
    } else {
      AnswerInvalidId(from);
    }
    return;
  }
  if (target->loop == index_) {
    Connection* t = Find(target->conn);
    if (!t) return;
    if (Enqueue(*t, line, Origin::kRelayed, "\r\n")) {
      Delivered(*t, from.session.id());
    } else {
      NotDelivered(from, to, DropReason::kReceiverBusy);
    }
    return;
  }
  std::string bytes;
  bytes.reserve(line.size() + 2);
  bytes.append(line);
  bytes.append("\r\n");
  shared_.loops[target->loop]->PostDeliver(target->conn, std::move(bytes), Ref(from), from.session.id());
}

void EventLoop::Delivered(Connection& to, std::string_view from) {
  shared_.metrics->linesRelayed.fetch_add(1, std::memory_order_relaxed);
  to.partners.Heard(from);
}

bool EventLoop::MayInit(Connection& c, const std::string& to) {
  if (c.partners.Knows(to)) return true;  // it spoke to this connection: not a probe
  if (!c.newInits.Take(shared_.newInits, now_)) {
    shared_.metrics->initsRefusedConnection.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  if (!shared_.addresses->TakeNewInit(c.address, now_)) {
    shared_.metrics->initsRefusedAddress.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void EventLoop::AnswerInvalidId(Connection& c, bool addressChecked) {
  // Unlimited answers would tell a prober which IDs are online.
  if (!c.invalidIds.Take(shared_.invalidIdAnswers, now_)) {
    shared_.metrics->invalidIdUnansweredConnection.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (!addressChecked && !shared_.addresses->TakeInvalidIdAnswer(c.address, now_)) {
    shared_.metrics->invalidIdUnansweredAddress.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  shared_.metrics->invalidId.fetch_add(1, std::memory_order_relaxed);
  Enqueue(c, InvalidIdLine());
}

void EventLoop::NotDelivered(Connection& sender, const std::string& addressee, DropReason reason) {
  shared_.metrics->Dropped(reason);
  if (reason == DropReason::kReceiverBusy) {
    // Not the sender's doing: never counted against it, and told only now
    // and then, or a receiver that does not read would fill the sender's
    // queue with notices.
    if (sender.busyNotices.Take(shared_.busyNotices, now_)) Enqueue(sender, NotDeliveredLine(addressee, reason));
    return;
  }
  if (!sender.drops.Take(shared_.drops, now_)) {
    Close(sender, CloseReason::kFlooding);
    return;
  }
  Enqueue(sender, NotDeliveredLine(addressee, reason));
}

void EventLoop::HandOver(std::optional<ConnRef> promoted, const std::string& id) {
  if (!promoted) return;
  if (promoted->loop == index_) {
    Grant(promoted->conn, id);
  } else {
    shared_.loops[promoted->loop]->PostGrant(promoted->conn, id);
  }
}

void EventLoop::Grant(std::uint64_t conn, const std::string& id) {
  Connection* c = Find(conn);
  if (!c || c->session.state() != SignalSession::State::kWaiting || c->session.id() != id) {
    // It went away meanwhile: pass the ID on to the next in line.
    HandOver(shared_.registry->Unregister(id, ConnRef{index_, conn}), id);
    return;
  }
  // The ID may have been bound while this join waited.
  if (const HoldVerdict v = MayHoldGrantedId(*shared_.bindings, id, c->joinHash, BindingOrigin(c->address));
      v != HoldVerdict::kMayHold) {
    const auto next = shared_.registry->Unregister(id, Ref(*c));
    RefuseJoin(*c, id, v == HoldVerdict::kOverQuota ? JoinRefusal::kRateLimited : JoinRefusal::kIdOwned);
    HandOver(next, id);
    return;
  }
  Admit(*c);
}

void EventLoop::Replaced(std::uint64_t conn, const std::string& id) {
  Connection* c = Find(conn);
  if (!c || c->session.id() != id) return;
  if (c->session.state() == SignalSession::State::kRegistered || c->awaitingDurable) {
    Close(*c, CloseReason::kReplaced);
  } else if (c->session.state() == SignalSession::State::kWaiting) {
    c->displacedWhileWaiting = true;  // ClusterRouting.cpp
  }
}

void EventLoop::DrainInbox() {
  std::vector<Posted> work;
  {
    std::lock_guard lock(inboxMutex_);
    work.swap(inbox_);
  }
  for (auto& p : work) {
    switch (p.kind) {
      case Posted::Kind::kDeliver:
        if (!p.remote.empty()) {
          DeliverFromNode(p.conn, p.data, p.remote);
        } else if (Connection* c = Find(p.conn)) {
          if (Enqueue(*c, p.data, Origin::kRelayed)) {
            Delivered(*c, p.from);
          } else {
            // Tell the sender on its own loop; the addressee is the ID
            // this connection holds.
            shared_.loops[p.sender.loop]->PostNotDelivered(p.sender.conn, c->session.id());
          }
        }
        break;
      case Posted::Kind::kGrant:
        Grant(p.conn, p.data);
        break;
      case Posted::Kind::kReplaced:
        Replaced(p.conn, p.data);
        break;
      case Posted::Kind::kNotDelivered:
        if (Connection* c = Find(p.conn)) NotDelivered(*c, p.data, DropReason::kReceiverBusy);
        break;
      case Posted::Kind::kBindingsSettled:
        BindingsSettled();
        break;
      case Posted::Kind::kShed:
        ShedUnregistered();
        break;
    }
  }
}

}  // namespace corvane::server
