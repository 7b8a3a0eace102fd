/*
 * Tests the seal pieces. parse_code_resources is fed malformed, XML, binary and duplicate-key
 * input; rule_omits gets weights that include signed zeros and NaNs. Also covered:
 * same_link_target, list_bundle_files on each kind of entry, first_digest_failure with one and
 * four threads, and check_sealed_files on a small Contents tree. The SealedFiles fixture builds
 * that tree and seals it into a SealRecipe, and each check writes the recipe out and parses it
 * again. A test therefore edits the files or the recipe and then reads the first failure message.
 */
#include "integrity/seal.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <filesystem>
#include <limits>

#include "integrity/bundle.h"
#include "integrity/file_digest.h"
#include "support/lib/bundle_builder.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::SealRule;
using testing::SealRecipe;
using testing::write_text;

// Wraps a body in the XML declaration and plist element, so each case only writes the root value.
std::string xml_plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
}

TEST(CodeResources, RefusesWhatIsNoSeal) {
  struct Case {
    std::string bytes;
    std::string message;
  };
  // JSON text is neither binary nor XML, so libplist's refusal surfaces as the reader error. A
  // rules2 key that does not compile fails with the regex compiler's message and no CodeResources
  // prefix.
  const Case cases[] = {
      {"", "bad CodeResources: not an XML or binary property list"},
      {"{\"files2\": {}}", "bad CodeResources: not an XML or binary property list"},
      {xml_plist("<array/>"), "bad CodeResources"},
      {xml_plist("<dict><key>rules2</key><dict/></dict>"), "CodeResources has no files2"},
      {xml_plist("<dict><key>files2</key><array/><key>rules2</key><dict/></dict>"), "CodeResources has no files2"},
      {xml_plist("<dict><key>files2</key><dict/></dict>"), "CodeResources has no rules2"},
      {xml_plist("<dict><key>files2</key><dict/><key>rules2</key><true/></dict>"), "CodeResources has no rules2"},
      {xml_plist("<dict><key>files2</key><dict/><key>rules2</key><dict><key>^(a</key><true/></dict></dict>"),
       "missing closing parenthesis at offset 3"},
  };
  for (const Case& c : cases) {
    auto seal = parse_code_resources(c.bytes);
    ASSERT_FALSE(seal.ok()) << c.bytes;
    EXPECT_EQ(seal.error().message, c.message) << c.bytes;
  }
}

TEST(CodeResources, ReadsEntriesAndRulesInOrderFromXmlAndBinary) {
  SealRecipe spec;
  spec.files = {
      {.key = "Resources/z.png", .hash = std::string(20, 'h'), .hash2 = std::string(32, 'H')},
      {.key = "Resources/a.lproj/x.strings", .hash2 = std::string(32, 'L'), .optional = true},
      {.key = "Frameworks/Lib.dylib", .cdhash = std::string(20, 'C')},
      {.key = "Resources/link", .symlink = "../MacOS/thing"},
      {.key = "Resources/old", .not_dictionary = true},
  };
  spec.rules = {{"^Resources/", 20.5, true}, {"^.*", std::nullopt, false, false, false, true},
                {"^Frameworks/", std::nullopt, true}};
  // The same recipe is checked once as XML and once as binary, so both forms must give the same
  // order and values.
  for (bool binary : {false, true}) {
    spec.binary = binary;
    auto seal = parse_code_resources(testing::write_code_resources(spec));
    ASSERT_OK(seal);
    ASSERT_EQ(seal->files2.size(), 5u);
    EXPECT_EQ(seal->files2[0].first, "Resources/z.png");
    EXPECT_EQ(seal->files2[0].second.hash2, std::string(32, 'H'));
    EXPECT_FALSE(seal->files2[0].second.optional);
    EXPECT_TRUE(seal->files2[1].second.optional);
    EXPECT_TRUE(seal->files2[2].second.has_cdhash);
    EXPECT_EQ(seal->files2[2].second.cdhash, std::string(20, 'C'));
    EXPECT_EQ(seal->files2[3].second.symlink, "../MacOS/thing");
    EXPECT_FALSE(seal->files2[4].second.dictionary);
    ASSERT_NE(seal->find("Frameworks/Lib.dylib"), nullptr);
    EXPECT_EQ(seal->find("Frameworks/Lib.dylib")->cdhash, std::string(20, 'C'));
    // Only whole keys match: "Resources" begins several keys but is not one itself.
    EXPECT_EQ(seal->find("Resources"), nullptr);

    ASSERT_EQ(seal->rules2.size(), 3u);
    EXPECT_EQ(seal->rules2[0].pattern.pattern(), "^Resources/");
    EXPECT_EQ(seal->rules2[0].weight, 20.5);
    EXPECT_TRUE(seal->rules2[0].omit);
    EXPECT_EQ(seal->rules2[1].weight, 1.0);  // the boolean true: a plain rule
    EXPECT_FALSE(seal->rules2[1].omit);
    EXPECT_EQ(seal->rules2[2].weight, 1.0);  // no weight
  }
}

