/*
 * Tests verify_app end to end against apps built by the test support library. One signed app is
 * made per suite, and each case checks a fresh recursive copy of it, optionally changed, so no
 * case sees another's edits. Table cases compare verdict's message with the first difference
 * expected, and an empty string means the app passed. Other tests sign apps from an edited
 * BundleRecipe to cover the signature, the seal, names, nesting depth and the FastFlags rules.
 */
#include "integrity/verify.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "integrity/bundle.h"
#include "support/lib/bundle_builder.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::BundleRecipe;
using testing::read_text;
using testing::write_text;

// An empty string stands for success, so passing cases can sit in the same tables as failing ones.
std::string verdict(const Path& app) {
  auto checked = verify_app(app);
  return checked ? "" : checked.error().message;
}

// Toggles the lowest bit of one byte. at() throws if the offset is past the end, so each offset
// used must lie inside its file.
void flip_byte(const Path& path, size_t offset) {
  std::string bytes = read_text(path);
  bytes.at(offset) ^= 1;
  write_text(path, bytes);
}

// One signed app per test suite; each case works on a fresh copy.
class AppCheck : public ::testing::Test {
 protected:
  // The suite's app is built once into dir_ and freed in TearDownTestSuite. It is never changed,
  // since every test works on copies.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    testing::make_test_app(*dir_ / "Roblox.app");
  }
  static void TearDownTestSuite() { delete dir_; }

  // A copy of the signed app, changed by `change` (given its Contents).
  Path copy(const std::function<void(const Path&)>& change = {}) {
    // Each copy owns a TempDir held in copies_ until the fixture is destroyed, so returned paths
    // stay valid for the whole test.
    copies_.push_back(std::make_unique<testing::TempDir>());
    const Path app = *copies_.back() / "Roblox.app";
    // copy_symlinks keeps links as links instead of copying their targets, so the copy matches
    // what was signed.
    std::filesystem::copy(*dir_ / "Roblox.app", app,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::copy_symlinks);
    // change is given Contents, the directory the seal and verify_app address files from.
    if (change) change(app / "Contents");
    return app;
  }

  static testing::TempDir* dir_;
  std::vector<std::unique_ptr<testing::TempDir>> copies_;
};
testing::TempDir* AppCheck::dir_ = nullptr;

TEST_F(AppCheck, ASignedAppPasses) {
  EXPECT_OK(verify_app(copy()));
  // verify_bundle is called directly, with the same flags verify_app passes, to read the
  // identifier it reports.
  auto code = verify_bundle(copy() / "Contents", 0);
  ASSERT_OK(code);
  EXPECT_EQ(code->identifier, "com.roblox.RobloxPlayer");

  // Binary property lists, a universal executable and universal nested code.
  testing::TempDir dir;
  // A second app, with binary property lists and universal code, must pass too.
  BundleRecipe spec;
  spec.binary = true;
  spec.arm64 = true;
  testing::make_test_app(dir / "Binary.app", spec);
  EXPECT_OK(verify_app(dir / "Binary.app"));
}

