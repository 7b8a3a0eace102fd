/*
 * Tests the desktop integration from outside. It checks the exact text of the generated entries
 * for both editions and runs each through desktop-file-validate. It checks Exec quoting by letting
 * GLib start a script stored at awkward paths, and checks that every embedded icon decodes as a
 * PNG of its stated size. It also runs install and uninstall against a throwaway home whose PATH
 * holds only shell scripts standing in for the cache tools and xdg-mime. DesktopHome sets the
 * environment for one test at a time, and its scripts append their arguments to "<tool>.log", so a
 * test can compare exactly what was run.
 */
#include "desktop/desktop.h"

#include <cairo.h>
#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>

#include <cstring>

#include "base/paths.h"
#include "platform/process_table.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::ScopedEdition;
using testing::ScopedEnv;
using testing::TempDir;

// desktop-file-validate's verdict on one entry: empty when it has nothing to say.
std::string validate(const Path& file) {
  // Any non-zero exit is prefixed with "rejected:", so it can never equal the empty string the
  // tests expect. Warnings printed on a zero exit still come back as non-empty text and also fail
  // the comparison.
  auto r = run_captured(command("desktop-file-validate", {file.native()}));
  if (!r) return "could not run desktop-file-validate: " + r.error().message;
  if (!r->status.success()) return "rejected: " + r->out + r->err;
  return r->out + r->err;
}

// Opens `uri` through the desktop entry `file` as GLib's launcher does
// (keyfile unescaping, quoting, field codes) and returns the arguments the
// started program saw, as its script recorded them in `log`.
std::string launch_through_glib(const Path& file, const char* uri, const Path& log) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  if (!info) return "(GLib refused the entry)";
  // A one-element GList on the stack is all g_app_info_launch_uris needs for this single call. The
  // const_cast is there only because GList's data field is a non-const pointer.
  GList uris = {const_cast<char*>(uri), nullptr, nullptr};
  gboolean launched = g_app_info_launch_uris(G_APP_INFO(info), &uris, nullptr, nullptr);
  g_object_unref(info);
  if (!launched) return "(GLib could not launch it)";
  // 6000 polls of 10 ms each make the one-minute limit. The script writes its arguments first and
  // its newline last, so a trailing '\n' means the log is complete rather than half-written.
  for (int i = 0; i < 6000; ++i) {  // the program writes its log and ends (a minute at most)
    std::string text = testing::read_text(log);
    if (!text.empty() && text.back() == '\n') return text;
    g_usleep(10000);
  }
  return "(the program never ran)";
}

