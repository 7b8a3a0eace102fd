#pragma once
// A home for setup assistant tests: private XDG directories (the system's
// data directories too, so that xdg-mime and the desktop entries see only
// this home), no Wexmoor on PATH, Pommel's runners looked for in this home,
// and inside a Flatpak or not.

#include <string>

#include "base/paths.h"
#include "desktop/desktop.h"
#include "platform/spawn.h"
#include "provision/runners.h"
#include "support/test_env.h"

namespace quillet::testing::ui {

struct SetupHome {
  explicit SetupHome(bool flatpak = false) {
    if (flatpak) write_text(flatpak_info, "[Application]\n");
    set_flatpak_info_path_for_testing(flatpak_info);
  }
  ~SetupHome() { set_flatpak_info_path_for_testing({}); }
  SetupHome(const SetupHome&) = delete;

  // A runner of Pommel's normal install (or its Flatpak's) in the folder
  // `folder`, named `label`; its executable's path.
  Path add_runner(const std::string& folder, const std::string& label, bool pommel_flatpak = false) const {
    const Path runners = runner_folders()[pommel_flatpak ? 1 : 0].path;
    write_text(runners / folder / "runner.toml", "name = \"" + label + "\"\nexecutable = \"wexmoor\"\n");
    write_text(runners / folder / "wexmoor", "#!/bin/sh\n");
    return runners / folder / "wexmoor";
  }

  // Another program as the default handler of the edition's links, as the
  // real xdg-mime records it; its desktop entry's name.
  std::string other_link_handler() const {
    const std::string name = "other-launcher.desktop";
    const auto schemes = link_schemes();
    write_text(applications_dir() / name,
               "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\nMimeType=" +
                   std::string(schemes[0]) + ";" + std::string(schemes[1]) + ";\n");
    auto set = run_captured(command("xdg-mime", {"default", name, std::string(schemes[0]), std::string(schemes[1])}));
    EXPECT_TRUE(set && set->status.success());
    return name;
  }

  ScopedHome home;
  ScopedEnv system_dirs{"XDG_DATA_DIRS", (home / "system").string()};
  ScopedEnv path{"PATH", "/usr/bin:/bin"};
  ScopedEnv host_data{"HOST_XDG_DATA_HOME", std::nullopt};
  ScopedEnv no_debug{"QUILLET_DEBUG", std::nullopt};
  Path flatpak_info = home / "flatpak-info";
};

}  // namespace quillet::testing::ui
