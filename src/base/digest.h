#pragma once
// SHA-256 through OpenSSL, one-shot or fed in pieces.

#include <memory>
#include <string>
#include <string_view>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace quillet {

inline constexpr size_t SHA256_SIZE = 32;

// The 32-byte digest of `bytes`.
std::string sha256(std::string_view bytes);

class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  std::string finish();  // the 32-byte digest; the object is spent

 private:
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const;
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

}  // namespace quillet
