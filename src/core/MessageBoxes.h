#pragma once

#include <QString>
#include <functional>

namespace corvane {

// The application's message boxes. A blocking box returns after the user
// closed it; a non-blocking one returns at once. Confirmations have Yes and
// No with No as the default. Tests answer them through a scripted fake.
class IMessageBoxes {
 public:
  virtual ~IMessageBoxes() = default;
  virtual void ShowBlocking(const QString& text) = 0;
  virtual void ShowNonBlocking(const QString& text) = 0;
  // Non-blocking question: onAnswer runs later with the user's choice
  // (never, if the box is dismissed by shut-down).
  virtual void AskYesNo(const QString& text, std::function<void(bool yes)> onAnswer) = 0;
  // Blocking question; false when dismissed.
  virtual bool AskYesNoBlocking(const QString& text) = 0;
  // Closes every box that is still open (used when the process is told to stop).
  virtual void CloseAll() = 0;
  // A non-blocking box whose text can go stale, named by `key`: showing
  // another under the same key replaces it, and RefreshKeyed gives the one
  // still open a new text (nothing when it was closed).
  virtual void ShowKeyed(const QString& key, const QString& text) {
    (void)key;
    ShowNonBlocking(text);
  }
  virtual void RefreshKeyed(const QString& key, const QString& text) {
    (void)key;
    (void)text;
  }
};

}  // namespace corvane
