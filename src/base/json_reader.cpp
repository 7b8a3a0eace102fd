/*
 * A pull reader over a text held by a string_view. The cursor pos_ only moves forward. Callers
 * peek at the Kind of the next value, then either open a container (begin_object with next_member,
 * or begin_array with next_element) or take a scalar with one of the read_ functions. depth_ and
 * the need_comma_ stack keep one entry per open container. read_value builds an nlohmann::json
 * tree from the same primitives, and parse_json adds a check that nothing follows the value. On
 * most errors pos_ first steps past the offending character, and error_here turns pos_ into a line
 * and column.
 */
#include "base/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/json_writer.h"
#include "base/text.h"

namespace quillet {
namespace {
// Messages quote at most this many characters of a text they read: a long
// value belongs in the file, not in a window's message.
constexpr size_t kQuotedCharacters = 200;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Formats a double for error messages. For example, 1234.5 comes from to_chars as "1.2345e+03",
// giving digits "12345" and point 4, so the result is "1234.5". 100.0 comes as "1e+02", which is
// padded to "100.0".
std::string describe_float(double value) {
  if (!std::isfinite(value)) return "null";  // as nlohmann writes it; JSON has no such number
  // The shortest digits that read back as the same value, as "d.ddde+XX".
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) std::abort();
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits += c;
  // The decimal point stands after `point` digits (a negative count puts
  // zeros between it and the digits).
  const int point = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;
  const int length = static_cast<int>(digits.size());
  // Every digit falls before the point, so zeros pad the end and ".0" marks the value as a float.
  if (point >= length && point <= 15) {
    out += digits;
    out.append(static_cast<size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 15) {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  } else if (point > -4 && point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

Error JsonReader::error_here(std::string_view message) const {
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < pos_ && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fail("{} at line {} column {}", message, line, pos_ - line_start);
}

void JsonReader::skip_blanks() {
  while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
}

Result<JsonReader::Kind> JsonReader::peek() {
  skip_blanks();
  if (pos_ >= text_.size()) return error_here("EOF while parsing a value");
  switch (text_[pos_]) {
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case '"': return Kind::String;
    case 't':
    case 'f': return Kind::Bool;
    case 'n': return Kind::Null;
    default:
      // Any other character, such as '+' or '.', cannot start a value. pos_ steps over it so that
      // the column points at it.
      if (text_[pos_] == '-' || is_digit(text_[pos_])) return Kind::Number;
      ++pos_;
      return error_here("expected value");
  }
}

Status JsonReader::enter() {
  // The limit is checked before descending, so deep nesting fails with an error instead of letting
  // read_value recurse without bound.
  if (depth_ >= kJsonDepthLimit) {
    ++pos_;
    return error_here("recursion limit exceeded");
  }
  ++depth_;
  ++pos_;
  // A new frame starts at 0 because the first member or element takes no comma.
  need_comma_.push_back(0);
  return {};
}

Status JsonReader::begin_object() {
  auto kind = peek();
  if (!kind) return kind.error();
  if (*kind != Kind::Object) return invalid_type("a map");
  return enter();
}

Status JsonReader::begin_array() {
  auto kind = peek();
  if (!kind) return kind.error();
  if (*kind != Kind::Array) return invalid_type("a sequence");
  return enter();
}

// Before the next member or element: false when the container closes here
// (it is left), else true with the separating comma consumed.
Result<bool> JsonReader::next_in_container(char close, std::string_view eof_text) {
  skip_blanks();
  if (pos_ >= text_.size()) return error_here(eof_text);
  // At the closing bracket the container's depth and frame are popped. An empty "{}" or "[]" ends
  // here on the first call.
  if (text_[pos_] == close) {
    ++pos_;
    --depth_;
    need_comma_.pop_back();
    return false;
  }
  if (need_comma_.back()) {
    if (text_[pos_] != ',') {
      ++pos_;
      return error_here(close == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
    }
    ++pos_;
    skip_blanks();
    // A comma followed directly by the closing bracket, as in "[1,]", is rejected.
    if (pos_ < text_.size() && text_[pos_] == close) {
      ++pos_;
      return error_here("trailing comma");
    }
  }
  return true;
}

Result<bool> JsonReader::next_member(std::string& key) {
  auto more = next_in_container('}', "EOF while parsing an object");
  if (!more || !*more) return more;
  if (pos_ >= text_.size()) return error_here("EOF while parsing an object");
  if (text_[pos_] != '"') {
    ++pos_;
    return error_here("key must be a string");
  }
  auto parsed = parse_string();
  if (!parsed) return parsed.error();
  key = std::move(*parsed);
  skip_blanks();
  if (pos_ >= text_.size()) return error_here("EOF while parsing an object");
  if (text_[pos_] != ':') {
    ++pos_;
    return error_here("expected `:`");
  }
  ++pos_;
  // The flag is set only after the colon, so the next call requires a comma. The caller must read
  // or skip this member's value before calling again.
  need_comma_.back() = 1;
  return true;
}

Result<bool> JsonReader::next_element() {
  auto more = next_in_container(']', "EOF while parsing a list");
  if (!more || !*more) return more;
  need_comma_.back() = 1;
  return true;
}

Result<std::string> JsonReader::parse_string() {
  ++pos_;  // the opening quotation mark
  std::string out;
  for (;;) {
    // The characters up to the next quotation mark, backslash or control
    // character go in at once: a string may be megabytes long.
    size_t end = pos_;
    // Characters are copied in runs up to the next quote, backslash or control byte; only those
    // three need handling one at a time.
    while (end < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[end]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++end;
    }
    out.append(text_.substr(pos_, end - pos_));
    pos_ = end;
    if (pos_ >= text_.size()) return error_here("EOF while parsing a string");
    char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      break;
    }
    if (c != '\\') {
      ++pos_;
      return error_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    ++pos_;
    if (pos_ >= text_.size()) return error_here("EOF while parsing a string");
    char e = text_[pos_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto hex4 = [&](uint32_t& v) -> Status {
          v = 0;
          for (int i = 0; i < 4; ++i) {
            if (pos_ >= text_.size()) return error_here("EOF while parsing a string");
            int h = hex_value(text_[pos_++]);
            if (h < 0) return error_here("invalid escape");
            v = v * 16 + static_cast<uint32_t>(h);
          }
          return {};
        };
        uint32_t unit;
        if (auto s = hex4(unit); !s) return s.error();
        // A trailing surrogate with no leading one before it is rejected.
        if (unit >= 0xDC00 && unit <= 0xDFFF) return error_here("lone leading surrogate in hex escape");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            return error_here("unexpected end of hex escape");
          }
          pos_ += 2;
          uint32_t low;
          if (auto s = hex4(low); !s) return s.error();
          if (low < 0xDC00 || low > 0xDFFF) return error_here("lone leading surrogate in hex escape");
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, unit);
        break;
      }
      default:
        return error_here("invalid escape");
    }
  }
  // The byte runs are copied without inspection, so invalid UTF-8 in the input is caught here. The
  // reported position is just past the closing quote.
  if (!is_valid_utf8(out)) return error_here("invalid unicode code point");
  return out;
}

Result<JsonReader::Number> JsonReader::read_number() {
  size_t start = pos_;
  bool negative = false;
  // Callers reach here only after peek saw '-' or a digit, so text_[pos_] is in range.
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= text_.size()) return error_here("EOF while parsing a value");
  if (!is_digit(text_[pos_])) {
    ++pos_;
    return error_here("invalid number");
  }
  // A leading zero followed by more digits, as in "01", is invalid. "0", "0.5" and "-0" are
  // accepted.
  if (text_[pos_] == '0' && pos_ + 1 < text_.size() && is_digit(text_[pos_ + 1])) {
    pos_ += 2;
    return error_here("invalid number");
  }
  while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  bool is_float = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= text_.size()) return error_here("EOF while parsing a value");
    if (!is_digit(text_[pos_])) {
      ++pos_;
      return error_here("invalid number");
    }
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size()) return error_here("EOF while parsing a value");
    if (!is_digit(text_[pos_])) {
      ++pos_;
      return error_here("invalid number");
    }
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  std::string digits(text_.substr(start, pos_ - start));
  Number n{};
  if (!is_float) {
    // errno is cleared because strtoll and strtoull set it only on failure. On overflow (ERANGE),
    // control falls through to the float branch, so 18446744073709551616 becomes a double.
    errno = 0;
    char* end = nullptr;
    if (negative) {
      long long v = std::strtoll(digits.c_str(), &end, 10);
      if (errno == 0) {
        n.kind = NumberKind::Negative;
        n.i = v;
        return n;
      }
    } else {
      unsigned long long v = std::strtoull(digits.c_str(), &end, 10);
      if (errno == 0) {
        n.kind = NumberKind::Unsigned;
        n.u = v;
        return n;
      }
    }
  }
  n.kind = NumberKind::Float;
  n.f = std::strtod(digits.c_str(), nullptr);
  // An exponent too large for a double, such as "1e400", gives infinity, which is rejected.
  if (!std::isfinite(n.f)) return error_here("number out of range");
  return n;
}

