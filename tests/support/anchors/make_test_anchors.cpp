// Writes the test build's trust anchors into a directory: a self-signed root
// certificate (root.der), its key (root-key.pem) and a few more RSA keys
// (keys.pem) that the test signer uses for intermediates and leaves, so that
// tests need not generate keys. Run by the build, never by the programs.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

constexpr int EXTRA_KEYS = 8;

EVP_PKEY* make_key() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (!key) {
    std::fprintf(stderr, "make_test_anchors: key generation failed\n");
    std::exit(1);
  }
  return key;
}

FILE* open_out(const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::exit(1);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_test_anchors <directory>\n");
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);

  EVP_PKEY* root_key = make_key();
  X509* root = X509_new();
  X509_set_version(root, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(root), 2);
  X509_gmtime_adj(X509_getm_notBefore(root), 0);
  X509_gmtime_adj(X509_getm_notAfter(root), 60L * 60 * 24 * 365 * 30);
  X509_NAME* name = X509_get_subject_name(root);
  auto add = [&](const char* field, const char* value) {
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(value), -1, -1, 0);
  };
  add("C", "US");
  add("O", "Quillet Test");
  add("OU", "Quillet Test Certification Authority");
  add("CN", "Quillet Test Root CA");
  X509_set_issuer_name(root, name);
  X509_set_pubkey(root, root_key);
  if (!X509_sign(root, root_key, EVP_sha256())) {
    std::fprintf(stderr, "make_test_anchors: signing failed\n");
    return 1;
  }

  FILE* f = open_out(dir / "root.der");
  i2d_X509_fp(f, root);
  std::fclose(f);
  f = open_out(dir / "root-key.pem");
  PEM_write_PrivateKey(f, root_key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  f = open_out(dir / "keys.pem");
  for (int i = 0; i < EXTRA_KEYS; ++i) {
    EVP_PKEY* key = make_key();
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    EVP_PKEY_free(key);
  }
  std::fclose(f);
  X509_free(root);
  EVP_PKEY_free(root_key);
  return 0;
}
