// The client library's public interface: the operations that loadrex and
// dumprex call to reach a document database. Everything a tool needs is
// declared here; nothing else in client/ is meant to be included by them.
//
// Conventions shared by every operation:
//  - STATUS is a 16-bit result word; 0 is success. Only the low 14 bits are
//    the code (StatusCode()); the two top bits carry no meaning for callers.
//    Each operation below lists the codes it returns. Besides those, every
//    operation that returns a STATUS may return kStatusNoMemory when memory
//    runs out inside it, and kStatusDatabaseError when any other exception
//    is met inside it (a search: in its callback too). No exception ever
//    leaves an operation; one whose result is not a STATUS then gives the
//    failure value its comment names. A failed operation leaves what it was
//    given as it was, unless its comment says otherwise.
//  - Handles are 16-bit words, never 0, issued for databases, documents and
//    memory blocks (a compiled formula and a text-list value are blocks),
//    from one space of 65535 numbers. A handle of the wrong kind or one
//    never issued gives kStatusInvalidHandle. Numbers are issued in rising
//    order, wrapping round from 65535 to 1 and passing over those in use,
//    so a released number comes back only once the issue order has gone
//    round to it again; until then its stale handle gives
//    kStatusInvalidHandle. Once issued again the number names the new
//    object: where that object's kind is expected, operations act on the new
//    object (the number is all the library is given); elsewhere it gives
//    kStatusInvalidHandle. No handle, stale, of the wrong kind or never
//    issued, makes an operation crash or reach an object already released.
//  - A block locator is 32 bits: the block handle in the low word and a byte
//    offset into that block in the high word (MakeLocator()). Item locators
//    and value locators are passed the same way.
//  - Texts are NUL-terminated byte strings unless a length is passed.
//    Every buffer the caller passes stays the caller's; the library keeps
//    no pointer to it after the call returns (a search's context excepted,
//    which it hands to the callback during the call).
//  - Ownership: every handle the library hands out is the caller's to
//    release (CloseDatabase, CloseDocument, FreeBlock) except the value
//    blocks of a document (QueryItem), which belong to the document.
//    TermClient releases whatever is left.
//
// Threads: the library is used from one thread at a time. Calls may come
// from any thread, but no two may overlap, and a search's callback runs on
// the thread that called KVDSearch, inside that call. Handles and the
// addresses LockBlock gives are not tied to a thread. (The library may run
// threads of its own; they never call back into the caller.)
//
// The file format and the meaning of every value are described for users in
// docs/database.md; server databases in docs/server.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
inline constexpr STATUS kStatusNoFreeHandle = 0x0104;  // all 65535 handles in use
// 0x0105 is not used (it was once given for servers, which now work).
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
inline constexpr STATUS kStatusCannotOpen = 0x0121;      // missing folder, no permission, ...
inline constexpr STATUS kStatusNotADatabase = 0x0122;    // not a database of this library
inline constexpr STATUS kStatusUnknownVersion = 0x0123;  // written by a newer format version
inline constexpr STATUS kStatusDatabaseCorrupt = 0x0124;
inline constexpr STATUS kStatusDiskFull = 0x0125;
inline constexpr STATUS kStatusDatabaseBusy = 0x0126;  // locked by another program too long
inline constexpr STATUS kStatusReadOnly = 0x0127;
inline constexpr STATUS kStatusIoError = 0x0128;
inline constexpr STATUS kStatusAccessDenied = 0x0129;
inline constexpr STATUS kStatusDocumentNotFound = 0x012A;
inline constexpr STATUS kStatusDocumentCorrupt = 0x012B;  // a stored body does not decode
inline constexpr STATUS kStatusDocumentTooLarge = 0x012C;
inline constexpr STATUS kStatusNoMoreIds = 0x012D;         // all 32-bit identifiers issued
inline constexpr STATUS kStatusDatabaseError = 0x012E;     // any other failure (see above)
inline constexpr STATUS kStatusDatabaseNotFound = 0x012F;  // kOpenExisting and no such database
// Database servers (a path that BuildNetPath made from a server name).
inline constexpr STATUS kStatusServerNotListening = 0x0130;  // no server at that address
inline constexpr STATUS kStatusServerUnknownHost = 0x0131;   // the host name does not resolve
inline constexpr STATUS kStatusServerAuthFailed = 0x0132;    // wrong password, user or login rule
inline constexpr STATUS kStatusServerNoPassword = 0x0133;    // a password is asked and none found
inline constexpr STATUS kStatusServerDatabaseMissing = 0x0134;  // the server database is missing
inline constexpr STATUS kStatusServerTlsRefused = 0x0135;       // TLS required, server has none
inline constexpr STATUS kStatusServerCertificate = 0x0136;      // certificate not verified
inline constexpr STATUS kStatusServerReadOnly = 0x0137;         // a standby or read-only server
inline constexpr STATUS kStatusServerConnectionLost = 0x0138;
inline constexpr STATUS kStatusServerCancelled = 0x0139;       // cancelled, retries used up
inline constexpr STATUS kStatusServerNoSuchDatabase = 0x013A;  // kOpenExisting, no such name there
inline constexpr STATUS kStatusServerBadName = 0x013B;         // server name does not parse
inline constexpr STATUS kStatusServerUnknownService = 0x013C;  // no such service in the file
inline constexpr STATUS kStatusServerPermissionDenied = 0x013D;
inline constexpr STATUS kStatusServerTablesDamaged = 0x013E;  // our tables there do not fit
inline constexpr STATUS kStatusServerUnavailable = 0x013F;  // too many clients, starting, stopping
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

