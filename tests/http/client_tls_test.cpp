// Certificate verification is on: an https server on 127.0.0.1 whose certificate no trusted
// authority signed is refused before any request is sent.
#include "sidecar/http/client.h"

#include <curl/curl.h>
#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/fakes/temp_dir.h"
#include "tests/fakes/test_ca.h"

namespace tamsel::http {
namespace {

TEST(ClientTls, ACertificateNobodyVouchesForIsRefused) {
  std::signal(SIGPIPE, SIG_IGN);
  // A certificate for 127.0.0.1 from an authority that is in no trusted list.
  test::TestCa unknown_authority;
  test::TlsIdentity identity = unknown_authority.issue({"127.0.0.1"});
  test::TempDir dir;
  std::ofstream(dir / "cert.pem") << identity.certificate_chain_pem;
  std::ofstream(dir / "key.pem") << identity.private_key_pem;
  httplib::SSLServer server((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
  ASSERT_TRUE(server.is_valid());
  std::atomic<bool> served{false};
  server.Get("/v1/quotes", [&](const httplib::Request&, httplib::Response& res) {
    served = true;
    res.set_content("{}", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread thread([&] { server.listen_after_bind(); });

  HttpClient client;
  ClientRequest request;
  request.base_url = "https://127.0.0.1:" + std::to_string(port);
  request.path = "/v1/quotes";
  request.headers = {{"Authorization", "Bearer tls-secret"}};
  request.timeout = std::chrono::seconds(5);
  try {
    client.send(request);
    ADD_FAILURE() << "a certificate nobody vouches for was accepted";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.curl_code(), CURLE_PEER_FAILED_VERIFICATION) << error.what();
    EXPECT_EQ(std::string(error.what()).find("tls-secret"), std::string::npos);
  }
  EXPECT_FALSE(served);

  server.stop();
  thread.join();
}

}  // namespace
}  // namespace tamsel::http
