#include "ui/shared_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/edition.h"
#include "base/fast_flags.h"
#include "base/paths.h"
#include "provision/runtime_download.h"
#include "support/lib/http_server.h"
#include "support/test_env.h"
#include "support/ui/harness.h"
#include "support/ui/pages.h"
#include "support/ui/setup_driver.h"
#include "support/ui/setup_home.h"
#include "support/ui/world.h"
#include "ui/boxed_list_expander.h"
#include "ui/preference_rows.h"
#include "ui/windows.h"

namespace quillet::ui {
namespace {

using namespace quillet::testing::ui;
using testing::HttpReply;

// Records what the views and the failure watcher were told.
struct Watched {
  explicit Watched(SharedSettings& settings) {
    settings.add_view([this](const Config& record, const Config&) { shown.push_back(record.frame_cap); });
    settings.watch_failures([this](const Error& error) { failures.push_back(error.message); });
  }
  std::vector<uint32_t> shown;
  std::vector<std::string> failures;
};

TEST(SharedSettings, ASavedChangeIsKeptAndShownByNoView) {
  testing::ScopedHome home;
  SharedSettings settings = SharedSettings::load();
  Watched watched(settings);
  EXPECT_TRUE(settings.change([](Config& c) { c.frame_cap = 60; }));
  EXPECT_EQ(settings.get().frame_cap, 60u);
  EXPECT_EQ(read_config().config.frame_cap, 60u);
  EXPECT_TRUE(watched.shown.empty());
  EXPECT_TRUE(watched.failures.empty());
}

// A change that cannot be saved is taken back: the record, and so every
// view, holds what the file holds, and the watcher hears why.
TEST(SharedSettings, AChangeThatCannotBeSavedIsTakenBack) {
  testing::ScopedHome home;
  SharedSettings settings = SharedSettings::load();
  ASSERT_TRUE(settings.change([](Config& c) { c.frame_cap = 60; }));
  Watched watched(settings);
  {
    ReadOnlyDir read_only(config_dir());
    if (read_only.writable()) GTEST_SKIP() << "this system lets the test write into a read-only directory";
    const Status saved = settings.change([](Config& c) { c.frame_cap = 90; });
    ASSERT_FALSE(saved);
    EXPECT_EQ(settings.get().frame_cap, 60u);
    EXPECT_EQ(watched.shown, std::vector<uint32_t>{60});
    EXPECT_EQ(watched.failures, std::vector<std::string>{saved.error().message});
  }

  // A record that stands in for a file that is gone goes back to itself.
  std::filesystem::remove(config_path());
  ReadOnlyDir read_only(config_dir());
  ASSERT_FALSE(settings.change([](Config& c) { c.frame_cap = 90; }));
  EXPECT_EQ(settings.get().frame_cap, 60u);
  EXPECT_EQ(watched.shown, (std::vector<uint32_t>{60, 60}));
}

// A view that fires a change as it shows the record (a control set back
// whose handler runs) changes nothing.
TEST(SharedSettings, AChangeMadeWhileTheViewsAreShownDoesNothing) {
  testing::ScopedHome home;
  SharedSettings settings = SharedSettings::load();
  int calls = 0;
  settings.add_view([&](const Config&, const Config&) {
    ++calls;
    EXPECT_TRUE(settings.change([](Config& c) { c.frame_cap = 1; }));
  });
  testing::write_text(config_path(), "{");
  EXPECT_FALSE(settings.change([](Config& c) { c.frame_cap = 90; }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(settings.get().frame_cap, default_config().frame_cap);
  EXPECT_EQ(testing::read_text(config_path()), "{");
}

// While the file cannot be read nothing is kept; once it reads again, its
// record is taken over and shown before the change is made to it.
TEST(SharedSettings, AFileThatReadsAgainIsTakenOverAndShown) {
  testing::ScopedHome home;
  testing::write_text(config_path(), R"({"vsync": "yes"})");
  SharedSettings settings = SharedSettings::load();
  ASSERT_TRUE(settings.unreadable());
  Watched watched(settings);
  EXPECT_FALSE(settings.change([](Config& c) { c.mangohud = true; }));
  EXPECT_FALSE(settings.get().mangohud);
  EXPECT_EQ(watched.failures.size(), 1u);

  testing::write_text(config_path(), R"({"frame_cap": 144})");
  EXPECT_TRUE(settings.change([](Config& c) { c.vsync = true; }));
  EXPECT_FALSE(settings.unreadable());
  EXPECT_EQ(watched.shown.back(), 144u);
  const Config stored = read_config().config;
  EXPECT_EQ(stored.frame_cap, 144u);
  EXPECT_TRUE(stored.vsync);
  EXPECT_FALSE(stored.mangohud);
}


// A missing file holds nothing to keep: the record is saved whole. One
// changed since holds what another writer put there: the change is made to
// it, and every view shows it.
TEST(SharedSettings, AChangeIsMadeToWhatTheFileHoldsNow) {
  testing::ScopedHome home;
  SharedSettings settings = SharedSettings::load();
  ASSERT_TRUE(settings.change([](Config& c) { c.vsync = true; }));
  Watched watched(settings);

  testing::write_text(config_path(), R"({"frame_cap": 60, "extra_env": {"HAND": "edited"}})");
  EXPECT_TRUE(settings.change([](Config& c) { c.extra_env.insert_or_assign("WEXMOOR_CONFINE_POINTER", "1"); }));
  Config expected = default_config();
  expected.frame_cap = 60;
  expected.extra_env = {{"HAND", "edited"}, {"WEXMOOR_CONFINE_POINTER", "1"}};
  EXPECT_EQ(config_on_disk(), expected);
  EXPECT_EQ(settings.get(), expected);
  EXPECT_EQ(watched.shown, std::vector<uint32_t>{60});

  std::filesystem::remove(config_path());
  EXPECT_TRUE(settings.change([](Config& c) { c.mangohud = true; }));
  expected.mangohud = true;
  EXPECT_EQ(config_on_disk(), expected);
  EXPECT_EQ(watched.shown.size(), 1u);
  EXPECT_TRUE(watched.failures.empty());
}

// A view is told what the views showed before: the record a take-over
// replaced, or the change that could not be saved. Followers also hear the
// changes made here.
TEST(SharedSettings, AViewIsToldWhatTheViewsShowedBefore) {
  testing::ScopedHome home;
  SharedSettings settings = SharedSettings::load();
  ASSERT_TRUE(settings.change([](Config& c) { c.frame_cap = 60; }));
  std::vector<std::string> shown;
  std::vector<uint32_t> every;
  settings.add_view([&](const Config& record, const Config& was) {
    shown.push_back(fmt::format("{} was {}", record.frame_cap, was.frame_cap));
  });
  settings.add_follower([&](const Config& record) { every.push_back(record.frame_cap); });

  ASSERT_TRUE(settings.change([](Config& c) { c.frame_cap = 72; }));
  testing::write_text(config_path(), R"({"frame_cap": 90})");
  ASSERT_TRUE(settings.change([](Config& c) { c.vsync = true; }));
  ReadOnlyDir read_only(config_dir());
  if (read_only.writable()) GTEST_SKIP() << "this system lets the test write into a read-only directory";
  ASSERT_FALSE(settings.change([](Config& c) { c.frame_cap = 30; }));
  EXPECT_EQ(shown, (std::vector<std::string>{"90 was 72", "90 was 30"}));
  EXPECT_EQ(every, (std::vector<uint32_t>{72, 90, 90}));
  EXPECT_EQ(settings.get(), config_on_disk());
}

// A change that finds what it asks for stored writes nothing while the file
// holds the record; a file that is gone holds nothing, and gets the record.
TEST(SharedSettings, AChangeThatFindsItsValueStoredWritesOnlyWhereTheFileLacksIt) {
  testing::ScopedHome home;
  const std::string by_hand = R"({"frame_cap":60,   "setup_done": true})";
  testing::write_text(config_path(), by_hand);
  SharedSettings settings = SharedSettings::load();
  const auto cap_60 = [](Config& c) { return std::exchange(c.frame_cap, 60u) != 60u; };
  EXPECT_TRUE(settings.change_if_needed(cap_60));
  EXPECT_EQ(testing::read_text(config_path()), by_hand);

  std::filesystem::remove(config_path());
  EXPECT_TRUE(settings.change_if_needed(cap_60));
  EXPECT_EQ(config_on_disk(), settings.get());
  EXPECT_TRUE(config_on_disk().setup_done);
}

// The settings windows as a user meets them when config.json changes while
// one is open: each window's step that saves, after the file was changed by
// hand, in another window of the same process or by another process. The
// file then holds both changes and nothing else of the saving window's
// record, and the saving window's controls show what it holds.

// The windows of one case: a home with a runner of Pommel's, a stand-in for
// the code host whose download of Quillet's Wexmoor waits until the test
// lets it go, and the application of the window that saves.
struct Scene {
  explicit Scene(Edition e) : edition(e) {
    const std::string asset = "/dl/wexmoor-quillet-x86_64-freebsd";
    const std::string url = server.base_url() + asset;
    server.route("/repos/tessfold/quillet/releases",
                 HttpReply::json(fmt::format(R"([{{"tag_name": "studio-v1.0", "assets": [{{"browser_download_url": "{0}"}}]}},
                                                {{"tag_name": "v1.0", "assets": [{{"browser_download_url": "{0}"}}]}}])",
                                             url)));
    server.route(asset, [this](const testing::HttpRequest&) {
      download.wait();
      return HttpReply::text("#!/bin/sh\n");
    });
  }
  // The setup assistant's window, built in the scene's application.
  SetupDriver assistant() {
    if (!setup_window()) build_setup_assistant(app);
    return SetupDriver{setup_window()};
  }
  // The edition's main window, built in the scene's application the first
  // time.
  GtkWidget* main_window() {
    if (!window) window = open_main_window(app);
    return window;
  }
  static GtkWidget* open_main_window(GtkApplication* app) {
    if (is_studio()) show_studio_window(app);
    else show_main_window(app);
    return GTK_WIDGET(windows_of(app).front());
  }

  testing::ScopedEdition edition;
  SetupHome home;
  Path runner = home.add_runner("wexmoor-2.1", "Wexmoor 2.1");
  testing::HttpServer server;
  testing::Gate download;  // opens before the server stops
  testing::ScopedEndpoints endpoints{home.home / "endpoints", server, {"github_api"}};
  TestApplication app;
  GtkWidget* window = nullptr;
};

// What an assistant's Wexmoor and advanced pages show.
std::vector<std::string> assistant_shows(const SetupDriver& s) {
  std::vector<std::string> shown = shown_settings(s.page_widget("wexmoor"));
  for (std::string& line : shown_settings(s.page_widget("advanced"))) shown.push_back(std::move(line));
  GtkWidget* status = find(s.page_widget("wexmoor"), [](GtkWidget* w) {
    return GTK_IS_LABEL(w) && (label_text(w).starts_with("Using ") || label_text(w) == "No Wexmoor found yet");
  });
  shown.push_back(status ? label_text(status) : "no status");
  return shown;
}

// The controls of `root`, once they show what a window of the same kind
// built now from the file shows.
void expect_shows_the_file(GtkWidget* root, bool assistant) {
  TestApplication fresh;
  if (assistant) build_setup_assistant(fresh);
  GtkWidget* built = assistant ? GTK_WIDGET(windows_of(fresh).front()) : Scene::open_main_window(fresh);
  if (assistant) EXPECT_EQ(assistant_shows(SetupDriver{GTK_WINDOW(root)}), assistant_shows(SetupDriver{GTK_WINDOW(built)}));
  else EXPECT_EQ(shown_settings(root), shown_settings(built));
}

struct Saver {
  const char* name;
  Edition edition;
  // Opens the window and brings it to the step that saves.
  std::function<void(Scene&)> open;
  // Takes the step, and returns once it is saved.
  std::function<void(Scene&)> save;
  // What the step stores.
  std::function<void(Config&, const Scene&)> stores;
  // Whether its window is left open to be looked at (an assistant, a main
  // window); none for a save made once the window has closed.
  std::optional<bool> looked_at_as_assistant;
};

struct Changer {
  const char* name;
  // Changes config.json while the saving window is open.
  std::function<void(Scene&)> change;
  // Whether the file holds the change.
  std::function<bool(const Config&)> landed;
};

// The Wexmoor download, started once a runner was chosen, runs on while
// the assistant finishes.
void download_then_finish(Scene& scene) {
  SetupDriver s = scene.assistant();
  ASSERT_TRUE(s.go_to("wexmoor"));
  select(find_row(s.page_widget("wexmoor"), "Wexmoor from Pommel"), 1);
  click(find_button(s.page_widget("wexmoor"), "Download Quillet's Wexmoor"));
  ASSERT_TRUE(iterate_until([&] { return scene.server.hits("/dl/wexmoor-quillet-x86_64-freebsd") == 1; }));
  ASSERT_TRUE(s.go_to("desktop"));
  click(s.next());  // Finish
  ASSERT_EQ(setup_window(), nullptr);
}

void download_ends(Scene& scene) {
  scene.download.open();
  ASSERT_TRUE(iterate_until([] { return config_on_disk().wexmoor.empty(); }));
}

const std::vector<Saver>& savers() {
  static const std::vector<Saver> list = {
      {"PlayerAssistantRunnerChoice", Edition::Player,
       [](Scene& scene) { ASSERT_TRUE(scene.assistant().go_to("wexmoor")); },
       [](Scene& scene) { select(find_row(scene.assistant().page_widget("wexmoor"), "Wexmoor from Pommel"), 1); },
       [](Config& c, const Scene& scene) { c.wexmoor = scene.runner.string(); }, true},
      {"PlayerAssistantAdvancedSwitch", Edition::Player,
       [](Scene& scene) { ASSERT_TRUE(scene.assistant().go_to("advanced")); },
       [](Scene& scene) { set_switch(find_row(scene.assistant().root(), "Keep the pointer in the window"), true); },
       [](Config& c, const Scene&) { c.extra_env.insert_or_assign("WEXMOOR_CONFINE_POINTER", "1"); }, true},
      {"PlayerAssistantDownloadAfterFinish", Edition::Player, download_then_finish, download_ends,
       [](Config& c, const Scene&) { c.wexmoor.clear(); }, std::nullopt},
      {"StudioAssistantDownloadAfterFinish", Edition::Studio, download_then_finish, download_ends,
       [](Config& c, const Scene&) { c.wexmoor.clear(); }, std::nullopt},
      {"StudioAssistantFinish", Edition::Studio,
       [](Scene& scene) { ASSERT_TRUE(scene.assistant().go_to("desktop")); },
       [](Scene& scene) {
         click(scene.assistant().next());  // Finish
         ASSERT_EQ(setup_window(), nullptr);
       },
       [](Config& c, const Scene&) { c.setup_done = true; }, std::nullopt},
      {"PlayerWindowSwitch", Edition::Player, [](Scene& scene) { scene.main_window(); },
       [](Scene& scene) { set_switch(find_row(scene.main_window(), "VSync"), true); },
       [](Config& c, const Scene&) { c.vsync = true; }, false},
      {"StudioWindowSwitch", Edition::Studio, [](Scene& scene) { scene.main_window(); },
       [](Scene& scene) { set_switch(find_row(scene.main_window(), "VSync"), false); },
       [](Config& c, const Scene&) { c.vsync = false; }, false},
  };
  return list;
}

const std::vector<Changer>& changers() {
  static const std::vector<Changer> list = {
      {"ByHand",
       [](Scene&) {
         nlohmann::json edited = nlohmann::json::parse(serialize_config(config_on_disk()));
         edited["frame_cap"] = 60;
         edited["extra_env"] = {{"HAND", "edited"}, {"WEXMOOR_DECORATIONS", "server"}};
         edited["launch_args"] = {"--hand"};
         testing::write_text(config_path(), edited.dump());
       },
       [](const Config& c) {
         return c.frame_cap == 60 && c.launch_args == std::vector<std::string>{"--hand"} &&
                c.extra_env.contains("HAND") && c.extra_env.contains("WEXMOOR_DECORATIONS");
       }},
      {"InAnotherWindow",
       [](Scene&) {
         TestApplication other;
         set_switch(find_row(Scene::open_main_window(other), "MangoHud"), true);
       },
       [](const Config& c) { return c.mangohud; }},
      {"ByAnotherProcess",
       [](Scene&) {
         std::vector<std::string> args = {R"({"frame_cap": 60, "extra_env": {"WEXMOOR_DECORATIONS": "server"}})"};
         if (is_studio()) args.insert(args.begin(), "--studio");
         const testing::RunResult run = testing::run_program(testing::test_program("save_settings"), args);
         EXPECT_EQ(run.exit_code, 0) << run.err;
       },
       [](const Config& c) { return c.frame_cap == 60 && c.extra_env.contains("WEXMOOR_DECORATIONS"); }},
  };
  return list;
}

struct SaveCase {
  size_t saver;
  size_t changer;
};

void PrintTo(const SaveCase& c, std::ostream* out) {
  *out << savers()[c.saver].name << ", " << changers()[c.changer].name;
}

class ASaveOverAChangedFile : public ::testing::TestWithParam<SaveCase> {};

TEST_P(ASaveOverAChangedFile, KeepsTheChangeAndShowsTheFile) {
  const Saver& saver = savers()[GetParam().saver];
  const Changer& changer = changers()[GetParam().changer];
  Scene scene(saver.edition);
  saver.open(scene);
  ASSERT_FALSE(HasFatalFailure());
  changer.change(scene);
  ASSERT_FALSE(HasFatalFailure());
  const Config before = config_on_disk();
  ASSERT_TRUE(changer.landed(before));
  saver.save(scene);
  ASSERT_FALSE(HasFatalFailure());

  Config expected = before;
  saver.stores(expected, scene);
  EXPECT_EQ(config_on_disk(), expected);
  if (saver.looked_at_as_assistant) {
    GtkWidget* root = *saver.looked_at_as_assistant ? scene.assistant().root() : scene.main_window();
    expect_shows_the_file(root, *saver.looked_at_as_assistant);
  }
  scene.download.open();
}

std::vector<SaveCase> save_cases() {
  std::vector<SaveCase> cases;
  for (size_t saver = 0; saver < savers().size(); ++saver)
    for (size_t changer = 0; changer < changers().size(); ++changer) cases.push_back({saver, changer});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Windows, ASaveOverAChangedFile, ::testing::ValuesIn(save_cases()),
                         [](const ::testing::TestParamInfo<SaveCase>& info) {
                           return std::string(savers()[info.param.saver].name) + "_" +
                                  changers()[info.param.changer].name;
                         });

// What a window does with its settings (a launch, a check, a change) it
// does to what config.json holds when the user acts, after the file was
// changed while the window was open; and a take-over changes only what the
// file changed, so that text being typed elsewhere stays.

// A home with an installed client and the fake Wexmoor as the managed copy
// (LaunchWorld), Roblox's game services knowing no game, and the edition's
// main window, opened on `before` of the world's settings.
struct ActScene {
  explicit ActScene(Edition e, const std::function<void(Config&, const ActScene&)>& before) : edition(e) {
    before(world.config, *this);
    world.save();
    window = Scene::open_main_window(app);
  }
  // The main window's page of that name, made the one shown.
  GtkWidget* page(const char* name) const {
    adw_view_stack_set_visible_child_name(ADW_VIEW_STACK(find_of_type(window, ADW_TYPE_VIEW_STACK)), name);
    return view_stack_page(window, name);
  }