// Starts the library and puts the open mode back to kOpenCreate. Must be the
// first call of a run; after a failure nothing else is called. Returns 0.
STATUS InitClient();

// Ends the library: closes every database still open (committing what it
// has pending, as CloseDatabase does, but with no status to report a
// failure by), then every document and block still open. Every handle is
// invalid afterwards. Returns nothing; an exception inside ends it early.
void TermClient();

// Builds into `path` the database path that OpenDatabase takes. `reserved`
// must be 0. An empty server name gives the database file name itself (as
// "./name" for a name beginning with the byte ESC, the same file). A
// server name (a libpq service name, a postgresql:// URI or a key=value
// keyword string; docs/server.md) gives a path that holds it and the
// database name whole: ESC, "server:", the server name's length in decimal,
// ":", the server name, the database name. The path is held in a
// std::string so that names of any length are used whole. `server` may be
// null (no server).
// Returns 0; kStatusInvalidArgument when `reserved` is not 0;
// kStatusNoFileName when `file` is null or empty. `path` is changed only on
// success.
STATUS BuildNetPath(std::uint32_t reserved, const char* server, const char* file,
                    std::string& path);

// Address of the first byte of the block; nullptr for an invalid handle or
// a block that holds no bytes (a compiled formula), and after an
// exception. The caller adds a locator's offset and reads there. The
// address stays valid as long as the block's bytes do, which UnlockBlock
// does not shorten:
//  - a text-list block (CreateTextList): until FreeBlock, and the address
//    is the one CreateTextList gave;
//  - a document's value block (QueryItem): until the document is closed or
//    an item is appended to it, and, for a document opened on the row a
//    search is visiting, until that visit's callback returns (the document
//    then takes a copy of its own, to which its value locators move, so that
//    they stay valid while the address does not).
void* LockBlock(HANDLE block);
// Ends the caller's use of an address from LockBlock. Does nothing else;
// any handle is accepted.
void UnlockBlock(HANDLE block);
// Releases a block the caller owns: a text-list block (after UnlockBlock)
// or a compiled formula. A document's value block (which its document
// releases), an invalid handle and 0 are left alone. A formula may be
// released while a search with it runs; the search keeps what it needs.
void FreeBlock(HANDLE block);

// Converts `length` bytes of text at *text into a time value in *out. The
// four leading words must be 0. On success *text is moved on by `length`;
// callers ignore it. Empty text gives the time constant 0 (and reads
// nothing; `text` may then be null).
// Returns 0 when converted; kStatusNotATime when the text is not a date or
// time (*text unchanged); kStatusInvalidArgument when `out` is
// null, a leading word is not 0, or text is missing for a nonzero length.
STATUS TextToTime(std::uint16_t w1, std::uint16_t w2, std::uint16_t w3, std::uint16_t w4,
                  const char** text, std::uint16_t length, TimeValue* out);

