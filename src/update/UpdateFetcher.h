#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

#include "update/UpdateCheck.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace corvane::update {

// Fetches the version file and then the release notes with Qt's HTTP
// client, without blocking the event loop. Main thread only.
class TUpdateFetcher : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MyApp)";
  static constexpr int kMaxRedirects = 10;
  // Longest wait for the next bytes of an answer (the connection included).
  static constexpr int kReadTimeoutMs = 10000;

  struct TResult {
    QString VersionFile;
    QString ReleaseNotes;  // already joined, see JoinReleaseNotes
  };
  using DoneFn = std::function<void(std::optional<TResult>)>;

  explicit TUpdateFetcher(QObject* parent = nullptr);
  ~TUpdateFetcher() override;

  // Calls done once, from the event loop: the two bodies, or nothing when
  // either request failed (no connection, an HTTP error status, a time-out,
  // a redirect loop or one from https to http). A fetch still running is
  // abandoned by a new one or by destruction, without calling its done.
  void Fetch(const TUpdateAddresses& addresses, DoneFn done);
  bool Running() const { return !reply_.isNull(); }

 private:
  void Get(const QString& url, std::function<void(std::optional<QByteArray>)> then);
  void Abandon();

  QNetworkAccessManager* net_;
  QPointer<QNetworkReply> reply_;
};

}  // namespace corvane::update
