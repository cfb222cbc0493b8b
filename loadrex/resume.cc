// The streaming text hash and the longest-prefix search over the journal.
#include "loadrex/resume.h"

#include <algorithm>
#include <array>
#include <cstring>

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
      std::int64_t got = read(buffer.data(), want);
      if (got < 0) return false;
      if (got == 0) return true;  // the text is shorter: no longer entry fits
      hash.Add({buffer.data(), static_cast<std::size_t>(got)});
      at += static_cast<std::uint64_t>(got);
      *read_bytes = at;
    }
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

}  // namespace rex
