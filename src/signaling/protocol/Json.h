#pragma once

// Writing and reading the JSON of the signaling protocol.
//
// Writing follows the protocol's own rules, which a general JSON library
// does not produce: members in a fixed order, no white space, "/" escaped as
// "\/", and everything outside printable ASCII as a \u escape with upper-case
// hex digits. So every line on the wire is 7-bit ASCII.
// Reading is lenient and done by nlohmann-json.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::signaling {

// The JSON string literal (quotes included) of UTF-8 text. Malformed UTF-8
// becomes U+FFFD; characters beyond U+FFFF become surrogate pairs.
std::string JsonQuote(std::string_view utf8);

// Builds one JSON object member by member, in call order.
class JsonObjectWriter {
 public:
  JsonObjectWriter& String(std::string_view name, std::string_view utf8Value);
  JsonObjectWriter& Number(std::string_view name, std::int64_t value);
  std::string Finish() const { return out_ + "}"; }

 private:
  void Name(std::string_view name);
  std::string out_ = "{";
};

// The members of a received JSON object, each as text: a string as it is, a
// number as its decimal text; members of other kinds are left out.
class JsonFields {
 public:
  bool Has(const std::string& name) const { return fields_.count(name) != 0; }
  // The member's text, or empty when absent.
  std::string Get(const std::string& name) const;
  std::optional<std::string> Find(const std::string& name) const;
  void Set(const std::string& name, std::string value) { fields_[name] = std::move(value); }

 private:
  std::map<std::string, std::string> fields_;
};

// nullopt when the text is not a JSON object.
std::optional<JsonFields> ParseJsonObject(std::string_view text);

// A decimal integer written as text; 0 when empty or not a number.
std::int64_t TextToInt(const std::string& text);

}  // namespace corvane::signaling
