#pragma once

// A small web server for tests, on 127.0.0.1 at a free port, in the test's
// own event loop: each path answers with a status, a body or a redirect,
// or never answers at all. With TLS it uses the build's development
// certificate for localhost.

#include <QFile>
#include <QHash>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

namespace corvane::testing {

class LocalWebServer {
 public:
  struct Answer {
    int Status = 200;
    QByteArray Body;
    QByteArray Location;  // a redirect's target
    bool Never = false;   // keep the connection open and say nothing

    static Answer Body200(QByteArray body) { return {200, std::move(body), {}, false}; }
    static Answer Redirect(int status, QByteArray location) { return {status, {}, std::move(location), false}; }
    static Answer NoAnswer() { return {0, {}, {}, true}; }
  };
  QHash<QString, Answer> Routes;  // path → answer; any other path: 404
  QStringList Requests;           // paths, in the order asked
  QStringList UserAgents;
  int Silent = 0;     // connections held open without an answer
  int Abandoned = 0;  // of those, the ones the client gave up

  explicit LocalWebServer(bool tls = false) : tls_(tls) {
    if (tls) {
      auto ssl = std::make_unique<QSslServer>();
      QSslConfiguration c = QSslConfiguration::defaultConfiguration();
      c.setLocalCertificate(QSslCertificate::fromPath(QStringLiteral(CORVANE_PKI_DIR "/server.pem")).value(0));
      QFile key(QStringLiteral(CORVANE_PKI_DIR "/server.key"));
      if (key.open(QIODevice::ReadOnly)) c.setPrivateKey(QSslKey(&key, QSsl::Rsa));
      c.setPeerVerifyMode(QSslSocket::VerifyNone);
      ssl->setSslConfiguration(c);
      server_ = std::move(ssl);
    } else {
      server_ = std::make_unique<QTcpServer>();
    }
    QObject::connect(server_.get(), &QTcpServer::pendingConnectionAvailable, server_.get(), [this] {
      while (QTcpSocket* s = server_->nextPendingConnection()) Serve(s);
    });
    server_->listen(QHostAddress::LocalHost, 0);
  }

  // The site's base address, as the application is given it.
  QString Base() const {
    return QStringLiteral("%1://%2:%3")
        .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"),
             tls_ ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1"))
        .arg(server_->serverPort());
  }

  // Makes the development CA trusted by every later request of this process.
  static void TrustDevelopmentCa() {
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.addCaCertificates(QSslCertificate::fromPath(QStringLiteral(CORVANE_PKI_DIR "/ca.pem")));
    QSslConfiguration::setDefaultConfiguration(c);
  }

 private:
  void Serve(QTcpSocket* s) {
    s->setParent(server_.get());
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
      buffer->append(s->readAll());
      const qsizetype end = buffer->indexOf("\r\n\r\n");
      if (end < 0) return;
      const QList<QByteArray> lines = buffer->left(end).split('\n');
      buffer->clear();
      const QString path = QString::fromLatin1(lines.value(0).split(' ').value(1));
      Requests << path;
      for (const QByteArray& l : lines)
        if (l.toLower().startsWith("user-agent:")) UserAgents << QString::fromLatin1(l.mid(11).trimmed());
      const auto route = Routes.constFind(path);
      const Answer a = route == Routes.constEnd() ? Answer{404, "not here", {}, false} : *route;
      if (a.Never) {
        ++Silent;
        QObject::connect(s, &QTcpSocket::disconnected, s, [this] { ++Abandoned; });
        return;
      }
      QByteArray head = "HTTP/1.1 " + QByteArray::number(a.Status) + " X\r\nContent-Length: " +
                        QByteArray::number(a.Body.size()) + "\r\nConnection: close\r\n";
      if (!a.Location.isEmpty()) head += "Location: " + a.Location + "\r\n";
      s->write(head + "\r\n" + a.Body);
      s->disconnectFromHost();
    });
  }

  bool tls_;
  std::unique_ptr<QTcpServer> server_;
};

}  // namespace corvane::testing