// The expected texts are spelled out whole, so any change in key order, wording or field codes
// fails here. Only the handler entry carries "%u" and MimeType. The window-class entry is hidden
// with NoDisplay and starts the program without a link.
TEST(DesktopEntries, ExactTextOfBothEditionsAndAllSixValidate) {
  const std::string player_launcher =
      "[Desktop Entry]\nType=Application\nName=Quillet\nComment=Roblox launcher and settings\n"
      "Exec=/usr/bin/quillet\nIcon=io.github.quillet.Quillet\nCategories=Game;\n"
      "StartupWMClass=io.github.quillet.Quillet\n";
  const std::string player_handler =
      "[Desktop Entry]\nType=Application\nName=Roblox\nGenericName=Roblox (Quillet)\n"
      "Comment=Play Roblox through Quillet\nExec=/usr/bin/quillet launch %u\n"
      "Icon=io.github.quillet.Quillet\nCategories=Game;\n"
      "MimeType=x-scheme-handler/roblox-player;x-scheme-handler/roblox;\nStartupNotify=false\n"
      "StartupWMClass=com.roblox.RobloxPlayer\n";
  const std::string player_window =
      "[Desktop Entry]\nType=Application\nName=Roblox\nExec=/usr/bin/quillet launch\n"
      "Icon=io.github.quillet.Quillet\nStartupWMClass=com.roblox.RobloxPlayer\nNoDisplay=true\n";
  const std::string studio_launcher =
      "[Desktop Entry]\nType=Application\nName=Quillet Studio\nComment=Roblox Studio launcher and settings\n"
      "Exec=/usr/bin/quillet-studio\nIcon=io.github.quillet.Quillet.studio\nCategories=Development;\n"
      "StartupWMClass=io.github.quillet.Quillet.studio\n";
  const std::string studio_handler =
      "[Desktop Entry]\nType=Application\nName=Roblox Studio\nGenericName=Roblox Studio (Quillet Studio)\n"
      "Comment=Build Roblox experiences through Quillet Studio\nExec=/usr/bin/quillet-studio launch %u\n"
      "Icon=io.github.quillet.Quillet.studio\nCategories=Development;\n"
      "MimeType=x-scheme-handler/roblox-studio;x-scheme-handler/roblox-studio-auth;\nStartupNotify=false\n"
      "StartupWMClass=com.Roblox.RobloxStudio\n";
  const std::string studio_window =
      "[Desktop Entry]\nType=Application\nName=Roblox Studio\nExec=/usr/bin/quillet-studio launch\n"
      "Icon=io.github.quillet.Quillet.studio\nStartupWMClass=com.Roblox.RobloxStudio\nNoDisplay=true\n";

  // The three entries always come back as launcher, link handler, window-class entry. The install
  // test relies on this order when it reads element 0 as the launcher.
  auto player = desktop_entry_files(Edition::Player, "/usr/bin/quillet");
  auto studio = desktop_entry_files(Edition::Studio, "/usr/bin/quillet-studio");
  ASSERT_EQ(player.size(), 3u);
  ASSERT_EQ(studio.size(), 3u);
  EXPECT_EQ(player[0].name, "io.github.quillet.Quillet.desktop");
  EXPECT_EQ(player[0].contents, player_launcher);
  EXPECT_EQ(player[1].name, "io.github.quillet.Quillet.player.desktop");
  EXPECT_EQ(player[1].contents, player_handler);
  EXPECT_EQ(player[2].name, "com.roblox.RobloxPlayer.desktop");
  EXPECT_EQ(player[2].contents, player_window);
  EXPECT_EQ(studio[0].name, "io.github.quillet.Quillet.studio.desktop");
  EXPECT_EQ(studio[0].contents, studio_launcher);
  EXPECT_EQ(studio[1].name, "io.github.quillet.Quillet.studio.editor.desktop");
  EXPECT_EQ(studio[1].contents, studio_handler);
  EXPECT_EQ(studio[2].name, "com.Roblox.RobloxStudio.desktop");
  EXPECT_EQ(studio[2].contents, studio_window);

  // Each of the six files is written under its own name, and desktop-file-validate must have
  // nothing at all to say about it.
  TempDir dir;
  for (const auto* files : {&player, &studio}) {
    for (const DesktopFile& file : *files) {
      ASSERT_OK(write_file(dir / file.name, file.contents));
      EXPECT_EQ(validate(dir / file.name), "") << file.name;
    }
  }
}

