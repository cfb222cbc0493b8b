// Status texts: the fixed table of every code the library gives, the ring of
// texts made at run time, and LoadStatusText over both (inside the wrapper
// of client/api_entry.h).
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "client/api.h"
#include "client/api_entry.h"
#include "client/status.h"

namespace client {
namespace {

// Turns a status code into text in a caller's buffer. Texts fixed at build time sit in a constant
// table; texts made at run time sit in one process-wide ring, where RegisterStatusText hands out
// slots in turn and DynamicStatusText maps a code back to its slot. LoadStatusText runs
// CopyStatusText inside the guard, and that asks the ring first, then the table, and ends with a
// text that shows the code in hex.
struct StatusEntry {
  STATUS code;
  const char* text;
};

// Each text must be non-empty, since CopyStatusText takes an empty result to mean that no row
// matched.
constexpr StatusEntry kStatusTexts[] = {
    {kStatusNoMoreItems, "No more items"},
    {kStatusFormulaError, "The formula has an error"},
    {kStatusInvalidHandle, "Invalid handle"},
    {kStatusInvalidArgument, "Invalid argument passed to the database library"},
    {kStatusNoMemory, "Not enough memory"},
    {kStatusNoFreeHandle, "Too many databases, documents and memory blocks are open at once"},
    {kStatusInvalidItemName, "An item name must have 1 to 255 bytes"},
    {kStatusValueTooLarge, "The item value is too large (at most 65533 bytes)"},
    {kStatusTooManyItems, "The document has too many items (at most 65535)"},
    {kStatusInvalidItem, "The item does not belong to this document"},
    {kStatusTextListFull, "The text list is full: the entry does not fit"},
    {kStatusTextListOrder, "The text-list entry number is not the next one"},
    {kStatusNotATime, "The text is not a date or time"},
    {kStatusNoFileName, "No database file name was given"},
    {kStatusCannotOpen,
     "The database file cannot be opened or created (check that its folder exists and "
     "that you may write there)"},
    {kStatusNotADatabase, "The file is not a database of this program"},
    {kStatusUnknownVersion,
     "The database was written by a newer version of this program and cannot be used"},
    {kStatusDatabaseCorrupt, "The database file is damaged"},
    {kStatusDiskFull, "The disk is full: the database could not be written"},
    {kStatusDatabaseBusy, "The database is in use by another program and did not become free"},
    {kStatusReadOnly, "The database file is read-only: it cannot be written"},
    {kStatusIoError, "Reading or writing the database file failed (input/output error)"},
    {kStatusAccessDenied, "Access to the database file was denied"},
    {kStatusDocumentNotFound, "The database has no document with this identifier"},
    {kStatusDocumentCorrupt, "A stored document is damaged and cannot be read"},
    {kStatusDocumentTooLarge, "The document is too large to be stored"},
    {kStatusNoMoreIds, "The database has used up its document identifiers"},
    {kStatusDatabaseError, "The database engine failed"},
    {kStatusDatabaseNotFound, "The database does not exist (no file of that name)"},
    {kStatusServerNotListening,
     "No database server is listening at that address (check the host, the port or socket "
     "folder, and that the server is running)"},
    {kStatusServerUnknownHost,
     "The database server's host name is not known (it could not be resolved to an address)"},
    {kStatusServerAuthFailed,
     "The database server refused the login: authentication failed (check the user name and "
     "the password in the password file)"},
    {kStatusServerNoPassword,
     "The database server asks for a password and none is available (give it in the password "
     "file or the service file)"},
    {kStatusServerDatabaseMissing,
     "The server database named in the connection does not exist on the server"},
    {kStatusServerTlsRefused,
     "The database server does not accept TLS, and TLS is required for this connection"},
    {kStatusServerCertificate,
     "The database server's TLS certificate cannot be verified: it does not match the host "
     "name, or no trusted root certificate (sslrootcert) is set"},
    {kStatusServerReadOnly,
     "The database server accepts no writes (it is read-only, for example a standby): "
     "documents cannot be stored there"},
    {kStatusServerConnectionLost, "The connection to the database server was lost"},
    {kStatusServerCancelled,
     "The database server cancelled the statement (for example a standby's conflict with "
     "recovery), and retrying did not help"},
    {kStatusServerNoSuchDatabase, "The database does not exist on that server"},
    {kStatusServerBadName,
     "The server name is not a valid service name, connection URI or keyword string"},
    {kStatusServerUnknownService,
     "The server name is not a service in the connection service file (or no service file "
     "was found)"},
    {kStatusServerPermissionDenied,
     "The database server denied access to the document tables (permission denied)"},
    {kStatusServerTablesDamaged,
     "The document tables on the database server are damaged or not of this program"},
    {kStatusServerUnavailable,
     "The database server cannot take the connection now (too many clients, or it is starting "
     "up or shutting down)"},
};

// Both end codes belong to the ring, hence the + 1.
constexpr std::size_t kRingSize = kStatusDynamicLast - kStatusDynamicFirst + 1;
// Counted in bytes without the closing NUL, so a buffer of 200 bytes holds any text in full.
constexpr std::size_t kMaxText = 199;

// Slot i belongs to the code kStatusDynamicFirst + i. `used` tells a slot never handed out from
// one registered with an empty text, and `next` is the slot the next registration overwrites.
struct Ring {
  std::array<std::string, kRingSize> texts;
  std::array<bool, kRingSize> used{};
  std::size_t next = 0;
};

// The static inside the function is built on the first call, so the ring is ready even for a
// caller that runs during static initialisation.
Ring& TheRing() {
  static Ring ring;
  return ring;
}

}  // namespace

STATUS RegisterStatusText(std::string text) {
  Ring& ring = TheRing();
  // The cut comes before storing, so readers of DynamicStatusText get the same bound as callers of
  // LoadStatusText.
  if (text.size() > kMaxText) text.resize(kMaxText);
  std::size_t slot = ring.next;
  // After slot 255 the count returns to 0, so the 257th registration reuses the first one's code
  // and replaces its text.
  ring.next = (ring.next + 1) % kRingSize;
  ring.texts[slot] = std::move(text);
  ring.used[slot] = true;
  return static_cast<STATUS>(kStatusDynamicFirst + slot);
}

// The pointer leads into the ring itself: once the slot is reused, it shows the newer text. Copy
// the string if it must outlast later registrations.
const std::string* DynamicStatusText(STATUS code) {
  code = StatusCode(code);
  // This test must precede the subtraction below, which is a valid index only for codes inside the
  // range.
  if (code < kStatusDynamicFirst || code > kStatusDynamicLast) return nullptr;
  Ring& ring = TheRing();
  std::size_t slot = code - kStatusDynamicFirst;
  return ring.used[slot] ? &ring.texts[slot] : nullptr;
}

}  // namespace client

