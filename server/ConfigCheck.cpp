// --check-config: what an operator reads before starting the service.

#include <unistd.h>

#include "Options.h"
#include "TlsContext.h"

namespace corvane::server {

namespace {

bool Readable(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

}  // namespace

ConfigReport CheckConfig(const Options& o) {
  ConfigReport r;
  auto missing = [&r](const std::string& text) {
    r.lines.push_back("missing: " + text);
    r.ok = false;
  };
  if (!o.configFile.empty()) r.lines.push_back("settings file: " + o.configFile);
  r.lines.push_back("listen: " + o.listen);
  if (o.certFile.empty())
    missing("the certificate (cert = FILE)");
  else if (!Readable(o.certFile))
    missing("the certificate " + o.certFile + " cannot be read");
  if (o.keyFile.empty())
    missing("the private key (key = FILE)");
  else if (!Readable(o.keyFile))
    missing("the private key " + o.keyFile + " cannot be read");
  if (Readable(o.certFile) && Readable(o.keyFile)) {
    std::string error;
    if (CreateServerTlsContext(o.certFile, o.keyFile, error))
      r.lines.push_back("certificate and key: " + o.certFile + ", " + o.keyFile);
    else
      missing("a usable certificate and key: " + error);
  }
  if (o.turnUrl.empty())
    r.lines.push_back("TURN: off (set turn-url to hand out a TURN server; copies behind strict firewalls then "
                      "still connect)");
  else
    r.lines.push_back("TURN: " + o.turnUrl + ", with its secret");
  if (!o.redis.empty()) r.lines.push_back("redis: " + o.redis);
  if (!o.metrics.empty()) r.lines.push_back("metrics: " + o.metrics);
  for (const std::string& n : o.notes) r.lines.push_back("note: " + n);
  r.lines.push_back(r.ok ? "the server can start with these settings" : "the server cannot start: see above");
  return r;
}

}  // namespace corvane::server
