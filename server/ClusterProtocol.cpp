#include "ClusterProtocol.h"

#include "Bindings.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <cstdlib>

namespace corvane::server::cluster {

namespace {

std::string Hex(const unsigned char* bytes, std::size_t n) {
  return ToHex(std::string_view(reinterpret_cast<const char*>(bytes), n));
}

std::string AddressHex(const AddressKey& a) {
  // Family 4: four bytes; family 6: the /64.
  return Hex(a.bytes.data(), a.bytes[0] == 4 ? 5 : a.bytes.size());
}

template <typename T>
bool ParseNumber(std::string_view text, T& out) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, out);
  return !text.empty() && ec == std::errc() && p == end;
}

// Splits off the text up to the first `sep`; false when there is none.
bool Take(std::string_view& text, char sep, std::string_view& head) {
  const auto at = text.find(sep);
  if (at == std::string_view::npos) return false;
  head = text.substr(0, at);
  text.remove_prefix(at + 1);
  return true;
}

// A token bucket kept in a Redis hash: "t" tokens at time "s" (seconds).
// Its key expires once it would be full again, so idle addresses cost
// nothing. Returns true and takes a token, or false.
constexpr std::string_view kBucketLua = R"lua(
local function take(bucket, rate, burst)
  if rate <= 0 or burst <= 0 then return true end
  local t = redis.call('TIME')
  local now = tonumber(t[1]) + tonumber(t[2]) / 1000000
  local b = redis.call('HMGET', bucket, 't', 's')
  local tokens = burst
  if b[1] and b[2] then
    tokens = math.min(burst, tonumber(b[1]) + math.max(0, now - tonumber(b[2])) * rate)
  end
  if tokens < 1 then return false end
  redis.call('HSET', bucket, 't', tostring(tokens - 1), 's', string.format('%.6f', now))
  redis.call('EXPIRE', bucket, math.ceil(burst / rate) + 1)
  return true
end
local function tagof(holder) return string.match(holder, '^(%x+)%.') end
-- Whether unbound IDs are held back: Redis has no generation (it is new or
-- lost its data and no node has looked yet), or nodes that were live may
-- still hold IDs whose registrations are not back.
local function republishing(gen, now)
  local f = redis.call('HGETALL', gen)
  if #f == 0 then return true end
  for i = 1, #f, 2 do
    local k = f[i]
    if (k == 's' or string.sub(k, 1, 2) == 'p:') and tonumber(f[i + 1]) > now then return true end
  end
  return false
end
local function seconds() return tonumber(redis.call('TIME')[1]) end
)lua";

Script MakeScript(std::string_view body) {
  std::string text = std::string(kBucketLua) + std::string(body);
  std::string sha1 = Sha1Hex(text);
  return Script{std::move(text), std::move(sha1)};
}

}  // namespace

std::string IdKey(std::string_view id) { return std::string(kKeyPrefix) + "i:" + std::string(id); }
std::string NodeKeyPrefix() { return std::string(kKeyPrefix) + "n:"; }
std::string ChannelPrefix() { return std::string(kKeyPrefix) + "c:"; }
std::string GenerationKey() { return std::string(kKeyPrefix) + "g"; }
std::string LiveNodesKey() { return std::string(kKeyPrefix) + "l"; }
std::string NodeKey(std::string_view tag) { return NodeKeyPrefix() + std::string(tag); }
std::string Channel(std::string_view tag) { return ChannelPrefix() + std::string(tag); }
std::string JoinBucketKey(const AddressKey& a) { return std::string(kKeyPrefix) + "aj:" + AddressHex(a); }
std::string InvalidIdBucketKey(const AddressKey& a) { return std::string(kKeyPrefix) + "aq:" + AddressHex(a); }

std::string NewNodeTag() {
  unsigned char bytes[6];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no randomness, no safe tag
  return Hex(bytes, sizeof bytes);
}

std::string FormatHolder(std::string_view tag, unsigned loop, std::uint64_t conn) {
  std::string out(tag);
  out += '.';
  out += std::to_string(loop);
  out += '.';
  out += std::to_string(conn);
  return out;
}

