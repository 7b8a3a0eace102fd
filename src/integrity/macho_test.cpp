#include "integrity/macho.h"

#include <gtest/gtest.h>

#include "support/lib/test_signer.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::SliceSpec;

TEST(CodeSignature, SignedThinExecutableVerifies) {
  testing::SignedSlice signed_slice = testing::sign_slice({});
  auto info = verify_code_signature(signed_slice.bytes);
  ASSERT_OK(info);
  EXPECT_EQ(info->identifier, "com.roblox.RobloxPlayer");
  EXPECT_EQ(info->team_id, testing::test_team_id());
  EXPECT_EQ(info->code_directory, signed_slice.code_directory);
  EXPECT_EQ(info->cdhashes, std::vector<std::string>{signed_slice.cdhash});
}

}  // namespace
}  // namespace quillet
