// Document bodies, written: AppendBodyItem adds one item in the stored
// layout of client/body_layout.h, which also has the reader (BodyReader).
// Tested by tests/client/document_body_test.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "client/api.h"
#include "client/body_layout.h"

namespace client {

// Appends one item to `body`. REQUIRES: 1 <= name.size() <= kMaxItemName,
// value.size() <= kMaxValue (AppendItem checks both).
void AppendBodyItem(std::vector<std::uint8_t>& body, std::uint16_t flags, std::string_view name,
                    std::uint16_t type, std::span<const std::uint8_t> value);

}  // namespace client
