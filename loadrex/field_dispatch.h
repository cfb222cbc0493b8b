// Field dispatch: reads one field (name, keyword, contents) and hands it to
// the item encoder of its type (core/encoders.h).
#pragma once

#include <cstdint>

#include "client/api.h"
#include "core/result_codes.h"

namespace rex {

// Reads the field that starts at the current position of the text file and
// appends its item to `document`. Returns kOk when the item was appended;
// kFieldSkipped when the keyword is none of the eight types (the contents
// are read and dropped, with the warning "Unsupported data type for field
// NAME, not written to output."); kFormatError or kIoError when the field
// cannot be read; kClientFailed when the encoder failed. Everything but kOk
// and kFieldSkipped has been logged as an "ERROR".
// Contents that hold a NUL byte end there, with a warning naming the field.
// NUMBER and NUMBER_LIST contents that are no number, or hold more than one
// (NumberFit in core/encoders.h), are stored as the conversion gives them, with
// one warning naming the field, before the encoder runs: "Field NAME is not
// a number; 0 is stored." or "Field NAME holds more than a number; the rest
// is ignored.".
ResultCode DispatchField(HANDLE document);

}  // namespace rex
