// The client library's public interface: the operations that loadrex and
// dumprex call to reach a document database. Everything a tool needs is
// declared here; nothing else in client/ is meant to be included by them.
//
// Conventions shared by every operation:
//  - STATUS is a 16-bit result word; 0 is success. Only the low 14 bits are
//    the code (StatusCode()); the two top bits carry no meaning for callers.
//  - Handles are 16-bit words, never 0, issued for databases, documents and
//    memory blocks (a compiled formula and a text-list value are blocks). A
//    stale handle, one of the wrong kind or one never issued gives
//    kStatusInvalidHandle; it never crashes.
//  - A block locator is 32 bits: the block handle in the low word and a byte
//    offset into that block in the high word (MakeLocator()). Item locators
//    and value locators are passed the same way.
//  - Texts are NUL-terminated byte strings unless a length is passed.
//  - No exception ever leaves an operation.
//
// The file format and the meaning of every value are described for users in
// docs/database.md; server databases in docs/server.md.
#pragma once

#include <cstdint>
#include <string>

using STATUS = std::uint16_t;
using HANDLE = std::uint16_t;
using LOCATOR = std::uint32_t;

// ---------------------------------------------------------------------------
// Status codes. LoadStatusText gives the text of each.
// ---------------------------------------------------------------------------
inline constexpr STATUS kStatusOk = 0;
inline constexpr STATUS kStatusMask = 0x3FFF;
// FirstItem / NextItem: the document has no (more) items.
inline constexpr STATUS kStatusNoMoreItems = 0x222;
// CompileFormula: the formula has an error; the compile error status says which.
inline constexpr STATUS kStatusFormulaError = 0x501;

inline constexpr STATUS StatusCode(STATUS s) { return static_cast<STATUS>(s & kStatusMask); }

// Every other failure the library reports. LoadStatusText gives a sentence
// for each; docs/database.md lists them.
// Handles, arguments, memory.
inline constexpr STATUS kStatusInvalidHandle = 0x0101;    // stale, wrong kind or never issued
inline constexpr STATUS kStatusInvalidArgument = 0x0102;  // a reserved word not 0, a null out
inline constexpr STATUS kStatusNoMemory = 0x0103;
inline constexpr STATUS kStatusNoFreeHandle = 0x0104;     // all 65535 handles in use
inline constexpr STATUS kStatusServerNotAvailable = 0x0105;  // no longer given
// Items and values.
inline constexpr STATUS kStatusInvalidItemName = 0x0110;  // empty or longer than 255 bytes
inline constexpr STATUS kStatusValueTooLarge = 0x0111;    // value and type word over 65535 bytes
inline constexpr STATUS kStatusTooManyItems = 0x0112;     // more than 65535 items in a document
inline constexpr STATUS kStatusInvalidItem = 0x0113;      // item locator not of this document
inline constexpr STATUS kStatusTextListFull = 0x0114;     // entry does not fit the list block
inline constexpr STATUS kStatusTextListOrder = 0x0115;    // entry number is not the next one
inline constexpr STATUS kStatusNotATime = 0x0116;         // TextToTime: not a date or time
// Database files.
inline constexpr STATUS kStatusNoFileName = 0x0120;
inline constexpr STATUS kStatusCannotOpen = 0x0121;       // missing folder, no permission, ...
inline constexpr STATUS kStatusNotADatabase = 0x0122;     // not a database of this library
inline constexpr STATUS kStatusUnknownVersion = 0x0123;   // written by a newer format version
inline constexpr STATUS kStatusDatabaseCorrupt = 0x0124;
inline constexpr STATUS kStatusDiskFull = 0x0125;
inline constexpr STATUS kStatusDatabaseBusy = 0x0126;     // locked by another program too long
inline constexpr STATUS kStatusReadOnly = 0x0127;
inline constexpr STATUS kStatusIoError = 0x0128;
inline constexpr STATUS kStatusAccessDenied = 0x0129;
inline constexpr STATUS kStatusDocumentNotFound = 0x012A;
inline constexpr STATUS kStatusDocumentCorrupt = 0x012B;  // a stored body does not decode
inline constexpr STATUS kStatusDocumentTooLarge = 0x012C;
inline constexpr STATUS kStatusNoMoreIds = 0x012D;        // all 32-bit identifiers issued
inline constexpr STATUS kStatusDatabaseError = 0x012E;    // any other failure of the engine
inline constexpr STATUS kStatusDatabaseNotFound = 0x012F; // kOpenExisting and no such database
// Database servers (a path that BuildNetPath made from a server name).
inline constexpr STATUS kStatusServerNotListening = 0x0130;   // no server at that address
inline constexpr STATUS kStatusServerUnknownHost = 0x0131;    // the host name does not resolve
inline constexpr STATUS kStatusServerAuthFailed = 0x0132;     // wrong password, user or login rule
inline constexpr STATUS kStatusServerNoPassword = 0x0133;     // a password is asked and none found
inline constexpr STATUS kStatusServerDatabaseMissing = 0x0134;  // the server database is missing
inline constexpr STATUS kStatusServerTlsRefused = 0x0135;     // TLS required, server has none
inline constexpr STATUS kStatusServerCertificate = 0x0136;    // certificate not verified
inline constexpr STATUS kStatusServerReadOnly = 0x0137;       // a standby or read-only server
inline constexpr STATUS kStatusServerConnectionLost = 0x0138;
inline constexpr STATUS kStatusServerCancelled = 0x0139;      // cancelled, retries used up
inline constexpr STATUS kStatusServerNoSuchDatabase = 0x013A; // kOpenExisting, no such name there
inline constexpr STATUS kStatusServerBadName = 0x013B;        // server name does not parse
inline constexpr STATUS kStatusServerUnknownService = 0x013C; // no such service in the file
inline constexpr STATUS kStatusServerPermissionDenied = 0x013D;
inline constexpr STATUS kStatusServerTablesDamaged = 0x013E;  // our tables there do not fit
inline constexpr STATUS kStatusServerUnavailable = 0x013F;    // too many clients, starting, stopping
// Codes 0x3F00 to 0x3FFF carry texts made at run time (formula errors and
// the like); each is reused once 256 newer texts have been made.
inline constexpr STATUS kStatusDynamicFirst = 0x3F00;
inline constexpr STATUS kStatusDynamicLast = 0x3FFF;

