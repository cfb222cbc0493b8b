// The shared pieces of JSON Lines: base64 both ways (strict on input), item
// names as keys and back, JSON strings and numbers as written, read back by
// the JSON library that loadrex reads with.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/json/base64.h"
#include "core/json/json_text.h"

namespace rex::json {
namespace {

using namespace std::string_literals;

// The value of `{"k":json}` as the DOM parser reads it.
simdjson::dom::element ParseValue(const std::string& json) {
  static simdjson::dom::parser parser;
  static simdjson::padded_string padded;
  padded = simdjson::padded_string("{\"k\":" + json + "}");
  simdjson::dom::element root;
  EXPECT_EQ(parser.parse(padded).get(root), simdjson::SUCCESS) << json;
  return root["k"].value_unsafe();
}

TEST(Base64Test, EncodesAndDecodesEveryLengthAndByte) {
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFF\x00\xFE"s, "/wD+"},
  };
  for (const auto& c : cases) {
    std::string text;
    AppendBase64(c.bytes, &text);
    EXPECT_EQ(text, c.text);
    std::string back;
    EXPECT_TRUE(DecodeBase64(c.text, &back)) << c.text;
    EXPECT_EQ(back, c.bytes);
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string text, back;
  AppendBase64(all, &text);
  ASSERT_TRUE(DecodeBase64(text, &back));
  EXPECT_EQ(back, all);
}

TEST(Base64Test, RefusesWhatIsNotPaddedStandardBase64) {
  for (const char* bad :
       {"Zg", "Zg=", "Zm9", "Z===", "Zh==", "Zm9=", "Zg==Zg==", "Zm-v", "Zm_v", "Zm9v\n", "=Zm9"}) {
    std::string out;
    EXPECT_FALSE(DecodeBase64(bad, &out)) << bad;
  }
}

TEST(JsonStringTest, EscapesQuotesBackslashesAndControlBytes) {
  const struct {
    std::string bytes;
    bool nul_is_line_feed;
    std::string json;
  } cases[] = {
      {"plain", false, "\"plain\""},
      {"a\"b\\c", false, "\"a\\\"b\\\\c\""},
      {"\n\r\t\b\f\x01\x1F", false, "\"\\n\\r\\t\\b\\f\\u0001\\u001f\""},
      {"x\0y"s, false, "\"x\\u0000y\""},
      {"x\0y"s, true, "\"x\\ny\""},
      {"\x7F caf\xC3\xA9 \xF0\x9F\x98\x80", false, "\"\x7F caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      // Longer than one 16-byte step, the byte to escape at the end.
      {std::string(40, 'a') + "\"", false, "\"" + std::string(40, 'a') + "\\\"\""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonString(c.bytes, c.nul_is_line_feed, &out);
    EXPECT_EQ(out, c.json);
    std::string_view read;
    ASSERT_EQ(ParseValue(out).get_string().get(read), simdjson::SUCCESS);
    std::string expected = c.bytes;
    if (c.nul_is_line_feed)
      for (char& ch : expected)
        if (ch == '\0') ch = '\n';
    EXPECT_EQ(std::string(read), expected);
  }
}

// The escape of one byte, written out byte by byte as the writer's rules say.
std::string ReferenceJsonText(std::string_view bytes, bool nul_is_line_feed) {
  std::string out = "\"";
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += c;
    } else if (b == 0 && nul_is_line_feed) {
      out += "\\n";
    } else if (b < 32) {
      const char* named = b == '\n'   ? "\\n"
                          : b == '\r' ? "\\r"
                          : b == '\t' ? "\\t"
                          : b == '\b' ? "\\b"
                          : b == '\f' ? "\\f"
                                      : nullptr;
      if (named != nullptr) {
        out += named;
      } else {
        char u[7];
        std::snprintf(u, sizeof u, "\\u%04x", b);
        out += u;
      }
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Every length up to three 16-byte steps, with a byte to escape (or a byte
// that breaks the UTF-8) at every place, and a second one a step before it:
// the string as the byte-by-byte rules give it, or nullptr where they say
// so. The text is read from a block of its own size, so that a read past
// its end shows under the address sanitizer.
TEST(JsonStringTest, EveryLengthAndPlaceOfAnEscapeGivesTheSameString) {
  const std::string specials = "\"\\\n\x01\x1F\x00\xFF"s;
  for (std::size_t length = 0; length <= 48; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (char special : specials) {
        for (std::size_t second :
             {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{17}}) {
          std::string bytes(length, 'q');
          if (at < length) bytes[at] = special;
          if (second > 0 && at >= second) bytes[at - second] = '"';
          for (bool nul_is_line_feed : {false, true}) {
            const auto text = std::make_unique<char[]>(length);
            std::memcpy(text.get(), bytes.data(), length);
            std::vector<char> out(JsonTextRoom(length));
            const char* end =
                StoreJsonText(out.data(), std::string_view(text.get(), length), nul_is_line_feed);
            const bool refused =
                (nul_is_line_feed && bytes.find('\n') != std::string::npos) || !IsUtf8(bytes);
            if (refused) {
              EXPECT_EQ(end, nullptr) << length << " " << at;
              continue;
            }
            ASSERT_NE(end, nullptr) << length << " " << at;
            EXPECT_EQ(std::string(static_cast<const char*>(out.data()), end),
                      ReferenceJsonText(bytes, nul_is_line_feed))
                << length << " " << at << " " << second;
          }
        }
      }
    }
  }
}

TEST(JsonStringTest, Utf8CheckRefusesBrokenSequences) {
  EXPECT_TRUE(IsUtf8(""));
  EXPECT_TRUE(IsUtf8("caf\xC3\xA9"));
  for (const char* bad : {"\xFF", "\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80"})
    EXPECT_FALSE(IsUtf8(bad)) << bad;
}

TEST(JsonNumberTest, ReadsBackToTheSameDouble) {
  const double values[] = {0.0,
                           -0.0,
                           1,
                           -85.75,
                           0.1,
                           1e21,
                           1.8446744073709552e19,  // beyond 64-bit integers
                           9007199254740993.0,
                           123456789012345680000.0,
                           5e-324,
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::min()};
  for (double v : values) {
    std::string out;
    AppendJsonNumber(v, &out);
    double back = 1;
    ASSERT_EQ(ParseValue(out).get_double().get(back), simdjson::SUCCESS) << out;
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << out;
  }
  std::string zero;
  AppendJsonNumber(-0.0, &zero);
  EXPECT_EQ(zero, "-0.0");
}

TEST(ItemKeyTest, NamesComeBackFromTheirKeys) {
  const struct {
    std::string name;
    unsigned occurrence;
    std::string key;  // the decoded key
  } cases[] = {
      {"Subject", 1, "Subject"},
      {"Subject", 2, "$2:Subject"},
      {"Subject", 12, "$12:Subject"},
      {"$id", 1, "$:$id"},
      {"$", 1, "$:$"},
      {"$id", 3, "$3:$id"},
      {"a:b", 1, "a:b"},
      {"caf\xC3\xA9", 1, "caf\xC3\xA9"},
      {"\xFF\xFE", 1, "$~//4="},
      {"\xFF\xFE", 2, "$2~//4="},
      {"with \"quote\"", 1, "with \"quote\""},
  };
  for (const auto& c : cases) {
    std::string json;
    AppendItemKey(c.name, c.occurrence, &json);
    std::string_view key;
    ASSERT_EQ(ParseValue(json).get_string().get(key), simdjson::SUCCESS) << json;
    EXPECT_EQ(std::string(key), c.key);
    std::string name;
    EXPECT_EQ(ReadItemKey(key, &name), KeyKind::kItem) << key;
    EXPECT_EQ(name, c.name);
  }
}

TEST(ItemKeyTest, ReservedKeysAreNoItems) {
  std::string name;
  for (const char* key : {"$id", "$created", "$modified"})
    EXPECT_EQ(ReadItemKey(key, &name), KeyKind::kDocument) << key;
  for (const char* key : {"$", "$oid", "$1:a", "$01:a", "$2", "$~not base64", "$x:y", "$2x:y"})
    EXPECT_EQ(ReadItemKey(key, &name), KeyKind::kReserved) << key;
}

}  // namespace
}  // namespace rex::json
