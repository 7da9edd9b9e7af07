/*
 * Makes a self-signed authority with OpenSSL and uses it to sign server certificates. The
 * constructor builds and signs the authority and keeps only PEM text; issue() parses that text
 * back, makes a fresh key and certificate, and returns the leaf followed by the authority. Both go
 * through new_cert(), which leaves issuer, extensions and signature to its caller, and the
 * signature has to come last because it covers all the rest. The unique_ptr types free the OpenSSL
 * objects even when a step throws.
 */
#include "tests/fakes/test_ca.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace tamsel::test {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const noexcept { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct ExtFree {
  void operator()(X509_EXTENSION* ext) const noexcept { X509_EXTENSION_free(ext); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Fits OpenSSL calls that return 1 for success. X509_sign returns the signature's length, so its
// callers compare with 0 instead.
void check(int ok, const char* what) {
  if (ok != 1) throw std::runtime_error(std::string("test CA: ") + what);
}

Key new_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) throw std::runtime_error("test CA: cannot make a key");
  return key;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_ctrl(bio, BIO_CTRL_INFO, 0, &data);  // BIO_get_mem_data
  // The memory belongs to the BIO, so it is copied before the caller's BIO is freed.
  return std::string(data, static_cast<std::size_t>(size));
}

std::string cert_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert), "cannot write a certificate");
  return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr),
        "cannot write a key");
  return bio_text(bio.get());
}

Cert read_cert(const std::string& pem) {
  // This BIO reads pem in place without copying, so pem has to outlive it.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) throw std::runtime_error("test CA: cannot read a certificate");
  return cert;
}

Key read_key(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) throw std::runtime_error("test CA: cannot read a key");
  return key;
}

// The context tells OpenSSL which certificates to use for values derived from them, such as
// "hash", which needs the subject's public key. X509_add_ext stores a copy, so ext still frees its
// own object; -1 appends.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtFree> ext(
      X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  if (!ext) throw std::runtime_error("test CA: bad extension " + value);
  check(X509_add_ext(cert, ext.get(), -1), "cannot add an extension");
}

Cert new_cert(EVP_PKEY* key, const std::string& common_name, long serial, long lifetime) {
  Cert cert(X509_new());
  // Versions count from 0, so 2 means X.509 v3, the one that allows extensions.
  check(X509_set_version(cert.get(), 2), "cannot set the version");
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from a minute ago, so a small clock difference does not make it not yet valid. Both
  // offsets are seconds from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), lifetime);
  check(X509_set_pubkey(cert.get(), key), "cannot set the key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  return cert;
}

bool is_ip(const std::string& name) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

}  // namespace

TestCa::TestCa() {
  Key key = new_key();
  Cert cert = new_cert(key.get(), "Tamsel Test CA", 1, 24 * 3600);
  // Issuer equal to subject makes this a root, which is signed below with its own key.
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())), "issuer");
  add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    throw std::runtime_error("test CA: cannot sign");
  }
  certificate_pem_ = cert_pem(cert.get());
  key_pem_ = key_pem(key.get());
}

TlsIdentity TestCa::issue(const std::vector<std::string>& names) const {
  // Shared by all TestCa objects and raised before use, so the first leaf gets 101 and later ones
  // get other serials.
  static long serial = 100;
  Cert ca = read_cert(certificate_pem_);
  Key ca_key = read_key(key_pem_);
  Key key = new_key();
  Cert cert = new_cert(key.get(), names.empty() ? "fake" : names.front(), ++serial, 3600);
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get())), "issuer");
  std::string alt;
  for (const auto& n : names) {
    alt += std::string(alt.empty() ? "" : ",") + (is_ip(n) ? "IP:" : "DNS:") + n;
  }
  if (!alt.empty()) add_extension(cert.get(), ca.get(), NID_subject_alt_name, alt);
  add_extension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  if (X509_sign(cert.get(), ca_key.get(), EVP_sha256()) == 0) {
    throw std::runtime_error("test CA: cannot sign");
  }
  return {cert_pem(cert.get()) + certificate_pem_, key_pem(key.get())};
}

void TestCa::write_certificate(const std::filesystem::path& file) const {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << certificate_pem_;
  if (!out) throw std::runtime_error("test CA: cannot write " + file.string());
}

}  // namespace tamsel::test