// Item type codes (the first word of every value).
inline constexpr std::uint16_t kTypeRichText = 0x0001;
inline constexpr std::uint16_t kTypeNumber = 0x0300;
inline constexpr std::uint16_t kTypeNumberList = 0x0301;
inline constexpr std::uint16_t kTypeTime = 0x0400;
inline constexpr std::uint16_t kTypeTimeList = 0x0401;
inline constexpr std::uint16_t kTypeText = 0x0500;
inline constexpr std::uint16_t kTypeTextList = 0x0501;
inline constexpr std::uint16_t kTypeUserId = 0x0700;

// ---------------------------------------------------------------------------
// Time values: 8 bytes whose layout belongs to the library (docs/database.md).
// Callers copy them whole and never look inside.
// ---------------------------------------------------------------------------
struct TimeValue {
  std::uint8_t bytes[8];
};
static_assert(sizeof(TimeValue) == 8);

// ---------------------------------------------------------------------------
// Start-up, paths, memory blocks, times and status texts.
// ---------------------------------------------------------------------------

// Starts the library. Must be the first call of a run; after a failure
// nothing else is called.
STATUS InitClient();

// Ends the library: closes every database, document and block still open.
void TermClient();

// Builds into `path` the database path that OpenDatabase takes. `reserved`
// must be 0. An empty server name gives the database file name itself (as
// "./name" for a name beginning with the byte ESC, the same file). A
// server name (a libpq service name, a postgresql:// URI or a key=value
// keyword string; docs/server.md) gives a path that holds it and the
// database name whole: ESC, "server:", the server name's length in decimal,
// ":", the server name, the database name. The path is held in a
// std::string so that names of any length are used whole.
STATUS BuildNetPath(std::uint32_t reserved, const char* server, const char* file,
                    std::string& path);

// Address of the first byte of the block, or nullptr for an invalid handle.
// The caller adds a locator's offset and reads there until UnlockBlock.
void* LockBlock(HANDLE block);
void UnlockBlock(HANDLE block);
// Releases a block: a text-list block (after UnlockBlock) or a formula.
void FreeBlock(HANDLE block);

