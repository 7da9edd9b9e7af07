// Certificate verification is on: an https server on 127.0.0.1 whose certificate no trusted
// authority signed is refused before any request is sent.
#include "sidecar/http/client.h"

#include <curl/curl.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace tamsel::http {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const noexcept { X509_free(cert); }
};

// A certificate for 127.0.0.1 signed by its own key.
struct SelfSigned {
  std::unique_ptr<EVP_PKEY, KeyFree> key;
  std::unique_ptr<X509, CertFree> cert;

  SelfSigned() : key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")), cert(X509_new()) {
    if (!key || !cert) throw std::runtime_error("cannot make a test key");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    const std::string host = "127.0.0.1";
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
      throw std::runtime_error("cannot sign the test certificate");
    }
  }
};

TEST(ClientTls, SelfSignedCertificateIsRefused) {
  std::signal(SIGPIPE, SIG_IGN);
  SelfSigned identity;
  httplib::SSLServer server(identity.cert.get(), identity.key.get());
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
