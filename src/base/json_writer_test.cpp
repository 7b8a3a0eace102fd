#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json_reader.h"

namespace quillet {
namespace {

// Strings come out as nlohmann's dump writes them, as keys and as values,
// and read back as they went in; text that is not UTF-8 is replaced as the
// dump replaces it.
TEST(JsonWriter, StringsAreWrittenAsTheDumpWritesThemAndReadBack) {
  std::string every_ascii;
  for (int c = 1; c < 0x80; ++c) every_ascii += static_cast<char>(c);
  const std::string strings[] = {
      "",
      every_ascii,
      std::string("nul \0 inside", 12),
      "quote \" backslash \\ slash / tab \t line \n",
      "é ü 日本 🎮",
      std::string(1 << 20, 'x') + "\"" + std::string(1000, 'y'),
  };
  for (const std::string& text : strings) {
    SCOPED_TRACE(text.substr(0, 40));
    const std::string dumped = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    JsonWriter out(2);
    out.begin_object();
    out.member(text, text);
    out.end_object();
    EXPECT_EQ(out.take(), "{\n  " + dumped + ": " + dumped + "\n}");

    JsonReader in(dumped);
    auto read = in.read_string();
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(*read, text);
  }

  // Not UTF-8: a lone continuation byte, an overlong slash, a surrogate, a
  // code point past U+10FFFF, a sequence cut short.
  for (const std::string text : {"a\x80z", "a\xC0\xAFz", "a\xED\xA0\x80z", "a\xF4\x90\x80\x80z", "a\xE6\x97"}) {
    SCOPED_TRACE(text);
    JsonWriter out(-1);
    out.value(text);
    EXPECT_EQ(out.take(), nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

}  // namespace
}  // namespace quillet