Status JsonReader::expect_word(std::string_view word) {
  for (char c : word) {
    if (pos_ >= text_.size()) return error_here("EOF while parsing a value");
    if (text_[pos_++] != c) return error_here("expected ident");
  }
  return {};
}

Result<std::string> JsonReader::read_string() {
  auto kind = peek();
  if (!kind) return kind.error();
  if (*kind != Kind::String) return invalid_type("a string");
  return parse_string();
}

Result<bool> JsonReader::read_bool() {
  auto kind = peek();
  if (!kind) return kind.error();
  if (*kind != Kind::Bool) return invalid_type("a boolean");
  // peek leaves pos_ on the first letter, so 't' or 'f' picks the word to match in full.
  bool value = text_[pos_] == 't';
  if (auto s = expect_word(value ? "true" : "false"); !s) return s.error();
  return value;
}

Result<uint64_t> JsonReader::read_unsigned(uint64_t max, const char* expected) {
  auto kind = peek();
  if (!kind) return kind.error();
  if (*kind != Kind::Number) return invalid_type(expected);
  auto n = read_number();
  if (!n) return n.error();
  switch (n->kind) {
    case NumberKind::Unsigned:
      // An unsigned value above `max` is reported with its digits, as in "invalid value: integer
      // `300`, expected ...".
      if (n->u > max) return error_here(fmt::format("invalid value: integer `{}`, expected {}", n->u, expected));
      return n->u;
    case NumberKind::Negative:
      // "-0" is still the whole number 0.
      if (n->i == 0) return uint64_t{0};
      return error_here(fmt::format("invalid value: integer `{}`, expected {}", n->i, expected));
    case NumberKind::Float:
      break;
  }
  return error_here(fmt::format("invalid type: floating point `{}`, expected {}", describe_float(n->f), expected));
}