  testing::ScopedEdition edition;
  LaunchWorld world;
  testing::HttpServer roblox;
  testing::ScopedEndpoints endpoints{world.home / "endpoints", roblox, {"roblox_apis", "roblox_games"}};
  TestApplication app;
  GtkWidget* window = nullptr;
};

// config.json edited as a user would, in place.
void edit_by_hand(const std::function<void(nlohmann::json&)>& edit) {
  nlohmann::json edited = nlohmann::json::parse(serialize_config(config_on_disk()));
  edit(edited);
  testing::write_text(config_path(), edited.dump(2));
}

struct ActCase {
  std::string name;
  Edition edition;
  // What config.json holds as the window opens (the world's record, changed).
  std::function<void(Config&, const ActScene&)> before;
  // What the user does before the file changes (text typed, not applied).
  std::function<void(ActScene&)> meanwhile;
  // Changes config.json while the window is open.
  std::function<void(ActScene&)> change;
  // What the user then does, and what must hold after it.
  std::function<void(ActScene&)> act;
  std::function<void(ActScene&)> expect;
};

void PrintTo(const ActCase& c, std::ostream* out) { *out << c.name; }

void nothing(Config&, const ActScene&) {}
void nothing_yet(ActScene&) {}

std::string entry_text(GtkWidget* root, std::string_view title) { return entry_row_text(row(root, title)); }
void type_text(GtkWidget* root, std::string_view title, const char* text) {
  gtk_editable_set_text(GTK_EDITABLE(row(root, title)), text);
}

// The launches: Play and "Open Roblox Studio" after `quillet wexmoor` has
// put a Wexmoor in place of a missing one, and after a FastFlag was added by
// hand.
std::vector<ActCase> launch_cases() {
  struct Starter {
    const char* name;
    Edition edition;
    const char* page;  // the front page
    const char* button;
  };
  struct FileChange {
    const char* name;
    std::function<void(Config&, const ActScene&)> before;
    std::function<void(ActScene&)> change;
    // What the launch must have used, once it has ended.
    std::function<void(ActScene&)> used;
  };
  const Starter starters[] = {{"Play", Edition::Player, "play", "Play"},
                              {"OpenRobloxStudio", Edition::Studio, "studio", "Open Roblox Studio"}};
  const FileChange changes[] = {
      {"WexmoorInstalled",
       [](Config& c, const ActScene& s) { c.wexmoor = (s.world.home / "gone" / "wexmoor").string(); },
       [](ActScene&) {
         const testing::RunResult run =
             testing::run_program(is_studio() ? testing::studio_program() : testing::player_program(),
                                  {"wexmoor", testing::fake_wexmoor_program()});
         ASSERT_EQ(run.exit_code, 0) << run.err;
         ASSERT_EQ(config_on_disk().wexmoor, "");
       },
       [](ActScene& s) {
         const auto calls = s.world.wexmoor->calls();
         EXPECT_TRUE(std::ranges::any_of(calls, [](const testing::FakeCall& c) { return c.args.at(0) == "run"; }))
             << "the managed Wexmoor did not run Roblox";
       }},
      {"FastFlagAddedByHand", nothing,
       [](ActScene&) { edit_by_hand([](nlohmann::json& c) { c["flags"]["FIntDebugForceMSAASamples"] = 4; }); },
       [](ActScene&) {
         const Path written = app_bundle_path(kWorldUpload) / "Contents/MacOS/ClientSettings/ClientAppSettings.json";
         const std::string text = testing::read_text(written);
         const nlohmann::json flags = nlohmann::json::parse(text, nullptr, false);
         EXPECT_TRUE(flags.is_object() && flags.value("FIntDebugForceMSAASamples", 0) == 4) << text;
       }},
  };
  std::vector<ActCase> cases;
  for (const Starter& starter : starters)
    for (const FileChange& change : changes)
      cases.push_back({std::string(starter.name) + "_" + change.name, starter.edition, change.before, nothing_yet,
                       change.change,
                       [starter](ActScene& s) { click(find_button(s.page(starter.page), starter.button)); },
                       [starter, used = change.used](ActScene& s) {
                         // The front page says what the launch uses.
                         const std::string description = shown_description(s.page(starter.page));
                         EXPECT_EQ(description.substr(description.find('\n') + 1),
                                   "Wexmoor: " + managed_runtime_path().string());
                         gtk_window_destroy(GTK_WINDOW(s.window));
                         ASSERT_TRUE(run_until_released(s.app));
                         used(s);
                       }});
  return cases;
}

const std::vector<ActCase>& act_cases() {
  static const std::vector<ActCase> list = [] {
    std::vector<ActCase> cases = launch_cases();
    cases.push_back(
        {"ProfileAddedAfterItsRemovalByHand", Edition::Player,
         [](Config& c, const ActScene&) {
           for (uint64_t place : {555, 666, 888}) {
             c.profiles.emplace_back();
             c.profiles.back().place_id = place;
             c.profiles.back().name = fmt::format("Game {}", place);
           }
         },
         nothing_yet,
         [](ActScene&) {
           edit_by_hand([](nlohmann::json& c) {
             nlohmann::json kept = nlohmann::json::array();
             for (const nlohmann::json& p : c["profiles"])
               if (p["place_id"] != 666) kept.push_back(p);
             c["profiles"] = kept;
           });
         },
         [](ActScene& s) { apply_text(row(s.page("profiles"), "Game link or place ID"), "666"); },
         [](ActScene& s) {
           const auto places = [] {
             std::vector<uint64_t> out;
             for (const Profile& p : config_on_disk().profiles) out.push_back(p.place_id);
             return out;
           };
           const std::vector<uint64_t> expected{555, 888, 666};
           iterate_until([&] { return places() == expected; }, 30s);
           EXPECT_EQ(places(), expected);
           EXPECT_EQ(config_on_disk().profiles.back().name, "Place 666");
           const auto listed = [&] {
             std::vector<std::string> out;
             for (GtkWidget* r : find_all(s.page("profiles"), is_boxed_list_expander))
               if (visible(r)) out.push_back(label_text(boxed_list_expander_subtitle(r)));
             return out;
           };
           const std::vector<std::string> rows{"Place 555", "Place 888", "Place 666"};
           iterate_until([&] { return listed() == rows; }, 10s);
           EXPECT_EQ(listed(), rows);
           EXPECT_EQ(toasts_below(s.window), std::vector<std::string>{});
         }});
    cases.push_back({"FastPresetAfterTheFileWasDeleted", Edition::Player,
                     [](Config& c, const ActScene&) {
                       for (const FlagPreset& preset : FLAG_PRESETS)
                         if (preset.fast_value) c.flags[std::string(preset.name)] = *preset.fast_value;
                     },
                     nothing_yet, [](ActScene&) { std::filesystem::remove(config_path()); },
                     [](ActScene& s) { click(find_button(s.page("settings"), "Fast preset")); },
                     [](ActScene& s) {
                       ASSERT_TRUE(std::filesystem::exists(config_path()));
                       EXPECT_EQ(config_on_disk(), s.world.config);
                       EXPECT_EQ(toasts_below(s.window),
                                 std::vector<std::string>{"Anti-aliasing and grass turned off"});
                     }});
    cases.push_back({"PlayerTextTypedAcrossATakeOver", Edition::Player, nothing,
                     [](ActScene& s) {
                       type_text(s.page("settings"), "Own application ID (optional)", "123456789");
                       type_text(s.page("settings"), "Wexmoor binary (blank: Quillet's own, then PATH)", "/typed");
                     },
                     [](ActScene&) {
                       edit_by_hand([](nlohmann::json& c) {
                         c["frame_cap"] = 60;
                         c["wexmoor"] = "/by/hand";
                       });
                     },
                     [](ActScene& s) { set_switch(row(s.page("settings"), "VSync"), true); },
                     [](ActScene& s) {
                       GtkWidget* page = s.page("settings");
                       EXPECT_EQ(entry_text(page, "Own application ID (optional)"), "123456789");
                       EXPECT_EQ(entry_text(page, "Wexmoor binary (blank: Quillet's own, then PATH)"), "/by/hand");
                       EXPECT_EQ(spin_row_get_value(row(page, "Frame cap")), 60);
                       Config expected = s.world.config;
                       expected.frame_cap = 60;
                       expected.wexmoor = "/by/hand";
                       expected.vsync = true;
                       EXPECT_EQ(config_on_disk(), expected);
                     }});
    cases.push_back(
        {"StudioTextTypedAcrossATakeOver", Edition::Studio, nothing,
         [](ActScene& s) {
           type_text(s.page("advanced"), "Arguments", "--typed 'two words'");
           type_text(s.page("settings"), "Wexmoor binary (blank: Quillet Studio's own, then PATH)", "/typed");
         },
         [](ActScene&) {
           edit_by_hand([](nlohmann::json& c) {
             c["flags"]["FFlagByHand"] = true;
             c["wexmoor"] = "/by/hand";
           });
         },
         [](ActScene& s) { apply_text(row(s.page("advanced"), "Add a variable: NAME=value"), "HAND=1"); },
         [](ActScene& s) {
           EXPECT_EQ(entry_text(s.page("advanced"), "Arguments"), "--typed 'two words'");
           EXPECT_EQ(entry_text(s.page("settings"), "Wexmoor binary (blank: Quillet Studio's own, then PATH)"),
                     "/by/hand");
           Config expected = s.world.config;
           expected.flags["FFlagByHand"] = true;
           expected.wexmoor = "/by/hand";
           expected.extra_env = {{"HAND", "1"}};
           EXPECT_EQ(config_on_disk(), expected);
         }});
    return cases;
  }();
  return list;
}

class ActingOnAChangedFile : public ::testing::TestWithParam<ActCase> {};

TEST_P(ActingOnAChangedFile, UsesWhatTheFileHoldsNow) {
  const ActCase& c = GetParam();
  ActScene scene(c.edition, c.before);
  c.meanwhile(scene);
  c.change(scene);
  ASSERT_FALSE(HasFatalFailure());
  c.act(scene);
  c.expect(scene);
}

INSTANTIATE_TEST_SUITE_P(Windows, ActingOnAChangedFile, ::testing::ValuesIn(act_cases()),
                         [](const ::testing::TestParamInfo<ActCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quillet::ui
