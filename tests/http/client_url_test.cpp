// What the HTTP client sends to: percent-encoding, joining base, path and query, and the
// base-URL rule (https, or http to this machine only).
#include "sidecar/http/client_url.h"
#include "sidecar/http/outbound_symbol.h"

#include "tests/fakes/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace tamsel::http {
namespace {

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
  struct Case {
    const char* name;
    std::string text;
    std::string encoded;
  };
  const Case cases[] = {
      {"unreserved kept", "AZaz09-._~", "AZaz09-._~"},
      {"blank is %20, not +", "a b", "a%20b"},
      {"plus is encoded so it does not read as a blank", "a+b", "a%2Bb"},
      {"query delimiters", "a&b=c?d#e", "a%26b%3Dc%3Fd%23e"},
      {"slash in a symbol", "BRK/B", "BRK%2FB"},
      {"brackets of a repeated key", "symbol[]", "symbol%5B%5D"},
      {"percent itself", "100%", "100%25"},
      {"upper-case hex for UTF-8 bytes", "\xC3\xA9", "%C3%A9"},
      {"control and NUL bytes", std::string("\n\0", 2), "%0A%00"},
      {"time with colons", "2024-01-02T00:00:00Z", "2024-01-02T00%3A00%3A00Z"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_encode(c.text), c.encoded) << c.name;
    // What the sidecar's own decoder reads back is what was meant.
    EXPECT_EQ(percent_decode(c.encoded, true), c.text) << c.name;
  }
}

TEST(OutboundSymbol, OnlyTickersPassAndTravelAsOneSegment) {
  struct Case {
    const char* symbol;
    const char* segment;  // nullptr: refused
  };
  const Case cases[] = {
      {"AAPL", "AAPL"},
      {"BRK.B", "BRK.B"},
      {"BRK/B", "BRK%2FB"},
      {"BF-B", "BF-B"},
      {"^VIX", "%5EVIX"},
      {"AAPL250117C00150000", "AAPL250117C00150000"},
      {"..", nullptr},
      {".", nullptr},
      {"...", nullptr},
      {"../chart", nullptr},
      {"BRK/..", nullptr},
      {"/ES", nullptr},
      {"A//B", nullptr},
      {"", nullptr},
      {"^", nullptr},
      {"123", nullptr},  // no letter
      {"AAPL  250117C00150000", "AAPL%20%20250117C00150000"},  // the desk's padded form
      {"AAPL  250117X00150000", nullptr},
      {" AAPL 250117C00150000", nullptr},
      {"..    250117C00150000", nullptr},
      {"AAPL X", nullptr},
      {"A?B", nullptr},
      {"A#B", nullptr},
      {"A%2E", nullptr},
      {"^^VIX", nullptr},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", nullptr},  // 33 characters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_outbound_symbol(c.symbol), c.segment != nullptr) << c.symbol;
    if (c.segment) {
      EXPECT_EQ(symbol_segment(c.symbol), c.segment) << c.symbol;
    } else {
      EXPECT_THROW(symbol_segment(c.symbol), std::invalid_argument) << c.symbol;
    }
  }
}

TEST(EncodeQuery, KeepsOrderAndRepeats) {
  EXPECT_EQ(encode_query({{"symbol[]", "AAPL"}, {"per-page", "250"}, {"symbol[]", "BRK/B"}}),
            "symbol%5B%5D=AAPL&per-page=250&symbol%5B%5D=BRK%2FB");
  EXPECT_EQ(encode_query({{"empty", ""}}), "empty=");
  EXPECT_EQ(encode_query({}), "");
}

TEST(BuildUrl, JoinsBasePathAndQuery) {
  struct Case {
    const char* name;
    std::string base;
    std::string path;
    QueryList query;
    std::string url;
  };
  const Case cases[] = {
      {"plain join", "https://api.x.com", "/v2/account", {}, "https://api.x.com/v2/account"},
      {"base with a path of its own", "https://x.com/v1", "/markets/quotes", {},
       "https://x.com/v1/markets/quotes"},
      {"base ending in slash", "https://x.com/v1/", "/quotes", {}, "https://x.com/v1/quotes"},
      {"path without leading slash", "https://x.com/v1", "quotes", {}, "https://x.com/v1/quotes"},
      {"empty path leaves the base", "https://x.com/v1", "", {}, "https://x.com/v1"},
      {"query appended", "https://x.com", "/q", {{"symbols", "AAPL,MSFT"}, {"greeks", "false"}},
       "https://x.com/q?symbols=AAPL%2CMSFT&greeks=false"},
  };
  for (const Case& c : cases) EXPECT_EQ(build_url(c.base, c.path, c.query), c.url) << c.name;
}

