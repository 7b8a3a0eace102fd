#pragma once
// The edition of the running program. `main` records it once, before any
// thread exists; everything else only reads it. An unrecorded edition reads as
// the player edition.

#include <string>
#include <string_view>

namespace quillet {

enum class Edition { Player = 0, Studio = 1 };

// Records the edition. Called once, first thing in main.
void set_edition(Edition edition);
Edition edition();
// Tests run both editions in one process; only they may switch it.
void force_edition_for_testing(Edition edition);
inline bool is_studio() { return edition() == Edition::Studio; }

// "quillet" or "quillet-studio": the program's name at the start of messages,
// and the word that names the edition's directories.
std::string_view program_name();
// "Roblox" or "Roblox Studio".
std::string_view product_name();

// The player's reverse-domain identifier; Studio's adds ".studio". Also the
// application object's identifier and the icon name.
std::string application_id(Edition edition);
std::string application_id();
// The link handler entry's identifier: the player's id + ".player", or the
// player's id + ".studio.editor".
std::string link_handler_id(Edition edition);
std::string link_handler_id();

}  // namespace quillet
