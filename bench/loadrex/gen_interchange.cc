// Writes a deterministic benchmark data set of N records of one shape, as an
// interchange file for loadrex and, when asked, the same data as CSV (one
// header row of field names, one row per record) for other importers.
//
//   gen_interchange [--shape=SHAPE] RECORDS OUT.txt [OUT.csv]
//
// Shapes (records of the same fields each time, the values drawn anew):
//   mixed  (the default) one field of each of the eight types, about 800
//          bytes, a TEXT of several lines
//   large  5 TEXT fields of 2 to 6 KB each (within the 6000 bytes that a
//          TEXT field holds), lines of words
//   small  60 short fields: 40 NUMBER and 20 TIME
//   short  3 fields: a short TEXT, a NUMBER and a TIME
// The same shape and RECORDS always give the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A small linear congruential generator: fixed sequence on every platform.
class Random {
 public:
  std::uint32_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  std::uint32_t Below(std::uint32_t n) { return Next() % n; }

 private:
  std::uint64_t state_ = 42;
};

const char* const kWords[] = {
    "invoice", "meeting", "quarterly", "report", "shipment", "customer", "ledger",  "review",
    "budget",  "travel",  "approval",  "draft",  "contract", "delivery", "account", "summary",
    "project", "status",  "schedule",  "office", "forecast", "payment",  "order",   "request",
};
constexpr std::uint32_t kWordCount = sizeof kWords / sizeof kWords[0];

struct Field {
  const char* name;
  const char* keyword;
  std::string value;
};

std::string Words(Random& r, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    if (i > 0) s += ' ';
    s += kWords[r.Below(kWordCount)];
  }
  return s;
}

std::string Time(Random& r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", 1990 + r.Below(35),
                1 + r.Below(12), 1 + r.Below(28), r.Below(24), r.Below(60), r.Below(60));
  return buf;
}

std::string Number(Random& r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%02u", r.Below(1000000), r.Below(100));
  return buf;
}

// Words up to `bytes` bytes and at most one word more, a line break after
// every 12 words.
std::string Lines(Random& r, std::size_t bytes) {
  std::string s;
  for (int word = 0; s.size() < bytes; ++word) {
    if (word > 0) s += word % 12 == 0 ? '\n' : ' ';
    s += kWords[r.Below(kWordCount)];
  }
  return s;
}

std::vector<Field> MixedRecord(Random& r, std::uint64_t n) {
  std::vector<Field> f;
  f.push_back({"Subject", "TEXT", "Record " + std::to_string(n) + ": " + Words(r, 6)});
  std::string body;
  for (int line = 0; line < 5; ++line) {
    if (line > 0) body += '\n';
    body += Words(r, 9);
  }
  f.push_back({"Body", "TEXT", body});
  f.push_back({"Categories", "TEXT_LIST", Words(r, 1) + "|" + Words(r, 1) + "|" + Words(r, 1)});
  f.push_back({"Amount", "NUMBER", Number(r)});
  f.push_back({"Scores", "NUMBER_LIST", Number(r) + "|" + Number(r) + "|" + Number(r)});
  f.push_back({"Created", "TIME", Time(r)});
  f.push_back({"Reminders", "TIME_LIST", Time(r) + "|" + Time(r)});
  f.push_back({"Notes", "RICH_TEXT", Words(r, 12) + "\n" + Words(r, 12)});
  f.push_back({"Owner", "USER_ID", "CN=" + Words(r, 2) + "/O=Example"});
  return f;
}

std::vector<Field> LargeRecord(Random& r, std::uint64_t) {
  static const char* const kNames[] = {"Summary", "Body", "Minutes", "Appendix", "History"};
  std::vector<Field> f;
  for (const char* name : kNames) f.push_back({name, "TEXT", Lines(r, 2000 + r.Below(3900))});
  return f;
}

std::vector<Field> SmallRecord(Random& r, std::uint64_t) {
  // Names made once: 40 NUMBER fields and 20 TIME fields, every third a TIME.
  static const std::vector<std::string> kNames = [] {
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i)
      names.push_back((i % 3 == 2 ? "When" : "Value") + std::to_string(i));
    return names;
  }();
  std::vector<Field> f;
  for (int i = 0; i < 60; ++i) {
    if (i % 3 == 2)
      f.push_back({kNames[i].c_str(), "TIME", Time(r)});
    else
      f.push_back({kNames[i].c_str(), "NUMBER", Number(r)});
  }
  return f;
}

std::vector<Field> ShortRecord(Random& r, std::uint64_t n) {
  std::vector<Field> f;
  f.push_back({"Subject", "TEXT", "Record " + std::to_string(n) + ": " + Words(r, 3)});
  f.push_back({"Amount", "NUMBER", Number(r)});
  f.push_back({"Created", "TIME", Time(r)});
  return f;
}

struct Shape {
  const char* name;
  std::vector<Field> (*make)(Random& r, std::uint64_t n);
};

constexpr Shape kShapes[] = {
    {"mixed", MixedRecord},
    {"large", LargeRecord},
    {"small", SmallRecord},
    {"short", ShortRecord},
};

// CSV field: quoted, inner quotes doubled, line breaks as CR LF like the
// interchange file.
void PutCsv(std::string& out, const std::string& v) {
  out += '"';
  for (char c : v) {
    if (c == '"') out += '"';
    if (c == '\n') out += '\r';
    out += c;
  }
  out += '"';
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argv[0];
  const Shape* shape = &kShapes[0];
  if (argc > 1 && std::strncmp(argv[1], "--shape=", 8) == 0) {
    shape = nullptr;
    for (const Shape& s : kShapes)
      if (std::strcmp(argv[1] + 8, s.name) == 0) shape = &s;
    if (shape == nullptr) {
      std::fprintf(stderr, "%s: unknown shape %s (mixed, large, small or short)\n", program,
                   argv[1] + 8);
      return 2;
    }
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s [--shape=mixed|large|small|short] RECORDS OUT.txt [OUT.csv]\n",
                 program);
    return 2;
  }
  std::uint64_t records = std::strtoull(argv[1], nullptr, 10);
  std::FILE* txt = std::fopen(argv[2], "wb");
  std::FILE* csv = argc > 3 ? std::fopen(argv[3], "wb") : nullptr;
  if (txt == nullptr || (argc > 3 && csv == nullptr)) {
    std::perror("open");
    return 1;
  }
  Random r;
  std::string t, c;
  for (std::uint64_t n = 0; n < records; ++n) {
    std::vector<Field> fields = shape->make(r, n + 1);
    t.clear();
    for (const Field& f : fields) {
      t += f.name;
      t += '\3';
      t += f.keyword;
      t += '\3';
      for (char ch : f.value) {
        if (ch == '\n') t += '\r';
        t += ch;
      }
      t += "\3\r\n";
    }
    t += "\f\r\n";
    std::fwrite(t.data(), 1, t.size(), txt);
    if (csv != nullptr) {
      c.clear();
      if (n == 0) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
          if (i > 0) c += ',';
          c += fields[i].name;
        }
        c += "\r\n";
      }
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) c += ',';
        PutCsv(c, fields[i].value);
      }
      c += "\r\n";
      std::fwrite(c.data(), 1, c.size(), csv);
    }
  }
  bool ok = std::fclose(txt) == 0;
  if (csv != nullptr) ok = std::fclose(csv) == 0 && ok;
  return ok ? 0 : 1;
}