// Converts `length` bytes of text at *text into a time value. The four
// leading words must be 0. *text may be moved on; callers ignore it.
// Returns 0 when converted, a status whose text says the text is not a date
// or time otherwise. Empty text gives the time constant 0 and status 0.
STATUS TextToTime(std::uint16_t w1, std::uint16_t w2, std::uint16_t w3, std::uint16_t w4,
                  const char** text, std::uint16_t length, TimeValue* out);

// Fills `out` with time constant `which`; 0 is the "no time" value.
void SetTimeConstant(std::uint16_t which, TimeValue* out);

// Leaves in `buffer` the NUL-terminated text of `code` (its two top bits are
// ignored), at most size - 1 bytes, for every code, known or not. Returns the
// length of the text. `reserved` must be 0.
std::uint16_t LoadStatusText(std::uint16_t reserved, STATUS code, char* buffer,
                             std::uint16_t size);

// ---------------------------------------------------------------------------
// Databases, documents and items.
// ---------------------------------------------------------------------------

// How OpenDatabase treats a database that does not exist: kOpenCreate (the
// default after every InitClient) creates an empty one; kOpenExisting fails
// with kStatusDatabaseNotFound and creates nothing. An importer keeps the
// default, an exporter asks for kOpenExisting so that a misspelled name is
// an error and not a new empty database. Other values give
// kStatusInvalidArgument and leave the mode as it was.
inline constexpr std::uint16_t kOpenCreate = 0;
inline constexpr std::uint16_t kOpenExisting = 1;
STATUS SetOpenMode(std::uint16_t mode);

// Opens the database at `path`; when none exists, creates an empty one or
// fails, as the open mode says. A server path (from BuildNetPath with a
// server name) connects to that server; its failures have the
// kStatusServer... codes, and a missing database with kOpenExisting gives
// kStatusServerNoSuchDatabase. On a read-only server (a standby) a
// database can be read; storing a document gives kStatusServerReadOnly.
STATUS OpenDatabase(const char* path, HANDLE* db);
// Commits what is pending and closes the database and its open documents.
STATUS CloseDatabase(HANDLE db);

// Creates a new empty document in memory; UpdateDocument stores it.
STATUS CreateDocument(HANDLE db, HANDLE* doc);

// Appends an item to the document. Name and value are copied before it
// returns. `value` holds the value without its type word.
// REQUIRES: 1 <= nameLength <= 255; 2 + valueLength <= 65535.
STATUS AppendItem(HANDLE doc, std::uint16_t flags, const char* name, std::uint16_t nameLength,
                  std::uint16_t type, const void* value, std::uint32_t valueLength);

// Creates an empty text-list value in a new block. *value is usable at once
// (no LockBlock needed) and never moves while entries are added; *valueLength
// is the value's current length in bytes. The three words must be 0.
STATUS CreateTextList(std::uint16_t w1, std::uint16_t w2, std::uint16_t w3, HANDLE* block,
                      void** value, std::uint16_t* valueLength);

// Appends entry number `entryNumber` (counted from 0, equal to the number of
// entries so far) to the list in `block` and updates *valueLength. An entry
// that would not fit gives a status; nothing is written past the block.
STATUS AddTextListEntry(HANDLE block, std::uint16_t reserved, std::uint16_t* valueLength,
                        std::uint16_t entryNumber, const char* entry, std::uint16_t entryLength);

// Stores the document (a new document gets its identifier). `flags` must be 0.
STATUS UpdateDocument(HANDLE doc, std::uint16_t flags);

// The identifier of a stored document (0 for one never stored). Not used by
// the tools; for tests and other callers that need to find a document again.
STATUS GetDocumentId(HANDLE doc, std::uint32_t* id);

// Releases the document's handle; unstored changes are dropped.
STATUS CloseDocument(HANDLE doc);

// Opens the stored document with identifier `id`. `reserved` must be 0.
STATUS OpenDocument(HANDLE db, std::uint32_t id, std::uint16_t reserved, HANDLE* doc);

// Item walk: FirstItem gives the first item's locator, NextItem the one after
// `previous`. Code kStatusNoMoreItems when there is none. The zero words must be 0.
STATUS FirstItem(HANDLE doc, std::uint16_t w1, std::uint16_t w2, std::uint16_t w3, LOCATOR* item,
                 std::uint16_t z1, std::uint16_t z2, std::uint16_t z3, std::uint16_t z4,
                 std::uint16_t z5, std::uint16_t z6);
