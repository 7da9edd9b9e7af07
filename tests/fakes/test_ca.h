// A certificate authority made at test time, in memory: its certificate (to trust) and the
// certificates it issues to fake TLS servers for chosen host names or addresses.
//
//   TestCa ca;
//   auto identity = ca.issue({"127.0.0.1"});        // an IP address entry
//   auto stranger = ca.issue({"other.example"});    // valid, but for another host
//   ca.write_certificate(dir / "ca.pem");            // what the client trusts
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tamsel::test {

// A server's certificate (leaf first, then the authority) and its private key, both PEM.
struct TlsIdentity {
  std::string certificate_chain_pem;
  std::string private_key_pem;
};

class TestCa {
 public:
  TestCa();  // a fresh P-256 authority valid for a day

  // A certificate valid for an hour whose subject alternative names are `names`: entries
  // that read as IP addresses become IP entries, the others DNS entries.
  TlsIdentity issue(const std::vector<std::string>& names) const;

  const std::string& certificate_pem() const { return certificate_pem_; }
  void write_certificate(const std::filesystem::path& file) const;

 private:
  std::string certificate_pem_;
  std::string key_pem_;
};

}  // namespace tamsel::test
