/*
 * Tests for the server-region badge: where its file lives, how it is replaced through the ".part"
 * sibling without writing through planted links, the text built from a geolocation answer, the
 * size rule, the pixels drawn, and how show_region_badge uses badge_generation. The path follows
 * XDG_RUNTIME_DIR, else TMPDIR, else "/tmp". The last test runs show_region_badge against a local
 * HTTP server that answers the look-ups. It reads the badge file while the badge thread holds it.
 */
#include "session/region_badge.h"

#include <cairo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <thread>

#include "support/lib/http_server.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

TEST(RegionBadgeFile, LivesInTheRuntimeDirectoryElseTheTemporaryOne) {
  TempDir dir;
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").string());
    EXPECT_EQ(region_badge_path(), dir / "run/quillet-server-region.pam");
    EXPECT_EQ(region_badge_part_path(), dir / "run/quillet-server-region.part");
  }
  {
    // A set but empty variable is not passed over: the path comes out relative, just the file
    // name.
    ScopedEnv runtime("XDG_RUNTIME_DIR", "");
    EXPECT_EQ(region_badge_path(), Path("quillet-server-region.pam"));
  }
  // Unset from here on, so the TMPDIR cases below decide the directory.
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  {
    ScopedEnv tmp("TMPDIR", (dir / "tmp").string());
    EXPECT_EQ(region_badge_path(), dir / "tmp/quillet-server-region.pam");
  }
  ScopedEnv tmp("TMPDIR", std::nullopt);
  // With neither variable set, the fixed "/tmp" is used.
  EXPECT_EQ(region_badge_path(), Path("/tmp/quillet-server-region.pam"));
}

TEST(RegionBadgeFile, WritesAndEmptiesThroughTheSibling) {
  TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  write_region_badge(std::string_view("P7 image"));
  EXPECT_EQ(read_text(region_badge_path()), "P7 image");
  // The sibling was renamed onto the badge, so none is left.
  EXPECT_FALSE(quillet::exists_no_follow(region_badge_part_path()));

  // A sibling left behind by an interrupted write does not get in the way.
  write_text(region_badge_part_path(), "stale and longer than the badge");
  // The sibling is created afresh rather than reused, so none of the stale, longer text survives
  // in the emptied badge.
  empty_region_badge();
  EXPECT_TRUE(quillet::is_regular_file(region_badge_path()));
  EXPECT_EQ(read_text(region_badge_path()), "");
  EXPECT_FALSE(quillet::exists_no_follow(region_badge_part_path()));

  // No directory: nothing happens, nothing is reported.
  ScopedEnv missing("XDG_RUNTIME_DIR", (dir / "missing").string());
  // Writing into a directory that does not exist fails quietly: no exception, and no file is
  // created anywhere.
  empty_region_badge();
  EXPECT_FALSE(quillet::exists_no_follow(region_badge_path()));
}

