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

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillet {

class JsonWriter {
 public:
  explicit JsonWriter(int indent) : indent_(indent) {}
  // A writer whose text goes to `sink` in pieces as it is written, so that
  // a document of megabytes is never held whole: a long string goes in one
  // piece of its own, the rest in pieces of some kilobytes. flush() hands
  // over what is left once the document is written.
  using Sink = std::function<void(std::string_view piece)>;
  JsonWriter(int indent, Sink sink) : indent_(indent), sink_(std::move(sink)) {}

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
  // A string value, and a member with one, written without a copy of it.
  void text(std::string_view text);
  void text_member(std::string_view key, std::string_view text) {
    this->key(key);
    this->text(text);
  }

  // The text written so far; the writer is empty afterwards.
  std::string take() { return std::move(out_); }
  // To the sink: what it has not had yet.
  void flush();

 private:
  // Before a value: the separator and line break of the container it is in,
  // unless it follows its key.
  void before_value();
  // Before a member's key or an array's element.
  void next_item();
  void new_line(size_t depth);
  void open(char bracket);
  void close(char bracket);
  // A string as JSON, and a piece of text, through the sink when there is one.
  void write_string(std::string_view text);
  void put(std::string_view piece);

  std::string out_;
  int indent_;
  Sink sink_;
  // One entry per open container: whether it holds anything yet.
  std::vector<bool> filled_;
  bool after_key_ = false;
};

}  // namespace quillet