Error JsonReader::invalid_type(std::string_view expected) {
  // Reads the whole offending value, so the error's position falls just after it, and the message
  // can say what was found there.
  auto kind = peek();
  if (!kind) return kind.error();
  std::string found;
  switch (*kind) {
    case Kind::Object:
      if (auto s = skip_value(); !s) return s.error();
      found = "map";
      break;
    case Kind::Array:
      if (auto s = skip_value(); !s) return s.error();
      found = "sequence";
      break;
    case Kind::String: {
      auto s = parse_string();
      if (!s) return s.error();
      // The string is cut with excerpt to kQuotedCharacters, and nlohmann's dump then quotes and
      // escapes it for the message.
      found = fmt::format("string {}", nlohmann::json(excerpt(*s, kQuotedCharacters)).dump());
      break;
    }
    case Kind::Bool: {
      bool value = text_[pos_] == 't';
      if (auto s = expect_word(value ? "true" : "false"); !s) return s.error();
      found = fmt::format("boolean `{}`", value);
      break;
    }
    case Kind::Null:
      if (auto s = expect_word("null"); !s) return s.error();
      found = "null";
      break;
    case Kind::Number: {
      auto n = read_number();
      if (!n) return n.error();
      if (n->kind == NumberKind::Unsigned) found = fmt::format("integer `{}`", n->u);
      else if (n->kind == NumberKind::Negative) found = fmt::format("integer `{}`", n->i);
      else found = fmt::format("floating point `{}`", describe_float(n->f));
      break;
    }
  }
  return error_here(fmt::format("invalid type: {}, expected {}", found, expected));
}