// Fills `out` with time constant `which`; 0 is the "no time" value, and
// every other number gives it too. A null `out` is ignored.
void SetTimeConstant(std::uint16_t which, TimeValue* out);

// Leaves in `buffer` the NUL-terminated text of `code` (its two top bits are
// ignored), at most size - 1 bytes and at most 199, for every code, known or
// not: "Unknown status code 0x..." for one the library never gives. A code
// from 0x3F00 to 0x3FFF keeps its text until 256 newer such texts have been
// made. Returns the length of the text; 0, with nothing written, for a null
// buffer or a size of 0; 0 and the empty text after an exception.
// `reserved` is not looked at; callers pass 0.
std::uint16_t LoadStatusText(std::uint16_t reserved, STATUS code, char* buffer, std::uint16_t size);

// ---------------------------------------------------------------------------
// Databases, documents and items.
// ---------------------------------------------------------------------------

// How OpenDatabase treats a database that does not exist: kOpenCreate (the
// default after every InitClient) creates an empty one; kOpenExisting fails
// with kStatusDatabaseNotFound and creates nothing. An importer keeps the
// default, an exporter asks for kOpenExisting so that a misspelled name is
// an error and not a new empty database. The mode holds for every later
// OpenDatabase until changed or until InitClient. Returns 0; other values
// give kStatusInvalidArgument and leave the mode as it was.
inline constexpr std::uint16_t kOpenCreate = 0;
inline constexpr std::uint16_t kOpenExisting = 1;
STATUS SetOpenMode(std::uint16_t mode);

// Opens the database at `path`; when none exists, creates an empty one or
// fails, as the open mode says. A server path (from BuildNetPath with a
// server name) connects to that server; its failures have the
// kStatusServer... codes, and a missing database with kOpenExisting gives
// kStatusServerNoSuchDatabase. On a read-only server (a standby) a
// database can be read; storing a document gives kStatusServerReadOnly.
// On success *db is the new database handle, the caller's to close; it is
// unchanged on failure.
// Returns 0; kStatusInvalidArgument for a null `db`; kStatusNoFileName for
// a null or empty path or a server path without a database name;
// kStatusServerBadName for a server path that does not split;
// kStatusNoFreeHandle; for a file, the file codes 0x0120 to 0x012F
// (kStatusDatabaseNotFound with kOpenExisting), for a server, the server
// codes 0x0130 to 0x013F, kStatusDatabaseBusy (a lock held by another
// session past the lock timeout) and kStatusUnknownVersion; and a code from 0x3F00
// to 0x3FFF whose text is the engine's own for a failure of no other code.
STATUS OpenDatabase(const char* path, HANDLE* db);
// Opens a database that keeps nothing, for a run that only checks its
// input: documents are created, filled and handed to UpdateDocument as in
// any database, and dropped there; no file and no server is opened,
// created or written. It holds no documents to open or search. Closed with
// CloseDatabase, as any database.
// Returns 0; kStatusInvalidArgument for a null `db`; kStatusNoFreeHandle.
STATUS OpenScratchDatabase(HANDLE* db);

// Commits what is pending and closes the database and its open documents
// (their unstored changes are dropped, their handles become invalid).
// Returns 0 once every document handed to UpdateDocument is stored;
// kStatusInvalidHandle; or the storage code of a failure met while
// writing (a full disk, an input/output error, a lost server connection,
// ...), also one met by the store after an earlier call returned. The handle
// is released whatever the result, except after an exception (then the
// database stays open and may be closed again).
STATUS CloseDatabase(HANDLE db);

// The documents (new and replaced) that commits have kept since InitClient,
// over every database opened since: what a caller reports as stored. A
// document handed to UpdateDocument counts once the transaction that holds
// it has committed, which may be after the call (documents are committed
// in batches) and is, for the last of them, CloseDatabase or TermClient;
// the documents of a transaction that was lost (a failed commit, a lost
// server connection) never count. 0 after an exception.
std::uint64_t CommittedDocuments();