TEST_F(AppCheck, ReportsTheFirstDifference) {
  struct Case {
    std::function<void(const Path&)> change;
    std::string message;
  };
  const std::string font = testing::TEST_APP_RESOURCE;
  // Each case makes one change and names the first difference reported. The last case expects an
  // empty message, so deleting Resources/en.lproj is accepted.
  const Case cases[] = {
      {[](const Path& c) { std::filesystem::remove(c / "Info.plist"); },
       "bad Info.plist: No such file or directory"},
      {[](const Path& c) { write_text(c / "Info.plist", "{}"); },
       "bad Info.plist: not an XML or binary property list"},
      // Nothing in the bundle is waited on or read without end.
      {[](const Path& c) {
         std::filesystem::remove(c / "Info.plist");
         // A FIFO would block on open or read. The expected error shows it is refused instead of
         // waited on.
         ASSERT_EQ(::mkfifo((c / "Info.plist").c_str(), 0600), 0);
       },
       "bad Info.plist: No such device"},
      {[](const Path& c) {
         std::filesystem::remove(c / "_CodeSignature/CodeResources");
         // A link to an endless device must be refused rather than read to the end.
         std::filesystem::create_symlink("/dev/zero", c / "_CodeSignature/CodeResources");
       },
       "CodeResources: No such device"},
      {[](const Path& c) { write_text(c / "Info.plist", testing::info_plist("Other", "x")); },
       "MacOS/Other: No such file or directory"},
      {[](const Path& c) {
         std::string text = read_text(c / "Info.plist");
         // The key goes before the last closing dict, so the plist stays valid while its bytes no
         // longer match what was signed.
         text.insert(text.rfind("</dict>"), "<key>Extra</key><true/>");
         write_text(c / "Info.plist", text);
       },
       "Info.plist was changed"},
      {[](const Path& c) { flip_byte(c / "MacOS/RobloxPlayer", 5000); },
       "MacOS/RobloxPlayer: code page 1 was changed"},
      {[](const Path& c) { std::filesystem::remove(c / "_CodeSignature/CodeResources"); },
       "CodeResources: No such file or directory"},
      {[](const Path& c) {
         std::string text = read_text(c / "_CodeSignature/CodeResources");
         // The same edit on the seal yields "CodeResources was changed" instead of a parse or rule
         // error.
         text.insert(text.rfind("</dict>"), "<key>x</key><true/>");
         write_text(c / "_CodeSignature/CodeResources", text);
       },
       "CodeResources was changed"},
      {[](const Path& c) { flip_byte(c / testing::TEST_APP_LIBRARY, 100); },
       std::string(testing::TEST_APP_LIBRARY) + ": code page 0 was changed"},
      {[](const Path& c) { testing::write_signed_code(c / testing::TEST_APP_LIBRARY, "com.roblox.Helper2"); },
       std::string(testing::TEST_APP_LIBRARY) + " is not the code that was sealed"},
      {[](const Path& c) { std::filesystem::remove(c / testing::TEST_APP_LIBRARY); },
       std::string(testing::TEST_APP_LIBRARY) + ": No such file or directory"},
      {[](const Path& c) {
         // A difference inside a nested bundle is reported with that bundle's path as a prefix.
         write_text(c / testing::TEST_APP_NESTED / "Contents/Resources/inner.txt", "changed");
       },
       std::string(testing::TEST_APP_NESTED) + ": Resources/inner.txt was changed"},
      {[&](const Path& c) { flip_byte(c / font, 19999); }, font + " was changed"},
      {[](const Path& c) { write_text(c / "Resources/new.png", ""); }, "Resources/new.png was added"},
      {[](const Path& c) { std::filesystem::remove(c / "Resources/AppIcon.icns"); },
       "Resources/AppIcon.icns was removed"},
      {[](const Path& c) { std::filesystem::remove_all(c / "Resources/en.lproj"); }, ""},
  };
  // The expected message is streamed so that a failing case can be told apart.
  for (const Case& c : cases) EXPECT_EQ(verdict(copy(c.change)), c.message) << c.message;
}

TEST_F(AppCheck, TheSignatureMustCoverInfoPlistAndTheSeal) {
  struct Case {
    std::function<void(BundleRecipe&)> spec;
    std::string message;
  };
  // These cases change the recipe before signing, so the damage is signed in rather than made
  // afterwards.
  const Case cases[] = {
      {[](BundleRecipe& s) { s.slice.info_plist = "other bytes"; }, "Info.plist was changed"},
      {[](BundleRecipe& s) { s.slice.code_resources = "other bytes"; }, "CodeResources was changed"},
      {[](BundleRecipe& s) { s.slice.directory.extra_slots[1] = std::string(32, '\0'); },
       "Info.plist was changed"},
      {[](BundleRecipe& s) { s.slice.directory.extra_slots[3] = std::string(32, '\0'); },
       "CodeResources was changed"},
      {[](BundleRecipe& s) { s.slice.directory.identifier = "com.roblox.RobloxStudio"; },
       "the app is com.roblox.RobloxStudio, not Roblox"},
      {[](BundleRecipe& s) {
         s.edit_seal = [](testing::SealRecipe& seal) {
           // Dropping the last byte of the library's cdhash in the seal makes it match no slice of
           // the library.
           seal.find(testing::TEST_APP_LIBRARY)->cdhash->pop_back();
         };
       },
       std::string(testing::TEST_APP_LIBRARY) + " is not the code that was sealed"},
      {[](BundleRecipe& s) {
         // An entry with no SHA-256 is refused even though the file itself is unchanged.
         s.edit_seal = [](testing::SealRecipe& seal) { seal.find("Resources/AppIcon.icns")->hash2.reset(); };
       },
       "Resources/AppIcon.icns has no SHA-256 in the seal"},
      // The seal's rules are checked only once the signature covers them.
      {[](BundleRecipe& s) {
         s.edit_seal = [](testing::SealRecipe& seal) { seal.rules.push_back({"(", 1}); };
       },
       "missing closing parenthesis at offset 1"},
  };
  for (const Case& c : cases) {
    // Each case signs its own app in a fresh TempDir instead of copying the suite's app.
    testing::TempDir dir;
    BundleRecipe spec;
    c.spec(spec);
    testing::make_test_app(dir / "Roblox.app", spec);
    EXPECT_EQ(verdict(dir / "Roblox.app"), c.message) << c.message;
  }
}