// A binary property list of the given objects, the first one on top, with
// one-byte offsets and references.
std::string binary_plist(const std::vector<std::string>& objects) {
  // Offsets and references are one byte each, so a list built here holds at most 255 objects and
  // stays under 256 bytes before its offset table. Top object 0 comes from the zero bytes 16 to
  // 23.
  std::string out = "bplist00";
  std::string offsets;
  for (const std::string& object : objects) {
    offsets += static_cast<char>(out.size());
    out += object;
  }
  std::string trailer(32, '\0');
  trailer[6] = 1;  // offset size
  trailer[7] = 1;  // reference size
  // The count and the table position are eight-byte big-endian fields, so with values under 256
  // only their last byte is set.
  trailer[15] = static_cast<char>(objects.size());
  trailer[31] = static_cast<char>(out.size());  // where the offsets start
  return out + offsets + trailer;
}

// A key written twice in files2 keeps its first place and its last value,
// whether the reader merged the two (XML) or hands both over (binary).
TEST(CodeResources, ARepeatedKeyKeepsItsPlaceAndTakesItsLastValue) {
  const std::string binary = binary_plist({
      "\xd2\x01\x02\x03\x04",                          // 0: {files2: 3, rules2: 4}
      "\x56" "files2",                                 // 1
      "\x56" "rules2",                                 // 2
      "\xd3\x05\x06\x05\x07\x08\x09",                  // 3: {a: 7, b: 8, a: 9}
      "\xd0",                                          // 4: {}
      "\x51" "a",                                      // 5
      "\x51" "b",                                      // 6
      "\xd1\x0a\x0b", "\xd1\x0a\x0c", "\xd1\x0a\x0d",  // 7, 8, 9: {hash2: 11, 12, 13}
      "\x55" "hash2",                                  // 10
      "\x41" "1", "\x41" "3", "\x41" "2",              // 11, 12, 13: data
  });
  // Builds the XML counterpart of one files2 value: a dictionary holding only hash2 as base64
  // data.
  auto entry = [](const char* data) {
    return fmt::format("<dict><key>hash2</key><data>{}</data></dict>", data);
  };
  const std::string xml = xml_plist("<dict><key>files2</key><dict><key>a</key>" + entry("MQ==") +
                                    "<key>b</key>" + entry("Mw==") + "<key>a</key>" + entry("Mg==") +
                                    "</dict><key>rules2</key><dict/></dict>");
  // Both forms must yield two entries, with "a" first and carrying the value from its later
  // occurrence, and find must agree with files2.
  for (const auto& [kind, bytes] : {std::pair{"XML", xml}, std::pair{"binary", binary}}) {
    SCOPED_TRACE(kind);
    auto seal = parse_code_resources(bytes);
    ASSERT_OK(seal);
    ASSERT_EQ(seal->files2.size(), 2u);
    EXPECT_EQ(seal->files2[0].first, "a");
    EXPECT_EQ(seal->files2[0].second.hash2.value_or("none"), "2");
    EXPECT_EQ(seal->files2[1].first, "b");
    EXPECT_EQ(seal->files2[1].second.hash2.value_or("none"), "3");
    ASSERT_NE(seal->find("a"), nullptr);
    EXPECT_EQ(seal->find("a")->hash2.value_or("none"), "2");
  }
}

