#include "integrity/der.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>


#include "integrity/cms.h"
#include "integrity/macho.h"
#include "support/lib/test_signer.h"
#include "support/test_env.h"

namespace quillet {
namespace {

namespace t = testing;
namespace tder = testing::der;

std::string hex_bytes(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string message_of(const Result<der::Element>& r) { return r ? std::string("ok") : r.error().message; }

// The framing rules of DER that the reader enforces, each at its edge. The
// contents read here are not re-encoded anywhere (an RSA key inside a
// certificate, the built-in root), so a framing the reader lets through is
// what gets used.
TEST(DerReader, FramingAndTags) {
  enum class Read { Single, Sequence, Octets };
  struct Case {
    const char* name;
    Read read;  // read_single, or Reader::expect of that tag
    std::string bytes;
    std::string expected;
  };
  const std::string a127(127, 'a'), a128(128, 'a');
  const Case cases[] = {
      // Lengths in their shortest form only.
      {"long form of 1", Read::Single, hex_bytes("04810141"), "item: length not in shortest form"},
      {"long form of 127", Read::Single, hex_bytes("04817f") + a127, "item: length not in shortest form"},
      {"two bytes, the first zero", Read::Single, hex_bytes("04820081") + a128 + "a",
       "item: length not in shortest form"},
      {"long form of 128", Read::Single, hex_bytes("048180") + a128, "ok"},
      {"two bytes of 256", Read::Single, hex_bytes("04820100") + std::string(256, 'a'), "ok"},
      // Content running past the end, by one byte.
      {"short form one past", Read::Single, hex_bytes("040241"), "item: length runs past the end"},
      {"long form one past", Read::Single, hex_bytes("048180") + a127, "item: length runs past the end"},
      // The tag asked for, and no other.
      {"INTEGER for SEQUENCE", Read::Sequence, hex_bytes("020105"), "item: expected SEQUENCE, found INTEGER"},
      {"SET for SEQUENCE", Read::Sequence, hex_bytes("3100"), "item: expected SEQUENCE, found SET"},
      {"high tag for SEQUENCE", Read::Sequence, hex_bytes("3f810100"),
       "item: expected SEQUENCE, found a high tag number"},
      {"high tag for OCTET STRING", Read::Octets, hex_bytes("9f810101aa"),
       "item: expected OCTET STRING, found a high tag number"},
      {"SEQUENCE", Read::Sequence, hex_bytes("3003020105"), "ok"},
      // One element alone.
      {"a byte after it", Read::Single, hex_bytes("050000"), "item: unexpected data at the end"},
      {"an element after it", Read::Single, hex_bytes("05000500"), "item: unexpected data at the end"},
      {"alone", Read::Single, hex_bytes("0500"), "ok"},
  };
  for (const Case& c : cases) {
    der::Reader reader(c.bytes);
    Result<der::Element> read = c.read == Read::Single   ? der::read_single(c.bytes, "item")
                                : c.read == Read::Sequence ? reader.expect(der::SEQUENCE, "item")
                                                           : reader.expect(der::OCTET_STRING, "item");
    EXPECT_EQ(message_of(read), c.expected) << c.name;
  }

  // A valid element cut at every length.
  const std::string whole = tder::seq({tder::octets(std::string(200, 'x')), tder::small_integer(5)});
  ASSERT_OK(der::read_single(whole, "item"));
  for (size_t n = 0; n < whole.size(); ++n) {
    const char* expected = n == 0 ? "item: missing" : n < 3 ? "item: truncated length" : "item: length runs past the end";
    EXPECT_EQ(message_of(der::read_single(whole.substr(0, n), "item")), expected) << n;
  }
}

// ---- the same faults in a signature ---------------------------------------

const std::string CODE_DIRECTORY = std::string("\xfa\xde\x0c\x02", 4) + std::string(120, '\x21');

// A BIGNUM as the content bytes of a positive INTEGER.
std::string positive_integer_bytes(const BIGNUM* n) {
  std::string bytes(static_cast<size_t>(BN_num_bytes(n)) + 1, '\0');
  BN_bn2bin(n, reinterpret_cast<unsigned char*>(bytes.data() + 1));
  if (!(static_cast<uint8_t>(bytes[1]) & 0x80)) bytes.erase(0, 1);
  return bytes;
}

// The modulus and exponent INTEGERs of an RSA test key, as DER.
std::pair<std::string, std::string> rsa_integers(const t::Key& key) {
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n) != 1 ||
      EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e) != 1)
    std::abort();
  std::pair<std::string, std::string> out{tder::integer(positive_integer_bytes(n)),
                                          tder::integer(positive_integer_bytes(e))};
  BN_free(n);
  BN_free(e);
  return out;
}

// A signature whose signer certificate carries `rsa_public_key` (the bytes of
// the key's BIT STRING) for the leaf's own key.
std::string cms_with_leaf_key(const std::string& rsa_public_key) {
  t::IdentityRecipe identity;
  identity.edit_leaf = [&](t::CertificateRecipe& leaf) {
    leaf.key_info = tder::seq({tder::seq({tder::oid(t::oids::RSA_ENCRYPTION), tder::null()}),
                               tder::bit_string(rsa_public_key)});
  };
  t::CmsRecipe spec;
  spec.identity = t::make_identity(identity);
  return t::make_cms(CODE_DIRECTORY, spec);
}

TEST(DerReader, FramingFaultsInsideASignatureAreRefused) {
  const t::Key leaf_key = t::test_key(t::IdentityRecipe{}.leaf_key);
  const auto [modulus, exponent] = rsa_integers(leaf_key);
  ASSERT_EQ(exponent.size(), 5u);  // 02 03 and three bytes: the long form below fits

  // digestAlgorithms written as a SEQUENCE instead of a SET; nothing else changes.
  std::string sequence_of_digests = t::make_cms(CODE_DIRECTORY);
  const std::string digests = tder::set({tder::seq({tder::oid(t::oids::SHA256), tder::null()})});
  const size_t at = sequence_of_digests.find(digests);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(sequence_of_digests.find(digests, at + 1), std::string::npos);
  sequence_of_digests[at] = static_cast<char>(der::SEQUENCE);

  struct Case {
    const char* name;
    std::string cms;
    std::string expected;
  };
  const Case cases[] = {
      {"the key as written by the signer", cms_with_leaf_key(tder::seq({modulus, exponent})), "ok"},
      {"the key's exponent with a long-form length",
       cms_with_leaf_key(tder::tlv(der::SEQUENCE, modulus + "\x02\x81" + exponent.substr(1))),
       "bad certificate key: RSA public key: length not in shortest form"},
      {"a byte after the key", cms_with_leaf_key(tder::seq({modulus, exponent}) + std::string(1, '\0')),
       "bad certificate key: RSA public key: unexpected data at the end"},
      {"digestAlgorithms a SEQUENCE", sequence_of_digests,
       "bad signature: SignedData: expected SET, found SEQUENCE"},
  };
  for (const Case& c : cases) {
    Status s = verify_cms_signature({{BLOB_CMS_SIGNATURE, t::cms_blob(c.cms)}}, CODE_DIRECTORY);
    EXPECT_EQ(s ? std::string("ok") : s.error().message, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quillet
