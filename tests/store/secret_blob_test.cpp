// The text of the credential item: written spaced and sorted, read in either layout.
#include "common/secret_blob.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>

namespace tamsel {
namespace {

TEST(SecretBlobTest, WritesSortedKeysInEitherLayout) {
  // The entries are listed out of order on purpose. By byte order ALPACA_ENV comes before API_KEY,
  // since both start with A and L sorts before P, and TRADIER_TOKEN comes last.
  const SecretMap secrets{{"TRADIER_TOKEN", "t"}, {"API_KEY", "k"}, {"ALPACA_ENV", "paper"}};
  EXPECT_EQ(encode_secret_blob(secrets),
            R"({"ALPACA_ENV": "paper", "API_KEY": "k", "TRADIER_TOKEN": "t"})");
  EXPECT_EQ(encode_secret_blob(secrets, BlobLayout::compact),
            R"({"ALPACA_ENV":"paper","API_KEY":"k","TRADIER_TOKEN":"t"})");
  EXPECT_EQ(encode_secret_blob({}), "{}");
}

TEST(SecretBlobTest, EscapesTextSoItReadsBack) {
  // The space after \x01 ends the hex escape; without it the c of caf would be read as another hex
  // digit. The bytes c3 a9 are é in UTF-8, so text beyond ASCII makes the round trip too.
  const SecretMap secrets{{"K", "quote\" backslash\\ newline\n tab\t ctrl\x01 caf\xc3\xa9"}};
  const std::string text = encode_secret_blob(secrets);
  EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
  // A failed decode leaves no map to compare equal, so this line also fails when the text is
  // refused.
  EXPECT_EQ(decode_secret_blob(text).secrets, secrets);
}

TEST(SecretBlobTest, RefusesTextThatIsNotUtf8WithoutQuotingIt) {
  try {
    // The byte ff can't occur in UTF-8. The readable part in front of it is what the checks below
    // look for in the message.
    encode_secret_blob({{"K", "secret\xff"}});
    FAIL() << "encoded";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    // The bad byte is part of the value as well, so the message may not spell it out in hex
    // either.
    EXPECT_EQ(std::string(e.what()).find("FF"), std::string::npos) << e.what();
  }
}

struct DecodeCase {
  const char* name;
  std::string text;
  SecretMap expected;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class SecretBlobDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(SecretBlobDecodeTest, ReadsObject) {
  const DecodedBlob decoded = decode_secret_blob(GetParam().text);
  // ASSERT ends the test here on a refusal, before the next line dereferences a missing map.
  ASSERT_TRUE(decoded.secrets.has_value()) << decoded.reason;
  EXPECT_EQ(*decoded.secrets, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SecretBlobDecodeTest,
    ::testing::Values(
        DecodeCase{"Spaced", R"({"A": "1", "B": "2"})", {{"A", "1"}, {"B", "2"}}},
        DecodeCase{"Compact", R"({"B":"2","A":"1"})", {{"A", "1"}, {"B", "2"}}},
        DecodeCase{"BlanksAround", "\n\t {\"A\": \"1\"} \r\n", {{"A", "1"}}},
        DecodeCase{"EmptyObject", "{}", {}},
        DecodeCase{"NullDropped", R"({"A": null, "B": "2"})", {{"B", "2"}}},
        DecodeCase{"ValuesKeptUntrimmed", R"({"A": " 1 "})", {{"A", " 1 "}}},
        DecodeCase{"OtherValuesBecomeText",
                   R"({"I": 42, "F": 1.5, "T": true, "L": [1, "x"], "O": {"k": null}})",
                   {{"I", "42"},
                    {"F", "1.5"},
                    {"T", "true"},
                    {"L", R"([1,"x"])"},
                    {"O", R"({"k":null})"}}},
        DecodeCase{"UnicodeEscapes", R"({"A": "caf\u00e9"})", {{"A", "caf\xc3\xa9"}}}),
    [](const auto& test) { return std::string(test.param.name); });

struct BadTextCase {
  const char* name;
  std::string text;
  std::string reason;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadTextCase.
void PrintTo(const BadTextCase& c, std::ostream* os) { *os << c.name; }

class SecretBlobBadTextTest : public ::testing::TestWithParam<BadTextCase> {};

TEST_P(SecretBlobBadTextTest, GivesReasonThatQuotesNothing) {
  const DecodedBlob decoded = decode_secret_blob(GetParam().text);
  EXPECT_FALSE(decoded.secrets.has_value());
  // The reason is matched whole, so any added detail, such as a piece of the input, fails the
  // test.
  EXPECT_EQ(decoded.reason, GetParam().reason);
}

// Blank text has its own reason instead of counting as bad JSON. Text that parses but isn't an
// object at the top, such as 12 or null, gets the third reason. The case names become part of the
// test names, so they must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Texts, SecretBlobBadTextTest,
    ::testing::Values(BadTextCase{"Empty", "", "empty text"},
                      BadTextCase{"Blank", " \n ", "empty text"},
                      BadTextCase{"NotJson", "API_KEY=abc", "not valid JSON"},
                      BadTextCase{"Truncated", R"({"A": "1")", "not valid JSON"},
                      BadTextCase{"TrailingGarbage", R"({"A": "1"} x)", "not valid JSON"},
                      BadTextCase{"BadUtf8", "{\"A\": \"\xff\"}", "not valid JSON"},
                      BadTextCase{"Array", R"(["A"])", "not a JSON object"},
                      BadTextCase{"Number", "12", "not a JSON object"},
                      BadTextCase{"Null", "null", "not a JSON object"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tamsel
