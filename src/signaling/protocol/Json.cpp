#include "signaling/protocol/Json.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace corvane::signaling {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendU(std::string& out, unsigned unit) {
  out += "\\u";
  out += kHex[(unit >> 12) & 0xF];
  out += kHex[(unit >> 8) & 0xF];
  out += kHex[(unit >> 4) & 0xF];
  out += kHex[unit & 0xF];
}

// Decodes one UTF-8 sequence at s[i]; advances i. Returns U+FFFD for
// malformed input (overlong forms, surrogates, truncated sequences).
char32_t NextCodePoint(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  int extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0xFFFD;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size()) return 0xFFFD;
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

}  // namespace

std::string JsonQuote(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < utf8.size()) {
    const char32_t cp = NextCodePoint(utf8, i);
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (cp < 0x20 || cp > 0x7F) {
          if (cp > 0xFFFF) {
            const char32_t v = cp - 0x10000;
            AppendU(out, 0xD800 + (v >> 10));
            AppendU(out, 0xDC00 + (v & 0x3FF));
          } else {
            AppendU(out, cp);
          }
        } else {
          out += static_cast<char>(cp);
        }
    }
  }
  out += '"';
  return out;
}

void JsonObjectWriter::Name(std::string_view name) {
  if (out_.size() > 1) out_ += ',';
  out_ += JsonQuote(name);
  out_ += ':';
}

JsonObjectWriter& JsonObjectWriter::String(std::string_view name, std::string_view utf8Value) {
  Name(name);
  out_ += JsonQuote(utf8Value);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::Number(std::string_view name, std::int64_t value) {
  Name(name);
  out_ += std::to_string(value);
  return *this;
}

std::string JsonFields::Get(const std::string& name) const {
  auto it = fields_.find(name);
  return it == fields_.end() ? std::string() : it->second;
}

std::optional<std::string> JsonFields::Find(const std::string& name) const {
  auto it = fields_.find(name);
  if (it == fields_.end()) return std::nullopt;
  return it->second;
}

std::optional<JsonFields> ParseJsonObject(std::string_view text) {
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  JsonFields f;
  for (const auto& [name, value] : j.items()) {
    if (value.is_string()) {
      f.Set(name, value.get<std::string>());
    } else if (value.is_number_integer()) {
      f.Set(name, value.dump());
    } else if (value.is_number_float()) {
      // A whole number written with a fraction ("1440.0") still reads as 1440.
      const double d = value.get<double>();
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e15)
        f.Set(name, std::to_string(static_cast<std::int64_t>(d)));
      else
        f.Set(name, value.dump());
    }
  }
  return f;
}

std::int64_t TextToInt(const std::string& text) {
  std::int64_t v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || p != e || b == e) return 0;
  return v;
}

}  // namespace corvane::signaling
