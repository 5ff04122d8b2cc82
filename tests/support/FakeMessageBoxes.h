#pragma once

#include <QMap>
#include <QStringList>
#include <deque>

#include "core/MessageBoxes.h"

namespace corvane::testing {

// Records every message and answers questions from a script (No when the
// script is empty). Questions asked without waiting are answered at once.
class FakeMessageBoxes final : public IMessageBoxes {
 public:
  QStringList Blocking;
  QStringList NonBlocking;
  QStringList Questions;
  std::deque<bool> Answers;
  int CloseAllCalls = 0;

  void ShowBlocking(const QString& text) override { Blocking << text; }
  void ShowNonBlocking(const QString& text) override { NonBlocking << text; }
  void AskYesNo(const QString& text, std::function<void(bool)> onAnswer) override {
    Questions << text;
    const bool yes = Next();
    if (onAnswer) onAnswer(yes);
  }
  bool AskYesNoBlocking(const QString& text) override {
    Questions << text;
    return Next();
  }
  void CloseAll() override { ++CloseAllCalls; }
  // The text each keyed box shows now; a refresh changes only an open one.
  QMap<QString, QString> Keyed;
  void ShowKeyed(const QString& key, const QString& text) override {
    NonBlocking << text;
    Keyed[key] = text;
  }
  void RefreshKeyed(const QString& key, const QString& text) override {
    if (Keyed.contains(key)) Keyed[key] = text;
  }

  QStringList All() const { return Blocking + NonBlocking + Questions; }

 private:
  bool Next() {
    if (Answers.empty()) return false;
    const bool a = Answers.front();
    Answers.pop_front();
    return a;
  }
};

}  // namespace corvane::testing
