// Packing and unpacking of server database paths.
#include "client/server_path.h"

#include <charconv>

namespace client {
namespace {
// Packs a server name and a database name into one string and takes it apart again; the decimal
// length before the server name marks where it ends, so neither part needs escaping.
constexpr std::string_view kMark =
    "\x1B"
    "server:";
}  // namespace

std::string ServerPath(std::string_view server, std::string_view name) {
  std::string path(kMark);
  path += std::to_string(server.size());
  path += ':';
  path += server;
  path += name;
  return path;
}

std::string LocalPath(std::string_view file) {
  if (!file.empty() && file[0] == kMark[0]) return "./" + std::string(file);
  return std::string(file);
}

bool IsServerPath(std::string_view path) { return path.substr(0, kMark.size()) == kMark; }

bool SplitServerPath(std::string_view path, std::string* server, std::string* name) {
  if (!IsServerPath(path)) return false;
  std::string_view rest = path.substr(kMark.size());
  std::size_t length = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), length);
  // At least one digit and then ':' are required; a number too large for size_t sets ec.
  if (ec != std::errc() || end == rest.data() || end == rest.data() + rest.size() || *end != ':')
    return false;
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()) + 1);
  // The database name may be empty here, but the server name must be whole.
  if (length > rest.size()) return false;
  server->assign(rest.substr(0, length));
  name->assign(rest.substr(length));
  return true;
}

}  // namespace client