STATUS NextItem(HANDLE doc, LOCATOR previous, std::uint16_t w1, std::uint16_t w2,
                std::uint16_t w3, LOCATOR* item, std::uint16_t z1, std::uint16_t z2,
                std::uint16_t z3, std::uint16_t z4, std::uint16_t z5, std::uint16_t z6);

// Describes an item: its name (without NUL, at most nameSize bytes copied,
// *nameLength the full length), its flags (in *flags), its type code, a
// locator of its value, which begins with its 2-byte type word, and the
// value's length counting that word. The value stays valid while the
// document is open.
STATUS QueryItem(HANDLE doc, LOCATOR item, char* name, std::uint16_t nameSize,
                 std::uint16_t* nameLength, std::uint16_t* flags, std::uint16_t* type,
                 LOCATOR* value, std::uint32_t* valueLength);

// Renders a value (as QueryItem gives it, type word included) as text that
// the importer reads back to the same value, with `listSeparator` between list
// entries. Writes at most size - 1 bytes and always a NUL; returns the length.
std::uint16_t ItemToText(std::uint16_t type, LOCATOR value, std::uint32_t valueLength,
                         char* buffer, std::uint16_t size, std::uint16_t listSeparator);

// ---------------------------------------------------------------------------
// Formulas and search.
// ---------------------------------------------------------------------------

// Compiles a selection formula into a block that FreeBlock releases. On a
// faulty formula the result's code is kStatusFormulaError and *compileError
// receives a code whose text says what is wrong and where. The three leading
// words must be 0; the other outputs are set to 0.
STATUS CompileFormula(std::uint16_t w1, std::uint16_t w2, std::uint16_t w3, const char* formula,
                      std::uint16_t length, HANDLE* formulaHandle, std::uint16_t* out1,
                      std::uint16_t* compileError, std::uint16_t* out3, std::uint16_t* out4,
                      std::uint16_t* out5, std::uint16_t* out6);

// The search callback: called once per visited document with the caller's
// context, the match record (document identifier, 32-bit little-endian, at
// byte 16; match byte at byte 50, 1 when the formula selects the document),
// and a 32-bit word of no meaning. A nonzero result ends the search.
using SearchCallback = STATUS (*)(void* context, const void* matchRecord, std::uint32_t unused);

inline constexpr int kMatchRecordSize = 64;
inline constexpr int kMatchRecordIdOffset = 16;
inline constexpr int kMatchRecordMatchOffset = 50;

// Visits every document in identifier order and calls `callback` for each,
// synchronously, with `context` unchanged. The words (docs/formula.md):
//   w1 = 0      the data documents
//   w2, w3 = 0  reserved
//   w4 = 1      report every visited document, with match byte 1 or 0;
//   w4 = 0      report only the documents the formula selects
//   w5, w6      end after visiting w5 + 65536 * w6 documents; 0, 0: all
//   t1, t2 = 0  reserved
// Other values give kStatusInvalidArgument. Returns 0 after the last
// document; the callback's own nonzero result when it ended the search; a
// storage status when reading failed. A document the formula cannot be
// computed for counts as not selected (match byte 0, byte 51 set to 1).
// While the callback runs, OpenDocument of the visited document uses the
// row already read.
STATUS KVDSearch(HANDLE db, HANDLE formula, std::uint16_t w1, std::uint16_t w2, std::uint16_t w3,
                 std::uint16_t w4, std::uint16_t w5, std::uint16_t w6, SearchCallback callback,
                 void* context, std::uint16_t t1, std::uint16_t t2);

// Block locators.
inline constexpr LOCATOR MakeLocator(HANDLE block, std::uint16_t offset) {
  return static_cast<LOCATOR>(block) | (static_cast<LOCATOR>(offset) << 16);
}
inline constexpr HANDLE LocatorBlock(LOCATOR l) { return static_cast<HANDLE>(l & 0xFFFF); }
inline constexpr std::uint16_t LocatorOffset(LOCATOR l) { return static_cast<std::uint16_t>(l >> 16); }