TEST(CodeResources, KindsOtherThanTheExpectedOnesAreNotUsed) {
  // Every known key has the wrong kind: cdhash and hash2 are strings, symlink is data, optional is
  // a string, and the rule's weight and omit are integers.
  auto seal = parse_code_resources(xml_plist(
      "<dict><key>files2</key><dict>"
      "<key>a</key><dict><key>cdhash</key><string>x</string><key>hash2</key><string>y</string>"
      "<key>symlink</key><data>eA==</data><key>optional</key><string>yes</string></dict>"
      "</dict><key>rules2</key><dict>"
      "<key>^a</key><dict><key>weight</key><integer>50</integer><key>omit</key><integer>1</integer></dict>"
      "</dict></dict>"));
  ASSERT_OK(seal);
  const SealEntry& entry = seal->files2.at(0).second;
  EXPECT_TRUE(entry.has_cdhash);  // of any kind: still nested code for the walk
  EXPECT_FALSE(entry.cdhash);
  EXPECT_FALSE(entry.hash2);
  EXPECT_FALSE(entry.symlink);
  EXPECT_FALSE(entry.optional);
  EXPECT_EQ(seal->rules2.at(0).weight, 1.0);  // an integer weight counts as 1.0
  EXPECT_FALSE(seal->rules2.at(0).omit);
}

// Rules go through the same write-and-parse path as a real seal, so weights and omit flags come
// back as parse_code_resources reads them. A parse failure aborts the test binary.
std::vector<ResourceRule> rules_of(const std::vector<SealRule>& rules) {
  SealRecipe spec;
  spec.rules = rules;
  auto seal = parse_code_resources(testing::write_code_resources(spec));
  if (!seal) std::abort();
  return std::move(seal->rules2);
}

// Builds a rule directly for weights a recipe cannot carry, such as NaN or -0.0; the pattern is
// dereferenced without a check, so it must compile.
ResourceRule rule(const char* pattern, double weight, bool omit = false) {
  return ResourceRule{*Regex::compile(pattern), weight, omit};
}

TEST(RuleOmits, ChoosesTheHeaviestMatchingRuleAndTheLastOfEqualWeight) {
  const auto apple = rules_of(testing::apple_default_rules());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<ResourceRule> rules;
    std::string path;
    bool omitted;
  };
  // In the last six cases, weights compare by total_order_key: -0.0 sits below +0.0, +NaN above
  // +infinity, and -NaN below -infinity. The heavier rule therefore decides whichever position it
  // holds, and in the -NaN pair the non-omitting -infinity rule wins.
  const Case cases[] = {
      {apple, "Info.plist", true},
      {apple, "PkgInfo", true},
      {apple, "Resources/en.lproj/locversion.plist", true},
      {apple, "Resources/Sub/.DS_Store", true},
      {apple, "Resources/en.lproj/Main.strings", false},
      {apple, "Resources/icon.icns", false},
      {apple, "version.plist", false},
      {apple, "MacOS/helper", false},
      {{}, "anything", false},
      // A search: the pattern may match anywhere.
      {rules_of({{"lproj", 1, true}}), "Resources/en.lproj/x", true},
      {rules_of({{"^lproj", 1, true}}), "Resources/en.lproj/x", false},
      // Equal weights: the last matching rule wins.
      {rules_of({{"^Resources/", 20, true}, {"\\.png$", 20}}), "Resources/a.png", false},
      {rules_of({{"\\.png$", 20}, {"^Resources/", 20, true}}), "Resources/a.png", true},
      {rules_of({{"^Resources/", 30, true}, {"\\.png$", 20}}), "Resources/a.png", true},
      // IEEE total order: -0 is below +0, NaN above infinity, -NaN below everything.
      {{rule("^a", 0.0, true), rule("a$", -0.0)}, "a", true},
      {{rule("^a", -0.0), rule("a$", 0.0, true)}, "a", true},
      {{rule("^a", inf), rule("a$", nan, true)}, "a", true},
      {{rule("^a", nan, true), rule("a$", inf)}, "a", true},
      {{rule("^a", -nan, true), rule("a$", -inf)}, "a", false},
      {{rule("^a", -inf, true), rule("a$", -nan)}, "a", true},
  };
  for (const Case& c : cases) EXPECT_EQ(rule_omits(c.rules, c.path), c.omitted) << c.path;
}

