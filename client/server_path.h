// The database path of a server database: BuildNetPath packs the server
// name and the database name into one text that OpenDatabase unpacks.
//
// Form: the byte ESC (0x1B), "server:", the server name's length in decimal,
// ":", the server name, then the database name (the rest of the path). Both
// parts are kept whole, of any length and with any bytes but NUL. A local
// file name never takes this form: BuildNetPath gives a file name that
// begins with ESC as "./" and the name, which names the same file.
#pragma once

#include <string>
#include <string_view>

namespace client {

// The path of database `name` on server `server` (both non-empty).
std::string ServerPath(std::string_view server, std::string_view name);

// The path of a local file name: the name itself, or "./" and the name when
// it would look like a server path.
std::string LocalPath(std::string_view file);

// True when `path` has the server form.
bool IsServerPath(std::string_view path);

// Unpacks a server path. False when it is not one or is malformed.
bool SplitServerPath(std::string_view path, std::string* server, std::string* name);

}  // namespace client
