// Reads a JSON Lines file line by line with each library as loadrex would:
// every line parsed whole, every field of its object visited in order, each
// string's bytes and each number's value taken. Prints lines, fields and
// the best wall time of three passes for each, and the ratio.
//
//   build/bench/json_parse_bench FILE.jsonl
#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

// Lines come without their line feed, but a carriage return stays, as the file is opened in binary
// mode. A file that cannot be opened gives no lines.
std::vector<std::string> ReadLines(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A sum over what was read, so that nothing is optimised away.
struct Seen {
  std::size_t fields = 0;
  double numbers = 0;
  std::size_t bytes = 0;
};

// Walks the value recursively. {"a":[1,"xy"]} adds 1 field, 1 + 2 = 3 bytes and 1 to the numbers;
// array elements are not fields.
void VisitSimd(simdjson::dom::element e, Seen* seen) {
  switch (e.type()) {
    case simdjson::dom::element_type::OBJECT: {
      // value_unsafe skips the error check, which is sound here because the case has already
      // settled the type.
      const simdjson::dom::object object = e.get_object().value_unsafe();
      for (auto kv : object) {
        ++seen->fields;
        seen->bytes += kv.key.size();
        VisitSimd(kv.value, seen);
      }
      break;
    }
    case simdjson::dom::element_type::ARRAY: {
      const simdjson::dom::array array = e.get_array().value_unsafe();
      for (auto v : array) VisitSimd(v, seen);
      break;
    }
    case simdjson::dom::element_type::STRING:
      seen->bytes += e.get_string().value_unsafe().size();
      break;
    case simdjson::dom::element_type::INT64:
    case simdjson::dom::element_type::UINT64:
    // get_double also converts the two integer types, so one call serves all three cases.
    case simdjson::dom::element_type::DOUBLE: seen->numbers += e.get_double().value_unsafe(); break;
    // Booleans and nulls add nothing themselves, though as members of an object they were already
    // counted as fields.
    default: break;
  }
}

// Must count exactly as VisitSimd does for the comparison to hold. A repeated key can still make
// the totals differ: {"a":1,"a":2} is two fields to simdjson, while nlohmann keeps one.
void VisitNlohmann(const nlohmann::ordered_json& e, Seen* seen) {
  if (e.is_object()) {
    for (auto it = e.begin(); it != e.end(); ++it) {
      ++seen->fields;
      seen->bytes += it.key().size();
      VisitNlohmann(it.value(), seen);
    }
  } else if (e.is_array()) {
    for (const auto& v : e) VisitNlohmann(v, seen);
  } else if (e.is_string()) {
    // get_ref gives access to the stored string without copying it.
    seen->bytes += e.get_ref<const std::string&>().size();
  } else if (e.is_number()) {
    seen->numbers += e.get<double>();
  }
}

template <typename Pass>
double Best(Pass&& pass) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    pass();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.jsonl\n", argv[0]);
    return 2;
  }
  const std::vector<std::string> lines = ReadLines(argv[1]);
  Seen simd, nl;
  // One parser serves all lines and passes, so its buffers are reused. Each parse overwrites the
  // previous document, so a line must be visited before the next is parsed.
  simdjson::dom::parser parser;
  std::string padded;
  const double simd_time = Best([&] {
    // Starts the totals again in each pass; otherwise three passes would report three times the
    // fields.
    simd = {};
    for (const std::string& line : lines) {
      // simdjson may read past the end of the text. The false passed to parse promises that this
      // padding is already there, so no copy is made inside the parser.
      padded.reserve(line.size() + simdjson::SIMDJSON_PADDING);
      padded.assign(line);
      simdjson::dom::element root;
      if (parser.parse(padded.data(), padded.size(), false).get(root) == simdjson::SUCCESS)
        VisitSimd(root, &simd);
    }
  });
  const double nl_time = Best([&] {
    nl = {};
    for (const std::string& line : lines) {
      // With exceptions turned off, a bad line comes back as a discarded value and is skipped, as
      // in the simdjson pass.
      auto j = nlohmann::ordered_json::parse(line, nullptr, false);
      if (!j.is_discarded()) VisitNlohmann(j, &nl);
    }
  });
  std::printf("%zu lines; fields seen: simdjson %zu, nlohmann-json %zu\n", lines.size(),
              simd.fields, nl.fields);
  std::printf("simdjson %.3f s, nlohmann-json %.3f s: nlohmann-json / simdjson = %.1f\n", simd_time,
              nl_time, nl_time / simd_time);
  return 0;
}
