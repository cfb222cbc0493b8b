// Text stream throughput: reads a generated file byte by byte with
// GetTextChar and writes it with PutTextChar, beside a plain read(2)/write(2)
// loop over the same bytes with the same buffer size (the reading loop adds
// up every byte, without vector instructions), and prints MB/s and the
// ratio. Usage: stream_bench [folder] [MiB]  (default: /tmp, 256).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/text_stream.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kChunk = 256 * 1024;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Interchange-like text: lines of printable bytes ending in CR LF.
void Generate(const std::string& path, std::size_t bytes) {
  std::vector<char> buf(kChunk);
  std::uint32_t x = 12345;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (std::size_t done = 0; done < bytes;) {
    for (std::size_t i = 0; i < buf.size(); ++i) {
      x = x * 1103515245u + 12345u;
      buf[i] = static_cast<char>(' ' + (x >> 16) % 90);
      if ((x >> 8) % 60 == 0 && i + 1 < buf.size()) {
        buf[i] = '\r';
        buf[++i] = '\n';
      }
    }
    if (::write(fd, buf.data(), buf.size()) < 0) std::abort();
    done += buf.size();
  }
  ::close(fd);
}

// The baseline consumer: read(2) into a buffer and look at every byte, one
// at a time as a parser does (the compiler may not turn the loop into
// vector code, which no byte-wise parser could use either).
__attribute__((optimize("no-tree-vectorize"))) double PlainRead(const std::string& path,
                                                                std::size_t* sum) {
  std::vector<unsigned char> buf(kChunk);
  auto start = Clock::now();
  int fd = ::open(path.c_str(), O_RDONLY);
  std::size_t s = 0;
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0)
    for (ssize_t i = 0; i < n; ++i) s += buf[static_cast<std::size_t>(i)];
  ::close(fd);
  *sum = s;
  return Seconds(start);
}

double StreamRead(const std::string& path, std::size_t* sum) {
  auto start = Clock::now();
  rex::OpenTextFile(path.c_str(), rex::kModeRead);
  std::size_t s = 0;
  std::uint8_t b;
  while (rex::GetTextChar(b) == rex::kStreamOk) s += b;
  rex::CloseTextFile();
  *sum = s;
  return Seconds(start);
}

double PlainWrite(const std::string& path, const std::vector<unsigned char>& data) {
  auto start = Clock::now();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (std::size_t off = 0; off < data.size(); off += kChunk) {
    std::size_t n = std::min(kChunk, data.size() - off);
    if (::write(fd, data.data() + off, n) < 0) std::abort();
  }
  ::close(fd);
  return Seconds(start);
}

double StreamWrite(const std::string& path, const std::vector<unsigned char>& data) {
  auto start = Clock::now();
  rex::OpenTextFile(path.c_str(), rex::kModeWrite);
  for (unsigned char b : data) rex::PutTextChar(b);
  rex::CloseTextFile();
  return Seconds(start);
}

// PutTextString of field-sized pieces, as the exporter writes values.
double StreamWriteStrings(const std::string& path, const std::vector<std::string>& pieces) {
  auto start = Clock::now();
  rex::OpenTextFile(path.c_str(), rex::kModeWrite);
  for (const std::string& piece : pieces) rex::PutTextString(piece.c_str());
  rex::CloseTextFile();
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp";
  std::size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;
  std::size_t bytes = mib * 1024 * 1024;
  std::string in = dir + "/stream_bench.in", out = dir + "/stream_bench.out";
  Generate(in, bytes);

  std::size_t sum_plain = 0, sum_stream = 0;
  double best_plain = 1e9, best_stream = 1e9;
  for (int round = 0; round < 3; ++round) {  // best of three, warm cache
    best_plain = std::min(best_plain, PlainRead(in, &sum_plain));
    best_stream = std::min(best_stream, StreamRead(in, &sum_stream));
  }
  double mb = static_cast<double>(bytes) / 1e6;
  std::printf("read : GetTextChar %8.0f MB/s   read(2) loop %8.0f MB/s   ratio %.2f\n",
              mb / best_stream, mb / best_plain, best_plain / best_stream);

  // Write the bytes that reading delivered (LF only), so the stream turns
  // each LF back into CR LF; the plain loop writes the same number of bytes.
  std::vector<unsigned char> data;
  data.reserve(bytes);
  rex::OpenTextFile(in.c_str(), rex::kModeRead);
  std::uint8_t b;
  while (rex::GetTextChar(b) == rex::kStreamOk) data.push_back(b);
  rex::CloseTextFile();
  double best_pw = 1e9, best_sw = 1e9;
  for (int round = 0; round < 3; ++round) {
    best_pw = std::min(best_pw, PlainWrite(out, data));
    best_sw = std::min(best_sw, StreamWrite(out, data));
  }
  double wmb = static_cast<double>(data.size()) / 1e6;
  std::printf("write: PutTextChar %8.0f MB/s   write(2) loop %7.0f MB/s   ratio %.2f\n",
              wmb / best_sw, wmb / best_pw, best_pw / best_sw);
  std::vector<std::string> pieces;
  for (std::size_t off = 0; off < data.size(); off += 800)
    pieces.emplace_back(reinterpret_cast<const char*>(data.data()) + off,
                        std::min<std::size_t>(800, data.size() - off));
  double best_ss = 1e9;
  for (int round = 0; round < 3; ++round)
    best_ss = std::min(best_ss, StreamWriteStrings(out, pieces));
  std::printf("write: PutTextString (800-byte texts) %8.0f MB/s   ratio %.2f\n", wmb / best_ss,
              best_pw / best_ss);
  ::unlink(in.c_str());
  ::unlink(out.c_str());
  return (sum_plain | sum_stream) != 0 ? 0 : 1;
}