// Names are compared whole, never by their beginning; nested code may be
// sealed by any slice of its executable.
TEST_F(AppCheck, NamesMatchWholeAndAnySliceMaySealNestedCode) {
  // A signed player app made with `edit`, then changed by `after` (given its Contents).
  auto signed_app = [&](const std::function<void(BundleRecipe&)>& edit,
                        const std::function<void(const Path&)>& after = {}) {
    // Like copy, but it signs a new app from the edited recipe. copies_ keeps it alive after the
    // lambda returns, so the paths stored in the cases array stay valid.
    copies_.push_back(std::make_unique<testing::TempDir>());
    const Path app = *copies_.back() / "Roblox.app";
    BundleRecipe spec;
    edit(spec);
    testing::make_test_app(app, spec);
    if (after) after(app / "Contents");
    return app;
  };
  testing::TempDir scratch;
  const Path universal_library = scratch / "library";
  // The final argument makes a universal library, and its two cdhashes come back in slice order.
  const auto library = testing::write_signed_code(universal_library, "com.roblox.Helper", true);
  ASSERT_EQ(library.cdhashes.size(), 2u);  // x86_64, then arm64
  // This name starts with a nested bundle's path but is a separate file, so it must be reported as
  // added and not claimed by the nested bundle.
  const std::string beside_nested = std::string(testing::TEST_APP_NESTED) + "x";

  struct Case {
    const char* name;
    Path app;
    std::string message;
  };
  const Case cases[] = {
      {"a file whose name begins with a nested bundle's",
       copy([&](const Path& c) { write_text(c / beside_nested, "x"); }), beside_nested + " was added"},
      {"an identifier that begins with the player's",
       signed_app([](BundleRecipe& s) { s.slice.directory.identifier = "com.roblox.RobloxPlayerX"; }),
       "the app is com.roblox.RobloxPlayerX, not Roblox"},
      {"a universal library sealed by its second slice",
       signed_app(
           [&](BundleRecipe& s) {
             s.edit_seal = [&](testing::SealRecipe& seal) {
               // The seal names the library's second slice, and the universal file then replaces
               // the sealed library. The empty message shows that this slice is accepted.
               seal.find(testing::TEST_APP_LIBRARY)->cdhash = library.cdhashes[1];
             };
           },
           [&](const Path& c) {
             std::filesystem::copy_file(universal_library, c / testing::TEST_APP_LIBRARY,
                                        std::filesystem::copy_options::overwrite_existing);
           }),
       ""},
  };
  // Every app is built while the array is initialised, before any is checked.
  for (const Case& c : cases) EXPECT_EQ(verdict(c.app), c.message) << c.name;
}

TEST_F(AppCheck, InfoPlistMustNameAPlainExecutable) {
  struct Case {
    std::string plist;
    std::string message;
  };
  const Case cases[] = {
      {"<plist version=\"1.0\"><array/></plist>", "Info.plist names no executable"},
      {"<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><true/></dict></plist>",
       "Info.plist names no executable"},
      {testing::info_plist("../MacOS/RobloxPlayer", "com.roblox.RobloxPlayer"), "bad executable name"},
  };
  for (const Case& c : cases) {
    // Replacing Info.plist also breaks its signature, but the expected messages show the
    // executable name is judged first.
    const Path app = copy([&](const Path& contents) { write_text(contents / "Info.plist", c.plist); });
    EXPECT_EQ(verdict(app), c.message);
  }
}

TEST_F(AppCheck, TheFastFlagsFileMaySetOnlyKnownFlags) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Leading whitespace and nested values pass, and names compare case-sensitively. With ZFlag and
  // BFlag both unknown, BFlag is reported, because the set holds names sorted. Invalid UTF-8 and a
  // leading byte-order mark both fail.
  const Case cases[] = {
      {"{}", ""},
      {" \t\r\n{\"FFlagDebugSkyGray\": [\"any\", {\"value\": 1}]}\n\n", ""},
      {"{\"FIntFRMMaxGrassDistance\": 0, \"DFFlagDebugPauseVoxelizer\": \"True\"}", ""},
      {"{\"ZFlag\": 1, \"FFlagDebugSkyGray\": true, \"BFlag\": 1}",
       "ClientAppSettings.json sets BFlag, which is not allowlisted"},
      {"{\"fflagdebugskygray\": true}", "ClientAppSettings.json sets fflagdebugskygray, which is not allowlisted"},
      {"{} {}", "ClientAppSettings.json is not a flag list"},
      {"{}x", "ClientAppSettings.json is not a flag list"},
      {"[]", "ClientAppSettings.json is not a flag list"},
      {"1", "ClientAppSettings.json is not a flag list"},
      {"", "ClientAppSettings.json is not a flag list"},
      {"{\"FFlagDebugSkyGray\": \"\xff\"}", "ClientAppSettings.json is not a flag list"},
      {"\xef\xbb\xbf{}", "ClientAppSettings.json is not a flag list"},
  };
  for (const Case& c : cases) {
    // The file is written straight into each copy's Contents, and an empty expected message means
    // the app still passes.
    const Path app = copy([&](const Path& contents) { write_text(contents / FAST_FLAGS_PATH, c.text); });
    EXPECT_EQ(verdict(app), c.message) << c.text;
  }
}