TEST(SameLinkTarget, ComparesComponents) {
  struct Case {
    const char* target;
    const char* sealed;
    bool same;
  };
  // Only empty components and non-leading "." are ignored. ".." is compared literally, and a
  // leading "." or "/" is significant, so "./a" differs from "a" and "/a" from "a".
  const Case cases[] = {
      {"../MacOS/x", "../MacOS/x", true},   {"..//MacOS///x", "../MacOS/x", true},
      {"../MacOS/x/", "../MacOS/x", true},  {"../MacOS/./x", "../MacOS/x", true},
      {"/a/./b", "/a/b", true},             {"./a", "./a", true},
      {"./a", "a", false},                  {"a/.", "a", true},
      {"/a", "a", false},                   {"../MacOS/y", "../MacOS/x", false},
      {"a/../b", "b", false},               {"", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(same_link_target(c.target, c.sealed), c.same) << c.target << " vs " << c.sealed;
}

std::vector<BundleFile> listing(const Path& base, const Path& dir) {
  std::vector<BundleFile> files;
  // EXPECT_OK records a failure without stopping, so a failed listing returns whatever was
  // appended before the error.
  EXPECT_OK(list_bundle_files(base, dir, files));
  return files;
}

TEST(ListBundleFiles, ListsEveryNonDirectoryEntryWithItsOwnType) {
  testing::TempDir dir;
  const Path base = dir / "Contents";
  write_text(base / "Info.plist", "x");
  write_text(base / "Resources/deep/er/file", "x");
  std::filesystem::create_directories(base / "Empty");
  // A link to a directory and a dangling link must both come back as Symlink, not entered and not
  // followed.
  std::filesystem::create_directory_symlink("Resources", base / "DirLink");
  std::filesystem::create_symlink("nowhere", base / "Dangling");
  ASSERT_EQ(::mkfifo((base / "fifo").c_str(), 0600), 0);
  // Binding a Unix socket leaves a socket file in the tree; the path must fit in sun_path, which
  // the assertion checks first.
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (base / "sock").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(sock);
  // Two bytes that are not UTF-8 come back as two replacement characters in the listed path, with
  // exact false.
  write_text(base / "Resources/bad\xff\xfename", "x");

  std::map<std::string, FileType> types;
  for (const BundleFile& file : listing(base, base)) {
    // exact must be false for every path carrying the replacement character, and true for all the
    // others.
    EXPECT_EQ(file.exact, file.path.find("\xEF\xBF\xBD") == std::string::npos) << file.path;
    types[file.path] = file.type;
  }
  // Directories, including the empty one, never appear, so the map holds only the leaf entries.
  const std::map<std::string, FileType> expected = {
      {"Info.plist", FileType::Regular},
      {"Resources/deep/er/file", FileType::Regular},
      {"DirLink", FileType::Symlink},
      {"Dangling", FileType::Symlink},
      {"fifo", FileType::Fifo},
      {"sock", FileType::Socket},
      {"Resources/bad\xEF\xBF\xBD\xEF\xBF\xBDname", FileType::Regular},
  };
  EXPECT_EQ(types, expected);

  // Below a subdirectory the paths stay relative to the base.
  auto below = listing(base, base / "Resources" / "deep");
  ASSERT_EQ(below.size(), 1u);
  EXPECT_EQ(below[0].path, "Resources/deep/er/file");

  std::vector<BundleFile> none;
  // A missing directory fails at opendir with the displayed path followed by the errno text.
  auto missing = list_bundle_files(base, base / "Nope", none);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, (base / "Nope").string() + ": No such file or directory");
}

TEST(FileDigests, AnswerTheFirstFailureInOrder) {
  testing::TempDir dir;
  std::vector<DigestCheck> checks;
  // Sixty-four files, each longer than the one before by 997 bytes, each stored with its own
  // SHA-256 as the expected digest.
  for (int i = 0; i < 64; ++i) {
    std::string body(1000 + 997 * i, static_cast<char>('a' + i % 26));
    write_text(dir / std::to_string(i), body);
    checks.push_back({dir / std::to_string(i), testing::sha256_of(body)});
  }
  for (unsigned threads : {1u, 4u}) EXPECT_FALSE(first_digest_failure(checks, threads)) << threads;

  // Three failures: a flipped digest byte at 40, a missing file at 51 and a five-byte expected
  // value at 17. With one thread or four, index 17 is reported as Differs, so the lowest failing
  // index wins.
  auto bad = checks;
  bad[40].expected[0] ^= 1;
  bad[51].path = dir / "missing";
  bad[17].expected = "short";
  for (unsigned threads : {1u, 4u}) {
    auto failure = first_digest_failure(bad, threads);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->index, 17u);
    EXPECT_EQ(failure->kind, DigestFailure::Kind::Differs);
  }
  // With 17 and 40 restored, the missing file is the only failure and is reported as Unreadable
  // with the errno text.
  bad[17] = checks[17];
  bad[40] = checks[40];
  auto unreadable = first_digest_failure(bad);
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->index, 51u);
  EXPECT_EQ(unreadable->kind, DigestFailure::Kind::Unreadable);
  EXPECT_EQ(unreadable->error, "No such file or directory");

  // A link or a FIFO where a regular file was listed differs; it is not followed or opened.
  std::filesystem::create_symlink(dir / "0", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const char* name : {"link", "fifo"}) {
    auto swapped = first_digest_failure({{dir / name, checks[0].expected}});
    ASSERT_TRUE(swapped) << name;
    EXPECT_EQ(swapped->kind, DigestFailure::Kind::Differs) << name;
  }
}