// Creates a new empty document of database `db` in memory; UpdateDocument
// stores it. *doc is the caller's to close (CloseDocument, or CloseDatabase
// of its database).
// Returns 0; kStatusInvalidHandle; kStatusInvalidArgument for a null `doc`;
// kStatusNoFreeHandle.
STATUS CreateDocument(HANDLE db, HANDLE* doc);

// Appends an item to the document: `flags` and `type` are stored as given,
// the name is `nameLength` bytes at `name`, the value `valueLength` bytes at
// `value`, without its type word (the document adds it; QueryItem's value
// begins with it and counts it). Name and value are copied before it
// returns. An append moves the document's values: every value locator
// QueryItem gave for the document before is invalid afterwards (its block
// is released: LockBlock gives nullptr, ItemToText the empty text), and so
// is every address LockBlock gave for one; item locators stay valid.
// REQUIRES: 1 <= nameLength <= 255; valueLength <= 65533 (2 + valueLength
// <= 65535).
// Returns 0; kStatusInvalidHandle; kStatusInvalidItemName for a null name
// or a length outside 1 to 255; kStatusValueTooLarge above 65533 bytes;
// kStatusInvalidArgument for a null value of nonzero length;
// kStatusTooManyItems when the document has 65535 items. On failure the
// document holds the items it held before, no part of the new one.
STATUS AppendItem(HANDLE doc, std::uint16_t flags, const char* name, std::uint16_t nameLength,
                  std::uint16_t type, const void* value, std::uint32_t valueLength);

// Creates an empty text-list value in a new block of 65536 bytes (layout in
// docs/database.md). *value is usable at once (no LockBlock needed) and
// never moves while entries are added; it stays valid until FreeBlock of
// *block, which the caller owns and releases (AppendItem copies the value,
// so it may be released right after). *valueLength is the value's current
// length in bytes (2 for the empty list). The three words must be 0.
// Returns 0; kStatusInvalidArgument for a null output or a word not 0;
// kStatusNoFreeHandle.
STATUS CreateTextList(std::uint16_t w1, std::uint16_t w2, std::uint16_t w3, HANDLE* block,
                      void** value, std::uint16_t* valueLength);

// Appends entry number `entryNumber` (counted from 0, equal to the number of
// entries so far) to the list in `block` and sets *valueLength to the
// value's new length. `entryLength` bytes are copied from `entry`.
// Returns 0; kStatusInvalidHandle when `block` is not a text-list block;
// kStatusInvalidArgument for a `reserved` not 0, a null `valueLength` or a
// null entry of nonzero length; kStatusTextListOrder when `entryNumber` is
// not the next one; kStatusTextListFull when the value would pass 65533
// bytes or 65535 entries. On failure the list is as it was; nothing is ever
// written past the block.
STATUS AddTextListEntry(HANDLE block, std::uint16_t reserved, std::uint16_t* valueLength,
                        std::uint16_t entryNumber, const char* entry, std::uint16_t entryLength);

// Stores the document: a new one gets the next identifier, a stored one
// (or a new one stored before) is replaced and its modification time set.
// `flags` must be 0. A new document may be written after this returns, so
// a failure of the store can come from a later UpdateDocument or from
// CloseDatabase instead; a document handed over after such a failure is
// not stored.
// Returns 0; kStatusInvalidHandle; kStatusInvalidArgument for flags not 0;
// a storage code (the file codes 0x0120 to 0x012F, among them
// kStatusDocumentTooLarge and kStatusNoMoreIds; the server codes, among
// them kStatusServerReadOnly; a code from 0x3F00 to 0x3FFF with the
// engine's text).
STATUS UpdateDocument(HANDLE doc, std::uint16_t flags);

// The identifier of a stored document in *id (0 for one never stored, or
// one whose write failed), waiting until a new document is written. Not
// used by the tools; for tests and other callers that need to find a
// document again.
// Returns 0; kStatusInvalidHandle; kStatusInvalidArgument for a null `id`.
STATUS GetDocumentId(HANDLE doc, std::uint32_t* id);