// In the shared temporary directory another user may plant links under both
// names; writing the badge must never write through them.
TEST(RegionBadgeFile, PlantedLinksInASharedDirectoryAreNeverWrittenThrough) {
  TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv tmp("TMPDIR", (dir / "shared").string());
  std::filesystem::create_directories(dir / "shared");
  const Path victim_a = dir / "victim-a", victim_b = dir / "victim-b", victim_c = dir / "victim-c";
  write_text(victim_a, "keep a");
  write_text(victim_b, "keep b");
  write_text(victim_c, "keep c");

  // Both names are symbolic links to files that must keep their content; the rename replaces the
  // link at the badge path itself, so the badge becomes a regular file and neither target changes.
  ASSERT_EQ(::symlink(victim_a.c_str(), region_badge_part_path().c_str()), 0);
  ASSERT_EQ(::symlink(victim_b.c_str(), region_badge_path().c_str()), 0);
  empty_region_badge();
  EXPECT_EQ(read_text(victim_a), "keep a");
  EXPECT_EQ(read_text(victim_b), "keep b");
  EXPECT_TRUE(quillet::is_regular_file(region_badge_path()));
  EXPECT_FALSE(std::filesystem::is_symlink(region_badge_path()));
  EXPECT_EQ(read_text(region_badge_path()), "");

  // A hard link at the sibling's name: opening it for writing would truncate victim_c, so the
  // write must make a new file instead.
  ASSERT_EQ(::link(victim_c.c_str(), region_badge_part_path().c_str()), 0);
  write_region_badge(std::string_view("badge"));
  EXPECT_EQ(read_text(victim_c), "keep c");
  EXPECT_EQ(read_text(region_badge_path()), "badge");
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// Repeats are dropped wherever they occur ("X" as both city and country gives "X, Y"); a number or
// null is treated like an empty part; an answer with no usable part, or one that is not an object,
// gives nothing.
TEST(RegionBadgeText, NamesEachPlaceOnce) {
  struct Case {
    const char* answer;
    std::optional<std::string> text;
  } cases[] = {
      {R"({"city":"Ashburn","region":"Virginia","country":"US"})", "Server location: Ashburn, Virginia, US"},
      {R"({"city":"Singapore","region":"Singapore","country":"SG"})", "Server location: Singapore, SG"},
      {R"({"city":"","region":"Hesse","country":"DE"})", "Server location: Hesse, DE"},
      {R"({"city":"Monaco","region":"","country":"Monaco"})", "Server location: Monaco"},
      {R"({"city":"X","region":"Y","country":"X"})", "Server location: X, Y"},
      {R"({"city":1,"region":null,"country":"NL"})", "Server location: NL"},
      {R"({"city":"","region":"","country":""})", std::nullopt},
      {R"({"bogon":true})", std::nullopt},
      {R"(["Ashburn"])", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(region_badge_text(nlohmann::json::parse(c.answer)), c.text) << c.answer;
}

// Traced: 200.3 + 60 = 260.3, rounded up to 261; a height of 17.4 is raised to the floor of 20, so
// 20 + 20 = 40; 25.01 + 20 = 45.01 rounds up to 46; 1e12 saturates to the int32 maximum; NaN gives
// 0.
TEST(RegionBadgeSize, RoundsUpAndSaturates) {
  const int32_t max = std::numeric_limits<int32_t>::max();
  struct Case {
    double advance, height;
    int32_t w, h;
  } cases[] = {
      {200.3, 17.4, 261, 40},
      {200.0, 20.0, 260, 40},
      {10.5, 25.01, 71, 46},
      {1e12, 1e12, max, max},
      {std::nan(""), std::nan(""), 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(badge_size(c.advance, c.height), std::make_pair(c.w, c.h)) << c.advance;
}

struct Pam {
  int width = 0, height = 0;
  std::string body;
};

// sscanf accepts any whitespace and leading zeros, and %n is not counted in its result of 2. So
// the header is printed again from the two numbers and compared byte for byte, and the body is
// whatever follows it.
Pam parse_pam(const std::string& bytes) {
  Pam pam;
  int consumed = 0;
  EXPECT_EQ(std::sscanf(bytes.c_str(), "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n%n",
                        &pam.width, &pam.height, &consumed),
            2);
  std::string header = fmt::format("P7\nWIDTH {}\nHEIGHT {}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                                   pam.width, pam.height);
  EXPECT_EQ(bytes.substr(0, header.size()), header);
  pam.body = bytes.substr(header.size());
  return pam;
}

TEST(RegionBadgeDrawing, DrawsARoundedOpaqueBadgeSizedToItsText) {
  const std::string text = "Server location: Ashburn, Virginia, US";
  auto bytes = draw_region_badge(text);
  ASSERT_TRUE(bytes);
  Pam pam = parse_pam(*bytes);

  // The size follows cairo's own measurements of the text at size 15.
  cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  // A 1x1 surface used only to measure with the same face and size, so that the badge's size can
  // be checked against badge_size.
  cairo_t* cr = cairo_create(probe);
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 15);
  cairo_text_extents_t te;
  cairo_font_extents_t fe;
  cairo_text_extents(cr, text.c_str(), &te);
  cairo_font_extents(cr, &fe);
  cairo_destroy(cr);
  cairo_surface_destroy(probe);
  EXPECT_EQ(std::make_pair(pam.width, pam.height), badge_size(te.x_advance, fe.height));
  // Four bytes per pixel and no row padding.
  ASSERT_EQ(pam.body.size(), static_cast<size_t>(pam.width) * pam.height * 4);

  auto pixel = [&](int x, int y) {
    // Pixel (x, y) starts (y * width + x) * 4 bytes into the body.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pam.body.data()) + (y * pam.width + x) * 4;
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  using Px = std::array<int, 4>;
  // cairo keeps colours in 16 bits; the 8-bit result may be one below x * 255.
  auto near = [](Px got, Px want) {
    for (int i = 0; i < 4; ++i)
      if (std::abs(got[i] - want[i]) > 1) return ::testing::AssertionFailure() << got[0] << "," << got[1] << "," << got[2] << "," << got[3];
    return ::testing::AssertionSuccess();
  };
  // The corner pixels lie outside the rounded outline and stay fully transparent.
  EXPECT_EQ(pixel(0, 0), (Px{0, 0, 0, 0}));  // outside the corner
  EXPECT_EQ(pixel(pam.width - 1, pam.height - 1), (Px{0, 0, 0, 0}));
  EXPECT_TRUE(near(pixel(5, pam.height / 2), Px{31, 33, 41, 255}));         // background
  EXPECT_TRUE(near(pixel(pam.width - 5, pam.height / 2), Px{31, 33, 41, 255}));
  // The icon square sits 16 pixels in and 8 above the middle.
  EXPECT_TRUE(near(pixel(16, pam.height / 2 - 8), Px{54, 133, 227, 255}));  // icon square

  // Only the corners' rim is partly covered, and its colours stay
  // premultiplied (never above alpha).
  int partial = 0;
  bool text_drawn = false;
  for (int y = 0; y < pam.height; ++y)
    for (int x = 0; x < pam.width; ++x) {
      Px p = pixel(x, y);
      if (p[3] != 0 && p[3] != 255) {
        ++partial;
        // Partly transparent pixels may appear only within 10 pixels of both a side and the top or
        // bottom, which are the corner squares. The text and the icon fall on the opaque
        // background, so their edges stay at alpha 255.
        EXPECT_TRUE((x < 10 || x >= pam.width - 10) && (y < 10 || y >= pam.height - 10)) << x << "," << y;
        // With premultiplied alpha, no colour channel can exceed alpha.
        EXPECT_LE(std::max({p[0], p[1], p[2]}), p[3]);
      }
      // Text counts as drawn when an opaque pixel right of x = 46 has a red channel above 200; the
      // background's red is only about 31.
      if (x > 46 && p[0] > 200 && p[3] == 255) text_drawn = true;
    }
  EXPECT_GT(partial, 0);
  EXPECT_TRUE(text_drawn);
}

// The badge file once a badge is in it (read every millisecond, for at most
// a minute: the look-up and the drawing take what a loaded machine gives
// them), or what it last held.
std::string wait_for_badge() {
  // A deadline of one minute from the first read.
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::string seen = read_text(region_badge_path());
  // Only a drawn PAM begins "P7\n": "earlier" or an emptied file keeps the loop waiting.
  while (seen.substr(0, 3) != "P7\n" && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    seen = read_text(region_badge_path());
  }
  return seen;
}

// A badge written, then emptied when its time is over; a newer badge or a
// leave (a raised counter) keeps an older one from emptying the file.
TEST(ShowRegionBadge, WritesTheBadgeAndEmptiesItUnlessSomebodyTookOver) {
  TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  testing::HttpServer server;
  server.route("/128.116.5.3/json", testing::HttpReply::json(R"({"city":"Ashburn","region":"Virginia","country":"US"})"));
  server.route("/10.0.0.1/json", testing::HttpReply::json(R"({"city":"","region":"","country":""})"));
  testing::ScopedEndpoints endpoints(dir.path(), server, {"geolocation"});

  {  // no place in the answer: nothing changes
    write_text(region_badge_path(), "earlier");
    const uint64_t before = badge_generation.load();
    // Run on this thread with no hold: an answer with only empty parts returns at once, and
    // neither the file nor the counter changes.
    show_region_badge("10.0.0.1", std::chrono::milliseconds(0));
    EXPECT_EQ(read_text(region_badge_path()), "earlier");
    EXPECT_EQ(badge_generation.load(), before);
  }
  {  // its own time ends: emptied, counter raised twice
    const uint64_t before = badge_generation.load();
    // A hold of 1500 ms gives wait_for_badge time to see the badge before it empties itself.
    std::thread badge(show_region_badge, "128.116.5.3", std::chrono::milliseconds(1500));
    const std::string seen = wait_for_badge();
    badge.join();
    EXPECT_EQ(seen.substr(0, 3), "P7\n");
    EXPECT_EQ(parse_pam(seen).body.size(), static_cast<size_t>(parse_pam(seen).width) * parse_pam(seen).height * 4);
    EXPECT_TRUE(read_text(region_badge_path()).empty());
    // Raised once when the badge is written and once when its own time ends.
    EXPECT_EQ(badge_generation.load(), before + 2);
  }
  {  // somebody raised the counter meanwhile: the file is left alone
    std::thread badge(show_region_badge, "128.116.5.3", std::chrono::milliseconds(1500));
    const std::string seen = wait_for_badge();
    // Raising the counter while the older badge waits, as a leave line or a newer badge does,
    // makes it leave the file alone when it wakes.
    ++badge_generation;
    write_region_badge(std::string_view("newer"));
    badge.join();
    EXPECT_EQ(seen.substr(0, 3), "P7\n");
    // The older badge did not empty the file after its hold, so the newer content remains.
    EXPECT_TRUE(read_text(region_badge_path()) == "newer");
  }
}

}  // namespace
}  // namespace quillet