Result<nlohmann::json> JsonReader::read_value() {
  auto kind = peek();
  if (!kind) return kind.error();
  switch (*kind) {
    case Kind::Object: {
      if (auto s = enter(); !s) return s.error();
      nlohmann::json object = nlohmann::json::object();
      std::string key;
      for (;;) {
        auto more = next_member(key);
        if (!more) return more.error();
        if (!*more) break;
        auto value = read_value();
        if (!value) return value.error();
        // For a key that appears more than once, assigning through operator[] lets the later value
        // replace the earlier one.
        object[key] = std::move(*value);
      }
      return object;
    }
    case Kind::Array: {
      if (auto s = enter(); !s) return s.error();
      nlohmann::json array = nlohmann::json::array();
      for (;;) {
        auto more = next_element();
        if (!more) return more.error();
        if (!*more) break;
        auto value = read_value();
        if (!value) return value.error();
        array.push_back(std::move(*value));
      }
      return array;
    }
    case Kind::String: {
      auto s = parse_string();
      if (!s) return s.error();
      return nlohmann::json(std::move(*s));
    }
    case Kind::Bool: {
      auto b = read_bool();
      if (!b) return b.error();
      return nlohmann::json(*b);
    }
    case Kind::Null:
      if (auto s = expect_word("null"); !s) return s.error();
      return nlohmann::json(nullptr);
    case Kind::Number: {
      auto n = read_number();
      if (!n) return n.error();
      if (n->kind == NumberKind::Unsigned) return nlohmann::json(n->u);
      if (n->kind == NumberKind::Negative) return nlohmann::json(n->i);
      return nlohmann::json(n->f);
    }
  }
  // Every Kind that peek can return is handled above; none of them reaches this line.
  std::abort();
}

Status JsonReader::skip_value() {
  auto value = read_value();
  if (!value) return value.error();
  return {};
}

Status JsonReader::finish() {
  skip_blanks();
  // Only blanks may follow the value: in "1 2", finish fails at the '2'.
  if (pos_ < text_.size()) {
    ++pos_;
    return error_here("trailing characters");
  }
  return {};
}

Result<nlohmann::json> parse_json(std::string_view text) {
  JsonReader reader(text);
  auto value = reader.read_value();
  if (!value) return value.error();
  if (auto end = reader.finish(); !end) return end.error();
  return std::move(*value);
}

std::optional<uint64_t> json_u64(const nlohmann::json& value) {
  // Only numbers stored as unsigned qualify. read_number stores non-negative integers that way,
  // while negative integers, "-0" and floats give nullopt.
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<uint64_t>();
}

const nlohmann::json* json_member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  // Returns nullptr both for a value that is not an object and for a key that is absent.
  return it == value.end() ? nullptr : &*it;
}

std::string dump_compact(const nlohmann::json& value) { return dump_json(value, -1); }

std::string dump_json(const nlohmann::json& value, int indent) {
  JsonWriter out(indent);
  out.value(value);
  return out.take();
}

}  // namespace quillet
