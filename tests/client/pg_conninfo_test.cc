// Server names before any connection: their form, the password masked in
// every form, and the TLS rule's decision for each kind of host. And the
// binary COPY rows, encoded and read back however the stream is cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/storage/pg_conninfo.h"
#include "client/storage/pg_copy.h"

namespace client::storage::pg {
namespace {

TEST(ServerName, FormAndMasking) {
  struct Case {
    std::string name;
    ServerForm form;
    std::string masked;
  } cases[] = {
      {"rex", ServerForm::kService, "rex"},
      {"my service", ServerForm::kService, "my service"},
      {"service=rex", ServerForm::kKeywords, "service=rex"},
      {"postgresql://rex:s3cret@db.example.com:5432/rexdb?sslmode=require", ServerForm::kUri,
       "postgresql://rex:****@db.example.com:5432/rexdb?sslmode=require"},
      {"postgres://rex:p@ss:w@h/d", ServerForm::kUri, "postgres://rex:****@h/d"},
      {"postgresql://rex@h/d?password=s3cret&application_name=x", ServerForm::kUri,
       "postgresql://rex@h/d?password=****&application_name=x"},
      {"postgresql://h1,h2/d", ServerForm::kUri, "postgresql://h1,h2/d"},
      {"host=h password=s3cret dbname=d", ServerForm::kKeywords, "host=h password=**** dbname=d"},
      {"password = 'a b\\' c' host=h", ServerForm::kKeywords, "password = **** host=h"},
      {"password=sec\\ ret user=u", ServerForm::kKeywords, "password=**** user=u"},
      {"user=u password=", ServerForm::kKeywords, "user=u password=****"},
      {"host=h dbname='pass word'", ServerForm::kKeywords, "host=h dbname='pass word'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormOf(c.name), c.form) << c.name;
    EXPECT_EQ(MaskPassword(c.name), c.masked) << c.name;
    EXPECT_EQ(MaskPassword(c.masked), c.masked) << "masking twice changes " << c.masked;
  }
  EXPECT_TRUE(MayHoldPassword("host=h PASSWORD=x"));
  EXPECT_TRUE(MayHoldPassword("postgresql://u:x@h/d"));
  EXPECT_FALSE(MayHoldPassword("host=h dbname=d"));
  EXPECT_FALSE(MayHoldPassword("rex_tls"));
}

TEST(ServerName, TlsRule) {
  constexpr TlsChoice kNone{}, kSslmode{.sslmode = true}, kRequiressl{.requiressl = true};
  struct Case {
    const char* hosts;
    const char* hostaddrs;
    const char* sslmode;
    TlsChoice choice;
    bool verify_full;
  } cases[] = {
      {"", "", "prefer", kNone, false},  // the default socket
      {"/var/run/postgresql", "", "prefer", kNone, false},
      {"@abstract", "", "prefer", kNone, false},
      {"localhost", "", "prefer", kNone, false},
      {"LOCALHOST", "", "prefer", kNone, false},
      {"127.0.0.1", "", "prefer", kNone, false},
      {"127.10.0.3", "", "prefer", kNone, false},
      {"::1", "", "prefer", kNone, false},
      {"::ffff:127.0.0.1", "", "prefer", kNone, false},
      {"db.example.com", "", "prefer", kNone, true},
      {"10.1.2.3", "", "prefer", kNone, true},
      {"::2", "", "prefer", kNone, true},
      {"localhost.example.com", "", "prefer", kNone, true},
      {"/tmp,db.example.com", "", "prefer", kNone, true},       // every host counts
      {"db.example.com", "127.0.0.1", "prefer", kNone, false},  // hostaddr is where it goes
      {"localhost", "10.1.2.3", "prefer", kNone, true},
      {"db.example.com", "", "prefer", kSslmode, false},  // the user's own prefer holds
      {"db.example.com", "", "disable", kNone, false},    // from the service file or env
      {"db.example.com", "", "require", kNone, false},
      {"db.example.com", "", "verify-ca", kNone, false},
      // requiressl=0 gives "prefer", requiressl=1 "require": neither is a choice.
      {"db.example.com", "", "prefer", kRequiressl, true},
      {"db.example.com", "", "require", kRequiressl, true},
      {"localhost", "", "require", kRequiressl, false},
      {"db.example.com", "", "disable", kRequiressl, false},  // the service file's own
      {"db.example.com", "", "require", {.sslmode = true, .requiressl = true}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NeedsVerifyFull(c.hosts, c.hostaddrs, c.sslmode, c.choice), c.verify_full)
        << c.hosts << " / " << c.hostaddrs << " / " << c.sslmode << " / " << c.choice.sslmode
        << c.choice.requiressl;
}

// Only sslmode itself, in the server name or PGSSLMODE, is the user's
// choice of a mode; requiressl, in either place, is not.
TEST(ServerName, TlsChoiceOfTheNameAndEnvironment) {
  struct Case {
    const char* server;
    const char* env_sslmode;
    const char* env_requiressl;
    bool sslmode, requiressl;
  } cases[] = {
      {"rex", nullptr, nullptr, false, false},
      {"rex", "disable", nullptr, true, false},
      {"rex", nullptr, "0", false, true},
      {"host=db.example.com requiressl=0", nullptr, nullptr, false, true},
      {"host=db.example.com requiressl = 1", nullptr, nullptr, false, true},
      {"host=db.example.com sslmode=disable", nullptr, nullptr, true, false},
      {"host=db.example.com sslmode = 'require'", nullptr, nullptr, true, false},
      {"host=db.example.com dbname='sslmode=disable'", nullptr, nullptr, false, false},
      {"host=db.example.com application_name=sslmode", nullptr, nullptr, false, false},
      {"postgresql://db.example.com/d?requiressl=0", nullptr, nullptr, false, true},
      {"postgresql://db.example.com/d?sslmode=disable", nullptr, nullptr, true, false},
      {"postgresql://db.example.com/d?x=1&ssl%6dode=disable", nullptr, nullptr, true, false},
      {"postgresql://db.example.com/sslmode", nullptr, nullptr, false, false},
      {"postgresql://u:sslmode@db.example.com/d", nullptr, nullptr, false, false},
  };
  for (const Case& c : cases) {
    TlsChoice choice = TlsChoiceOf(c.server, c.env_sslmode, c.env_requiressl);
    EXPECT_EQ(choice.sslmode, c.sslmode) << c.server;
    EXPECT_EQ(choice.requiressl, c.requiressl) << c.server;
  }
}

TEST(ServerName, ParamsOverrideInOrder) {
  ConnectParams service("rex", false);
  EXPECT_STREQ(service.keywords()[1], "service");
  EXPECT_STREQ(service.values()[1], "rex");
  EXPECT_EQ(service.keywords()[2], nullptr);
  ConnectParams tls("host=db.example.com dbname=d", true);
  EXPECT_STREQ(tls.keywords()[1], "dbname");
  EXPECT_STREQ(tls.values()[1], "host=db.example.com dbname=d");
  EXPECT_STREQ(tls.keywords()[2], "sslmode");
  EXPECT_STREQ(tls.values()[2], "verify-full");
  EXPECT_EQ(tls.values()[3], nullptr);
}

struct Row {
  std::int64_t id, created, modified;
  std::string body;
  bool operator==(const Row&) const = default;
};

TEST(CopyRows, ReadBackHoweverTheStreamIsCut) {
  std::vector<Row> rows = {{1, 0, 0, ""},
                           {2, 946684800000, 946684800001, "x"},
                           {1000, 1703300000123, 1703300000999, std::string(70000, '\xAB')},
                           {4294967295, -1, 946684799999, std::string("\0\xFF\x01", 3)}};
  std::vector<std::uint8_t> stream;
  AppendCopyHeader(&stream);
  for (const Row& r : rows)
    AppendCopyRow(&stream, r.id, r.created, r.modified,
                  {reinterpret_cast<const std::uint8_t*>(r.body.data()), r.body.size()});
  AppendCopyTrailer(&stream);
  EXPECT_EQ(stream.size(), 19 + 2 + rows.size() * kRowOverhead + 70004);
  for (std::size_t cut : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{50},
                          std::size_t{4096}, stream.size()}) {
    CopyDecoder decoder;
    decoder.Reset();
    std::vector<Row> got;
    std::size_t pos = 0;
    CopyDecoder::Next next = CopyDecoder::Next::kNeedMore;
    for (;;) {
      CopyRow row;
      next = decoder.Read(&row);
      if (next == CopyDecoder::Next::kRow) {
        got.push_back(
            {row.id, row.created_ms, row.modified_ms,
             std::string(reinterpret_cast<const char*>(row.body.data()), row.body.size())});
        continue;
      }
      if (next != CopyDecoder::Next::kNeedMore || pos == stream.size()) break;
      std::size_t n = std::min(cut, stream.size() - pos);
      decoder.Feed({stream.data() + pos, n});
      pos += n;
    }
    EXPECT_EQ(next, CopyDecoder::Next::kEnd) << "cut " << cut;
    EXPECT_EQ(got, rows) << "cut " << cut;
  }
}

TEST(CopyRows, DamagedStreamsAreRefused) {
  std::vector<std::uint8_t> good;
  AppendCopyHeader(&good);
  AppendCopyRow(&good, 7, 1, 2, {});
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
  } cases[] = {{"signature", 0, 'X'}, {"field count", 19 + 1, 3}, {"id length", 19 + 5, 4}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bad = good;
    bad[c.at] = c.value;
    CopyDecoder decoder;
    decoder.Feed(bad);
    CopyRow row;
    EXPECT_EQ(decoder.Read(&row), CopyDecoder::Next::kBad) << c.what;
  }
  // A null body (length -1) is no document.
  std::vector<std::uint8_t> null_body = good;
  for (std::size_t i = null_body.size() - 4; i < null_body.size(); ++i) null_body[i] = 0xFF;
  CopyDecoder decoder;
  decoder.Feed(null_body);
  CopyRow row;
  EXPECT_EQ(decoder.Read(&row), CopyDecoder::Next::kBad);
}

TEST(CopyRows, TimesConvertBothWays) {
  for (std::int64_t ms : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{-1001}, kPgEpochMs,
                          kPgEpochMs - 1, std::int64_t{1703300000123}})
    EXPECT_EQ(PgMicrosToMs(MsToPgMicros(ms)), ms) << ms;
  EXPECT_EQ(PgMicrosToMs(-1), kPgEpochMs - 1);  // rounds down
}

}  // namespace
}  // namespace client::storage::pg
