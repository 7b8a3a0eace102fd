#pragma once
// A pull reader for JSON text that reports errors the way the configuration
// file's messages are worded: a short description followed by
// " at line {} column {}" (the column counts the bytes read on that line).
// Typed readers (config.json, installed.json) walk a document with it field by
// field; read_value() turns any value into an nlohmann::json.
//
// Nesting is limited to 127 levels; opening the 128th is an error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quillet {

// The most levels arrays and objects nest in what JsonReader reads, the top
// value being the first.
inline constexpr int kJsonDepthLimit = 127;

class JsonReader {
 public:
  enum class Kind { Object, Array, String, Number, Bool, Null };

  explicit JsonReader(std::string_view text) : text_(text) {}

  // The kind of the next value, after white space. Fails at the end of input.
  Result<Kind> peek();

  // Objects: begin_object() consumes "{"; next_member() reads the next key and
  // its colon, or consumes "}" and answers false.
  Status begin_object();
  Result<bool> next_member(std::string& key);

  // Arrays: begin_array() consumes "["; next_element() answers false after
  // consuming "]".
  Status begin_array();
  Result<bool> next_element();

  Result<std::string> read_string();
  Result<bool> read_bool();
  // A whole number from 0 to `max`, written without fraction or exponent
  // ("-0" included).
  // `expected` names the type in messages ("u8", "u32", "u64").
  Result<uint64_t> read_unsigned(uint64_t max, const char* expected);
  // Any value. Duplicate object keys keep their last value.
  Result<nlohmann::json> read_value();
  Status skip_value();

  // Only white space may follow the document.
  Status finish();

  // "invalid type: {what the next value is}, expected {expected}" with the
  // position after that value.
  Error invalid_type(std::string_view expected);
  // A message with the current position appended.
  Error error_here(std::string_view message) const;

 private:
  Result<bool> next_in_container(char close, std::string_view eof_text);
  enum class NumberKind { Unsigned, Negative, Float };
  struct Number {
    NumberKind kind;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
  };

  void skip_blanks();
  Result<Number> read_number();
  Result<std::string> parse_string();
  Status expect_word(std::string_view word);
  Status enter();

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
  // After the first member or element of the innermost container, a comma
  // is required before the next one. One flag per open level.
  std::string need_comma_;
};

// A whole JSON document (white space around it allowed) as a value, with the
// reader's nesting limit; untrusted input (network answers, socket peers)
// goes through here.
Result<nlohmann::json> parse_json(std::string_view text);

// The value when it is a JSON integer written without sign, fraction or
// exponent that fits 64 bits (as parse_json reads them); else nothing.
std::optional<uint64_t> json_u64(const nlohmann::json& value);

// The member `key` of an object; nullptr when `value` is no object or lacks it.
const nlohmann::json* json_member(const nlohmann::json& value, std::string_view key);

// Compact JSON text; invalid UTF-8 in strings is replaced, never thrown on.
std::string dump_compact(const nlohmann::json& value);

// JSON text as nlohmann's dump writes it (indent < 0: compact; else one member
// or element a line, indented by `indent` blanks a level), except that numbers
// with a fraction or exponent take describe_float's form. Invalid UTF-8 in
// strings is replaced. (JsonWriter writes such text piece by piece.)
std::string dump_json(const nlohmann::json& value, int indent);

// A floating-point number in its shortest form: the fewest digits that read
// back as the same value, written as a decimal ("60.5", "1.0", "0.0001") when
// it is below 1e15 and not below 1e-4, else with an exponent that has no "+"
// and no leading zeros ("1e15", "1e300", "2.5e-7"). How such numbers are
// written to files and shown in messages.
std::string describe_float(double value);

}  // namespace quillet
