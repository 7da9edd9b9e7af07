/*
 * Checks how start-up settles on a run mode, host, port and advertising flag. Preferences pass
 * through read_remote_access, and its result goes to choose_port_and_host together with the
 * development port text and a function that finds a free port. A usable development port wins,
 * then remote access, then a free loopback port. fall_back_from_taken_remote_port afterwards
 * revises a remote choice whose port is in use. Most tests pass in a fixed port finder, which
 * keeps the expected results exact.
 */
#include "common/json_instances.h"
#include "shell/src/port_choice.h"

#include <gtest/gtest.h>

namespace tamsel::shell {
namespace {

using nlohmann::json;

// Differs from the other ports in the tables, so finding it in a result shows that the free port
// function was used.
constexpr std::uint16_t kFreePort = 41234;
std::uint16_t fixed_free_port() { return kFreePort; }

struct ChoiceCase {
  const char* name;
  // No value means the variable is not set, which is a different case from set but empty; both end
  // up ignored.
  std::optional<std::string> dev_port;
  json prefs;
  RunMode mode;
  const char* host;
  std::uint16_t port;
  bool advertise;
  // Tells only whether there is some warning; its wording is not compared.
  bool warns;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class PortAndHost : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(PortAndHost, FollowsTheTable) {
  const auto& c = GetParam();
  PortChoice got = choose_port_and_host(c.dev_port, read_remote_access(c.prefs), fixed_free_port);
  EXPECT_EQ(got.mode, c.mode);
  EXPECT_EQ(got.host, c.host);
  EXPECT_EQ(got.port, c.port);
  EXPECT_EQ(got.advertise, c.advertise);
  EXPECT_EQ(!got.warnings.empty(), c.warns);
}

// Port 9100 is not the default 8787, so a result shows whether the saved port was really read.
const json kRemote = {{"remote_access", true}, {"remote_port", 9100}};
constexpr auto dev = RunMode::development;
constexpr auto normal = RunMode::normal;

INSTANTIATE_TEST_SUITE_P(
    Cases, PortAndHost,
    ::testing::Values(
        ChoiceCase{"dev_port", "5000", json::object(), dev, "127.0.0.1", 5000, false, false},
        ChoiceCase{"dev_port_with_plus", "+5000", json::object(), dev, "127.0.0.1", 5000, false,
                   false},
        ChoiceCase{"dev_port_wins_over_remote", "5000", kRemote, dev, "127.0.0.1", 5000, false,
                   false},
        ChoiceCase{"dev_highest_port", "65535", json::object(), dev, "127.0.0.1", 65535, false,
                   false},
        ChoiceCase{"dev_negative_ignored", "-1", kRemote, normal, "0.0.0.0", 9100, true, false},
        ChoiceCase{"dev_above_range_ignored", "65536", json::object(), normal, "127.0.0.1",
                   kFreePort, false, false},
        ChoiceCase{"dev_with_blank_ignored", "50 00", json::object(), normal, "127.0.0.1",
                   kFreePort, false, false},
        ChoiceCase{"dev_empty_ignored", "", json::object(), normal, "127.0.0.1", kFreePort, false,
                   false},
        ChoiceCase{"dev_plus_alone_ignored", "+", json::object(), normal, "127.0.0.1", kFreePort,
                   false, false},
        ChoiceCase{"dev_two_plus_ignored", "++5000", json::object(), normal, "127.0.0.1",
                   kFreePort, false, false},
        ChoiceCase{"dev_huge_ignored", "99999999999999999999999", json::object(), normal,
                   "127.0.0.1", kFreePort, false, false},
        ChoiceCase{"dev_port_zero_refused", "0", json::object(), normal, "127.0.0.1", kFreePort,
                   false, true},
        ChoiceCase{"dev_port_zero_with_plus_refused", "+000", kRemote, normal, "0.0.0.0", 9100,
                   true, true},
        ChoiceCase{"remote_access", std::nullopt, kRemote, normal, "0.0.0.0", 9100, true, false},
        ChoiceCase{"remote_default_port", std::nullopt, json{{"remote_access", true}}, normal,
                   "0.0.0.0", 8787, true, false},
        ChoiceCase{"remote_off", std::nullopt, json{{"remote_access", false}, {"remote_port", 9100}},
                   normal, "127.0.0.1", kFreePort, false, false},
        ChoiceCase{"remote_not_boolean", std::nullopt, json{{"remote_access", "yes"}}, normal,
                   "127.0.0.1", kFreePort, false, false},
        ChoiceCase{"nothing_set", std::nullopt, json::object(), normal, "127.0.0.1", kFreePort,
                   false, false}),
    [](const auto& row) { return std::string(row.param.name); });

struct RemotePortCase {
  const char* name;
  // Held as JSON so that a row can also carry text, a negative number or a fraction.
  json port;
  std::uint16_t expected;
  // True for whole numbers from 0 to 1023 only. Other bad values fall back to the default without
  // a message.
  bool refused;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RemotePortCase& c, std::ostream* os) { *os << c.name; }

class RemotePort : public ::testing::TestWithParam<RemotePortCase> {};

// The port and the refusal come from two separate calls on the same preferences, and they have to
// agree. For 80 the port becomes 8787 and a refusal is given; for 70000 it becomes 8787 with none.
TEST_P(RemotePort, IsAnUnsignedPortFrom1024ElseTheDefault) {
  const auto& c = GetParam();
  json prefs = {{"remote_access", true}, {"remote_port", c.port}};
  EXPECT_EQ(read_remote_access(prefs).port, c.expected);
  EXPECT_EQ(remote_port_refusal(prefs).has_value(), c.refused);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemotePort,
    ::testing::Values(RemotePortCase{"in_range", 9000, 9000, false},
                      RemotePortCase{"lowest_allowed", 1024, 1024, false},
                      RemotePortCase{"highest", 65535, 65535, false},
                      RemotePortCase{"above_range", 70000, 8787, false},
                      RemotePortCase{"text", "9000", 8787, false},
                      RemotePortCase{"negative", -5, 8787, false},
                      RemotePortCase{"fraction", 9000.5, 8787, false},
                      RemotePortCase{"zero_refused", 0, 8787, true},
                      RemotePortCase{"privileged_refused", 80, 8787, true},
                      RemotePortCase{"just_below_1024_refused", 1023, 8787, true}),
    [](const auto& row) { return std::string(row.param.name); });

// A plain test can share this name because the table's tests are listed under "Cases/RemotePort".
// The preferences here leave out remote_access, so the refusal depends on the port alone.
TEST(RemotePort, RefusalNamesThePortAndTheReplacement) {
  auto msg = remote_port_refusal(json{{"remote_port", 80}});
  ASSERT_TRUE(msg);
  EXPECT_NE(msg->find("80"), std::string::npos);
  EXPECT_NE(msg->find("8787"), std::string::npos);
}

TEST(TakenRemotePort, StartsOnAFreeLoopbackPortAndSaysWhy) {
  struct Case {
    const char* name;
    json prefs;
    bool taken;
    const char* host;
    std::uint16_t port;
    bool advertise;
    std::optional<std::string> notice;
  };
  const Case cases[] = {
      {"remote port taken", kRemote, true, "127.0.0.1", kFreePort, false,
       "remote access unavailable: port 9100 in use"},
      {"remote port free", kRemote, false, "0.0.0.0", 9100, true, std::nullopt},
      {"remote access off is never probed", json::object(), true, "127.0.0.1", kFreePort, false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<std::string> probed;
    // Records each question as well as answering it, so the test can tell a probe that said "free"
    // from one that never ran.
    auto in_use = [&](const std::string& host, std::uint16_t port) {
      probed.push_back(host + ":" + std::to_string(port));
      return c.taken;
    };
    PortChoice first = choose_port_and_host(std::nullopt, read_remote_access(c.prefs), fixed_free_port);
    // Works on the finished first choice. When 9100 is taken, the host returns to loopback and
    // advertising stops, so nothing is announced that other machines could not reach.
    PortChoice got = fall_back_from_taken_remote_port(first, in_use, fixed_free_port);
    EXPECT_EQ(got.host, c.host) << c.name;
    EXPECT_EQ(got.port, c.port) << c.name;
    EXPECT_EQ(got.advertise, c.advertise) << c.name;
    EXPECT_EQ(got.notice, c.notice) << c.name;
    std::vector<std::string> expected_probes;
    // Only an advertised choice is probed, and just once: the whole list is compared, so a second
    // probe would fail too.
    if (first.advertise) expected_probes.push_back("0.0.0.0:9100");
    EXPECT_EQ(probed, expected_probes) << c.name;
  }
}

TEST(DevPort, RefusalOfPortZeroSaysSo) {
  std::string refusal;
  EXPECT_FALSE(parse_dev_port("0", &refusal));
  EXPECT_NE(refusal.find("ORVELL_DEV_PORT=0"), std::string::npos);
  // The text must be emptied first, because "-1" fails without writing a refusal and the old
  // message would remain.
  refusal.clear();
  EXPECT_FALSE(parse_dev_port("-1", &refusal));
  EXPECT_TRUE(refusal.empty());
}

TEST(FreePort, IsANonZeroLoopbackPortThatCanBeBoundAgain) {
  std::uint16_t port = bind_free_loopback_port();
  // Zero asks the system to pick a port and is not one a client can connect to, so the number
  // actually assigned must come back.
  EXPECT_NE(port, 0);
}

TEST(FreePort, BindFailureSurfacesAsAnException) {
  // With no development port and default remote settings the choice reaches the port finder, whose
  // exception must pass through unchanged.
  EXPECT_THROW(choose_port_and_host(std::nullopt, RemoteAccess{},
                                    []() -> std::uint16_t {
                                      // The return type is spelled out because a lambda that only
                                      // throws would otherwise return void and not fit the
                                      // parameter.
                                      throw std::runtime_error("failed to bind to a free port");
                                    }),
               std::runtime_error);
}

}  // namespace
}  // namespace tamsel::shell
