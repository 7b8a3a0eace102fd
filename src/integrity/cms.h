#pragma once
// The CMS signature (RFC 5652 SignedData) over a code directory and its
// certificate chain: the signer must be a Developer ID Application certificate
// of the pinned team, issued by a Developer ID authority that the build's root
// certificate signed. The signature may come in BER; it is converted to DER
// before it is decoded.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "integrity/der.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace quillet {

// Object identifiers as their DER content bytes.
namespace oid {
inline constexpr std::string_view SIGNED_DATA{"\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02", 9};
inline constexpr std::string_view SHA256{"\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9};
inline constexpr std::string_view MESSAGE_DIGEST{"\x2a\x86\x48\x86\xf7\x0d\x01\x09\x04", 9};
inline constexpr std::string_view RSA_ENCRYPTION{"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 9};
inline constexpr std::string_view SHA256_WITH_RSA{"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b", 9};
inline constexpr std::string_view ORGANIZATIONAL_UNIT{"\x55\x04\x0b", 3};
inline constexpr std::string_view DEVELOPER_ID_CA{"\x2a\x86\x48\x86\xf7\x63\x64\x06\x02\x06", 10};
inline constexpr std::string_view DEVELOPER_ID_APPLICATION{"\x2a\x86\x48\x86\xf7\x63\x64\x06\x01\x0d", 10};
}  // namespace oid

// Everything below holds views into the DER buffer it was decoded from.

struct AlgorithmIdentifier {
  std::string_view algorithm;  // OID content bytes; parameters are not kept
};

struct AttributeTypeAndValue {
  std::string_view type;  // OID content bytes
  der::Element value;
};

// A distinguished name: relative distinguished names in order, each with its
// attributes in the order they are encoded.
struct Name {
  std::vector<std::vector<AttributeTypeAndValue>> rdns;
};
bool operator==(const Name& a, const Name& b);

struct BitString {
  uint8_t unused_bits = 0;
  std::string_view bytes;
};

struct Certificate {
  std::string_view tbs;     // the whole tbsCertificate element, as encoded
  std::string_view serial;  // INTEGER content bytes
  Name issuer;
  Name subject;
  AlgorithmIdentifier key_algorithm;
  BitString public_key;
  bool has_extensions = false;
  std::vector<std::string_view> extension_ids;  // OID content bytes
  AlgorithmIdentifier signature_algorithm;
  BitString signature;
};

struct Attribute {
  std::string_view type;
  std::vector<der::Element> values;
};

struct SignerInfo {
  bool by_issuer_and_serial = false;  // false: named by subject key identifier
  Name issuer;
  std::string_view serial;
  AlgorithmIdentifier digest_algorithm;
  std::optional<std::vector<Attribute>> signed_attributes;
  std::string_view signed_attributes_content;  // the [0] element's content
  AlgorithmIdentifier signature_algorithm;
  std::string_view signature;
};

struct SignedData {
  std::vector<Certificate> certificates;  // plain certificates only
  std::vector<SignerInfo> signers;
};

struct ContentInfo {
  std::string_view content_type;
  der::Element content;  // the [0] element's single child
};

// Decoders; errors describe the fault for "bad signature: {}".
Result<ContentInfo> decode_content_info(std::string_view der);
Result<SignedData> decode_signed_data(const der::Element& content);
Result<Certificate> decode_certificate(std::string_view der);

struct EvpKeyFree {
  void operator()(EVP_PKEY* key) const;
};
using RsaKey = std::unique_ptr<EVP_PKEY, EvpKeyFree>;

// Converts the first complete BER element of `input` to DER (shortest
// definite lengths; primitive contents, SET OF order and constructed strings
// kept as they are) and appends it to `out`. Returns the number of input bytes
// the element took; nesting deeper than 32 levels below `depth` 0 fails. The
// only error is "bad signature encoding".
Result<size_t> ber_to_der(std::string_view input, std::string& out, int depth);

// Checks that the CMS blob among `blobs` signs `code_directory` with the
// pinned team's Developer ID, chained to APPLE_ROOT_CERTIFICATE.
Status verify_cms_signature(const std::map<uint32_t, std::string>& blobs,
                            std::string_view code_directory);

// The steps of the check, for tests.
const Attribute* find_message_digest(const std::vector<Attribute>& attributes);
bool is_rsa_signature(const AlgorithmIdentifier& algorithm);
const std::vector<Certificate>& embedded_certificates(const SignedData& signed_data);
const Certificate* find_certificate_by_serial(const std::vector<Certificate>& certificates,
                                              const Name& issuer, std::string_view serial);
const Certificate* find_certificate_by_subject(const std::vector<Certificate>& certificates,
                                               const Name& subject);
// The signed attributes as the SET OF (tag 0x31) that the signature covers,
// in the order they came.
Result<std::string> encode_signed_attributes(const SignerInfo& signer);
Result<RsaKey> rsa_key_of(const Certificate& certificate);
Status verify_certificate_signed_by(const Certificate& certificate, const Certificate& issuer);
bool has_extension(const Certificate& certificate, std::string_view id);
std::vector<std::string> organizational_units(const Name& name);
bool is_pinned_team(const std::vector<std::string>& texts);

}  // namespace quillet