std::optional<Holder> ParseHolder(std::string_view text) {
  std::string_view tag, loop;
  if (!Take(text, '.', tag) || !Take(text, '.', loop) || tag.empty()) return std::nullopt;
  for (const char c : tag)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  Holder h;
  h.tag = tag;
  if (!ParseNumber(loop, h.loop) || !ParseNumber(text, h.conn)) return std::nullopt;
  return h;
}

std::string DeliverMessage(std::string_view senderHolder, std::string_view to, std::string_view line) {
  std::string out;
  out.reserve(4 + senderHolder.size() + to.size() + line.size() + 2);
  out += "D ";
  out += senderHolder;
  out += ' ';
  out += to;
  out += '\n';
  out += line;
  out += "\r\n";
  return out;
}

std::string ReplacedMessage(unsigned loop, std::uint64_t conn, std::string_view id) {
  return "R " + std::to_string(loop) + "." + std::to_string(conn) + " " + std::string(id);
}

std::string NotDeliveredMessage(unsigned loop, std::uint64_t conn, std::string_view addressee) {
  return "N " + std::to_string(loop) + "." + std::to_string(conn) + " " + std::string(addressee);
}

std::optional<NodeMessage> ParseNodeMessage(std::string_view text) {
  NodeMessage m;
  if (text == kHeartbeatMessage) return m;
  if (text.size() < 2 || text[1] != ' ') return std::nullopt;
  const char kind = text[0];
  text.remove_prefix(2);
  std::string_view who, id;
  if (kind == 'D') {
    std::string_view header;
    if (!Take(text, '\n', header) || !Take(header, ' ', who) || header.empty()) return std::nullopt;
    const auto holder = ParseHolder(who);
    if (!holder || text.size() < 2 || text.substr(text.size() - 2) != "\r\n") return std::nullopt;
    m.kind = NodeMessage::Kind::kDeliver;
    m.who = *holder;
    m.id = header;
    m.bytes = text;
    return m;
  }
  if (kind != 'R' && kind != 'N') return std::nullopt;
  std::string_view loop;
  if (!Take(text, ' ', who) || text.empty() || !Take(who, '.', loop)) return std::nullopt;
  if (!ParseNumber(loop, m.who.loop) || !ParseNumber(who, m.who.conn)) return std::nullopt;
  m.kind = kind == 'R' ? NodeMessage::Kind::kReplaced : NodeMessage::Kind::kNotDelivered;
  m.id = text;
  return m;
}

std::string Sha1Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha1(), nullptr) != 1) std::abort();
  return Hex(digest, len);
}

