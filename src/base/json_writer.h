#pragma once
// Writes JSON text piece by piece, in the form dump_json (json_reader.h)
// gives a whole value: compact (indent < 0) or one member or element a line,
// indented by `indent` blanks a level; numbers with a fraction or an exponent
// in describe_float's form; invalid UTF-8 in strings replaced. For documents
// whose members come in a fixed order or straight from a sorted map, so that
// no tree of them is built first. Each call costs in proportion to what it
// writes.
//
// The caller keeps the calls balanced (begin_object with end_object,
// begin_array with end_array) and, inside an object, writes a key before each
// value.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillet {

class JsonWriter {
 public:
  explicit JsonWriter(int indent) : indent_(indent) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view key);
  // Any value; objects and arrays are written whole.
  void value(const nlohmann::json& value);
  void member(std::string_view key, const nlohmann::json& value) {
    this->key(key);
    this->value(value);
  }

  // The text written so far; the writer is empty afterwards.
  std::string take() { return std::move(out_); }

 private:
  // Before a value: the separator and line break of the container it is in,
  // unless it follows its key.
  void before_value();
  // Before a member's key or an array's element.
  void next_item();
  void new_line(size_t depth);
  void open(char bracket);
  void close(char bracket);

  std::string out_;
  int indent_;
  // One entry per open container: whether it holds anything yet.
  std::vector<bool> filled_;
  bool after_key_ = false;
};

}  // namespace quillet