TEST_F(AppCheck, TheFastFlagsFileMustBeAPlainFile) {
  // The walk judges a link first; once a rule omits it, the app check refuses it.
  const Path linked = copy([](const Path& contents) {
    // The parent directory has to exist before the link can be made.
    std::filesystem::create_directories(contents / "MacOS/ClientSettings");
    std::filesystem::create_symlink("/dev/null", contents / FAST_FLAGS_PATH);
  });
  EXPECT_EQ(verdict(linked), std::string(FAST_FLAGS_PATH) + " was added");

  testing::TempDir dir;
  BundleRecipe spec;
  // This seal rule lets the FastFlags path through the walk, so the file check alone judges what
  // is there.
  spec.rules.push_back({"^MacOS/ClientSettings/", 5000, true});
  testing::make_test_app(dir / "Roblox.app", spec);
  const Path contents = dir / "Roblox.app/Contents";
  // A directory fails S_ISREG. The relative symlink after it fails too, because lstat does not
  // follow it.
  std::filesystem::create_directories(contents / FAST_FLAGS_PATH);
  EXPECT_EQ(verdict(dir / "Roblox.app"), "ClientAppSettings.json is not a plain file");
  std::filesystem::remove(contents / FAST_FLAGS_PATH);
  std::filesystem::create_symlink("elsewhere.json", contents / FAST_FLAGS_PATH);
  EXPECT_EQ(verdict(dir / "Roblox.app"), "ClientAppSettings.json is not a plain file");
}

TEST(BundleNesting, FiveLevelsBelowTheAppAreTooDeep) {
  // App → L1 → L2 → L3 → L4 → L5, each nested bundle sealed by the one above.
  for (int levels : {4, 5}) {
    testing::TempDir dir;
    // contents[i] is the Contents directory of level i, with level 0 being the app itself.
    std::vector<Path> contents{dir / "Roblox.app/Contents"};
    for (int i = 1; i <= levels; ++i)
      contents.push_back(contents.back() / "Frameworks" / ("L" + std::to_string(i) + ".app") / "Contents");
    std::string inner_cdhash;
    // Signing runs innermost first, because each outer seal needs the cdhash of the bundle nested
    // in it.
    for (int i = levels; i >= 0; --i) {
      BundleRecipe spec;
      spec.executable = i == 0 ? "RobloxPlayer" : "L" + std::to_string(i);
      // Level 0 keeps the recipe's default identifier, and the suite's signed app shows that this
      // default passes the identifier check.
      if (i > 0) spec.slice.directory.identifier = "com.roblox.L" + std::to_string(i);
      // The innermost level seals no nested bundle, and every other level seals the one below by
      // its cdhash.
      if (i < levels) spec.nested["Frameworks/L" + std::to_string(i + 1) + ".app"] = inner_cdhash;
      inner_cdhash = testing::sign_bundle(contents[i], spec).cdhash;
    }
    if (levels == 4) {
      EXPECT_OK(verify_app(dir / "Roblox.app"));
    } else {
      // Four nested levels pass. With five, the error carries every nested path as a prefix down
      // to the one that is too deep.
      EXPECT_EQ(verdict(dir / "Roblox.app"),
                "Frameworks/L1.app: Frameworks/L2.app: Frameworks/L3.app: Frameworks/L4.app: "
                "Frameworks/L5.app: bundles nested too deep");
    }
  }
}

TEST(ModifiedInstallMessage, WrapsTheReason) {
  // The reason is placed inside the sentence word for word.
  EXPECT_EQ(modified_install_message("Resources/a was changed"),
            "Quillet only runs Roblox exactly as Roblox signed it, and this install was modified: "
            "Resources/a was changed. Run `quillet repair` to download a clean copy.");
}

}  // namespace
}  // namespace quillet