TEST(ExecText, QuotesWhatADesktopEntryReservesAndGlibStartsThatProgram) {
  struct Case {
    std::string path;
    std::string exec;
  };
  // Paths built only from the plain characters stay bare; anything else forces quotation marks.
  // Inside the quotes, $, " and ` get one backslash. A backslash becomes four, because both the
  // Exec quoting and the keyfile string escaping double it. "%" becomes "%%" so it is not read as
  // a field code. An apostrophe, parentheses and UTF-8 need only the quotes.
  const Case cases[] = {
      {"/usr/local/bin/quillet", "/usr/local/bin/quillet"},
      {"/opt/q_1.0-beta+2/quillet", "/opt/q_1.0-beta+2/quillet"},
      {"/opt/my apps/quillet", "\"/opt/my apps/quillet\""},
      {"/opt/$HOME/quillet", "\"/opt/\\$HOME/quillet\""},
      {"/opt/a\"b`c/quillet", "\"/opt/a\\\"b\\`c/quillet\""},
      {"/opt/back\\slash/quillet", "\"/opt/back\\\\\\\\slash/quillet\""},
      {"/opt/100%u/quillet", "\"/opt/100%%u/quillet\""},
      {"/opt/caf\xC3\xA9's (old)/quillet", "\"/opt/caf\xC3\xA9's (old)/quillet\""},
  };
  for (const Case& c : cases) EXPECT_EQ(exec_text(Path(c.path)).value(), c.exec);

  // The same characters in a real program's path: the entries validate and
  // GLib starts exactly that program with the link.
  TempDir dir;
  // Each name becomes a real directory holding an executable script, so the same awkward
  // characters are tested on disk and not only as text.
  for (const char* name : {"my apps", "$HOME", "a\"b`c", "back\\slash", "100%u", "caf\xC3\xA9's (old)"}) {
    const Path program = dir / name / "quillet";
    // The script writes $0 and each argument followed by '|' into a log beside itself, then
    // appends the newline that launch_through_glib waits for. The log therefore shows exactly
    // which program GLib ran and with which arguments.
    testing::write_text(program, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > \"$(dirname \"$0\")/log\"\necho >> \"$(dirname \"$0\")/log\"\n");
    ::chmod(program.c_str(), 0755);
    auto exec = exec_text(program);
    ASSERT_OK(exec);
    // The entries embed the exec text unchanged, and all three must still validate with the
    // awkward path inside them.
    for (const DesktopFile& file : desktop_entry_files(Edition::Player, *exec)) {
      ASSERT_OK(write_file(dir / file.name, file.contents));
      EXPECT_EQ(validate(dir / file.name), "") << name << " " << file.name;
    }
    // GLib looks for the program before it expands "%%", so it cannot start
    // a path holding "%"; the entry is still what the format asks for.
    if (std::string_view(name).find('%') != std::string_view::npos) continue;
    // The handler's Exec ends in "launch %u". The script must therefore see its own full path,
    // then "launch", then the link as one untouched argument.
    EXPECT_EQ(launch_through_glib(dir / "io.github.quillet.Quillet.player.desktop", "roblox-player:1+launchmode:play",
                                  dir / name / "log"),
              program.string() + "|launch|roblox-player:1+launchmode:play|\n")
        << name;
  }

  // Bytes that are not UTF-8 are replaced, which needs the quotation marks.
  auto lossy = exec_text(Path("/opt/\xFF/quillet"));
  ASSERT_OK(lossy);
  EXPECT_EQ(*lossy, "\"/opt/\xEF\xBF\xBD/quillet\"");

  // A line break would end the Exec line and start a key of the path's choosing.
  for (const char* path : {"/opt/a\nExec=/bin/evil/quillet", "/opt/tab\there/quillet"}) {
    // A newline and a tab are both control characters. The error is matched by substring, so the
    // words around it may change freely.
    auto refused = exec_text(Path(path));
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("holds a control character"), std::string::npos);
  }
}

// This is cairo's read callback. It copies the next `length` bytes from the string_view passed as
// the closure and shrinks that view by the same amount. Asking for more than remains returns a
// read error, so a truncated PNG makes the decode fail instead of reading past the data.
cairo_status_t read_png_bytes(void* closure, unsigned char* data, unsigned int length) {
  auto* rest = static_cast<std::string_view*>(closure);
  if (rest->size() < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, rest->data(), length);
  rest->remove_prefix(length);
  return CAIRO_STATUS_SUCCESS;
}

TEST(IconSet, EachEditionHasEightPngsOfTheirSizes) {
  const int sizes[] = {16, 24, 32, 48, 64, 128, 256, 512};
  for (Edition edition : {Edition::Player, Edition::Studio}) {
    auto icons = icon_set(edition);
    ASSERT_EQ(icons.size(), std::size(sizes));
    for (std::size_t i = 0; i < icons.size(); ++i) {
      EXPECT_EQ(icons[i].size, sizes[i]);
      std::string_view rest = icons[i].png;
      cairo_surface_t* image = cairo_image_surface_create_from_png_stream(read_png_bytes, &rest);
      ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
      EXPECT_EQ(cairo_image_surface_get_width(image), sizes[i]);
      EXPECT_EQ(cairo_image_surface_get_height(image), sizes[i]);
      cairo_surface_destroy(image);
    }
  }
  // Index 6 is the 256-pixel image; the two editions must not carry the same picture.
  EXPECT_NE(icon_set(Edition::Player)[6].png, icon_set(Edition::Studio)[6].png);
}

// A home with its own data directories and a PATH holding stand-in tools that
// record their arguments in "<tool>.log".
struct DesktopHome {
  // Members are built in declaration order. The home and both temporary directories therefore
  // exist before data_dirs and path read their paths, and the environment is restored before those
  // directories go away.
  testing::ScopedHome home;
  TempDir system;
  TempDir tools;
  // XDG_DATA_DIRS names two empty directories under `system`. This hides the machine's real system
  // entries and lets a test plant a system-wide entry in either one.
  ScopedEnv data_dirs{"XDG_DATA_DIRS", (system / "one").string() + ":" + (system / "two").string()};
  // PATH holds nothing but the tools directory, so a tool that was never written cannot be found
  // at all. That is how the missing-xdg-mime case is produced.
  ScopedEnv path{"PATH", tools.path().string()};