TEST(BuildUrl, RefusesPathsThatWouldChangeTheRequest) {
  for (const std::string path : {"/a b", "/a?b=1", "/a#frag", "/a\r\nX-Evil: 1", "/caf\xC3\xA9"}) {
    EXPECT_THROW(build_url("https://x.com", path, {}), std::invalid_argument) << path;
  }
}

TEST(BaseUrl, AcceptsHttpsAnywhereAndHttpOnlyOnThisMachine) {
  struct Case {
    const char* url;
    const char* accepted_as;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://api.tastyworks.com", "https://api.tastyworks.com"},
      {"https://sandbox.tradier.com/v1/", "https://sandbox.tradier.com/v1"},
      {"HTTPS://API.EXAMPLE.COM//", "HTTPS://API.EXAMPLE.COM"},
      {"https://api.example.com:8443/v2", "https://api.example.com:8443/v2"},
      {"http://127.0.0.1:40123", "http://127.0.0.1:40123"},
      {"http://localhost:8080/v1/", "http://localhost:8080/v1"},
      {"http://LOCALHOST", "http://LOCALHOST"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"http://api.tastyworks.com", nullptr},
      {"http://127.0.0.2:8080", nullptr},
      {"http://10.0.0.5:8080", nullptr},
      {"http://localhost.example.com", nullptr},
      {"http://127.0.0.1.evil.com", nullptr},
      {"ftp://127.0.0.1/x", nullptr},
      {"api.tastyworks.com", nullptr},
      {"https://", nullptr},
      {"https://:443", nullptr},
      {"https://host:0", nullptr},
      {"https://host:99999", nullptr},
      {"https://host:12ab", nullptr},
      {"http://[::1", nullptr},
      {"https://host/v1?x=1", nullptr},
      {"https://host/v1#x", nullptr},
      {"https://ho st", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    if (c.accepted_as) {
      EXPECT_EQ(BaseUrl(c.url).str(), c.accepted_as) << c.url;
    } else {
      EXPECT_THROW(BaseUrl{c.url}, BaseUrlError) << c.url;
    }
  }
}

TEST(BaseUrl, UserInformationIsRefusedWithoutRepeatingIt) {
  try {
    BaseUrl url("https://me:hunter2@api.example.com");
    FAIL() << "accepted " << url.str();
  } catch (const BaseUrlError& error) {
    EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos) << error.what();
  }
}

TEST(BaseUrl, FromEnvPrefersTheVariableAndNamesItWhenRefused) {
  const char* name = "TAMSEL_TEST_SERVICE_BASE_URL";
  {
    test::ScopedEnv unset(name, nullptr);
    EXPECT_EQ(BaseUrl::from_env(name, "https://api.example.com/").str(), "https://api.example.com");
  }
  {
    test::ScopedEnv blank(name, "  ");
    EXPECT_EQ(BaseUrl::from_env(name, "https://api.example.com").str(), "https://api.example.com");
  }
  {
    test::ScopedEnv fake(name, " http://127.0.0.1:5555/ ");
    EXPECT_EQ(BaseUrl::from_env(name, "https://api.example.com").str(), "http://127.0.0.1:5555");
  }
  {
    test::ScopedEnv plain(name, "http://api.example.com");
    try {
      BaseUrl::from_env(name, "https://api.example.com");
      FAIL() << "plain http to another host was accepted";
    } catch (const BaseUrlError& error) {
      const std::string text = error.what();
      EXPECT_NE(text.find(name), std::string::npos) << text;
      EXPECT_NE(text.find("https"), std::string::npos) << text;
    }
  }
  // A bad built-in default is a programming error that shows at once.
  test::ScopedEnv unset(name, nullptr);
  EXPECT_THROW(BaseUrl::from_env(name, "http://api.example.com"), BaseUrlError);
}

}  // namespace
}  // namespace tamsel::http
