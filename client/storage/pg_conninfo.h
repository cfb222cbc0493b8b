// What a server name says, before any connection: its form (a service
// name, a connection URI or a keyword string), the connection parameters
// handed to libpq, the password masked for display, and the TLS rule.
//
// TLS rule: when the user sets no sslmode (not in the server name, not in
// the service file, not in PGSSLMODE) and some host is neither a Unix
// socket nor a loopback address, the connection requires
// sslmode=verify-full. libpq's own default would fall back to plain text
// without a word. A user's own sslmode always holds; the old requiressl
// (in the server name or PGREQUIRESSL) is no sslmode of the user's: libpq
// turns requiressl=0 into "prefer" and requiressl=1 into "require", and
// neither turns the rule off.
// Tested by tests/client/pg_conninfo_test.cc.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace client::storage::pg {

enum class ServerForm { kService, kUri, kKeywords };

ServerForm FormOf(std::string_view server);

// Keyword and value arrays for PQconnectStartParams with expand_dbname = 1,
// each ending in nullptr. The strings live as long as the object.
class ConnectParams {
 public:
  ConnectParams(std::string_view server, bool require_verify_full);
  const char* const* keywords() const { return keyword_ptrs_.data(); }
  const char* const* values() const { return value_ptrs_.data(); }

 private:
  std::vector<std::string> keywords_, values_;
  std::vector<const char*> keyword_ptrs_, value_ptrs_;
};

// The server name with every password replaced by "****": the password of
// a URI's user part, a URI's password= parameter, a keyword string's
// password value. Everything else is kept byte for byte.
std::string MaskPassword(std::string_view server);

// True when the server name may hold a password (masking changes it, or the
// word "password" appears in it in any case).
bool MayHoldPassword(std::string_view server);

// True for a Unix socket folder (or no host: the default socket), and for
// localhost and loopback addresses (127.0.0.0/8, ::1, ::ffff:127.x.x.x).
bool IsLocalHost(std::string_view host);

// True when the server name itself gives `keyword` (a keyword string's key,
// or a URI's query parameter, percent-decoded), whatever its value.
bool NamesKeyword(std::string_view server, std::string_view keyword);

// What the user chose about TLS, apart from the resolved sslmode.
struct TlsChoice {
  bool sslmode = false;     // sslmode in the server name, or PGSSLMODE
  bool requiressl = false;  // requiressl in the server name, or PGREQUIRESSL
};

// The choice that `server` and the environment values (null when unset) make.
TlsChoice TlsChoiceOf(std::string_view server, const char* env_sslmode, const char* env_requiressl);

// The TLS rule. `hosts` and `hostaddrs` are libpq's comma-separated lists as
// resolved for the connection; `sslmode` is the resolved mode.
bool NeedsVerifyFull(std::string_view hosts, std::string_view hostaddrs, std::string_view sslmode,
                     TlsChoice choice);

}  // namespace client::storage::pg