const Script& ClaimScript() {
  static const Script s = MakeScript(R"lua(
local key, bucket, gen = KEYS[1], KEYS[2], KEYS[3]
local me, hash, tag, here = ARGV[1], ARGV[2], ARGV[3], ARGV[4]
local nodes, chans, id = ARGV[7], ARGV[8], ARGV[9]
if not take(bucket, tonumber(ARGV[5]), tonumber(ARGV[6])) then return {'rate'} end
local cur = redis.call('HMGET', key, 'n', 'h')
local holder, bound = cur[1], cur[2]
-- A holder on this node is live if the node says so; elsewhere, if its node
-- still has a heartbeat.
local function live(h)
  local t = tagof(h)
  if not t then return false end
  if t == tag then return h == here end
  return redis.call('EXISTS', nodes .. t) == 1
end
if bound then
  if bound ~= hash then return {'refused'} end
  redis.call('HSET', key, 'n', me)
  if holder and holder ~= me and live(holder) then
    local t = tagof(holder)
    if t ~= tag then
      redis.call('PUBLISH', chans .. t, 'R ' .. string.sub(holder, #t + 2) .. ' ' .. id)
    end
    return {'owner', '1'}
  end
  return {'owner', '0'}
end
-- A connection of this node that holds it counts even if Redis has lost it
-- (its registration is on its way back).
if (holder and holder ~= me and live(holder)) or (here ~= '' and here ~= me) then return {'held'} end
-- Redis lost its data: an online copy may hold this ID, bound, and its
-- node has not published it again yet.
if republishing(gen, seconds()) then return {'held'} end
if hash ~= '' then
  redis.call('HSET', key, 'n', me, 'h', hash)
else
  redis.call('HSET', key, 'n', me)
end
return {'granted'}
)lua");
  return s;
}

const Script& HeartbeatScript() {
  static const Script s = MakeScript(R"lua(
local nodeKey, gen, liveKey = KEYS[1], KEYS[2], KEYS[3]
local name, ttl, known, proposal = ARGV[1], tonumber(ARGV[2]), ARGV[3], ARGV[4]
local wait, tag = tonumber(ARGV[5]), ARGV[6]
local now = seconds()
local had = redis.call('SET', nodeKey, name, 'EX', ttl, 'GET')
local g = redis.call('HGET', gen, 'g')
local known_live = 0
for i = 7, #ARGV - 1, 2 do
  if tonumber(ARGV[i + 1]) > now then known_live = known_live + 1 end
end
if not g then
  g = proposal
  redis.call('HSET', gen, 'g', g)
  -- Nobody known: nodes that knew who was live may still be on their way.
  if known_live == 0 then redis.call('HSET', gen, 's', now + wait) end
end
local state = 'same'
if g ~= known then
  state = 'new'
  -- Every node this one knew to be live publishes its registrations again
  -- before an unbound ID is granted, or is dead by the time its heartbeat
  -- would have ended.
  for i = 7, #ARGV - 1, 2 do
    local who, ends = ARGV[i], tonumber(ARGV[i + 1])
    if ends > now and redis.call('HEXISTS', gen, 'd:' .. who) == 0 then
      redis.call('HSETNX', gen, 'p:' .. who, ends)
    end
  end
elseif not had then
  state = 'renewed'
end
redis.call('ZADD', liveKey, now + ttl, tag)
redis.call('ZREMRANGEBYSCORE', liveKey, '-inf', now)
local out = {state, g, republishing(gen, now) and '1' or '0'}
local live = redis.call('ZRANGEBYSCORE', liveKey, now, '+inf', 'WITHSCORES')
for i = 1, #live do out[#out + 1] = live[i] end
return out
)lua");
  return s;
}

const Script& RepublishedScript() {
  static const Script s = MakeScript(R"lua(
if redis.call('HGET', KEYS[1], 'g') ~= ARGV[1] then return 0 end
redis.call('HDEL', KEYS[1], 'p:' .. ARGV[2])
redis.call('HSET', KEYS[1], 'd:' .. ARGV[2], '1')
return 1
)lua");
  return s;
}

const Script& RouteScript() {
  static const Script s = MakeScript(R"lua(
local tag, rate, burst, nodes, chans = ARGV[1], tonumber(ARGV[2]), tonumber(ARGV[3]), ARGV[4], ARGV[5]
local alive, results = {}, {}
for i = 1, #KEYS / 2 do
  local result = 0
  local h = redis.call('HGET', KEYS[2 * i - 1], 'n')
  local t = h and tagof(h)
  -- The sender's own node asked its own registry first: its entries here
  -- are stale.
  if t and t ~= tag then
    if alive[t] == nil then alive[t] = redis.call('EXISTS', nodes .. t) == 1 end
    if alive[t] then
      redis.call('PUBLISH', chans .. t, ARGV[4 + 2 * i])
      result = 1
    end
  end
  if result == 0 and ARGV[5 + 2 * i] == '1' and not take(KEYS[2 * i], rate, burst) then result = -1 end
  results[i] = result
end
return results
)lua");
  return s;
}

const Script& ReleaseScript() {
  static const Script s = MakeScript(R"lua(
local cur = redis.call('HMGET', KEYS[1], 'n', 'h')
if cur[1] ~= ARGV[1] then return 0 end
if cur[2] then redis.call('HDEL', KEYS[1], 'n') else redis.call('DEL', KEYS[1]) end
return 1
)lua");
  return s;
}

const Script& RepublishScript() {
  static const Script s = MakeScript(R"lua(
local cur = redis.call('HMGET', KEYS[1], 'n', 'h')
local holder, bound = cur[1], cur[2]
local me, hash = ARGV[1], ARGV[2]
if bound and bound ~= hash then return 0 end
if holder and holder ~= me then
  local t = tagof(holder)
  if t and t ~= ARGV[4] and redis.call('EXISTS', ARGV[3] .. t) == 1 then return 0 end
end
if hash ~= '' and not bound then
  redis.call('HSET', KEYS[1], 'n', me, 'h', hash)
else
  redis.call('HSET', KEYS[1], 'n', me)
end
return 1
)lua");
  return s;
}

}  // namespace corvane::server::cluster