// A Contents directory with a seal written over it, compared by the walk.
class SealedFiles : public ::testing::Test {
 protected:
  // The tree holds a main executable, a helper, two sealed resources, a localized strings file, a
  // locversion.plist, a relative symlink and a nested app under Frameworks.
  void SetUp() override {
    write_text(contents / "Info.plist", "<plist/>");
    write_text(contents / "MacOS/Player", "executable");
    write_text(contents / "MacOS/helper", "helper");
    write_text(contents / "Resources/a.txt", "alpha");
    write_text(contents / "Resources/b.txt", "beta");
    write_text(contents / "Resources/en.lproj/Main.strings", "hello");
    write_text(contents / "Resources/en.lproj/locversion.plist", "1");
    std::filesystem::create_symlink("../MacOS/helper", contents / "Resources/helper-link");
    write_text(contents / "Frameworks/Inner.app/Contents/Info.plist", "inner");
    write_text(contents / "Frameworks/Inner.app/Contents/Resources/x", "x");
    reseal();
  }

  // Reseals the current tree with MacOS/Player as the main executable and Frameworks/Inner.app as
  // nested code with a 20-byte cdhash. Tests call it to discard edits to spec.
  void reseal() {
    spec = testing::seal_contents(contents, "MacOS/Player",
                                  {{"Frameworks/Inner.app", std::string(20, 'c')}});
  }

  // The recipe is written and parsed on each call, so the walk sees any edits made to spec after
  // reseal. `depth` becomes the WalkContext's third value.
  Status check(int depth = 0) {
    auto seal = parse_code_resources(testing::write_code_resources(spec));
    if (!seal) return seal.error();
    WalkContext walk{"MacOS/Player", {"Frameworks/Inner.app/"}, depth};
    return check_sealed_files(contents, *seal, walk);
  }

  // An empty string means the check passed; otherwise it is the first failure's message.
  std::string failure(int depth = 0) {
    auto s = check(depth);
    return s ? "" : s.error().message;
  }

  testing::TempDir dir;
  Path contents = dir / "Contents";
  SealRecipe spec;
};