// Releases the document's handle, its item locators and its value blocks;
// unstored changes are dropped.
// Returns 0; kStatusInvalidHandle.
STATUS CloseDocument(HANDLE doc);

// Opens the stored document with identifier `id` of database `db`.
// `reserved` must be 0. *doc is the caller's to close. Inside a search's
// callback, the document being visited is built from the row the search
// has read (see LockBlock for what that means for addresses).
// Returns 0; kStatusInvalidHandle; kStatusInvalidArgument for a null `doc`
// or `reserved` not 0; kStatusDocumentNotFound for id 0 or no such
// document; kStatusDocumentCorrupt when the stored body does not decode;
// kStatusNoFreeHandle; a storage code of the read.
STATUS OpenDocument(HANDLE db, std::uint32_t id, std::uint16_t reserved, HANDLE* doc);

// Item walk: FirstItem gives the first item's locator, NextItem the one after
// `previous`, in the order the items were appended. An item locator is the
// document handle and the item's number; it stays valid until the document
// is closed. The words w1 to w3 and z1 to z6 are not looked at; callers
// pass 0.
// FirstItem returns 0; kStatusNoMoreItems (*item set to 0) for a document
// without items; kStatusInvalidHandle; kStatusInvalidArgument for a null
// `item`. NextItem returns the same, kStatusNoMoreItems after the last
// item, and kStatusInvalidItem when `previous` is not an item of `doc`.
STATUS FirstItem(HANDLE doc, std::uint16_t w1, std::uint16_t w2, std::uint16_t w3, LOCATOR* item,
                 std::uint16_t z1, std::uint16_t z2, std::uint16_t z3, std::uint16_t z4,
                 std::uint16_t z5, std::uint16_t z6);
STATUS NextItem(HANDLE doc, LOCATOR previous, std::uint16_t w1, std::uint16_t w2, std::uint16_t w3,
                LOCATOR* item, std::uint16_t z1, std::uint16_t z2, std::uint16_t z3,
                std::uint16_t z4, std::uint16_t z5, std::uint16_t z6);

// Describes an item: its name (without NUL, at most nameSize bytes copied,
// *nameLength the full length), its flags (in *flags), its type code, a
// locator of its value, which begins with its 2-byte type word, and in
// *valueLength the value's length counting that word (2 more than the
// valueLength AppendItem was given). Every output may be null. The value
// locator points into a value block that belongs to the document; it stays
// valid until the document is closed or an item is appended to it (see
// AppendItem), and LockBlock of its block gives the address to read at.
// Returns 0; kStatusInvalidHandle; kStatusInvalidItem when `item` is not an
// item of `doc`; kStatusNoFreeHandle when the value block cannot be issued.
STATUS QueryItem(HANDLE doc, LOCATOR item, char* name, std::uint16_t nameSize,
                 std::uint16_t* nameLength, std::uint16_t* flags, std::uint16_t* type,
                 LOCATOR* value, std::uint32_t* valueLength);

// Renders a value (as QueryItem gives it: its locator and its length, type
// word included) as text that the importer reads back to the same value,
// with `listSeparator` between list entries; `type` says how to read it.
// Writes at most size - 1 bytes and a NUL; returns the length. The empty
// text, length 0, for a locator or length that does not lie inside a live
// byte or value block, and after an exception; nothing is written for a
// null buffer or a size of 0.
std::uint16_t ItemToText(std::uint16_t type, LOCATOR value, std::uint32_t valueLength, char* buffer,
                         std::uint16_t size, std::uint16_t listSeparator);

// ---------------------------------------------------------------------------
// Import journal: where each import into a database stands in its text.
// ---------------------------------------------------------------------------
// An importer tells the database, after each record it has read, how far it
// has read; the database keeps that position, in the same transaction as
// each commit of documents, in a journal entry of its own (one per import;
// a local file holds them in the table "imports", a server database in a
// table beside its documents). The position a commit keeps is always the one
// given after the last record whose document that commit holds, so that the
// entry never claims a record whose document was lost, nor leaves out one
// that was kept. An importer that resumes reads the entries, finds the one
// whose consumed bytes begin its text, skips those and continues that entry.
// Databases written without a journal open as before; the table is added by
// the first commit of an import.

