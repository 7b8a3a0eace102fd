// The FastFlags group of the player's Settings page, driven through its real
// switches, value fields and Fast preset button: what each stored value
// shows, what each change writes, and that the preset writes only what the
// file does not already hold.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "base/config.h"
#include "base/fast_flags.h"
#include "base/paths.h"
#include "support/ui/harness.h"
#include "support/ui/pages.h"
#include "support/ui/world.h"

namespace quillet::ui {
namespace {

using namespace quillet::testing::ui;
using nlohmann::json;

const FlagPreset& preset(std::string_view name) {
  const FlagPreset* found = find_flag_preset(name);
  if (!found) std::abort();
  return *found;
}

class FlagsGroup : public ::testing::Test {
 protected:
  // Opens the window on a record whose `flags` are `flags`.
  void open(FlagMap flags) {
    world_.config.flags = std::move(flags);
    world_.save();
    window_ = std::make_unique<MainWindow>();
    page_ = window_->settings();
  }
  GtkWidget* toggle(std::string_view name) { return find_of_type(row(page_, preset(name).label), GTK_TYPE_SWITCH); }
  GtkWidget* field(std::string_view name) {
    return find_of_type(row(page_, preset(name).label), GTK_TYPE_SPIN_BUTTON);
  }
  bool on(std::string_view name) { return gtk_switch_get_active(GTK_SWITCH(toggle(name))); }
  double shown(std::string_view name) { return gtk_spin_button_get_value(GTK_SPIN_BUTTON(field(name))); }
  void set(std::string_view name, bool on) { gtk_switch_set_active(GTK_SWITCH(toggle(name)), on); }
  void set_value(std::string_view name, double value) {
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(field(name)), value);
  }
  FlagMap stored() { return config_on_disk().flags; }

