#include "base/json_writer.h"

#include "base/json_reader.h"

namespace quillet {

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
  out_ += nlohmann::json(std::string(key)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out_ += indent_ >= 0 ? ": " : ":";
  after_key_ = true;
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
    if (value.is_number_float()) out_ += describe_float(value.get<double>());
    else out_ += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

}  // namespace quillet
