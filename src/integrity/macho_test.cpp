/*
 * Tests verify_code_signature and its helpers on executables built by the test signer, which signs
 * from a SliceRecipe and can first edit the code directory or the blob list. Each case compares
 * exact error text, so these tests also fix the order in which macho.cpp runs its checks. Other
 * cases patch bytes of an already signed file to reach the layout checks.
 */
#include "integrity/macho.h"

#include <gtest/gtest.h>

#include "base/digest.h"
#include "support/lib/test_signer.h"
#include "support/test_env.h"

namespace quillet {
namespace {

namespace t = testing;

// Success maps to "ok", so an unexpected pass shows up as a readable mismatch in EXPECT_EQ.
std::string error_of(const Result<CodeInfo>& r) { return r ? std::string("ok") : r.error().message; }

// Overwrites four existing bytes: the buffer must already hold at + 4 bytes.
void put_be32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
void put_le32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// The signer's slices: a 32-byte header, LC_UUID (24 bytes), then
// LC_CODE_SIGNATURE at 56 with its data offset at 64 and size at 68.
constexpr size_t DATA_SIZE_AT = 68;

// Starts from the default recipe and applies one edit, so each case differs from a valid signature
// in one respect.
t::SliceRecipe spec_with(std::function<void(t::SliceRecipe&)> edit) {
  t::SliceRecipe spec;
  edit(spec);
  return spec;
}

// Cuts a code directory to `n` bytes, its length field saying so.
std::function<void(std::string&)> cd_cut(size_t n) {
  // Keeps at least 8 bytes so the length write at offset 4 stays in range. For n below 8 the
  // buffer stays longer than its length field says.
  return [=](std::string& cd) {
    cd.resize(std::max<size_t>(n, 8));
    put_be32(cd, 4, static_cast<uint32_t>(n));
  };
}

std::function<void(std::string&)> cd_edit(size_t at, uint32_t value) {
  return [=](std::string& cd) { put_be32(cd, at, value); };
}

TEST(CodeSignature, SignedExecutablesVerify) {
  // The default recipe must verify. The code directory blob is erased before the blobs are copied,
  // so it is not among info->blobs.
  t::SignedSlice thin = t::sign_slice({});
  auto info = verify_code_signature(thin.bytes);
  ASSERT_OK(info);
  EXPECT_EQ(info->identifier, "com.roblox.RobloxPlayer");
  EXPECT_EQ(info->team_id, t::test_team_id());
  EXPECT_EQ(info->code_directory, thin.code_directory);
  EXPECT_EQ(info->cdhashes, std::vector<std::string>{thin.cdhash});
  EXPECT_EQ(info->cdhashes[0], sha256(thin.code_directory).substr(0, 20));
  EXPECT_TRUE(info->blobs.count(BLOB_CMS_SIGNATURE));
  EXPECT_FALSE(info->blobs.count(BLOB_CODE_DIRECTORY));

  // Every kind of slot, BER signature, a 64 KiB page size, an older version.
  t::SliceRecipe full;
  // This recipe exercises every special slot the checks read, a BER CMS with trailing zero
  // padding, and the largest page shift, 16.
  full.info_plist = "<plist/>";
  full.code_resources = "<plist>resources</plist>";
  full.entitlements = "<plist>entitlements</plist>";
  full.der_entitlements = std::string("\x70\x00", 2);
  full.cms.indefinite_ber = true;
  full.cms.zero_padding = 5;
  full.directory.page_shift = 16;
  EXPECT_OK(verify_code_signature(t::sign_executable(full)));
  EXPECT_OK(verify_code_signature(t::sign_executable(spec_with([](t::SliceRecipe& s) {
    // Version 0x20200 is the first that carries the team field, so the pinned team is still found.
    s.directory.version = 0x20200;
  }))));

  // Universal: every slice's cdhash in order; the arm64 slice is not checked
  // beyond its code directory's hash.
  t::SignedSlice arm = t::sign_slice(spec_with([](t::SliceRecipe& s) {
    // This arm slice has a different team and different code, yet the file verifies: only its
    // cdhash is taken, in slice order.
    s.cpu_type = t::CPU_ARM64;
    s.directory.team = "SOMEONE";
    s.code = std::string(100, 'a');
  }));
  auto fat = verify_code_signature(t::universal({{t::CPU_ARM64, arm.bytes}, {t::CPU_X86_64, thin.bytes}}));
  ASSERT_OK(fat);
  EXPECT_EQ(fat->cdhashes, (std::vector<std::string>{arm.cdhash, thin.cdhash}));
  EXPECT_EQ(fat->code_directory, thin.code_directory);
}

TEST(CodeSignature, OtherArchitecturesOnlyAddTheirHash) {
  std::string x86 = t::sign_executable();
  // An arm slice without a code directory, or with a non-SHA-256 hash type, adds no cdhash, so
  // only the x86-64 one remains.
  std::string no_directory = t::sign_executable(spec_with([](t::SliceRecipe& s) {
    s.cpu_type = t::CPU_ARM64;
    s.with_code_directory = false;
  }));
  std::string sha1 = t::sign_executable(spec_with([](t::SliceRecipe& s) {
    s.cpu_type = t::CPU_ARM64;
    s.directory.hash_type = 1;
  }));
  for (const std::string& arm : {no_directory, sha1}) {
    auto info = verify_code_signature(t::universal({{t::CPU_X86_64, x86}, {t::CPU_ARM64, arm}}));
    ASSERT_OK(info);
    EXPECT_EQ(info->cdhashes.size(), 1u);
  }

  std::string damaged = t::sign_executable(spec_with([](t::SliceRecipe& s) { s.cpu_type = t::CPU_ARM64; }));
  std::string arm_only = damaged;
  EXPECT_EQ(error_of(verify_code_signature(arm_only)), "no x86_64 code in it");
  // A slice built from the same recipe has the same layout, so its signature offset locates the
  // superblob magic inside `damaged`.
  uint32_t offset = t::sign_slice(spec_with([](t::SliceRecipe& s) { s.cpu_type = t::CPU_ARM64; })).signature_offset;
  damaged[offset] = 0;
  // Even though nothing else about an arm slice is checked, its superblob is still parsed, so a
  // bad magic fails the file whether or not x86-64 code is present.
  EXPECT_EQ(error_of(verify_code_signature(damaged)), "bad signature");
  EXPECT_EQ(error_of(verify_code_signature(t::universal({{t::CPU_X86_64, x86}, {t::CPU_ARM64, damaged}}))),
            "bad signature");
  // A universal file with zero records yields no slices.
  EXPECT_EQ(error_of(verify_code_signature(t::universal({}))), "no x86_64 code in it");
}

// A loader runs the first x86-64 slice, and one CMS signature covers one code
// directory: a second x86-64 slice is refused in any order, so foreign code
// with a self-made directory cannot ride along a genuine slice.
TEST(CodeSignature, MoreThanOneX86SliceIsRefused) {
  // This slice has no CMS, but the refusal comes at the second x86-64 slice, before the CMS check,
  // so the message is the same in every order.
  std::string foreign = t::sign_executable(spec_with([](t::SliceRecipe& s) {
    s.with_cms = false;
    s.code = std::string(5000, '\xcc');
  }));
  std::string genuine = t::sign_executable();
  std::string arm = t::sign_executable(spec_with([](t::SliceRecipe& s) { s.cpu_type = t::CPU_ARM64; }));
  for (const auto& slices : std::vector<std::vector<std::pair<uint32_t, std::string>>>{
           {{CPU_TYPE_X86_64, foreign}, {CPU_TYPE_X86_64, genuine}},
           {{CPU_TYPE_X86_64, genuine}, {CPU_TYPE_X86_64, foreign}},
           {{CPU_TYPE_X86_64, genuine}, {t::CPU_ARM64, arm}, {CPU_TYPE_X86_64, genuine}},
       })
    EXPECT_EQ(error_of(verify_code_signature(t::universal(slices))), "more than one slice of x86_64 code in it");
  EXPECT_OK(verify_code_signature(t::universal({{t::CPU_ARM64, arm}, {CPU_TYPE_X86_64, genuine}})));
}

TEST(CodeSignature, CodeDirectoryRules) {
  struct Case {
    const char* expected;
    t::SliceRecipe spec;
  };
  // Edits are applied before signing, so the CMS covers the edited directory and each failure
  // comes from the directory rule under test.
  auto cd = [](std::function<void(std::string&)> edit) {
    return spec_with([&](t::SliceRecipe& s) { s.edit_code_directory = edit; });
  };
  auto blobs = [](std::function<void(std::vector<std::pair<uint32_t, std::string>>&)> edit) {
    return spec_with([&](t::SliceRecipe& s) { s.edit_blobs = edit; });
  };
  const Case cases[] = {
      {"no code directory", spec_with([](t::SliceRecipe& s) { s.with_code_directory = false; })},
      {"bad code directory", cd(cd_edit(0, 0xFADE0C01))},
      {"truncated signature", cd(cd_cut(3))},
      {"truncated signature", cd(cd_cut(35))},
      {"truncated signature", cd(cd_cut(36))},
      {"truncated signature", cd(cd_cut(39))},
      {"truncated signature", cd(cd_cut(44))},  // version 0x20400 needs 48
      {"code directory is not SHA-256 with pages", cd([](std::string& d) { d[36] = 20; })},
      {"code directory is not SHA-256 with pages", cd([](std::string& d) { d[37] = 1; })},
      {"code directory is not SHA-256 with pages", cd([](std::string& d) { d[39] = 11; })},
      {"code directory is not SHA-256 with pages", cd([](std::string& d) { d[39] = 17; })},
      {"scattered code directory", cd(cd_edit(44, 0x100))},
      {"64-bit code limit", cd(cd_edit(60, 1))},
      {"code directory does not cover the whole executable", cd([](std::string& d) {
         // A code limit that differs from the signature offset.
         put_be32(d, 32, 4096);
       })},
      {"code directory has the wrong number of pages", cd([](std::string& d) {
         // A slot count that disagrees with the code limit rounded up to whole pages.
         put_be32(d, 28, 3);
       })},
      {"bad code directory", cd([](std::string& d) { cd_cut(d.size() - 1)(d); })},
      {"bad code directory", cd(cd_edit(16, 0xFFFFFFF0))},
      {"code page 0 was changed", cd([](std::string& d) { d[d.size() - 32 * 4] ^= 1; })},
      {"signature slot 2 was changed", blobs([](auto& b) { b[1].second[11] ^= 1; })},
      {"signature slot 2 was changed", blobs([](auto& b) { b.erase(b.begin() + 1); })},
      {"signature slot 2 was changed", spec_with([](t::SliceRecipe& s) {
         // With requirements off, the directory seals no hash in slot 2, yet a slot-2 blob is
         // present.
         s.edit_blobs = [](auto& b) { b.emplace_back(2, std::string("\xfa\xde\x0c\x01\0\0\0\x0c\0\0\0\0", 12)); };
         s.requirements = false;
       })},
      {"signature slot 5 was changed", spec_with([](t::SliceRecipe& s) {
         s.edit_blobs = [](auto& b) { b.emplace_back(5, std::string("\xfa\xde\x71\x71\0\0\0\x08", 8)); };
       })},
      {"signature slot 5 was changed", spec_with([](t::SliceRecipe& s) {
         // A slot-5 hash with no entitlements blob behind it.
         s.directory.extra_slots[5] = std::string(32, '\x05');
       })},
      {"signature slot 7 was changed", spec_with([](t::SliceRecipe& s) {
         s.der_entitlements = "der";
         // With no CMS, a changed DER blob is caught by the slot check, since the CMS check runs
         // last.
         s.edit_blobs = [](auto& b) { b.back().second.back() ^= 1; };
         s.with_cms = false;
       })},
      {"unknown sealed slot 4", spec_with([](t::SliceRecipe& s) { s.directory.extra_slots[4] = std::string(32, '\x04'); })},
      {"unknown sealed slot 6", spec_with([](t::SliceRecipe& s) { s.directory.extra_slots[6] = std::string(32, '\x06'); })},
      {"signed by team OTHERTEAM1, not Roblox", spec_with([](t::SliceRecipe& s) { s.directory.team = "OTHERTEAM1"; })},
      {"signed by team , not Roblox", spec_with([](t::SliceRecipe& s) { s.directory.team.reset(); })},
      {"signed by team , not Roblox", spec_with([](t::SliceRecipe& s) { s.directory.version = 0x20100; })},
      {"not signed", spec_with([](t::SliceRecipe& s) { s.with_cms = false; })},
      {"signature is for a different code directory", spec_with([](t::SliceRecipe& s) {
         // All directory checks pass, and the failure text comes from the CMS check run at the end
         // of verify_code_signature.
         s.cms.signed_attributes = t::default_signed_attributes("another directory");
       })},
  };
  // Every case signs a fresh executable from its recipe and expects exactly one message.
  for (const Case& c : cases) EXPECT_EQ(error_of(verify_code_signature(t::sign_executable(c.spec))), c.expected);
}

// Values just beside the accepted ones.
TEST(CodeSignature, NearMissesAreRefused) {
  const std::string team = t::test_team_id();
  struct Case {
    std::string expected;
    t::SliceRecipe spec;
  };
  const Case cases[] = {
      // The team is compared whole.
      {"signed by team " + team + "1, not Roblox", spec_with([&](t::SliceRecipe& s) { s.directory.team = team + "1"; })},
      {"signed by team X" + team + ", not Roblox", spec_with([&](t::SliceRecipe& s) { s.directory.team = "X" + team; })},
      // Version 0x20300 is the first with the 64-bit code limit.
      {"64-bit code limit", spec_with([](t::SliceRecipe& s) {
         // 0x20300 is the lowest version whose bytes 56..63 are read.
         s.directory.version = 0x20300;
         s.edit_code_directory = cd_edit(60, 1);
       })},
      // The last blob one byte longer than the superblob holds.
      {"truncated signature", spec_with([](t::SliceRecipe& s) {
         s.edit_blobs = [](auto& b) {
           std::string& last = b.back().second;
           uint32_t length = 0;
           // Reads the blob's big-endian length from bytes 4..7 and writes it back one larger, so
           // offset plus length passes the superblob's end.
           for (int i = 4; i < 8; ++i) length = length << 8 | static_cast<uint8_t>(last[i]);
           put_be32(last, 4, length + 1);
         };
       })},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(verify_code_signature(t::sign_executable(c.spec))), c.expected);
}

TEST(CodeSignature, PagesAndTheSignatureRegion) {
  // Eight bytes of padding after the CMS lie inside the superblob, beyond the code limit.
  t::SignedSlice s = t::sign_slice(spec_with([](t::SliceRecipe& spec) { spec.cms.zero_padding = 8; }));
  // Pages are counted by rounding the signature offset up to whole 4096-byte pages.
  uint32_t pages = (s.signature_offset + 4095) / 4096;
  std::string last = s.bytes;
  last[s.signature_offset - 1] ^= 0x40;
  EXPECT_EQ(error_of(verify_code_signature(last)), fmt::format("code page {} was changed", pages - 1));
  std::string first = s.bytes;
  // Bytes 100 and 5000 lie in pages 0 and 1, and the earlier page is the one reported.
  first[100] ^= 1;
  first[5000] ^= 1;
  EXPECT_EQ(error_of(verify_code_signature(first)), "code page 0 was changed");
  // The padding after the CMS lies beyond the code limit: no page covers it.
  std::string padding = s.bytes;
  // The padding is not covered by any page hash, and the file still verifies.
  padding[padding.size() - 1] = 'x';
  EXPECT_OK(verify_code_signature(padding));
  // Four extra bytes make data offset plus size differ from the slice size.
  EXPECT_EQ(error_of(verify_code_signature(s.bytes + "more")), "data after the signature");
}

// Large executables are hashed on several threads; the first changed page is
// still the one reported.
TEST(CodeSignature, FirstChangedPageOfALargeExecutable) {
  t::SliceRecipe spec;
  // 12 MiB of code exceeds the 8 MiB threshold, so machines with at least two hardware threads
  // take the threaded path.
  spec.code = std::string(12u << 20, '\x90');
  t::SignedSlice s = t::sign_slice(spec);
  EXPECT_OK(verify_code_signature(s.bytes));
  std::string changed = s.bytes;
  changed[9u << 20] ^= 1;
  changed[11u << 20] ^= 1;
  // The changes lie in pages 2304 and 2816 (9 MiB / 4096 and 11 MiB / 4096), and the earlier one
  // is reported whichever parts hold them.
  EXPECT_EQ(error_of(verify_code_signature(changed)), fmt::format("code page {} was changed", (9u << 20) / 4096));
}

// The pages are split among the threads in parts rounded up: with a page count
// that leaves a remainder for every thread count from 2 to 8, the last page
// before the signature is still compared.
TEST(CodeSignature, TheLastPageOfALargeExecutableIsChecked) {
  // 3360 is divisible by every count from 2 to 8, so 3361 leaves remainder 1 for each, and the
  // rounded-up last part holds fewer pages than the others.
  constexpr uint32_t pages = 3361;  // 4 * 840 + 1
  t::SliceRecipe spec;
  spec.code = std::string((pages - 1) * 4096 + 100, '\x90');
  t::SignedSlice s = t::sign_slice(spec);
  // The signer's header and load commands add to the code size, so the page count is asserted
  // before it is relied on.
  ASSERT_EQ((s.signature_offset + 4095) / 4096, pages);
  EXPECT_OK(verify_code_signature(s.bytes));
  std::string changed = s.bytes;
  changed[s.signature_offset - 1] ^= 1;
  EXPECT_EQ(error_of(verify_code_signature(changed)), fmt::format("code page {} was changed", pages - 1));
}

TEST(CodeSignature, LaterBlobOfTheSameTypeCounts) {
  auto duplicate = [](bool good_last) {
    return t::sign_executable(spec_with([=](t::SliceRecipe& s) {
      s.edit_blobs = [=](auto& b) {
        // An 8-byte blob of type 0 is too short for the 40-byte directory checks. Whichever type-0
        // blob comes later in the superblob is the one kept in the map.
        std::pair<uint32_t, std::string> bad{0, std::string("\xfa\xde\x0c\x02\0\0\0\x08", 8)};
        if (good_last) b.insert(b.begin(), bad);
        else b.push_back(bad);
      };
    }));
  };
  EXPECT_OK(verify_code_signature(duplicate(true)));
  EXPECT_EQ(error_of(verify_code_signature(duplicate(false))), "truncated signature");
}

TEST(CodeSignature, FileLayoutErrors) {
  std::string good = t::sign_executable();
  auto edited = [&](std::function<void(std::string&)> edit) {
    std::string b = good;
    edit(b);
    return b;
  };
  // The universal magic followed by a record count of 1.
  std::string fat_header("\xca\xfe\xba\xbe\0\0\0\x01", 8);
  struct Case {
    const char* expected;
    std::string bytes;
  };
  const Case cases[] = {
      {"truncated signature", ""},
      {"truncated signature", "\xca\xfe\xba"},
      {"truncated signature", std::string("\xca\xfe\xba\xbe\0\0", 6)},
      {"truncated signature", fat_header + std::string(15, '\0')},
      {"truncated universal binary", fat_header + std::string("\x01\0\0\x07\0\0\0\x03\0\0\0\x1c\0\0\0\x10", 16)},
      {"not a Mach-O executable", "\x7f" "ELF\x02\x01\x01"},
      {"not a Mach-O executable", "\xce\xfa\xed\xfe" + std::string(40, '\0')},  // 32-bit
      {"not a Mach-O executable", "\xfe\xed\xfa\xcf" + std::string(40, '\0')},  // big-endian
      {"not a Mach-O executable", "\xca\xfe\xba\xbf" + std::string(40, '\0')},  // 64-bit universal
      {"truncated executable", std::string("\xcf\xfa\xed\xfe\x07\0", 6)},
      {"truncated executable", good.substr(0, 19)},
      {"truncated executable", good.substr(0, 40)},
      {"truncated executable", good.substr(0, 64)},  // inside the code-signature command
      {"not signed", t::unsigned_executable()},
      {"not signed", edited([](std::string& b) { put_le32(b, 16, 0); })},
      {"bad load command", edited([](std::string& b) { put_le32(b, 36, 4); })},
      {"data after the signature", good + std::string(1, '\0')},
      {"data after the signature", edited([](std::string& b) { put_le32(b, DATA_SIZE_AT, 0x10000000); })},
      {"bad signature", edited([](std::string& b) {
         // Takes the low two bytes of the data offset at 64 and flips the first byte of the
         // superblob magic.
         uint32_t offset = static_cast<uint8_t>(b[64]) | static_cast<uint8_t>(b[65]) << 8;
         b[offset] ^= 1;
       })},
      {"truncated signature", edited([](std::string& b) {
         // Points the signature at the file's last 4 bytes with size 4 and writes the superblob
         // magic there. The magic then reads correctly, but the count at 8 lies past the end.
         uint32_t offset = static_cast<uint32_t>(b.size() - 4);
         put_le32(b, 64, offset);
         put_le32(b, DATA_SIZE_AT, 4);
         put_be32(b, offset, 0xFADE0CC0);
       })},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(verify_code_signature(c.bytes)), c.expected);
}

// Cutting a valid executable or its signature at any offset gives a message,
// never a crash.
TEST(CodeSignature, EveryTruncationFails) {
  t::SliceRecipe spec;
  spec.code = std::string(600, '\xcc');
  spec.entitlements = "<plist/>";
  t::SignedSlice s = t::sign_slice(spec);
  std::string fat = t::universal({{t::CPU_ARM64, s.bytes}, {CPU_TYPE_X86_64, s.bytes}});
  for (const std::string& file : {s.bytes, fat}) {
    // Each prefix either breaks a header or command bound or fails the rule that the signature
    // ends the slice.
    for (size_t n = 0; n < file.size(); ++n) {
      auto r = verify_code_signature(std::string_view(file).substr(0, n));
      ASSERT_FALSE(r.ok()) << n;
      EXPECT_FALSE(r.error().message.empty());
    }
  }
  // The superblob cut short with the load command saying so.
  uint32_t superblob = static_cast<uint32_t>(s.bytes.size() - s.signature_offset);
  // Here the data size is adjusted to the cut, so that rule passes and the superblob's own bounds
  // checks must catch it.
  for (uint32_t n = 0; n < superblob; ++n) {
    std::string cut = s.bytes.substr(0, s.signature_offset + n);
    put_le32(cut, DATA_SIZE_AT, n);
    auto r = verify_code_signature(cut);
    ASSERT_FALSE(r.ok()) << n;
    EXPECT_FALSE(r.error().message.empty());
  }
  // The code directory cut at every length, signed as it is.
  for (size_t n = 0; n < s.code_directory.size(); ++n) {
    t::SliceRecipe cut = spec;
    // Each shortened directory is signed as it is, so the failure must come from the directory
    // checks, not the CMS.
    cut.edit_code_directory = [n](std::string& d) { d.resize(n); };
    auto r = verify_code_signature(t::sign_executable(cut));
    ASSERT_FALSE(r.ok()) << n;
    EXPECT_FALSE(r.error().message.empty());
  }
}

TEST(MachPieces, ReadingHelpers) {
  std::string b("\x01\x02\x03\x04\x05", 5);
  EXPECT_EQ(*read_be32(b, 0), 0x01020304u);
  EXPECT_EQ(*read_be32(b, 1), 0x02030405u);
  EXPECT_EQ(read_be32(b, 2).error().message, "truncated signature");
  // Checks that an offset near the top of uint64_t fails without wrapping past the bound.
  EXPECT_EQ(read_be32(b, UINT64_MAX - 1).error().message, "truncated signature");

  std::string text("id\0team\xff\0", 10);
  EXPECT_EQ(c_string_at(text, 0), "id");
  // The 0xff byte is replaced by the three-byte UTF-8 encoding of U+FFFD.
  EXPECT_EQ(c_string_at(text, 3), "team\xef\xbf\xbd");
  EXPECT_EQ(c_string_at("no end", 3), "end");
  EXPECT_EQ(c_string_at(text, 10), "");
  EXPECT_EQ(c_string_at(text, 0xFFFFFFFF), "");
}

TEST(MachPieces, SpecialSlotHash) {
  t::SignedSlice s = t::sign_slice(spec_with([](t::SliceRecipe& spec) {
    spec.info_plist = "plist";
    spec.code_resources = "resources";
  }));
  const std::string& cd = s.code_directory;
  auto info_plist = special_slot_hash(cd, SLOT_INFO_PLIST);
  ASSERT_OK(info_plist);
  EXPECT_EQ(info_plist->value_or(""), sha256("plist"));
  EXPECT_EQ(special_slot_hash(cd, SLOT_RESOURCES)->value_or(""), sha256("resources"));
  // Slot 4 is within the count but all zero, so it reads as absent.
  EXPECT_FALSE(special_slot_hash(cd, 4)->has_value());   // zero
  EXPECT_FALSE(special_slot_hash(cd, 99)->has_value());  // beyond the count
  // 27 bytes are one short of the special-slot count at 24..27.
  EXPECT_EQ(special_slot_hash(cd.substr(0, 27), 1).error().message, "truncated signature");
  std::string bad = cd;
  // With hash offset 40, slot 3 would begin 96 bytes before it, before the directory starts.
  put_be32(bad, 16, 40);  // slot 3 would start before the directory
  EXPECT_EQ(special_slot_hash(bad, 3).error().message, "bad code directory");
  // Slot 1's 32 bytes would start past the directory's end.
  put_be32(bad, 16, static_cast<uint32_t>(bad.size() + 64));
  EXPECT_EQ(special_slot_hash(bad, 1).error().message, "bad code directory");
}

}  // namespace
}  // namespace quillet
