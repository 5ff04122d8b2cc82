#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

#include "core/CaughtError.h"

namespace corvane {
namespace {

// The text of whatever was thrown, found from inside the catch block that
// lets it go, for every kind of thrown value.
TEST(CaughtError, SaysWhatWasThrown) {
  const auto caught = [](const std::function<void()>& fail) {
    try {
      fail();
    } catch (...) {
      return CaughtErrorText();
    }
    return QStringLiteral("nothing thrown");
  };
  EXPECT_EQ(caught([] { throw std::runtime_error("no view defined"); }), "no view defined");
  EXPECT_EQ(caught([] { throw std::out_of_range("no free endpoint"); }), "no free endpoint");
  EXPECT_TRUE(caught([] {
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                        "thread");
              }).startsWith("thread: "));
  EXPECT_EQ(caught([] { throw 42; }), "an error of no known kind");
  // A text that is not ASCII stays readable.
  EXPECT_EQ(caught([] { throw std::runtime_error("Datei \xc3\xa4"); }), QString::fromUtf8("Datei \xc3\xa4"));
}

}  // namespace
}  // namespace corvane