  LaunchWorld world_;
  testing::ScopedEnv no_tools_{"PATH", "/nonexistent"};
  std::unique_ptr<MainWindow> window_;
  GtkWidget* page_ = nullptr;
};

TEST_F(FlagsGroup, AnOnOffFlagStoredAsFalseIsOnAndSwitchesToTrue) {
  open({{"DFFlagDebugPauseVoxelizer", false}, {"FFlagDebugSkyGray", nullptr}});
  EXPECT_TRUE(on("DFFlagDebugPauseVoxelizer"));
  EXPECT_TRUE(on("FFlagDebugSkyGray"));
  EXPECT_FALSE(on("DFFlagTextureQualityOverrideEnabled"));
  set("DFFlagDebugPauseVoxelizer", false);
  EXPECT_EQ(stored(), (FlagMap{{"FFlagDebugSkyGray", nullptr}}));
  set("DFFlagDebugPauseVoxelizer", true);
  EXPECT_EQ(stored(), (FlagMap{{"DFFlagDebugPauseVoxelizer", true}, {"FFlagDebugSkyGray", nullptr}}));
}

TEST_F(FlagsGroup, WholeNumberFlagsShowWhatTheyCanAndWriteOnlyWhenChanged) {
  open({{"DFIntTextureQualityOverride", 4},
        {"FIntDebugForceMSAASamples", 2.5},        // a fraction
        {"DFIntDebugFRMQualityLevelOverride", 250000},  // above the field's range
        {"DFIntCSGLevelOfDetailSwitchingDistance", json::parse("1e2")},
        {"DFIntCSGLevelOfDetailSwitchingDistanceL12", json::parse("18446744073709551615")},
        {"DFIntCSGLevelOfDetailSwitchingDistanceL23", "12"}});
  const std::string saved = testing::read_text(config_path());

  // Stored as 4: shown, editable.
  EXPECT_TRUE(on("DFIntTextureQualityOverride"));
  EXPECT_EQ(shown("DFIntTextureQualityOverride"), 4);
  EXPECT_TRUE(sensitive(field("DFIntTextureQualityOverride")));
  // A fraction: on, with the fast value in the field.
  EXPECT_TRUE(on("FIntDebugForceMSAASamples"));
  EXPECT_EQ(shown("FIntDebugForceMSAASamples"), 1);
  // Above 100000: the field's limit.
  EXPECT_EQ(shown("DFIntDebugFRMQualityLevelOverride"), 100000);
  // An exponent, a number beyond the signed range, a text: on, showing 0.
  for (const char* name : {"DFIntCSGLevelOfDetailSwitchingDistance", "DFIntCSGLevelOfDetailSwitchingDistanceL12",
                           "DFIntCSGLevelOfDetailSwitchingDistanceL23"}) {
    EXPECT_TRUE(on(name)) << name;
    EXPECT_EQ(shown(name), 0) << name;
  }
  // Absent: the fast value (or 0) in a field that cannot be edited.
  EXPECT_FALSE(on("FIntFRMMaxGrassDistance"));
  EXPECT_EQ(shown("FIntFRMMaxGrassDistance"), 0);
  EXPECT_FALSE(sensitive(field("FIntFRMMaxGrassDistance")));
  EXPECT_FALSE(on("DFIntCSGLevelOfDetailSwitchingDistanceL34"));
  EXPECT_FALSE(sensitive(field("DFIntCSGLevelOfDetailSwitchingDistanceL34")));
  // Nothing was rewritten by showing them.
  iterate_for(20ms);
  EXPECT_EQ(testing::read_text(config_path()), saved);

  // A field whose switch is off keeps its value to itself...
  set_value("DFIntCSGLevelOfDetailSwitchingDistanceL34", 300);
  EXPECT_EQ(testing::read_text(config_path()), saved);
  // ...until the switch is turned on, which stores the value shown.
  set("DFIntCSGLevelOfDetailSwitchingDistanceL34", true);
  EXPECT_TRUE(sensitive(field("DFIntCSGLevelOfDetailSwitchingDistanceL34")));
  EXPECT_EQ(stored().at("DFIntCSGLevelOfDetailSwitchingDistanceL34"), 300);
  EXPECT_TRUE(stored().at("DFIntCSGLevelOfDetailSwitchingDistanceL34").is_number_integer());
  // The fraction and the large number stay until their rows change.
  EXPECT_EQ(stored().at("FIntDebugForceMSAASamples"), 2.5);
  EXPECT_EQ(stored().at("DFIntDebugFRMQualityLevelOverride"), 250000);
  set_value("DFIntDebugFRMQualityLevelOverride", 21);
  EXPECT_EQ(stored().at("DFIntDebugFRMQualityLevelOverride"), 21);
  // Off takes the flag out; the field goes insensitive and keeps its value.
  set("DFIntTextureQualityOverride", false);
  EXPECT_FALSE(stored().contains("DFIntTextureQualityOverride"));
  EXPECT_FALSE(sensitive(field("DFIntTextureQualityOverride")));
  EXPECT_EQ(shown("DFIntTextureQualityOverride"), 4);
}

TEST_F(FlagsGroup, TheFastPresetTurnsOnTheFastFlagsAndLeavesTheRestAlone) {
  open({{"FIntFRMMaxGrassDistance", 500},
        {"DFIntTextureQualityOverride", 2},
        {"FFlagNotOurs", "kept"},
        {"FIntUnknownOne", 7}});
  click(find_button(page_, "Fast preset"));
  EXPECT_EQ(stored(), (FlagMap{{"DFIntTextureQualityOverride", 2},
                               {"FFlagNotOurs", "kept"},
                               {"FIntDebugForceMSAASamples", 1},
                               {"FIntFRMMaxGrassDistance", 0},
                               {"FIntFRMMinGrassDistance", 0},
                               {"FIntGrassMovementReducedMotionFactor", 0},
                               {"FIntUnknownOne", 7}}));
  for (const char* name : {"FIntDebugForceMSAASamples", "FIntFRMMaxGrassDistance", "FIntFRMMinGrassDistance",
                           "FIntGrassMovementReducedMotionFactor"}) {
    EXPECT_TRUE(on(name)) << name;
    EXPECT_TRUE(sensitive(field(name))) << name;
  }
  EXPECT_EQ(shown("FIntDebugForceMSAASamples"), 1);
  EXPECT_EQ(window_->toasts(), std::vector<std::string>{"Anti-aliasing and grass turned off"});
  // Keys the table does not know are never shown.
  EXPECT_FALSE(find_row(page_, "FFlagNotOurs"));
}

TEST_F(FlagsGroup, TheFastPresetOverAFastRecordWritesNothing) {
  open({{"FIntDebugForceMSAASamples", 1},
        {"FIntFRMMaxGrassDistance", 0},
        {"FIntFRMMinGrassDistance", 0},
        {"FIntGrassMovementReducedMotionFactor", 0},
        {"FFlagNotOurs", 3}});
  const struct stat before = [] {
    struct stat st {};
    ::stat(config_path().c_str(), &st);
    return st;
  }();
  const std::string saved = testing::read_text(config_path());
  click(find_button(page_, "Fast preset"));
  iterate_for(20ms);
  struct stat after {};
  ::stat(config_path().c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);  // never replaced
  EXPECT_EQ(testing::read_text(config_path()), saved);
  EXPECT_EQ(window_->toasts(), std::vector<std::string>{"Anti-aliasing and grass turned off"});
}

// What the file holds when the preset is clicked decides what it writes:
// here a hand edit has taken a fast flag away since the window read a fast
// record, and the preset puts it back, keeps the edit's other change, and
// shows the flag on.
TEST_F(FlagsGroup, TheFastPresetWritesWhatAFileChangedSinceLacks) {
  const FlagMap fast = {{"FIntDebugForceMSAASamples", 1},
                        {"FIntFRMMaxGrassDistance", 0},
                        {"FIntFRMMinGrassDistance", 0},
                        {"FIntGrassMovementReducedMotionFactor", 0}};
  open(fast);
  json edited = json::parse(serialize_config(config_on_disk()));
  edited["flags"].erase("FIntFRMMaxGrassDistance");
  edited["frame_cap"] = 60;
  testing::write_text(config_path(), edited.dump());

  click(find_button(page_, "Fast preset"));
  EXPECT_EQ(stored(), fast);
  EXPECT_EQ(config_on_disk().frame_cap, 60u);
  EXPECT_TRUE(on("FIntFRMMaxGrassDistance"));
  EXPECT_EQ(window_->toasts(), std::vector<std::string>{"Anti-aliasing and grass turned off"});
}

// A row that is on and already shows its fast value fires nothing when the
// preset sets it, while the record may hold something else there (a stored
// 1.5 is shown as the fast value 1). The preset then stores what the row
// shows, so that the record holds the preset the toast announces.
TEST_F(FlagsGroup, TheFastPresetReplacesAStoredFractionThatTheRowShowsAsItsFastValue) {
  open({{"FIntDebugForceMSAASamples", 1.5},
        {"FIntFRMMaxGrassDistance", 0.0},
        {"FIntFRMMinGrassDistance", false},
        {"FIntGrassMovementReducedMotionFactor", 0}});
  EXPECT_EQ(shown("FIntDebugForceMSAASamples"), 1);
  click(find_button(page_, "Fast preset"));
  const FlagMap flags = stored();
  EXPECT_EQ(flags, (FlagMap{{"FIntDebugForceMSAASamples", 1},
                            {"FIntFRMMaxGrassDistance", 0},
                            {"FIntFRMMinGrassDistance", 0},
                            {"FIntGrassMovementReducedMotionFactor", 0}}));
  for (const auto& [name, value] : flags) EXPECT_TRUE(value.is_number_integer()) << name;
}

// Each kind of change the group makes, while the settings directory cannot
// be written or config.json cannot be read: the rows show what is stored
// again, config.json stays as it was, and the failure toast is all the
// window says (the preset's toast never shows). Once the settings can be
// saved, the preset is saved whole and says so.
TEST_F(FlagsGroup, AChangeThatCannotBeSavedIsTakenBackOnItsRow) {
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"an on/off switch off", [this] { set("FFlagDebugSkyGray", false); }},
      {"an on/off switch on", [this] { set("DFFlagDebugPauseVoxelizer", true); }},
      {"a whole-number switch off", [this] { set("DFIntTextureQualityOverride", false); }},
      {"a whole-number switch on", [this] { set("FIntFRMMaxGrassDistance", true); }},
      {"a value", [this] { set_value("DFIntTextureQualityOverride", 7); }},
      {"the Fast preset", [this] { click(find_button(page_, "Fast preset")); }},
  };
  for (SavesFail::Way way : {SavesFail::Way::ReadOnlyDirectory, SavesFail::Way::BrokenFile}) {
    SCOPED_TRACE(describe(way));
    open({{"FFlagDebugSkyGray", true}, {"DFIntTextureQualityOverride", 4}, {"FIntDebugForceMSAASamples", 2}});
    GtkWidget* group = gtk_widget_get_ancestor(row(page_, preset("FFlagDebugSkyGray").label),
                                               ADW_TYPE_PREFERENCES_GROUP);
    std::optional<SavesFail> failing(std::in_place, way, R"({"vsync": "yes"})");
    if (!failing->possible()) GTEST_SKIP() << "this system lets the test write into a read-only directory";
    const std::string saved = failing->saved, why = failing->why;
    const std::vector<std::string> shown = shown_settings(group);
    std::vector<std::string> toasts;
    for (const Step& step : steps) {
      step.change();
      toasts.push_back("Could not save the settings: " + why);
      EXPECT_EQ(settled_settings(group, shown), shown) << step.what;
      EXPECT_EQ(window_->toasts(), toasts) << step.what;
      EXPECT_EQ(testing::read_text(config_path()), saved) << step.what;
    }

    failing.reset();
    if (way == SavesFail::Way::BrokenFile) testing::write_text(config_path(), serialize_config(world_.config));
    click(find_button(page_, "Fast preset"));
    toasts.push_back("Anti-aliasing and grass turned off");
    EXPECT_EQ(window_->toasts(), toasts);
    EXPECT_EQ(stored(), (FlagMap{{"DFIntTextureQualityOverride", 4},
                                 {"FFlagDebugSkyGray", true},
                                 {"FIntDebugForceMSAASamples", 1},
                                 {"FIntFRMMaxGrassDistance", 0},
                                 {"FIntFRMMinGrassDistance", 0},
                                 {"FIntGrassMovementReducedMotionFactor", 0}}));
    MainWindow fresh;
    const std::vector<std::string> stored_shown = shown_settings(
        gtk_widget_get_ancestor(row(fresh.settings(), preset("FFlagDebugSkyGray").label), ADW_TYPE_PREFERENCES_GROUP));
    EXPECT_EQ(settled_settings(group, stored_shown), stored_shown);
  }
}

}  // namespace
}  // namespace quillet::ui
