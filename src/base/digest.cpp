/*
 * Computes SHA-256 with OpenSSL's EVP interface, either in one call or in pieces. A Sha256 object
 * owns a context that its constructor starts, update feeds and finish completes once. Any OpenSSL
 * failure aborts the process instead of returning an error.
 */
#include "base/digest.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace quillet {

std::string sha256(std::string_view bytes) {
  std::string out(SHA256_SIZE, '\0');
  unsigned int size = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out.data()), &size,
                  EVP_sha256(), nullptr))
    std::abort();
  return out;
}

// Lets unique_ptr release the context with OpenSSL's own free call.
void Sha256::Free::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || !EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr)) std::abort();
}

void Sha256::update(std::string_view bytes) {
  if (!EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size())) std::abort();
}

std::string Sha256::finish() {
  std::string out(SHA256_SIZE, '\0');
  unsigned int size = 0;
  if (!EVP_DigestFinal_ex(ctx_.get(), reinterpret_cast<unsigned char*>(out.data()), &size))
    std::abort();
  return out;
}

}  // namespace quillet
