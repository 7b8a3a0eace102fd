/*
 * Tests the CMS signature check from start to end, and the helper steps it exposes. The helpers in
 * namespace t build each fixture from a recipe. A default recipe gives a valid signature by the
 * test team, chained to the test root. Most tests change one recipe field and compare the exact
 * message that verify_cms_signature returns. The order of the tests is: BER-to-DER conversion on
 * hand-written hex, then OpenSSL's acceptance of the fixtures, then each failure and every
 * truncation, then the pieces (name equality, RSA key size, organizational units). A decoded
 * Certificate holds views into its DER string, so each test keeps that string alive for as long as
 * it uses the decoded value.
 */
#include "integrity/cms.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>

#include "integrity/anchors.h"
#include "base/digest.h"
#include "integrity/macho.h"
#include "support/lib/test_signer.h"
#include "support/test_env.h"

namespace quillet {
namespace {

namespace t = testing;
namespace tder = testing::der;

// The code directory that every fixture signs and that every check compares against: four fixed
// header bytes followed by 200 filler bytes.
const std::string CODE_DIRECTORY = std::string("\xfa\xde\x0c\x02", 4) + std::string(200, '\x33');

// Puts the CMS under BLOB_CMS_SIGNATURE as the only entry in the blob map, wrapped by t::cms_blob,
// so no other blob can affect the result.
Status check_cms(const std::string& cms, std::string_view code_directory = CODE_DIRECTORY) {
  return verify_cms_signature({{BLOB_CMS_SIGNATURE, t::cms_blob(cms)}}, code_directory);
}

// Signs and checks the same code directory, so any failure comes from the recipe's own edits.
Status check(const t::CmsRecipe& spec) { return check_cms(t::make_cms(CODE_DIRECTORY, spec)); }

// Turns success into the text "ok", so a case that passes when it should not shows up as a
// readable string mismatch.
std::string error_of(const Status& s) { return s ? std::string("ok") : s.error().message; }

// Keeps the default CMS recipe but swaps in an identity built from the given recipe, so edits to
// the certificate chain reach the signer.
t::CmsRecipe with_identity(const t::IdentityRecipe& identity) {
  t::CmsRecipe spec;
  spec.identity = t::make_identity(identity);
  return spec;
}

// Reads two hex digits per byte; an odd final digit is dropped because the loop needs i + 1 <
// size. For example, "0403aabbcc" gives five bytes.
std::string hex_bytes(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// ---- BER to DER -----------------------------------------------------------

TEST(BerToDer, ConvertsTheFirstElement) {
  // in is the BER input, der is the expected DER output, and used is how many input bytes the
  // first element took.
  struct Case {
    const char* name;
    std::string in, der;
    size_t used;
  };
  // Worked case "indefinite nested": the input is 2+2+3+2+3+2 = 14 bytes. The inner SEQUENCE holds
  // 3 bytes and becomes 3003, and the outer one holds 5+3 = 8 bytes and becomes 3008. For "long
  // form shortened", 04820005 plus five bytes takes 9 bytes and becomes 0405. A length of 200 is
  // above 127, so it keeps the 81c8 form.
  const Case cases[] = {
      {"primitive kept", hex_bytes("0403aabbcc"), hex_bytes("0403aabbcc"), 5},
      {"trailing bytes ignored", hex_bytes("020101ffff"), hex_bytes("020101"), 3},
      {"long form shortened", hex_bytes("04820005") + "hello", hex_bytes("0405") + "hello", 9},
      {"indefinite nested", hex_bytes("3080" "3080" "020101" "0000" "0401ff" "0000"),
       hex_bytes("3008" "3003" "020101" "0401ff"), 14},
      {"indefinite with padding after", hex_bytes("3080" "0500" "0000" "000000"),
       hex_bytes("3002" "0500"), 6},
      {"child starting with a zero tag", hex_bytes("3080" "000101" "0000"), hex_bytes("3003" "000101"),
       7},
      {"SET OF order kept", hex_bytes("3180" "020102" "020101" "0000"),
       hex_bytes("3106" "020102" "020101"), 10},
      {"constructed string not flattened", hex_bytes("2480" "040161" "040162" "0000"),
       hex_bytes("2406" "040161" "040162"), 10},
      {"integer bytes not normalised", hex_bytes("02020001"), hex_bytes("02020001"), 4},
      {"high tag number", hex_bytes("9f8101" "01" "aa"), hex_bytes("9f8101" "01" "aa"), 5},
      {"empty constructed", hex_bytes("3000"), hex_bytes("3000"), 2},
      {"long content gets a long length", hex_bytes("0481c8") + std::string(200, 'x'),
       hex_bytes("0481c8") + std::string(200, 'x'), 203},
  };
  for (const Case& c : cases) {
    // The output starts non-empty to show that ber_to_der appends to out and does not replace it.
    std::string out = "prefix";
    auto used = ber_to_der(c.in, out, 0);
    ASSERT_OK(used);
    EXPECT_EQ(*used, c.used) << c.name;
    EXPECT_EQ(out, "prefix" + c.der) << c.name;
  }
}

// Wraps a NULL (0500) in levels - 1 indefinite-length SEQUENCEs, so levels counts every element
// including the NULL. nested(1) is just 0500.
std::string nested(int levels) {
  std::string in = hex_bytes("0500");
  for (int i = 1; i < levels; ++i) in = hex_bytes("3080") + in + hex_bytes("0000");
  return in;
}

TEST(BerToDer, RefusesWhatItCannotConvert) {
  // Each input is either cut short or breaks a rule. "five length bytes" is refused even though
  // its value is 1. "end of contents outside parent" has a definite 3004 whose four bytes end
  // before the inner element's 0000 terminator.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"identifier only", hex_bytes("30")},
      {"high tag without its end", hex_bytes("1f81")},
      {"high tag then nothing", hex_bytes("1f01")},
      {"indefinite primitive", hex_bytes("0480" "0000")},
      {"indefinite without room", hex_bytes("3080" "00")},
      {"indefinite without end", hex_bytes("3080" "020101")},
      {"five length bytes", hex_bytes("04850000000001") + "x"},
      {"length past the end", hex_bytes("0405") + "abc"},
      {"long length past the end", hex_bytes("048200")},
      {"child past its parent", hex_bytes("3003" "020501")},
      {"end of contents outside parent", hex_bytes("3004" "3080" "0500" "0000")},
      {"34 levels", nested(34)},
  };
  // Every refusal must carry the same single message, whatever the cause.
  for (const auto& [name, in] : cases) {
    std::string out;
    auto used = ber_to_der(in, out, 0);
    ASSERT_FALSE(used.ok()) << name;
    EXPECT_EQ(used.error().message, "bad signature encoding") << name;
  }
  std::string out;
  // In nested(33), 32 SEQUENCEs put the innermost NULL at depth 32, which is the deepest allowed;
  // nested(34) puts it one level deeper and fails.
  EXPECT_OK(ber_to_der(nested(33), out, 0));
}

// ---- the fixture is real CMS ----------------------------------------------

// OpenSSL's own CMS and X.509 code accepts what the test signer makes, so the
// tests below exercise real signatures rather than a private dialect. (OpenSSL
// sorts the signed attributes before checking, so they are given sorted here.)
TEST(CmsSignature, TestSignerOutputIsValidForOpenSsl) {
  const t::Identity& id = t::test_identity();
  // d2i_X509 moves the pointer it is given, so each call works on its own copy of the start
  // pointer; it returns null on a parse failure.
  auto parse = [](const std::string& der) {
    auto p = reinterpret_cast<const unsigned char*>(der.data());
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  };
  X509* root = parse(id.root);
  X509* intermediate = parse(id.intermediate);
  X509* leaf = parse(id.certificate);
  ASSERT_TRUE(root && intermediate && leaf);
  // X509_verify returns 1 only when the certificate's signature verifies under the given key, so
  // this checks each link of the chain separately.
  EXPECT_EQ(X509_verify(intermediate, X509_get0_pubkey(root)), 1);
  EXPECT_EQ(X509_verify(leaf, X509_get0_pubkey(intermediate)), 1);

  std::vector<std::string> sorted = t::default_signed_attributes(CODE_DIRECTORY);
  sorted.resize(3);  // content type, signing time, message digest: one value each
  std::sort(sorted.begin(), sorted.end());
  // The same recipe is encoded in DER and in indefinite-length BER, and each blob must pass both
  // the project's check and OpenSSL's.
  for (bool ber : {false, true}) {
    t::CmsRecipe spec;
    spec.indefinite_ber = ber;
    spec.signed_attributes = sorted;
    std::string cms = t::make_cms(CODE_DIRECTORY, spec);
    EXPECT_OK(check_cms(cms));
    BIO* in = BIO_new_mem_buf(cms.data(), static_cast<int>(cms.size()));
    CMS_ContentInfo* info = d2i_CMS_bio(in, nullptr);
    ASSERT_NE(info, nullptr) << ber;
    BIO* content = BIO_new_mem_buf(CODE_DIRECTORY.data(), static_cast<int>(CODE_DIRECTORY.size()));
    // The code directory is given as detached content. CMS_NO_SIGNER_CERT_VERIFY skips chain
    // building, which has no trust store here, and CMS_BINARY passes the content bytes through
    // without text translation.
    EXPECT_EQ(CMS_verify(info, nullptr, nullptr, content, nullptr,
                         CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY),
              1)
        << ber << " " << ERR_error_string(ERR_get_error(), nullptr);
    // Frees in the reverse order of allocation, on each pass of the loop.
    BIO_free(content);
    CMS_ContentInfo_free(info);
    BIO_free(in);
  }
  X509_free(root);
  X509_free(intermediate);
  X509_free(leaf);
}

// ---- verify_cms_signature -------------------------------------------------

TEST(CmsSignature, AcceptsTheTestTeamsSignatureInDerAndBer) {
  // The default recipe: DER with definite lengths.
  EXPECT_OK(check({}));
  t::CmsRecipe ber;
  ber.indefinite_ber = true;
  // Appends zero bytes after the BER element; the conversion takes only the first element, so this
  // padding must be ignored.
  ber.zero_padding = 16;
  std::string cms = t::make_cms(CODE_DIRECTORY, ber);
  // Confirms that the outer SEQUENCE really uses indefinite length, so the BER path is the one
  // exercised.
  ASSERT_EQ(cms.substr(0, 2), hex_bytes("3080"));
  EXPECT_OK(check_cms(cms));
}

// The signature covers the attributes in the order they were written, which
// is not the order a DER encoder sorting the SET OF would give.
TEST(CmsSignature, SignedAttributesKeepTheirOrder) {
  std::vector<std::string> attributes = t::default_signed_attributes(CODE_DIRECTORY);
  // If the default attributes were already sorted, a passing check could not show that the encoded
  // order is kept.
  ASSERT_FALSE(std::is_sorted(attributes.begin(), attributes.end()));
  EXPECT_OK(check({}));
}

TEST(CmsSignature, OnlyTheChecksThatMatterDecide) {
  // The validity period is not checked, so an expired chain still passes.
  t::IdentityRecipe expired;
  expired.expired = true;
  EXPECT_OK(check(with_identity(expired)));

  // An extra organizational unit is allowed as long as one unit is the team ID.
  t::IdentityRecipe two_units;
  two_units.leaf_subject = {{t::oids::COMMON_NAME, "Developer ID Application: Two"},
                            {t::oids::ORGANIZATIONAL_UNIT, "Engineering"},
                            {t::oids::ORGANIZATIONAL_UNIT, t::test_team_id(), 0x0C}};
  EXPECT_OK(check(with_identity(two_units)));

  t::CmsRecipe sha256_with_rsa;
  // is_rsa_signature accepts sha256WithRSAEncryption as well as plain rsaEncryption.
  sha256_with_rsa.signature_algorithm = t::oids::SHA256_WITH_RSA;
  EXPECT_OK(check(sha256_with_rsa));

  // Two messageDigest attributes: the first one counts.
  std::string digest = sha256(CODE_DIRECTORY);
  t::CmsRecipe first_right;
  first_right.signed_attributes = {t::attribute(t::oids::MESSAGE_DIGEST, {tder::octets(digest)}),
                                   t::attribute(t::oids::MESSAGE_DIGEST, {tder::octets("other")})};
  EXPECT_OK(check(first_right));
  t::CmsRecipe first_wrong;
  first_wrong.signed_attributes = {t::attribute(t::oids::MESSAGE_DIGEST, {tder::octets("other")}),
                                   t::attribute(t::oids::MESSAGE_DIGEST, {tder::octets(digest)})};
  EXPECT_EQ(error_of(check(first_wrong)), "signature is for a different code directory");
}

TEST(CmsSignature, EachFailureHasItsMessage) {
  std::string digest = sha256(CODE_DIRECTORY);
  // Each helper starts from a default recipe and applies one edit. leaf and intermediate reach
  // further in, into the identity's certificate recipes.
  auto spec = [](auto edit) {
    t::CmsRecipe s;
    edit(s);
    return s;
  };
  auto identity = [](auto edit) {
    t::IdentityRecipe s;
    edit(s);
    return with_identity(s);
  };
  auto leaf = [&](auto edit) { return identity([&](t::IdentityRecipe& s) { s.edit_leaf = edit; }); };
  auto intermediate = [&](auto edit) {
    return identity([&](t::IdentityRecipe& s) { s.edit_intermediate = edit; });
  };
  std::string rsa_algorithm = tder::seq({tder::oid(t::oids::RSA_ENCRYPTION), tder::null()});
  // A 0x01 byte followed by 512 bytes of 0xff has 1 + 512 × 8 = 4097 significant bits, one more
  // than the limit.
  std::string big_modulus = std::string(1, '\x01') + std::string(512, '\xff');  // 4097 bits
  std::string big_key = tder::seq(
      {rsa_algorithm,
       tder::bit_string(tder::seq({tder::integer(big_modulus), tder::small_integer(65537)}))});

  struct Case {
    const char* expected;
    t::CmsRecipe spec;
  };
  // Each expected string is the whole message; a case fails if the check stops at a different
  // step.
  const Case cases[] = {
      {"bad signature", spec([](t::CmsRecipe& s) { s.content_type = t::oids::DATA; })},
      {"not exactly one signer", spec([](t::CmsRecipe& s) { s.signer_count = 2; })},
      {"not exactly one signer", spec([](t::CmsRecipe& s) { s.signer_count = 0; })},
      {"signature digest is not SHA-256", spec([](t::CmsRecipe& s) { s.digest_algorithm = t::oids::SHA1; })},
      {"no signed attributes", spec([](t::CmsRecipe& s) { s.no_signed_attributes = true; })},
      {"no message digest", spec([](t::CmsRecipe& s) { s.signed_attributes.emplace(); })},
      {"no message digest", spec([&](t::CmsRecipe& s) {
         // A messageDigest attribute with no values counts as missing.
         s.signed_attributes = {t::attribute(t::oids::MESSAGE_DIGEST, {})};
       })},
      {"no message digest", spec([&](t::CmsRecipe& s) {
         // The right digest bytes inside a UTF8String still count as missing, so the value's type
         // matters, not only its bytes.
         s.signed_attributes = {t::attribute(t::oids::MESSAGE_DIGEST, {tder::utf8(digest)})};
       })},
      {"signature is for a different code directory", spec([&](t::CmsRecipe& s) {
         // A 20-byte prefix of the digest is found as a digest but does not match the code
         // directory.
         s.signed_attributes = {t::attribute(t::oids::MESSAGE_DIGEST, {tder::octets(digest.substr(0, 20))})};
       })},
      {"signature is not RSA", spec([](t::CmsRecipe& s) { s.signature_algorithm = "1.2.840.10045.4.3.2"; })},
      {"signer named by key identifier", spec([](t::CmsRecipe& s) { s.signer_by_key_identifier = true; })},
      {"signer certificate missing", spec([](t::CmsRecipe& s) {
         // The signer's own certificate is left out of the embedded set, while the rest of the
         // chain is kept.
         s.certificates = {s.identity.intermediate, s.identity.root};
       })},
      {"signer certificate missing", spec([](t::CmsRecipe& s) { s.identity.serial = "\x7f"; })},
      {"certificate key is not RSA", leaf([](t::CertificateRecipe& c) { c.key_info = t::public_key_info(t::ec_key()); })},
      {"bad certificate key", leaf([&](t::CertificateRecipe& c) {
         // The key BIT STRING has one unused bit, so its contents are refused before they are
         // parsed as an RSA key.
         c.key_info = tder::seq({rsa_algorithm, tder::bit_string(tder::seq({tder::small_integer(3)}), 1)});
       })},
      {"bad certificate key: RSA public key: missing INTEGER", leaf([&](t::CertificateRecipe& c) {
         c.key_info = tder::seq({rsa_algorithm, tder::bit_string(tder::seq({tder::small_integer(3)}))});
       })},
      {"bad certificate key: modulus longer than 4096 bits",
       leaf([&](t::CertificateRecipe& c) { c.key_info = big_key; })},
      {"signature does not verify", spec([](t::CmsRecipe& s) { s.corrupt_signature = true; })},
      {"signature does not verify", spec([](t::CmsRecipe& s) { s.identity.key = t::test_key(4); })},
      {"Developer ID authority missing", spec([](t::CmsRecipe& s) {
         // Without the intermediate, the leaf's issuer cannot be found among the embedded
         // certificates.
         s.certificates = {s.identity.certificate, s.identity.root};
       })},
      {"certificate is not signed with SHA-256 and RSA", leaf([](t::CertificateRecipe& c) {
         c.signature_algorithm = t::oids::SHA1_WITH_RSA;
         c.signature_digest = "sha1";
       })},
      {"bad certificate signature", leaf([](t::CertificateRecipe& c) { c.signature_unused_bits = 1; })},
      {"certificate signature does not verify", leaf([](t::CertificateRecipe& c) { c.signer = t::test_key(3); })},
      {"certificate signature does not verify", intermediate([](t::CertificateRecipe& c) { c.signer = t::test_key(3); })},
      {"certificate chain does not link up", intermediate([](t::CertificateRecipe& c) {
         // Renaming the intermediate's issuer breaks the name link to the root, even though
         // nothing is re-signed.
         c.issuer = t::name({{t::oids::COMMON_NAME, "Some Other Root"}});
       })},
      {"certificate is not signed with SHA-256 and RSA", intermediate([](t::CertificateRecipe& c) {
         c.signature_algorithm = t::oids::SHA1_WITH_RSA;
         c.signature_digest = "sha1";
       })},
      {"not issued by Apple's Developer ID authority", identity([](t::IdentityRecipe& s) { s.intermediate_marker = false; })},
      {"not issued by Apple's Developer ID authority", intermediate([](t::CertificateRecipe& c) { c.omit_extensions = true; })},
      {"not a Developer ID Application certificate", identity([](t::IdentityRecipe& s) { s.leaf_marker = false; })},
      // Another team's valid chain fails only at the last step.
      {"Developer ID is not Roblox's", identity([](t::IdentityRecipe& s) { s.team = "OTHERTEAM9"; s.leaf_key = 2; })},
      {"Developer ID is not Roblox's", identity([](t::IdentityRecipe& s) {
         // The team ID stored as an IA5String is not read as an organizational unit.
         s.leaf_subject = {{t::oids::ORGANIZATIONAL_UNIT, t::test_team_id(), 0x16}};  // IA5String
       })},
      {"Developer ID is not Roblox's", identity([](t::IdentityRecipe& s) {
         // The team ID in the common name does not count; only organizational units are read.
         s.leaf_subject = {{t::oids::COMMON_NAME, t::test_team_id()}};
       })},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(check(c.spec)), c.expected);
}

TEST(CmsSignature, MalformedBlobs) {
  std::string good = t::make_cms(CODE_DIRECTORY);
  // An empty blob map and a CMS placed under another slot both count as unsigned.
  EXPECT_EQ(error_of(verify_cms_signature({}, CODE_DIRECTORY)), "not signed");
  EXPECT_EQ(error_of(verify_cms_signature({{BLOB_REQUIREMENTS, t::cms_blob(good)}}, CODE_DIRECTORY)),
            "not signed");
  // A blob that is only a header with nothing after it fails before any CMS decoding.
  EXPECT_EQ(error_of(verify_cms_signature({{BLOB_CMS_SIGNATURE, "\xfa\xde\x0b\x01\0\0\0"}}, CODE_DIRECTORY)),
            "bad signature");
  // An indefinite-length primitive inside the ContentInfo fails during conversion, which comes
  // before decoding.
  EXPECT_EQ(error_of(check_cms(hex_bytes("3080" "0480" "0000" "0000"))), "bad signature encoding");
  // Decoder errors are prefixed with the structure being decoded.
  EXPECT_EQ(error_of(check_cms(hex_bytes("020101"))), "bad signature: ContentInfo: expected SEQUENCE");
  EXPECT_EQ(error_of(check_cms(tder::seq({tder::oid(t::oids::SIGNED_DATA)}))),
            "bad signature: ContentInfo: missing [0]");
  EXPECT_EQ(error_of(check_cms(tder::seq({tder::oid(t::oids::SIGNED_DATA),
                                          tder::explicit_tag(0, tder::seq({tder::small_integer(1)}))}))),
            "bad signature: SignedData: missing SET");
  // One extra byte in the code directory changes its digest, so a valid signature no longer
  // matches.
  EXPECT_EQ(error_of(check_cms(good, CODE_DIRECTORY + "x")),
            "signature is for a different code directory");
}

// The signer's certificate is the one its issuer gave that serial: the
// signer's serial under another issuer's name names no certificate carried.
TEST(CmsSignature, TheSignerIsFoundByIssuerAndSerialTogether) {
  // One name is unrelated and the other is the root's real subject; neither issued the leaf's
  // serial, so the pair names no carried certificate.
  const std::string other_issuers[] = {t::name({{t::oids::COMMON_NAME, "Someone Else"}}),
                                       t::subject_of(t::test_identity().root)};
  for (const std::string& issuer : other_issuers) {
    t::CmsRecipe spec;
    spec.identity.issuer = issuer;
    EXPECT_EQ(error_of(check(spec)), "signer certificate missing");
  }
}

// Cutting a valid signature anywhere gives a message, never a crash.
TEST(CmsSignature, EveryTruncationFails) {
  for (bool ber : {false, true}) {
    t::CmsRecipe spec;
    spec.indefinite_ber = ber;
    std::string blob = t::cms_blob(t::make_cms(CODE_DIRECTORY, spec));
    // Covers every strict prefix, from the empty blob up to one byte short, in both encodings.
    for (size_t n = 0; n < blob.size(); ++n) {
      Status s = verify_cms_signature({{BLOB_CMS_SIGNATURE, blob.substr(0, n)}}, CODE_DIRECTORY);
      ASSERT_FALSE(s.ok()) << n;
      // An empty error message would still count as a failure, so it is checked for separately.
      EXPECT_FALSE(s.error().message.empty());
    }
  }
}

// ---- the pieces -----------------------------------------------------------

TEST(CmsPieces, ApplesRootCertificateDecodes) {
  // Decodes the checked-in root certificate file from the source tree, not a generated fixture.
  std::string apple = t::read_text(Path(PROJECT_SOURCE_DIR) / "data/apple-root-ca.cer");
  auto root = decode_certificate(apple);
  ASSERT_OK(root);
  // A self-signed root: subject and issuer compare equal.
  EXPECT_TRUE(root->subject == root->issuer);
  EXPECT_EQ(organizational_units(root->subject),
            std::vector<std::string>{"Apple Certification Authority"});
  auto key = rsa_key_of(*root);
  ASSERT_OK(key);
  EXPECT_EQ(EVP_PKEY_get_bits(key->get()), 2048);
  // Its own signature is SHA-1, which is why it is never checked.
  EXPECT_EQ(error_of(verify_certificate_signed_by(*root, *root)),
            "certificate is not signed with SHA-256 and RSA");
}

TEST(CmsPieces, NamesCompareAttributeByAttribute) {
  // Each certificate is self-issued and self-signed with test key 5, so only its name varies.
  auto cert_named = [](const std::vector<t::NameEntry>& entries) {
    t::CertificateRecipe spec;
    spec.subject = t::name(entries);
    spec.issuer = spec.subject;
    spec.subject_key = spec.signer = t::test_key(5);
    return t::make_certificate(spec);
  };
  std::string a = cert_named({{t::oids::COMMON_NAME, "X"}, {t::oids::ORGANIZATION, "Y"}});
  std::string same = cert_named({{t::oids::COMMON_NAME, "X"}, {t::oids::ORGANIZATION, "Y"}});
  std::string swapped = cert_named({{t::oids::ORGANIZATION, "Y"}, {t::oids::COMMON_NAME, "X"}});
  // The same text with string tag 0x0C instead of the default type, so comparison includes each
  // value's tag and not only its text.
  std::string other_type = cert_named({{t::oids::COMMON_NAME, "X", 0x0C}, {t::oids::ORGANIZATION, "Y"}});
  auto ca = decode_certificate(a), cs = decode_certificate(same), cw = decode_certificate(swapped),
       co = decode_certificate(other_type);
  ASSERT_TRUE(ca && cs && cw && co);
  EXPECT_TRUE(ca->subject == cs->subject);
  EXPECT_FALSE(ca->subject == cw->subject);
  EXPECT_FALSE(ca->subject == co->subject);
  // ca's issuer name equals cs's subject and both use key 5, so ca verifies under cs even though
  // they are separate certificates.
  EXPECT_OK(verify_certificate_signed_by(*ca, *cs));
}

TEST(CmsPieces, ANameDiffersFromItsLeadingPart) {
  const std::string cn = tder::seq({tder::oid(t::oids::COMMON_NAME), tder::printable("X")});
  const std::string o = tder::seq({tder::oid(t::oids::ORGANIZATION), tder::printable("Y")});
  // An empty name, one RDN, two RDNs, and one RDN with two attributes: each shorter form is a
  // leading part of a longer one.
  const std::pair<const char*, std::string> names[] = {
      {"{}", tder::seq({})},
      {"{CN=X}", tder::seq({tder::set({cn})})},
      {"{CN=X},{O=Y}", tder::seq({tder::set({cn}), tder::set({o})})},
      {"{CN=X+O=Y}", tder::seq({tder::set({cn, o})})},
  };
  std::vector<std::string> certificates;
  for (const auto& name : names) {
    t::CertificateRecipe spec;
    spec.subject = spec.issuer = name.second;
    spec.subject_key = spec.signer = t::test_key(5);
    certificates.push_back(t::make_certificate(spec));
  }
  std::vector<Name> decoded;
  for (const std::string& der : certificates) {
    auto cert = decode_certificate(der);
    ASSERT_OK(cert);
    decoded.push_back(cert->subject);
  }
  // Every name equals itself only; the pairs that matter are a name and its
  // leading part: fewer RDNs, or fewer attributes in an RDN.
  for (size_t a = 0; a < decoded.size(); ++a)
    for (size_t b = 0; b < decoded.size(); ++b)
      EXPECT_EQ(decoded[a] == decoded[b], a == b) << names[a].first << " vs " << names[b].first;
}

TEST(CmsPieces, RsaKeysUpTo4096BitsAreTaken) {
  struct Case {
    std::string modulus;  // INTEGER content
    std::string expected;
  };
  const Case cases[] = {
      {std::string(1, '\0') + std::string(512, '\xff'), "4096 bits"},
      {std::string(1, '\x01') + std::string(512, '\xff'), "bad certificate key: modulus longer than 4096 bits"},
  };
  for (const Case& c : cases) {
    t::CertificateRecipe spec;
    spec.subject = spec.issuer = t::name({{t::oids::COMMON_NAME, "Key"}});
    spec.key_info = tder::seq({tder::seq({tder::oid(t::oids::RSA_ENCRYPTION), tder::null()}),
                               tder::bit_string(tder::seq({tder::integer(c.modulus), tder::small_integer(65537)}))});
    spec.signer = t::test_key(5);
    const std::string der = t::make_certificate(spec);
    auto cert = decode_certificate(der);
    ASSERT_OK(cert);
    auto key = rsa_key_of(*cert);
    EXPECT_EQ(key ? fmt::format("{} bits", EVP_PKEY_get_bits(key->get())) : key.error().message, c.expected);
  }
}

TEST(CmsPieces, OrganizationalUnitsTakeOnlyUtf8AndPrintableText) {
  // Only "A1" (PrintableString by default) and valid UTF-8 "café" survive. IA5 is dropped, '*' is
  // not a printable character, 0xff is not valid UTF-8, and the common name is not a unit.
  std::string subject = t::name({{t::oids::ORGANIZATIONAL_UNIT, "A1"},
                                 {t::oids::ORGANIZATIONAL_UNIT, "caf\xc3\xa9", 0x0C},
                                 {t::oids::ORGANIZATIONAL_UNIT, "ia5", 0x16},
                                 {t::oids::ORGANIZATIONAL_UNIT, "not*printable"},
                                 {t::oids::ORGANIZATIONAL_UNIT, "bad\xff", 0x0C},
                                 {t::oids::COMMON_NAME, "cn"}});
  t::CertificateRecipe spec;
  spec.subject = spec.issuer = subject;
  spec.subject_key = spec.signer = t::test_key(5);
  std::string der = t::make_certificate(spec);  // the decoded certificate views it
  auto cert = decode_certificate(der);
  ASSERT_OK(cert);
  EXPECT_EQ(organizational_units(cert->subject), (std::vector<std::string>{"A1", "caf\xc3\xa9"}));
  // A match on any one entry is enough.
  EXPECT_TRUE(is_pinned_team({"x", std::string(PINNED_TEAM_ID)}));
  // Comparison is exact: a trailing space is not trimmed.
  EXPECT_FALSE(is_pinned_team({std::string(PINNED_TEAM_ID) + " "}));
}

}  // namespace
}  // namespace quillet
