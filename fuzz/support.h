// Shared helpers of the fuzz targets: a scratch folder per process, whole
// files as byte strings, the check that turns a broken property into a
// crash that libFuzzer records, and the client library's live handles (so
// that a target can tell that an input left nothing open).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rex::fuzz {

// A file in this process's scratch folder (on /dev/shm when there is one,
// so that the many small writes of a run cost little). The folder is made
// on first use and removed when the process ends normally.
std::string ScratchFile(const std::string& name);

void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);

// Removes a database file with the journal files the engine may leave
// beside it.
void RemoveDatabase(const std::string& path);

// Reports a broken property of the input and aborts, which libFuzzer counts
// as a crash and the replay test as a failure.
[[noreturn]] void Fail(const char* property, const std::string& detail);

#define FUZZ_CHECK(condition, detail)                          \
  do {                                                         \
    if (!(condition)) ::rex::fuzz::Fail(#condition, (detail)); \
  } while (false)

// Handles of the client library that are live now.
int LiveHandles();

// The number of documents in the database at `path`, counted by a search
// with @All; -1 when the database cannot be opened or searched. Starts and
// ends the client library.
long CountDocuments(const std::string& path);

// Whether `text` holds `part`.
inline bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace rex::fuzz
