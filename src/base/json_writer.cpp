#include "base/json_writer.h"

#include <cstdio>

#include "base/json_reader.h"
#include "base/text.h"

namespace quillet {
namespace {

// The size of the pieces a writer with a sink hands over.
constexpr size_t kPiece = 64 * 1024;

}  // namespace

// A string as nlohmann's dump writes it without ensure_ascii: the quotation
// mark, the backslash and the control characters escaped, everything else
// as it is, a run at a time (a string may be megabytes long). Text that is
// not valid UTF-8 goes through the dump, which replaces what is invalid.
void JsonWriter::write_string(std::string_view text) {
  if (!is_valid_utf8(text)) {
    put(nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return;
  }
  out_ += '"';
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    put(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default: {
        char escaped[7];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
        out_ += escaped;
      }
    }
  }
  put(text.substr(run));
  out_ += '"';
}

void JsonWriter::put(std::string_view piece) {
  if (!sink_ || out_.size() + piece.size() <= kPiece) {
    out_.append(piece);
    return;
  }
  flush();
  if (piece.size() < kPiece) out_.append(piece);
  else sink_(piece);
}

void JsonWriter::flush() {
  if (!sink_ || out_.empty()) return;
  sink_(out_);
  out_.clear();
}

void JsonWriter::new_line(size_t depth) {
  if (indent_ < 0) return;
  out_ += '\n';
  out_.append(static_cast<size_t>(indent_) * depth, ' ');
}

void JsonWriter::next_item() {
  if (filled_.empty()) return;
  if (filled_.back()) out_ += ',';
  filled_.back() = true;
  new_line(filled_.size());
}

void JsonWriter::before_value() {
  if (after_key_) after_key_ = false;
  else next_item();
}

void JsonWriter::open(char bracket) {
  before_value();
  out_ += bracket;
  filled_.push_back(false);
}

void JsonWriter::close(char bracket) {
  const bool filled = filled_.back();
  filled_.pop_back();
  if (filled) new_line(filled_.size());
  out_ += bracket;
}

void JsonWriter::begin_object() { open('{'); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('['); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view key) {
  next_item();
  write_string(key);
  out_ += indent_ >= 0 ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::text(std::string_view text) {
  before_value();
  write_string(text);
}

void JsonWriter::value(const nlohmann::json& value) {
  if (value.is_object()) {
    begin_object();
    for (auto it = value.begin(); it != value.end(); ++it) member(it.key(), *it);
    end_object();
  } else if (value.is_array()) {
    begin_array();
    for (const nlohmann::json& element : value) this->value(element);
    end_array();
  } else {
    before_value();
    if (value.is_string()) write_string(value.get_ref<const std::string&>());
    else if (value.is_number_float()) out_ += describe_float(value.get<double>());
    else out_ += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

}  // namespace quillet
