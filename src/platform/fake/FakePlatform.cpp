#include "platform/fake/FakePlatform.h"

namespace corvane::platform::fake {

namespace {
template <class T, class I>
T* Install(std::unique_ptr<I>& slot) {
  auto owned = std::make_unique<T>();
  T* raw = owned.get();
  slot = std::move(owned);
  return raw;
}
}  // namespace

FakePlatform::FakePlatform()
    : Screen(Install<FakeScreenInfo>(P.Screen)),
      System(Install<FakeSystemInfo>(P.System)),
      Activity(Install<FakeProcessActivity>(P.Activity)),
      Urls(Install<FakeUrlOpener>(P.Urls)),
      LoginItem(Install<FakeLoginItem>(P.LoginItem)),
      Power(Install<FakePower>(P.Power)),
      Permissions(Install<FakePermissions>(P.Permissions)),
      Input(Install<FakeInputPoster>(P.Input)) {}

}  // namespace corvane::platform::fake
