// Server names: form, connection parameters, masking, the TLS rule.
#include "client/storage/pg_conninfo.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "client/ascii_case.h"

namespace client::storage::pg {
namespace {

// Works on server names purely as text and opens no connection. FormOf sorts a name into URI,
// keyword string or service name, and masking, keyword lookup and the parameter arrays branch on
// that. WalkKeywords is the one parser of keyword strings, shared by MaskKeywords and
// NamesKeyword. For the TLS rule, TlsChoiceOf records what the user set and NeedsVerifyFull weighs
// it against the resolved hosts and mode; its answer decides whether ConnectParams is built with
// require_verify_full.
constexpr std::string_view kMasked = "****";

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The cast is needed because isspace is undefined for negative values, which a plain char above
// 0x7F can have.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToAsciiLower(c);
  return out;
}

// Empty parts are kept, so positions in two parallel lists stay aligned: "a,,b" gives three parts,
// and an empty list gives one empty part.
std::vector<std::string_view> SplitList(std::string_view list, char separator = ',') {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = list.find(separator, start);
    parts.push_back(list.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return parts;
}

std::string MaskUri(std::string_view uri) {
  std::size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return std::string(uri);
  std::size_t authority = scheme_end + 3;
  std::size_t authority_end = uri.find_first_of("/?", authority);
  if (authority_end == std::string_view::npos) authority_end = uri.size();
  std::string out(uri.substr(0, authority));
  std::string_view auth = uri.substr(authority, authority_end - authority);
  // The last '@' ends the user part, so an unescaped '@' within a password is masked along with
  // the rest of it.
  std::size_t at = auth.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view user = auth.substr(0, at);
    std::size_t colon = user.find(':');
    if (colon != std::string_view::npos) {
      out += user.substr(0, colon + 1);
      out += kMasked;
    } else {
      out += user;
    }
    out += auth.substr(at);
  } else {
    out += auth;
  }
  std::size_t query = uri.find('?', authority_end);
  // Copies the path between authority and query; without a query, npos as the length takes
  // everything left.
  out += uri.substr(authority_end, query == std::string_view::npos ? query : query - authority_end);
  if (query == std::string_view::npos) return out;
  // Parameters of the query part, each key=value, joined by '&'.
  std::size_t pos = query + 1;
  out += '?';
  for (;;) {
    std::size_t amp = uri.find('&', pos);
    std::string_view param = uri.substr(pos, amp == std::string_view::npos ? amp : amp - pos);
    std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && Lower(param.substr(0, eq)) == "password") {
      out += param.substr(0, eq + 1);
      out += kMasked;
    } else {
      out += param;
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    pos = amp + 1;
  }
  return out;
}

// Keyword strings as libpq reads them: key = value pairs separated by white
// space; a value is a run of non-blank bytes or a single-quoted text, a
// backslash escaping the next byte in either. `pair(key, value_start,
// value_end)` is called for each pair, in order; a key without '=' is
// malformed and skipped.
template <typename Pair>
void WalkKeywords(std::string_view s, Pair pair) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    while (i < n && IsSpace(s[i])) ++i;
    std::size_t key_start = i;
    while (i < n && s[i] != '=' && !IsSpace(s[i])) ++i;
    std::string_view key = s.substr(key_start, i - key_start);
    while (i < n && IsSpace(s[i])) ++i;
    // The word is dropped and reading resumes at the next one: in "host sslmode=require", `host`
    // is skipped and `sslmode` is still found.
    if (i >= n || s[i] != '=') continue;
    ++i;
    while (i < n && IsSpace(s[i])) ++i;
    std::size_t value_start = i;
    // The value's range includes both quotes, so masking replaces them too. A quote that is never
    // closed runs to the end of the string.
    if (i < n && s[i] == '\'') {
      ++i;
      while (i < n && s[i] != '\'') i += (s[i] == '\\' && i + 1 < n) ? 2 : 1;
      if (i < n) ++i;
    } else {
      while (i < n && !IsSpace(s[i])) i += (s[i] == '\\' && i + 1 < n) ? 2 : 1;
    }
    i = std::min(i, n);
    pair(key, value_start, i);
  }
}

// Everything but the passwords' values is kept byte for byte.
std::string MaskKeywords(std::string_view s) {
  std::string out;
  // End of the input already dealt with; each password adds the text since then plus the mask.
  // "host=h password='a b' user=u" becomes "host=h password=**** user=u".
  std::size_t copied = 0;
  WalkKeywords(s, [&](std::string_view key, std::size_t value_start, std::size_t value_end) {
    if (key != "password") return;
    out += s.substr(copied, value_start - copied);
    out += kMasked;
    copied = value_end;
  });
  out += s.substr(copied);
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ToAsciiLower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A URI part with its %XX escapes decoded (a malformed escape kept as it is).
std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text before they are read. "%73slmode" gives 7 * 16 + 3 =
    // 115, the letter 's', and so "sslmode".
    if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool IsLoopbackAddress(std::string_view host) {
  // inet_pton needs a NUL-terminated string, which a string_view does not promise.
  std::string text(host);
  unsigned char v4[4];
  if (inet_pton(AF_INET, text.c_str(), v4) == 1) return v4[0] == 127;
  unsigned char v6[16];
  if (inet_pton(AF_INET6, text.c_str(), v6) == 1) {
    static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(v6, kLoopback, 16) == 0) return true;
    // In an IPv4-mapped address the IPv4 part starts at byte 12, so the 127 test looks there.
    return std::memcmp(v6, kMapped, 12) == 0 && v6[12] == 127;
  }
  return false;
}

}  // namespace