// How far an import has read its text.
struct ImportPosition {
  std::uint64_t bytes = 0;     // bytes of the text consumed, as they stand in it
  std::uint64_t records = 0;   // records consumed
  std::int64_t line = 0;       // the importer's line counter there
  std::int64_t byte = 0;       // the importer's byte counter there
  std::uint8_t hash[16] = {};  // a hash of the consumed bytes (the importer's own)
};

// One journal entry as ListImports gives it.
struct ImportEntry {
  std::int64_t id = 0;  // the entry's number, for BeginImport
  ImportPosition position;
  bool finished = false;  // the import read its text to the end
};

// BeginImport flags.
inline constexpr std::uint16_t kImportAllOrNothing = 1;

// Begins an import into `db`: from here on the documents handed to
// UpdateDocument belong to it, and each commit of them keeps the position
// that MarkImportPosition gave last in a journal entry: entry `resumeId`
// (from ListImports), which the import continues, or a new one for 0.
// With kImportAllOrNothing every document of the import is held in one
// transaction of the database (not in memory), committed by EndImport with
// `commit`; until then, and after a failure, an interruption or the end of
// the process, the database holds what it held before. The documents are
// stored exactly as without an import, identifiers included.
// Documents handed over before it are committed first: they are not the
// import's.
// Returns 0; kStatusInvalidHandle; kStatusInvalidArgument for unknown
// flags, a negative resumeId or a second BeginImport before EndImport; the
// storage code of that first commit.
STATUS BeginImport(HANDLE db, std::int64_t resumeId, std::uint16_t flags);

// Tells the database the position after the record just read, whether or
// not it made a document. Cheap: it copies the position, no more (no system
// call, no allocation). A commit of the import is made only with a position
// that follows its last document: one that comes due waits for the next
// position given (it then takes the documents handed over up to it).
// Returns 0; kStatusInvalidHandle; kStatusInvalidArgument for a null
// position or no import begun.
STATUS MarkImportPosition(HANDLE db, const ImportPosition* position);

// Nonzero when a commit of the import waits for a position: an importer
// may give MarkImportPosition only when this asks for it (checked after
// each record; a load, no more) and once more at the end, and so compute a
// position seldom. 0 also for an invalid handle or no import begun.
std::uint16_t ImportPositionWanted(HANDLE db);

// Ends the import begun last. With `commit`, writes every document handed
// over and commits them with the last position given, marked finished when
// `finished` is nonzero; an import that handed over no document writes
// nothing (its entry, if any, stays as it was).
// Without `commit`, an all-or-nothing import is rolled back whole; any
// other keeps what it committed already and drops what is not yet
// committed, its entry then saying where the kept documents end.
// CloseDatabase of a database whose import was not ended ends it as
// EndImport does, with `commit` for any but an all-or-nothing import.
// Returns 0; kStatusInvalidHandle; kStatusInvalidArgument when no import
// was begun; a storage code of the writes (the documents and the position
// since the last commit are then lost, as with CloseDatabase).
STATUS EndImport(HANDLE db, std::uint16_t commit, std::uint16_t finished);

// The journal entries of `db` in the order of their numbers, into
// `entries` (replacing what it held). A database without a journal has
// none. Reads only what is committed.
// Returns 0; kStatusInvalidHandle; a storage code of the read;
// kStatusDatabaseCorrupt (file) or kStatusServerTablesDamaged (server) for
// a journal whose rows do not fit.
STATUS ListImports(HANDLE db, std::vector<ImportEntry>& entries);

// ---------------------------------------------------------------------------
// Formulas and search.
// ---------------------------------------------------------------------------

// Compiles the `length` bytes of selection formula at `formula` (the
// language: docs/formula.md) into a block, *formulaHandle, that the caller
// owns and FreeBlock releases. The three leading words must be 0; the other
// outputs are set to 0 (they may be null, or all one variable).
// Returns 0; kStatusFormulaError for a faulty formula, with *compileError a
// code from 0x3F00 to 0x3FFF whose text says what is wrong and where;
// kStatusInvalidArgument for a null formulaHandle or compileError, a word
// not 0, or a null formula of nonzero length; kStatusNoFreeHandle.
// *formulaHandle and *compileError are 0 unless set as said.
STATUS CompileFormula(std::uint16_t w1, std::uint16_t w2, std::uint16_t w3, const char* formula,
                      std::uint16_t length, HANDLE* formulaHandle, std::uint16_t* out1,
                      std::uint16_t* compileError, std::uint16_t* out3, std::uint16_t* out4,
                      std::uint16_t* out5, std::uint16_t* out6);

