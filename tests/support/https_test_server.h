#pragma once
// A local HTTPS (or plain HTTP) server for the updater's tests and benchmark:
// 127.0.0.1, a port of the system's choice, on its own thread. It answers
// from a table of routes and counts the requests of each. The certificates
// are made at run time with the openssl command (never committed).

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>
#include <memory>

class QThread;

namespace vz::testing {

// A throwaway CA, a server certificate it signed for IP 127.0.0.1, and a
// second, unrelated CA; EC P-256 keys, made in a temporary folder with the
// openssl command (run without a shell). ok is false when openssl failed.
struct TestCertificates {
  TestCertificates();
  bool ok = false;
  QString error;
  QTemporaryDir dir;
  QString caFile, otherCaFile, serverCertFile, serverKeyFile;
  QSslCertificate serverCert;
  QSslKey serverKey;
};

struct TestRoute {
  int status = 200;
  QByteArray reason = "OK";
  QByteArray body;
  bool contentLength = true;                     // send Content-Length
  QList<QPair<QByteArray, QByteArray>> headers;  // further headers (Location...)
  qint64 pauseAfterBytes = -1;                   // send this many body bytes, then pause
  int pauseMs = 0;                               // ... for this long
  bool closeAfterPause = false;                  // ... then close instead of going on
  bool pauseOnFirstRequestOnly = false;          // later requests are served whole
  qint64 declaredLength = -1;                    // a Content-Length other than the body's
};

class HttpsTestServer {
 public:
  // With a certificate and key the server speaks TLS; without, plain HTTP.
  HttpsTestServer(const QSslCertificate& cert, const QSslKey& key);
  HttpsTestServer();
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  quint16 Port() const { return port_; }
  // "https://127.0.0.1:PORT" (or http://).
  QString BaseUrl() const;
  void SetRoute(const QString& path, const TestRoute& route);
  void ClearRoutes();
  // Requests received for a path (any route or none), and TCP connections.
  int Requests(const QString& path) const;
  int Connections() const;
  // The request head of the last request for a path.
  QByteArray LastRequestHead(const QString& path) const;

  struct Shared {
    mutable QMutex mutex;
    QHash<QString, TestRoute> routes;
    QHash<QString, int> requests;
    QHash<QString, QByteArray> heads;
    int connections = 0;
  };

 private:
  void StartOn(bool tls, const QSslCertificate& cert, const QSslKey& key);
  std::shared_ptr<Shared> shared_;
  QThread* thread_ = nullptr;
  quint16 port_ = 0;
  bool tls_ = false;
};

}  // namespace vz::testing