namespace {

// Gives the number of bytes written, without the NUL. With a null buffer or size 0 nothing is
// written, not even the NUL.
std::uint16_t CopyStatusText(STATUS code, char* buffer, std::uint16_t size) {
  if (buffer == nullptr || size == 0) return 0;
  code = StatusCode(code);
  // Declared out here because `text` may point into it until the memcpy. The longest result is 22
  // bytes of words, 8 hex digits and the NUL, 31 in all.
  char unknown[48];
  std::string_view text;
  if (code == kStatusOk) {
    text = "No error";
  } else if (const std::string* dynamic = client::DynamicStatusText(code)) {
    text = *dynamic;
  } else {
    // The loop runs to the end, so if a code stood in two rows, the later row would win.
    for (const client::StatusEntry& e : client::kStatusTexts)
      if (e.code == code) text = e.text;
    if (text.empty()) {
      std::snprintf(unknown, sizeof unknown, "Unknown status code 0x%X", code);
      text = unknown;
    }
  }
  std::size_t n = text.size();
  if (n > client::kMaxText) n = client::kMaxText;
  // One byte is kept for the NUL: with size 5, "No error" becomes "No e" and 4 is returned. Size 0
  // was turned away above, so size - 1 cannot go below zero.
  if (n > static_cast<std::size_t>(size - 1)) n = size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<std::uint16_t>(n);
}

}  // namespace

// The first parameter has no name and plays no part in the result.
std::uint16_t LoadStatusText(std::uint16_t, STATUS code, char* buffer, std::uint16_t size) {
  return client::Guard(
      client::testing::Op::LoadStatusText, [&] { return CopyStatusText(code, buffer, size); },
      [&] {
        // The fallback leaves a valid empty string, under the same null and zero-size test as
        // CopyStatusText.
        if (buffer != nullptr && size != 0) buffer[0] = '\0';
        return std::uint16_t{0};
      });
}
