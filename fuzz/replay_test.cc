// Replays a fuzz target's kept inputs without libFuzzer: every file of
// fuzz/regressions/TARGET/ (inputs that once found a fault) and of
// fuzz/corpus/TARGET/ (the seeds) goes through the target's entry point, in
// the normal build and in the sanitizer build. A broken property aborts the
// test program with the input's name in its output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> Inputs(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  std::filesystem::path dir =
      std::filesystem::path(REX_SOURCE_DIR) / "fuzz" / folder / REX_FUZZ_TARGET;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

void Replay(const std::vector<std::filesystem::path>& files) {
  for (const auto& file : files) {
    std::string bytes = rex::fuzz::ReadFile(file.string());
    // Printed first: a failing input aborts the program.
    std::fprintf(stderr, "replaying %s\n", file.c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
}

TEST(FuzzReplay, Regressions) { Replay(Inputs("regressions")); }

TEST(FuzzReplay, SeedCorpus) {
  std::vector<std::filesystem::path> files = Inputs("corpus");
  EXPECT_FALSE(files.empty()) << "no seeds for " << REX_FUZZ_TARGET;
  Replay(files);
}

}  // namespace
