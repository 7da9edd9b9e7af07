// The fake DXLink feed as a program, for checks by clients in other languages:
//   fake_dxlink_server <events.json>
// serves the events (a JSON array of full-form events) on plain ws at 127.0.0.1, prints its
// address and token as one line "<url> <token>", and ends when its standard input closes.
#include "tests/fakes/fake_dxlink.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fake_dxlink_server <events.json>\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  auto events = nlohmann::ordered_json::parse(in, nullptr, false);
  if (!events.is_array()) {
    std::fprintf(stderr, "fake_dxlink_server: %s is not a JSON array\n", argv[1]);
    return 2;
  }
  tamsel::test::FakeDxLink feed;
  for (auto& event : events) feed.add_event(event);
  std::printf("%s %s\n", feed.url().c_str(), tamsel::test::FakeDxLink::kToken);
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
