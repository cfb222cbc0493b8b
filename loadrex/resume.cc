// The streaming text hash, the longest-prefix search over the journal, and
// the run's journal: reading the text on to where an earlier import
// stopped, and the position at each record boundary.
#include "loadrex/resume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "core/log.h"
#include "core/text_stream.h"

namespace rex {

void TextHash::Digest(std::uint8_t out[16]) const {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(&state_));
  std::memcpy(out, canonical.digest, 16);
}

bool FindResumePoint(const std::vector<ImportEntry>& entries, const RawTextReader& read,
                     ResumePoint* point, std::uint64_t* read_bytes) {
  *point = ResumePoint{};
  *read_bytes = 0;
  // The entries by consumed bytes, each checked once the text has been
  // read that far; the text is read once.
  std::vector<const ImportEntry*> order;
  for (const ImportEntry& e : entries)
    if (e.position.bytes > 0) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(), [](const ImportEntry* a, const ImportEntry* b) {
    return a->position.bytes < b->position.bytes;
  });
  TextHash hash;
  std::uint64_t at = 0;
  std::array<std::uint8_t, 64 * 1024> buffer;
  for (const ImportEntry* e : order) {
    while (at < e->position.bytes) {
      std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), e->position.bytes - at));
      // A reader may give one byte more than asked (the text stream cannot
      // stop inside a CR LF): the room for it is kept.
      want = std::min(want, buffer.size() - 1);
      std::int64_t got = read(buffer.data(), want);
      if (got < 0) return false;
      if (got == 0) return true;  // the text is shorter: no longer entry fits
      hash.Add({buffer.data(), static_cast<std::size_t>(got)});
      at += static_cast<std::uint64_t>(got);
      *read_bytes = at;
    }
    if (at != e->position.bytes) continue;  // the text cannot stop there
    std::uint8_t digest[16];
    hash.Digest(digest);
    if (std::memcmp(digest, e->position.hash, sizeof digest) == 0) {
      point->entry_id = e->id;
      point->position = e->position;
      point->hash = hash;
    }
  }
  return true;
}

namespace {

// The raw bytes of the text stream from `from`, where the raw mark stands,
// to `to`, handed to `take` as they stand in the text. The tap leaves out a
// byte order mark at the start, which the offsets count: it is put back, so
// that the hash is the same as that of the file read from its first byte.
template <class Take>
void TakeRawText(std::uint64_t from, std::uint64_t to, Take take) {
  static constexpr std::uint8_t kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};
  std::span<const std::uint8_t> bytes = RawTextFromMark(to);
  if (from == 0 && to - bytes.size() == sizeof kByteOrderMark) take(std::span(kByteOrderMark));
  take(bytes);
}

// Reads the text stream on to raw offset `target`, or to its end. A byte
// read takes one or two (CR LF) bytes of the text: half of what is left is
// read at a time, so that it never reads past the target but inside a CR
// LF. The raw mark stays: at most `target` less the mark is held.
void AdvanceTextTo(std::uint64_t target) {
  for (;;) {
    const std::uint64_t at = RawTextOffset();
    if (at >= target) return;
    std::uint64_t n = std::max<std::uint64_t>((target - at) / 2, 1);
    std::uint8_t b = 0;
    for (std::uint64_t i = 0; i < n; ++i)
      if (GetTextChar(b) != kStreamOk) return;
  }
}

// Reads the text stream on to raw offset `target` in steps, hashing what it
// reads into `hash` when given; the raw mark follows each step, so that the
// tap holds little. True when it stands at `target`; false at the end of
// the text, after a read error or when it could stop only past `target`.
bool ReadTextTo(std::uint64_t target, TextHash* hash) {
  constexpr std::uint64_t kStep = 64 * 1024;
  std::uint64_t marked = RawTextOffset();
  for (;;) {
    const std::uint64_t at = RawTextOffset();
    if (hash != nullptr)
      TakeRawText(marked, at, [hash](std::span<const std::uint8_t> b) { hash->Add(b); });
    MarkRawText(at);
    marked = at;
    if (at >= target) return at == target;
    AdvanceTextTo(std::min(target, at + kStep));
    if (RawTextOffset() == at) return false;  // the end, or a read error
  }
}