ServerForm FormOf(std::string_view server) {
  // The URI test comes first, because a URI's query may hold '=' and would otherwise pass for a
  // keyword string.
  if (StartsWith(server, "postgresql://") || StartsWith(server, "postgres://"))
    return ServerForm::kUri;
  if (server.find('=') != std::string_view::npos) return ServerForm::kKeywords;
  return ServerForm::kService;
}

ConnectParams::ConnectParams(std::string_view server, bool require_verify_full) {
  // Entries are read in order, later ones overriding earlier ones; the
  // expanded server name overrides the fallback name before it.
  keywords_ = {"fallback_application_name"};
  values_ = {"rex"};
  if (FormOf(server) == ServerForm::kService) {
    keywords_.push_back("service");
  } else {
    keywords_.push_back("dbname");
  }
  values_.emplace_back(server);
  // Placed last so that it overrides an sslmode that the server name expands to.
  if (require_verify_full) {
    keywords_.push_back("sslmode");
    values_.push_back("verify-full");
  }
  // Pointers are taken only once both string vectors are complete: a later push_back could move
  // the strings and leave the pointers dangling.
  for (std::size_t i = 0; i < keywords_.size(); ++i) {
    keyword_ptrs_.push_back(keywords_[i].c_str());
    value_ptrs_.push_back(values_[i].c_str());
  }
  keyword_ptrs_.push_back(nullptr);
  value_ptrs_.push_back(nullptr);
}

std::string MaskPassword(std::string_view server) {
  switch (FormOf(server)) {
    case ServerForm::kUri: return MaskUri(server);
    case ServerForm::kKeywords: return MaskKeywords(server);
    case ServerForm::kService: break;
  }
  return std::string(server);
}

// Wider than masking on purpose of the second test: "Password=x" is left unchanged by
// MaskKeywords, which compares case, but is still reported here.
bool MayHoldPassword(std::string_view server) {
  return MaskPassword(server) != server || Lower(server).find("password") != std::string::npos;
}

// Judges the text alone and resolves no names: a host name other than localhost counts as remote
// even if it leads to a loopback address.
bool IsLocalHost(std::string_view host) {
  if (host.empty() || host[0] == '/' || host[0] == '@') return true;
  std::string lower = Lower(host);
  if (lower == "localhost" || lower == "localhost.") return true;
  return IsLoopbackAddress(host);
}

bool NamesKeyword(std::string_view server, std::string_view keyword) {
  switch (FormOf(server)) {
    case ServerForm::kKeywords: {
      bool found = false;
      WalkKeywords(server, [&](std::string_view key, std::size_t, std::size_t) {
        found = found || key == keyword;
      });
      return found;
    }
    case ServerForm::kUri: {
      std::size_t query = server.find('?', server.find("://"));
      if (query == std::string_view::npos) return false;
      for (std::string_view param : SplitList(server.substr(query + 1), '&'))
        if (PercentDecoded(param.substr(0, param.find('='))) == keyword) return true;
      return false;
    }
    case ServerForm::kService: break;
  }
  return false;
}

TlsChoice TlsChoiceOf(std::string_view server, const char* env_sslmode,
                      const char* env_requiressl) {
  TlsChoice choice;
  // Presence alone counts, whatever the value.
  choice.sslmode = env_sslmode != nullptr || NamesKeyword(server, "sslmode");
  choice.requiressl = env_requiressl != nullptr || NamesKeyword(server, "requiressl");
  return choice;
}

bool NeedsVerifyFull(std::string_view hosts, std::string_view hostaddrs, std::string_view sslmode,
                     TlsChoice choice) {
  if (choice.sslmode) return false;
  // requiressl gives "prefer" or "require"; any other mode is the user's own
  // (the service file's).
  bool rule_applies = sslmode == "prefer" || (choice.requiressl && sslmode == "require");
  if (!rule_applies) return false;
  std::vector<std::string_view> host_list = SplitList(hosts);
  std::vector<std::string_view> addr_list = SplitList(hostaddrs);
  // The shorter list is padded with empty entries. With both lists empty there is one round with
  // an empty host, the default socket, which is local.
  std::size_t count = std::max(host_list.size(), addr_list.size());
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view addr = i < addr_list.size() ? addr_list[i] : std::string_view();
    std::string_view host = i < host_list.size() ? host_list[i] : std::string_view();
    // A numeric hostaddr is where the connection goes; host then only names it.
    if (!IsLocalHost(addr.empty() ? host : addr)) return true;
  }
  return false;
}

}  // namespace client::storage::pg
