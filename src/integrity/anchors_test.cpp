/*
 * Checks how the trust anchors are wired into the build. The root certificate file in the source
 * tree must have a known size and SHA-256, and the test binary must be built with the generated
 * test root and test team. Each built program is then searched byte by byte: shipped programs must
 * hold the shipped root and team and none of the test anchors, and test-signed ones must hold the
 * test root and not the shipped one. The source, anchor and program paths come from build
 * definitions.
 */
#include "integrity/anchors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/digest.h"
#include "support/test_env.h"

namespace quillet {
namespace {

// Lowercase hex with two digits per byte, so sha256's raw bytes can be compared with a written
// digest.
std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

TEST(TrustAnchors, RepositoryCarriesApplesRootCertificate) {
  std::string root = testing::read_text(Path(PROJECT_SOURCE_DIR) / "data/apple-root-ca.cer");
  EXPECT_EQ(root.size(), 1215u);
  EXPECT_EQ(hex(sha256(root)), "b0b1730ecbc7ff4505142c49f1295e6eda6bcaed7e2c68c5be91b5a11001f024");
}

TEST(TrustAnchors, TestProgramsCarryTheGeneratedRootAndTeam) {
  EXPECT_EQ(APPLE_ROOT_CERTIFICATE, testing::read_text(Path(TEST_ANCHORS_DIR) / "root.der"));
  EXPECT_EQ(PINNED_TEAM_ID, QUILLET_TEST_TEAM_ID);
}

// A plain byte search over a whole executable. Boyer-Moore-Horspool keeps the repeated searches
// through large binaries quick.
bool contains(const std::string& haystack, std::string_view needle) {
  return std::search(haystack.begin(), haystack.end(),
                     std::boyer_moore_horspool_searcher(needle.begin(), needle.end())) !=
         haystack.end();
}

// The anchors are compiled into each program: the shipped ones hold Apple's
// root and Roblox's team and nothing of the test anchors, the test-signed ones
// the reverse.
TEST(TrustAnchors, EachProgramCarriesItsOwnAnchors) {
  std::string apple = testing::read_text(Path(PROJECT_SOURCE_DIR) / "data/apple-root-ca.cer");
  std::string test_root = testing::read_text(Path(TEST_ANCHORS_DIR) / "root.der");
  ASSERT_FALSE(test_root.empty());
  for (const std::string& program : {testing::player_program(), testing::studio_program()}) {
    std::string bytes = *read_file(program);
    EXPECT_TRUE(contains(bytes, apple)) << program;
    // This literal is the pinned team text that shipped builds must carry for is_pinned_team to
    // compare against.
    EXPECT_TRUE(contains(bytes, "2CFABCH843")) << program;
    EXPECT_FALSE(contains(bytes, test_root)) << program;
    EXPECT_FALSE(contains(bytes, QUILLET_TEST_TEAM_ID)) << program;
  }
  for (const std::string& program :
       {testing::testsigned_player_program(), testing::testsigned_studio_program()}) {
    std::string bytes = *read_file(program);
    EXPECT_TRUE(contains(bytes, test_root)) << program;
    EXPECT_FALSE(contains(bytes, apple)) << program;
  }
}

}  // namespace
}  // namespace quillet
