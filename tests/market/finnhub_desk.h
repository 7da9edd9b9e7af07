// A desk on a fresh data folder with a fake Finnhub that holds the key, a credential store
// in memory, and a request pause that only records what it was asked to wait (so no test
// sleeps through the provider's spacing).
#pragma once

#include "common/memory_secret_store.h"
#include "sidecar/Team/fmp.h"
#include "sidecar/Team/keychain.h"
#include "tests/fakes/desk_fixture.h"
#include "tests/fakes/fake_finnhub.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace tamsel::test {

class FinnhubDeskTest : public DeskTest {
 protected:
  void SetUp() override {
    DeskTest::SetUp();
    keychain::use_secret_store(std::make_unique<MemorySecretStore>());
    fmp::set_request_pause([this](std::chrono::duration<double> s) {
      std::lock_guard lock(pause_mutex_);
      pauses_.push_back(s.count());
    });
  }
  void TearDown() override {
    fmp::set_request_pause(nullptr);
    keychain::use_secret_store(nullptr);
    DeskTest::TearDown();
  }

  // The pauses taken so far, in seconds.
  std::vector<double> pauses() {
    std::lock_guard lock(pause_mutex_);
    return pauses_;
  }

  FakeFinnhub finnhub_;
  FinnhubConnection connected_{finnhub_};

 private:
  std::mutex pause_mutex_;
  std::vector<double> pauses_;
};

}  // namespace tamsel::test