  void tool(const std::string& name, const std::string& body) {
    // Each script appends its argument list to "<its path>.log" before running `body`. A body such
    // as "exit 3" therefore sets the exit status only after the call has been recorded.
    testing::write_text(tools / name, "#!/bin/sh\necho \"$@\" >> \"$0.log\"\n" + body);
    ::chmod((tools / name).c_str(), 0755);
  }
  // A missing log reads "(not run)". This keeps "never run" apart from "run with no arguments",
  // which logs an empty line.
  std::string log(const std::string& name) {
    return std::filesystem::exists(tools / (name + ".log")) ? testing::read_text(tools / (name + ".log"))
                                                            : "(not run)";
  }
  std::vector<std::string> written() {
    std::vector<std::string> out;
    // Collects the relative paths of the regular files below the home's data directory and sorts
    // them, so the comparison ignores listing order. Empty directories left behind do not count.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.home() / "data"))
      if (entry.is_regular_file()) out.push_back(entry.path().lexically_relative(home.home() / "data").string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(InstallDesktop, WritesIconsAndEntriesRunsTheCacheToolsAndUninstallRemovesThem) {
  // The test runs once per edition under ScopedEdition, because application_id() and the entry
  // texts follow the current edition.
  for (Edition edition : {Edition::Player, Edition::Studio}) {
    ScopedEdition scoped(edition);
    DesktopHome h;
    for (const char* tool : {"gtk-update-icon-cache", "update-desktop-database", "xdg-mime"}) h.tool(tool, "");
    ASSERT_OK(install_desktop_entries(false));

    const std::string id = application_id();
    std::vector<std::string> expected;
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512})
      expected.push_back(fmt::format("icons/hicolor/{}x{}/apps/{}.png", size, size, id));
    // Only the file names are used here, so an empty exec is enough.
    for (const DesktopFile& file : desktop_entry_files(edition, ""))
      expected.push_back("applications/" + file.name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(h.written(), expected);
    EXPECT_EQ(testing::read_text(hicolor_icons_dir() / "256x256/apps" / (id + ".png")),
              std::string(icon_set(edition)[6].png));
    EXPECT_EQ(testing::read_text(applications_dir() / (id + ".desktop")),
              desktop_entry_files(edition, running_executable_path()->native())[0].contents);
    EXPECT_EQ(h.log("gtk-update-icon-cache"), "-f -t " + hicolor_icons_dir().string() + "\n");
    EXPECT_EQ(h.log("update-desktop-database"), applications_dir().string() + "\n");
    // With make_default off, xdg-mime must not be called at all.
    EXPECT_EQ(h.log("xdg-mime"), "(not run)");

    // Two rounds: removing files that are already gone must also leave nothing behind and raise no
    // complaint.
    for (int round = 0; round < 2; ++round) {
      uninstall_desktop_entries();
      EXPECT_EQ(h.written(), std::vector<std::string>{});
    }
  }
}

TEST(InstallDesktop, ASystemWideHandlerLeavesTheUserFilesUnwrittenButStillSetsTheDefault) {
  DesktopHome h;
  h.tool("xdg-mime", "");
  h.tool("update-desktop-database", "");
  // A handler entry in the second system directory is enough to suppress every file in the home.
  // update-desktop-database is then skipped, but xdg-mime still sets both schemes in one call.
  testing::write_text(h.system / "two/applications/io.github.quillet.Quillet.player.desktop", "[Desktop Entry]\n");
  ASSERT_OK(install_desktop_entries(true));
  EXPECT_FALSE(std::filesystem::exists(h.home / "data"));
  EXPECT_EQ(h.log("update-desktop-database"), "(not run)");
  EXPECT_EQ(h.log("xdg-mime"),
            "default io.github.quillet.Quillet.player.desktop x-scheme-handler/roblox-player "
            "x-scheme-handler/roblox\n");
}

TEST(InstallDesktop, XdgMimeOutcomes) {
  {
    DesktopHome h;  // no tools at all: the cache tools are not missed, xdg-mime is
    auto r = install_desktop_entries(true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "could not run xdg-mime: No such file or directory");
    // The files are written before xdg-mime is tried, so its failure leaves them in place.
    EXPECT_TRUE(std::filesystem::exists(applications_dir() / "io.github.quillet.Quillet.desktop"));
    // When xdg-mime cannot be run at all, the answer is simply false.
    EXPECT_FALSE(is_default_link_handler());
  }
  {
    DesktopHome h;
    h.tool("xdg-mime", "exit 3\n");
    auto r = install_desktop_entries(true);
    ASSERT_FALSE(r.ok());
    // A non-zero exit gives a fixed sentence; the exit status itself is not reported.
    EXPECT_EQ(r.error().message, "xdg-mime could not set the default");
  }
  struct Query {
    std::string answer;
    bool is_default;
  };
  // Spaces and blank lines around the answer are ignored. A different entry name, or no output at
  // all, means the handler is not the default.
  const Query queries[] = {
      {"io.github.quillet.Quillet.player.desktop\n", true},
      {"  io.github.quillet.Quillet.player.desktop \n\n", true},
      {"io.github.quillet.Quillet.player.desktop\nexit 4", true},  // the status is not looked at
      {"io.github.quillet.Quillet.desktop\n", false},
      {"", false},
  };
  for (const Query& q : queries) {
    DesktopHome h;
    std::string answer = q.answer, tail;
    // An "exit N" tail is split off, so the script prints only the answer and then exits with that
    // status. The answers hold no single quote, so wrapping them in single quotes for printf is
    // enough.
    if (auto at = answer.find("exit"); at != std::string::npos) {
      tail = answer.substr(at) + "\n";
      answer.resize(at);
    }
    h.tool("xdg-mime", "printf '%s' '" + answer + "'\n" + tail);
    EXPECT_EQ(is_default_link_handler(), q.is_default) << q.answer;
    EXPECT_EQ(h.log("xdg-mime"), "query default x-scheme-handler/roblox-player\n");
  }
}

TEST(InstallDesktop, InsideAFlatpakBothCommandsDoNothing) {
  DesktopHome h;
  for (const char* tool : {"gtk-update-icon-cache", "update-desktop-database", "xdg-mime"}) h.tool(tool, "");
  testing::write_text(h.system / "flatpak-info", "[Application]\n");
  // Pointing the Flatpak-info path at an existing file makes both commands act as if sandboxed.
  // The path is reset to empty afterwards so later tests are not affected.
  set_flatpak_info_path_for_testing(h.system / "flatpak-info");
  // A user file already in place must survive install and uninstall untouched.
  testing::write_text(applications_dir() / "io.github.quillet.Quillet.desktop", "mine");

  EXPECT_OK(install_desktop_entries(true));
  uninstall_desktop_entries();
  set_flatpak_info_path_for_testing({});

  EXPECT_EQ(h.written(), std::vector<std::string>{"applications/io.github.quillet.Quillet.desktop"});
  for (const char* tool : {"gtk-update-icon-cache", "update-desktop-database", "xdg-mime"})
    EXPECT_EQ(h.log(tool), "(not run)") << tool;
}

TEST(InstallDesktop, StopsAtTheFirstDirectoryOrFileThatCannotBeWritten) {
  {
    DesktopHome h;
    // A file where the icon directory should be makes creating that directory fail with ENOTDIR.
    // Icons are written before entries, so the applications directory is never created.
    testing::write_text(h.home / "data/icons/hicolor", "a file in the way");
    auto r = install_desktop_entries(false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, errno_text(ENOTDIR));
    EXPECT_FALSE(std::filesystem::exists(applications_dir()));
  }
  {
    DesktopHome h;
    // A directory bearing the handler entry's name makes writing that entry fail with EISDIR.
    std::filesystem::create_directories(applications_dir() / "io.github.quillet.Quillet.player.desktop");
    auto r = install_desktop_entries(false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, errno_text(EISDIR));
    // The launcher before it was written; the window-class entry after it was not.
    EXPECT_TRUE(std::filesystem::exists(applications_dir() / "io.github.quillet.Quillet.desktop"));
    EXPECT_FALSE(std::filesystem::exists(applications_dir() / "com.roblox.RobloxPlayer.desktop"));
  }
}

}  // namespace
}  // namespace quillet