// The search callback: called once per visited document with the caller's
// context, the match record (document identifier, 32-bit little-endian, at
// byte 16; match byte at byte 50, 1 when the formula selects the document;
// docs/formula.md has the rest), and a 32-bit word of no meaning. The
// record is the library's, readable during the call only. A nonzero result
// ends the search. The callback may call the library's operations (open,
// walk and close documents, among others).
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
// Returns 0; kStatusInvalidHandle for a `db` or `formula` that is not a
// database or a compiled formula (or when the callback closed the
// database); kStatusInvalidArgument as above or for a null callback; the
// callback's nonzero result, unchanged; kStatusDatabaseCorrupt when the
// stored identifiers do not rise; a storage code of the reads; a code from
// 0x3F00 to 0x3FFF when the formula is too costly for a document (its text
// names the document and the limit passed). After kStatusNoMemory a
// document the callback opened on the visited row may have been closed,
// when memory did not suffice for its copy.
STATUS KVDSearch(HANDLE db, HANDLE formula, std::uint16_t w1, std::uint16_t w2, std::uint16_t w3,
                 std::uint16_t w4, std::uint16_t w5, std::uint16_t w6, SearchCallback callback,
                 void* context, std::uint16_t t1, std::uint16_t t2);

// What the last search with a formula found out about it when it selected
// nothing: a note for each item name that the formula reads and that no
// visited document holds, and for each comparison that met values of two
// different kinds (which never compare equal, less or greater) in every
// visited document that it was evaluated for.
inline constexpr std::uint16_t kSearchNoteNoSuchItem = 1;
inline constexpr std::uint16_t kSearchNoteKindsNeverMeet = 2;
// The kinds of value a comparison may meet.
inline constexpr std::uint16_t kValueKindText = 1;
inline constexpr std::uint16_t kValueKindNumber = 2;
inline constexpr std::uint16_t kValueKindTime = 3;

struct SearchNote {
  std::uint16_t kind = 0;  // kSearchNoteNoSuchItem or kSearchNoteKindsNeverMeet
  // Byte offset in the formula text (0 for its first byte) of the item
  // name's first use, or of the comparison's first operand.
  std::uint32_t offset = 0;
  // kSearchNoteNoSuchItem: the item name as the formula spells it where it
  // is first used (backquotes and escapes removed); kSearchNoteKindsNeverMeet:
  // the operator ("=", "!=", "<", ">", "<=" or ">=").
  std::string text;
  // kSearchNoteKindsNeverMeet: the kinds (kValueKind...) of the first
  // operand's and the second's value, as first met.
  std::uint16_t left = 0;
  std::uint16_t right = 0;
};

// Note `index` (from 0, in the order of their offsets) of the last
// KVDSearch with `formula`. There are notes only when that search returned
// 0, visited at least one document, selected none, and the formula was not
// one that is true for every document (@All); a later search replaces
// them. Returns 0 and sets *note; kStatusNoMoreItems when there is no note
// `index`; kStatusInvalidHandle for a `formula` that is not a compiled
// formula; kStatusInvalidArgument for a null note.
STATUS GetSearchNote(HANDLE formula, std::uint16_t index, SearchNote* note);

// Block locators.
inline constexpr LOCATOR MakeLocator(HANDLE block, std::uint16_t offset) {
  return static_cast<LOCATOR>(block) | (static_cast<LOCATOR>(offset) << 16);
}
inline constexpr HANDLE LocatorBlock(LOCATOR l) { return static_cast<HANDLE>(l & 0xFFFF); }
inline constexpr std::uint16_t LocatorOffset(LOCATOR l) {
  return static_cast<std::uint16_t>(l >> 16);
}