TEST_F(SealedFiles, AnIntactBundlePasses) {
  EXPECT_OK(check());
  // The seal recorded what a signer records.
  ASSERT_NE(spec.find("Resources/en.lproj/Main.strings"), nullptr);
  EXPECT_TRUE(spec.find("Resources/en.lproj/Main.strings")->optional);
  EXPECT_EQ(spec.find("Resources/en.lproj/locversion.plist"), nullptr);
  EXPECT_EQ(spec.find("Info.plist"), nullptr);
  EXPECT_EQ(spec.find("Resources/helper-link")->symlink, "../MacOS/helper");
  // Files of the executable, the seal, a nested bundle and omitted ones are
  // never compared with the seal.
  write_text(contents / "MacOS/Player", "changed executable");
  write_text(contents / "_CodeSignature/CodeResources", "anything");
  write_text(contents / "Frameworks/Inner.app/Contents/Resources/new", "y");
  write_text(contents / "Resources/.DS_Store", "y");
  write_text(contents / "Info.plist", "changed");
  EXPECT_OK(check());
}

TEST_F(SealedFiles, ReportsAddedChangedAndRemovedFiles) {
  struct Case {
    std::function<void(const Path&)> change;
    std::string message;
  };
  const Case cases[] = {
      {[](const Path& c) { write_text(c / "Resources/new.txt", "n"); }, "Resources/new.txt was added"},
      {[](const Path& c) { write_text(c / "Resources/a.txt", "alphA"); }, "Resources/a.txt was changed"},
      {[](const Path& c) { write_text(c / "Resources/a.txt", ""); }, "Resources/a.txt was changed"},
      {[](const Path& c) { std::filesystem::remove(c / "Resources/b.txt"); }, "Resources/b.txt was removed"},
      // An optional file may go; a new file in its place is still judged.
      {[](const Path& c) { std::filesystem::remove(c / "Resources/en.lproj/Main.strings"); }, ""},
      {[](const Path& c) {
         std::filesystem::remove(c / "Resources/a.txt");
         // The sealed regular file is replaced by a link to a sealed sibling; this is reported as
         // changed, not as added or removed.
         std::filesystem::create_symlink("b.txt", c / "Resources/a.txt");
       },
       "Resources/a.txt was changed"},
      {[](const Path& c) {
         std::filesystem::remove(c / "Resources/helper-link");
         std::filesystem::create_symlink("../MacOS/Player", c / "Resources/helper-link");
       },
       "Resources/helper-link was changed"},
      {[](const Path& c) {
         std::filesystem::remove(c / "Resources/helper-link");
         // Doubled slashes, a "." and a trailing "/" leave the target equal to "../MacOS/helper"
         // component by component, so no failure is expected.
         std::filesystem::create_symlink("..//MacOS/./helper/", c / "Resources/helper-link");
       },
       ""},
      {[](const Path& c) {
         std::filesystem::remove(c / "Resources/helper-link");
         // A regular file where a symlink was sealed fails with the EINVAL text instead of a
         // changed message.
         write_text(c / "Resources/helper-link", "helper");
       },
       "Resources/helper-link: Invalid argument"},
      {[](const Path& c) {
         std::filesystem::remove(c / "Resources/b.txt");
         // A FIFO in place of a sealed regular file is reported as changed.
         ASSERT_EQ(::mkfifo((c / "Resources/b.txt").c_str(), 0600), 0);
       },
       "Resources/b.txt was changed"},
      // A name that is not UTF-8 cannot match the seal, even a key spelled with U+FFFD.
      {[](const Path& c) {
         std::filesystem::rename(c / "Resources/a.txt", c / "Resources/\xff.txt");
       },
       "Resources/\xEF\xBF\xBD.txt was added"},
  };
  // Each case runs on a fresh recursive copy, with symlinks copied as links. Afterwards contents
  // is restored and the seal rebuilt, so no case sees another's change.
  for (const Case& c : cases) {
    testing::TempDir fresh;
    std::filesystem::copy(contents, fresh / "Contents",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    const Path saved = contents;
    contents = fresh / "Contents";
    c.change(contents);
    // Only for the renamed file is a seal key spelled with the replacement character added,
    // carrying a.txt's digest. The expected message shows that the lossy name still matches no
    // key.
    if (c.message.find("\xEF\xBF\xBD") != std::string::npos)
      spec.files.push_back({.key = "Resources/\xEF\xBF\xBD.txt", .hash2 = testing::sha256_of("alpha")});
    EXPECT_EQ(failure(), c.message);
    contents = saved;
    reseal();
  }
}

TEST_F(SealedFiles, SealsWithoutSha256AreRefused) {
  // With every hash2 gone, only entries carrying the SHA-1 `hash` can trigger the message, and the
  // expected path is the first such file in listing order.
  for (auto& file : spec.files) file.hash2.reset();
  // The first file the walk meets with a hash; symlinks and nested code need none.
  std::vector<BundleFile> files;
  ASSERT_OK(list_bundle_files(contents, contents, files));
  std::string first;
  for (const BundleFile& file : files) {
    const auto* entry = spec.find(file.path);
    if (entry && entry->hash) {
      first = file.path;
      break;
    }
  }
  EXPECT_EQ(failure(), first + " has no SHA-256 in the seal");

  reseal();
  // An entry written as something other than a dictionary yields no hash2 either and fails with
  // the same message.
  spec.find("Resources/b.txt")->not_dictionary = true;
  EXPECT_EQ(failure(), "Resources/b.txt has no SHA-256 in the seal");
}

TEST_F(SealedFiles, TheFastFlagsFileIsLeftToTheAppCheckOnlyWhenPlain) {
  write_text(contents / FAST_FLAGS_PATH, "{}");
  // At depth 0 a plain file at FAST_FLAGS_PATH is not reported; at depth 1 the same file is
  // reported as added.
  EXPECT_OK(check(0));
  EXPECT_EQ(failure(1), std::string(FAST_FLAGS_PATH) + " was added");
  std::filesystem::remove(contents / FAST_FLAGS_PATH);
  // As a symlink it is reported as added even at depth 0.
  std::filesystem::create_symlink("/dev/null", contents / FAST_FLAGS_PATH);
  EXPECT_EQ(failure(0), std::string(FAST_FLAGS_PATH) + " was added");
  // Unless a rule omits it: then the app check judges it.
  spec.rules.push_back({"ClientAppSettings\\.json$", 5000, true});
  EXPECT_OK(check(0));
}

TEST_F(SealedFiles, TheFirstDifferenceInListingOrderIsReported) {
  // Forty files in one directory, sized 5000 to 5039 bytes, are sealed before any of them changes.
  for (int i = 0; i < 40; ++i) write_text(contents / "Resources/many" / std::to_string(i), std::string(5000 + i, 'm'));
  reseal();
  std::vector<BundleFile> files;
  // The listing of that directory gives the order the walk reports in, so the test knows that
  // files[8] comes before files[20] and files[30].
  ASSERT_OK(list_bundle_files(contents, contents / "Resources/many", files));
  ASSERT_EQ(files.size(), 40u);
  // Two changed files: the earlier one is named, whichever thread finishes first.
  write_text(contents / files[30].path, "changed");
  write_text(contents / files[8].path, "changed");
  EXPECT_EQ(failure(), files[8].path + " was changed");
  // A file added before a changed one is reported first, and after it, not.
  spec.find(files[8].path)->hash2 = testing::sha256_of("changed");
  spec.files.erase(std::find_if(spec.files.begin(), spec.files.end(),
                                [&](const auto& f) { return f.key == files[20].path; }));
  // files[30] is still changed, but removing files[20]'s entry makes it an added file that comes
  // earlier in the listing.
  EXPECT_EQ(failure(), files[20].path + " was added");
  spec.find(files[8].path)->hash2 = testing::sha256_of("other");
  // Making files[8] differ again puts it ahead of the added files[20].
  EXPECT_EQ(failure(), files[8].path + " was changed");
}

}  // namespace
}  // namespace quillet
