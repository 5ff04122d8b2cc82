#include "update/UpdateFetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QUrl>

namespace corvane::update {

TUpdateFetcher::TUpdateFetcher(QObject* parent) : QObject(parent), net_(new QNetworkAccessManager(this)) {
  // A redirect may go from http to https but never from https back to
  // plain http: the answer can make this copy quit.
  net_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

TUpdateFetcher::~TUpdateFetcher() { Abandon(); }

void TUpdateFetcher::Abandon() {
  if (reply_.isNull()) return;
  QNetworkReply* r = reply_;
  reply_.clear();
  r->disconnect(this);
  r->abort();
  r->deleteLater();
}

void TUpdateFetcher::Get(const QString& url, std::function<void(std::optional<QByteArray>)> then) {
  QNetworkRequest request{QUrl(url)};
  request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(kUserAgent));
  request.setMaximumRedirectsAllowed(kMaxRedirects);
  request.setTransferTimeout(kReadTimeoutMs);
  QNetworkReply* r = net_->get(request);
  reply_ = r;
  connect(r, &QNetworkReply::finished, this, [this, r, then = std::move(then)] {
    reply_.clear();
    r->deleteLater();
    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (r->error() != QNetworkReply::NoError || status < 200 || status > 299) {
      qInfo().noquote() << "update check:" << r->url().toString(QUrl::RemoveUserInfo) << "failed:" << status << r->errorString();
      then(std::nullopt);
      return;
    }
    then(r->readAll());
  });
}

void TUpdateFetcher::Fetch(const TUpdateAddresses& addresses, DoneFn done) {
  Abandon();
  Get(addresses.VersionFile, [this, notes = addresses.ReleaseNotes, done](std::optional<QByteArray> version) {
    if (!version) return done(std::nullopt);
    Get(notes, [versionBody = *version, done](std::optional<QByteArray> body) {
      if (!body) return done(std::nullopt);
      QStringDecoder utf8(QStringConverter::Utf8);
      done(TResult{utf8(versionBody), JoinReleaseNotes(*body)});
    });
  });
}

}  // namespace corvane::update
