// Status texts made at run time. A message that depends on its input (a
// formula error with its position, an engine failure in the engine's words)
// gets a code from a ring of 256 reserved codes (kStatusDynamicFirst to
// kStatusDynamicLast); LoadStatusText of that code gives the text until the
// code is handed out again, 256 registrations later.
#pragma once

#include <string>

#include "client/api.h"

namespace client {

// Returns a code whose LoadStatusText is `text` (cut to 199 bytes).
STATUS RegisterStatusText(std::string text);

// The text of a registered code, or nullptr when `code` is not one.
const std::string* DynamicStatusText(STATUS code);

}  // namespace client
