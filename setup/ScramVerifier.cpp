#include "setup/ScramVerifier.h"

#include <libpq-fe.h>

#include <memory>

namespace {

struct ConnFree {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct MemFree {
  void operator()(char* p) const { PQfreemem(p); }
};

}  // namespace

std::string MakeScramVerifier(const std::string& password, const std::string& user) {
  // libpq wants a connection object for its error texts; one made from a
  // connection string it refuses is never connected, so nothing leaves the
  // process.
  std::unique_ptr<PGconn, ConnFree> conn(PQconnectStart("zarnpc_no_connection=1"));
  if (!conn) return "";
  std::unique_ptr<char, MemFree> verifier(
      PQencryptPasswordConn(conn.get(), password.c_str(), user.c_str(), "scram-sha-256"));
  return verifier ? std::string(verifier.get()) : std::string();
}