// The earlier import that the text continues, read through a descriptor
// of its own for a file (so that the text stream reads only what is
// skipped), or through the text stream for a pipe, which can be read once
// only: *read_past is then how far the search read.
bool SearchJournal(const std::vector<ImportEntry>& entries, const char* text_file,
                   ResumePoint* point, std::uint64_t* read_past) {
  *read_past = 0;
  int fd = ::open(text_file, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::uint64_t read_bytes = 0;
    bool ok = FindResumePoint(
        entries,
        [fd](std::uint8_t* buffer, std::size_t size) -> std::int64_t {
          for (;;) {
            ssize_t n = ::read(fd, buffer, size);
            if (n >= 0 || errno != EINTR) return n;
          }
        },
        point, &read_bytes);
    ::close(fd);
    return ok;
  }
  if (fd >= 0) ::close(fd);
  bool failed = false;
  bool ok = FindResumePoint(
      entries,
      [&failed](std::uint8_t* buffer, std::size_t size) -> std::int64_t {
        const std::uint64_t from = RawTextOffset();
        AdvanceTextTo(from + size);
        const std::uint64_t to = RawTextOffset();
        if (to == from && TextReadInterrupted()) failed = true;
        std::size_t got = 0;
        TakeRawText(from, to, [&](std::span<const std::uint8_t> b) {
          std::memcpy(buffer + got, b.data(), b.size());
          got += b.size();
        });
        MarkRawText(to);
        return failed ? -1 : static_cast<std::int64_t>(got);
      },
      point, read_past);
  return ok && !failed;
}

}  // namespace

ResultCode RunJournal::Begin(HANDLE db, const char* text_file, bool resume, bool all_or_nothing) {
  ResumePoint point;
  if (resume) {
    std::vector<ImportEntry> entries;
    STATUS status = ListImports(db, entries);
    if (status != 0) {
      LogStatus("ERROR", status);
      return kClientFailed;
    }
    std::uint64_t read_past = 0;
    if (!SearchJournal(entries, text_file, &point, &read_past)) {
      if (TextReadInterrupted()) return kInterrupted;  // a signal, not a read error
      LogMessage("ERROR", "I/O error while reading the text file to find where to resume.");
      return kIoError;
    }
    if (read_past > point.position.bytes) {
      // What was read beyond the prefix found cannot be read again.
      LogMessage("ERROR",
                 "The text comes from a pipe and is not the continuation of the import it first "
                 "resembled; name the text file itself to resume it (/R=1).");
      return kFormatError;
    }
    if (point.entry_id != 0) {
      if (!ReadTextTo(point.position.bytes, nullptr)) {
        LogMessage("ERROR", "The text file changed while it was read to find where to resume.");
        return kIoError;
      }
      std::uint8_t b = 0;
      if (GetTextChar(b) != kStreamOk) {
        if (TextReadInterrupted()) return kInterrupted;
        LogMessage("WARNING",
                   "The text file was imported completely already (/R=1); nothing is stored.");
        return kEndOfFile;
      }
      UngetTextChar(b);
    }
  }
  hash_ = point.hash;
  position_ = point.position;
  STATUS status = BeginImport(db, point.entry_id, all_or_nothing ? kImportAllOrNothing : 0);
  if (status != 0) {
    LogStatus("ERROR", status);
    return kClientFailed;
  }
  db_ = db;
  return kOk;
}

void RunJournal::AtRecordBoundary(std::uint64_t end) {
  TakeRawText(position_.bytes, end, [this](std::span<const std::uint8_t> b) { hash_.Add(b); });
  MarkRawText(end);
  position_.bytes = end;
  ++position_.records;
  // The counters where the record ended (its separator read).
  position_.line = TextLineNumber();
  position_.byte = TextByteNumber();
  // Told at every boundary, so that a commit can come after any document,
  // at the same documents as an import without a journal commits (the
  // database may run far behind the reading; a position asked for only
  // when a commit comes due would arrive after the reading has moved on).
  TellPosition();
}

void RunJournal::TellPosition() {
  hash_.Digest(position_.hash);
  MarkImportPosition(db_, &position_);
}

STATUS RunJournal::End(bool all_read, bool keep) {
  if (all_read) {
    // The line breaks after the last record are consumed too, so that a
    // resume of the same text finds it whole.
    const std::uint64_t end = RawTextOffset();
    TakeRawText(position_.bytes, end, [this](std::span<const std::uint8_t> b) { hash_.Add(b); });
    MarkRawText(end);
    position_.bytes = end;
    position_.line = TextLineNumber();
    position_.byte = TextByteNumber();
  }
  TellPosition();  // else the last record boundary's
  return EndImport(db_, keep ? 1 : 0, all_read ? 1 : 0);
}

}  // namespace rex
