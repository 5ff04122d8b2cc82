#include "StrictEnvelope.h"

#include <nlohmann/json.hpp>
#include <vector>

namespace corvane::server {

namespace {

using json = nlohmann::json;

// SAX events of one line: only top-level members are looked at.
class Reader final : public nlohmann::json_sax<json> {
 public:
  explicit Reader(StrictEnvelope& out) : out_(out) {}

  bool malformed() const { return malformed_; }

  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool binary(binary_t&) override { return Value(); }

  bool string(string_t& value) override {
    if (depth_ == 1 && target_) {
      *target_ = std::move(value);
      target_ = nullptr;
      return true;
    }
    return Value();
  }

  bool start_object(std::size_t) override {
    if (depth_ == 0) topIsObject_ = true;
    if (!Value()) return false;
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (!Value()) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }

  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    if (keys_.size() >= StrictEnvelope::kMaxMembers) return Fail();
    for (const auto& k : keys_)
      if (k == name) return Fail();
    target_ = Target(name);
    keys_.push_back(std::move(name));
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool topIsObject() const { return topIsObject_; }

 private:
  // Any value other than a string for a member the server reads is
  // malformed; the value of any other member is none of our business.
  bool Value() {
    if (depth_ == 0 && !topIsObject_) return false;  // not an object at all
    if (depth_ == 1 && target_) return Fail();
    return true;
  }
  bool Fail() {
    malformed_ = true;
    return false;
  }
  std::string* Target(const std::string& name) {
    if (name == "msg") {
      out_.hasMsg = true;
      return &out_.msg;
    }
    if (name == "from") return &out_.from;
    if (name == "to") return &out_.to;
    if (name == "type") return &out_.type;
    if (name == "payload") return &out_.payload;
    if (name == "password") return &out_.password;
    return nullptr;
  }

  StrictEnvelope& out_;
  int depth_ = 0;
  bool topIsObject_ = false;
  bool malformed_ = false;
  std::string* target_ = nullptr;  // where the value of the current top-level member goes
  std::vector<std::string> keys_;
};

}  // namespace

StrictEnvelope ReadStrictEnvelope(std::string_view line) {
  StrictEnvelope e;
  Reader reader(e);
  const bool ok = json::sax_parse(line, &reader);
  if (reader.malformed()) {
    e = StrictEnvelope{};
    e.status = StrictEnvelope::Status::kMalformed;
  } else if (!ok || !reader.topIsObject()) {
    e = StrictEnvelope{};
    e.status = StrictEnvelope::Status::kNotObject;
  } else {
    e.status = StrictEnvelope::Status::kOk;
  }
  return e;
}

}  // namespace corvane::server
