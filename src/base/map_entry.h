#pragma once
// Entries of the settings' FastFlags and environment maps as a person types
// them on one line, and the flags of a pasted JSON object. Pure functions.

#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/config.h"
#include "base/result.h"

namespace quillet {

// A FastFlag written as Name=Value or Name:Value (the first "=" or ":"
// splits). The name is trimmed, loses its leading and trailing double
// quotation marks and is trimmed again; it must then be non-empty and hold no
// white space. The value text is trimmed, loses its trailing commas and is
// trimmed again, so that a line copied from a JSON file reads as written
// there. The value is a string when written between double quotation marks
// (taken as it stands, escapes included), else a boolean for true or false in
// any letter case, else an integer for an optionally signed run of digits
// that fits 64 bits, else the value text as a string. Fails with
// "Write it as Name=Value".
Result<std::pair<std::string, nlohmann::json>> parse_flag_entry(std::string_view line);

// A FastFlag's value as a row shows it: a string between double quotation
// marks, nothing escaped; anything else as compact JSON.
std::string flag_value_text(const nlohmann::json& value);

// An environment variable written as NAME=value (the first "=" splits). The
// name is trimmed and must not be empty; the value is kept exactly as typed.
// Fails with "Write it as NAME=value".
Result<std::pair<std::string, std::string>> parse_env_entry(std::string_view line);

// The flags of a JSON object (the whole text, trimmed, is one value); a name
// given twice keeps its last value. Fails with "that is not JSON: {}" (the
// reader's message), "that is not a list of flags", or, for a value nested
// deeper than config.json can hold a flag's value, "the value of {} is
// nested too deeply to be saved".
Result<FlagMap> parse_flag_object(std::string_view text);

}  // namespace quillet
