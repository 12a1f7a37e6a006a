/*
 * Answers HTTP requests with prepared responses from a separate thread, and runs the openssl
 * command to make the certificates that the TLS variant needs. After startup, test code and the
 * server thread meet in the Shared tables under their mutex: a test sets routes, a request copies
 * its route and raises its count, and the test reads counts and heads back. An accepted socket
 * gets its own handler, which collects the request head, writes the response head and feeds the
 * body as the socket drains. Construction blocks until the server thread has reported its port.
 */
#include "support/https_test_server.h"

#include <QFile>
#include <QMutexLocker>
#include <QPointer>
#include <QProcess>
#include <QSemaphore>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace vz::testing {
namespace {

bool RunOpenssl(const QStringList& args, const QString& workDir, QString& error) {
  QProcess p;
  p.setWorkingDirectory(workDir);
  p.start(QStringLiteral("openssl"), args);
  // waitForFinished also returns false when the program could not start, so a missing openssl ends
  // up here just like a 30 s timeout or a nonzero exit.
  if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    error = QStringLiteral("openssl ") + args.join(' ') + QStringLiteral(": ") +
            QString::fromLocal8Bit(p.readAllStandardError());
    return false;
  }
  return true;
}

// Leaves NAME.key and NAME.pem in dir; -nodes keeps the key unencrypted, so later steps can load
// it without a passphrase prompt.
bool MakeCa(const QString& dir, const QString& name, QString& error) {
  return RunOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     name + ".key", "-out", name + ".pem", "-days", "2", "-subj", "/CN=" + name, "-addext",
                     "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"},
                    dir, error);
}

// One connection: reads one request head, answers it from the routes, and
// closes. The body is sent as the socket drains, so large bodies stream.
class Connection : public QObject {
 public:
  Connection(QTcpSocket* socket, std::shared_ptr<HttpsTestServer::Shared> shared)
      : socket_(socket), shared_(std::move(shared)) {
    // Takes the socket over from the server, so that deleting this object also frees the socket.
    socket_->setParent(this);
    connect(socket_, &QTcpSocket::readyRead, this, [this] { Read(); });
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] { Pump(); });
    // Under TLS the encrypted backlog drains after the plain one. Pump counts both, so it needs
    // this signal too, or a body held back by the backlog could stall.
    if (auto* ssl = qobject_cast<QSslSocket*>(socket_))
      connect(ssl, &QSslSocket::encryptedBytesWritten, this, [this] { Pump(); });
    connect(socket_, &QTcpSocket::disconnected, this, [this] { deleteLater(); });
    connect(socket_, &QAbstractSocket::errorOccurred, this, [this] {
      if (socket_->state() == QAbstractSocket::UnconnectedState) deleteLater();
    });
  }

 private:
  // May run several times for one request: the head gathers in head_ until the blank line arrives.
  // Once answered, further input is read and dropped, so a connection gives one response at most.
  void Read() {
    if (answered_) {
      socket_->readAll();
      return;
    }
    head_ += socket_->readAll();
    const qsizetype end = head_.indexOf("\r\n\r\n");
    if (end < 0) return;
    head_.truncate(end);
    const QList<QByteArray> line = head_.left(head_.indexOf("\r\n")).split(' ');
    // The request target as sent, query included: "GET /a?x=1 HTTP/1.1" gives "/a?x=1", which must
    // equal the route's key exactly.
    const QString path = line.size() > 1 ? QString::fromLatin1(line[1]) : QString();
    answered_ = true;
    int count = 0;
    bool found = false;
    {
      // The route is copied under the lock, so a later SetRoute cannot change a response already
      // under way. Requests without a route are counted as well.
      QMutexLocker hold(&shared_->mutex);
      count = ++shared_->requests[path];
      shared_->heads[path] = head_;
      if (shared_->routes.contains(path)) {
        route_ = shared_->routes.value(path);
        found = true;
      }
    }
    if (!found) {
      route_ = TestRoute{};
      route_.status = 404;
      route_.reason = "Not Found";
      route_.body = "not found";
    }
    // count is per path across connections. Only this connection's copy changes; the table keeps
    // its pause.
    if (route_.pauseOnFirstRequestOnly && count > 1) route_.pauseAfterBytes = -1;
    QByteArray response = "HTTP/1.1 " + QByteArray::number(route_.status) + ' ' + route_.reason + "\r\n";
    if (route_.contentLength)
      response += "Content-Length: " +
                  QByteArray::number(route_.declaredLength >= 0 ? route_.declaredLength : route_.body.size()) + "\r\n";
    for (const auto& [name, value] : route_.headers) response += name + ": " + value + "\r\n";
    response += "Connection: close\r\n\r\n";
    socket_->write(response);
    Pump();
  }

  // Re-entered from the write signals, the pause timer and Read; the flags make calls before the
  // answer, during a pause or after the close do nothing.
  void Pump() {
    if (!answered_ || paused_ || done_) return;
    auto* ssl = qobject_cast<QSslSocket*>(socket_);
    while (sent_ < route_.body.size()) {
      const qint64 queued = socket_->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0);
      // Bounds the memory queued per connection; a later write signal resumes from sent_.
      if (queued > 512 * 1024) return;
      qint64 chunk = std::min<qint64>(64 * 1024, route_.body.size() - sent_);
      // With pauseAfterBytes 100000 the chunks are 65536 and 34464 bytes, then the pause starts. A
      // value of 0 pauses right after the head; one at or beyond the body's size never pauses,
      // because the loop ends first.
      if (route_.pauseAfterBytes >= 0 && !pausedOnce_) {
        if (sent_ >= route_.pauseAfterBytes) {
          paused_ = pausedOnce_ = true;
          QTimer::singleShot(route_.pauseMs, this, [this] {
            paused_ = false;
            if (route_.closeAfterPause) {
              done_ = true;
              socket_->disconnectFromHost();
              return;
            }
            Pump();
          });
          return;
        }
        chunk = std::min(chunk, route_.pauseAfterBytes - sent_);
      }
      socket_->write(route_.body.constData() + sent_, chunk);
      sent_ += chunk;
    }
    if (!done_) {
      // Set before closing, so signals from the final writes don't close again. disconnectFromHost
      // still sends what is queued.
      done_ = true;
      socket_->disconnectFromHost();
    }
  }

  QTcpSocket* socket_;
  std::shared_ptr<HttpsTestServer::Shared> shared_;
  QByteArray head_;
  TestRoute route_;
  qint64 sent_ = 0;
  bool answered_ = false, paused_ = false, pausedOnce_ = false, done_ = false;
};

}  // namespace

TestCertificates::TestCertificates() {
  if (!dir.isValid()) {
    error = QStringLiteral("no temporary folder");
    return;
  }
  const QString d = dir.path();
  {
    QFile ext(dir.filePath(QStringLiteral("server.ext")));
    if (!ext.open(QIODevice::WriteOnly)) return;
    ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
  }
  // Order matters: signing server.pem needs ca.pem and ca.key. The chain stops at the first
  // failure, whose message stays in error.
  if (!MakeCa(d, QStringLiteral("ca"), error) || !MakeCa(d, QStringLiteral("other-ca"), error) ||
      !RunOpenssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
                  d, error) ||
      !RunOpenssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                   "server.pem", "-days", "2", "-extfile", "server.ext"},
                  d, error))
    return;
  caFile = dir.filePath(QStringLiteral("ca.pem"));
  otherCaFile = dir.filePath(QStringLiteral("other-ca.pem"));
  serverCertFile = dir.filePath(QStringLiteral("server.pem"));
  serverKeyFile = dir.filePath(QStringLiteral("server.key"));
  QFile cert(serverCertFile), key(serverKeyFile);
  if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) return;
  serverCert = QSslCertificate(cert.readAll(), QSsl::Pem);
  serverKey = QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem);
  ok = !serverCert.isNull() && !serverKey.isNull();
  if (!ok) error = QStringLiteral("the generated certificate or key did not load");
}

HttpsTestServer::HttpsTestServer(const QSslCertificate& cert, const QSslKey& key) { StartOn(true, cert, key); }

HttpsTestServer::HttpsTestServer() { StartOn(false, QSslCertificate(), QSslKey()); }

void HttpsTestServer::StartOn(bool tls, const QSslCertificate& cert, const QSslKey& key) {
  tls_ = tls;
  shared_ = std::make_shared<Shared>();
  thread_ = new QThread;
  QSemaphore ready;
  quint16 port = 0;
  // Has no parent, since moveToThread refuses objects with one. It owns the server, and through it
  // the connections, so all of them live and die on the server thread.
  QObject* anchor = new QObject;
  anchor->moveToThread(thread_);
  // The reference captures stay valid because StartOn waits on ready until the lambda's last
  // statement; shared is captured by value since connections use it long after.
  QObject::connect(thread_, &QThread::started, anchor, [&, anchor, shared = shared_] {
    QTcpServer* server;
    if (tls) {
      auto* ssl = new QSslServer(anchor);
      QSslConfiguration config = QSslConfiguration::defaultConfiguration();
      config.setLocalCertificate(cert);
      config.setPrivateKey(key);
      config.setPeerVerifyMode(QSslSocket::VerifyNone);
      ssl->setSslConfiguration(config);
      server = ssl;
    } else {
      server = new QTcpServer(anchor);
    }
    QObject::connect(server, &QTcpServer::pendingConnectionAvailable, server, [server, shared] {
      while (QTcpSocket* socket = server->nextPendingConnection()) {
        {
          QMutexLocker hold(&shared->mutex);
          ++shared->connections;
        }
        (new Connection(socket, shared))->setParent(server);
      }
    });
    server->listen(QHostAddress::LocalHost, 0);
    // Known only after listen, as port 0 lets the system choose.
    port = server->serverPort();
    ready.release();
  });
  // Qt still handles deferred deletions as a thread finishes, so the sockets are gone before
  // wait() returns.
  QObject::connect(thread_, &QThread::finished, anchor, &QObject::deleteLater);
  thread_->start();
  ready.acquire();
  port_ = port;
}

// The thread must have ended before its QThread is deleted; Qt aborts otherwise.
HttpsTestServer::~HttpsTestServer() {
  thread_->quit();
  thread_->wait();
  delete thread_;
}

QString HttpsTestServer::BaseUrl() const {
  return (tls_ ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) + QString::number(port_);
}

void HttpsTestServer::SetRoute(const QString& path, const TestRoute& route) {
  QMutexLocker hold(&shared_->mutex);
  shared_->routes[path] = route;
}

// Counts and heads survive; later requests get the 404 until a route is set again.
void HttpsTestServer::ClearRoutes() {
  QMutexLocker hold(&shared_->mutex);
  shared_->routes.clear();
}

// A path never requested gives 0.
int HttpsTestServer::Requests(const QString& path) const {
  QMutexLocker hold(&shared_->mutex);
  return shared_->requests.value(path);
}

int HttpsTestServer::Connections() const {
  QMutexLocker hold(&shared_->mutex);
  return shared_->connections;
}

QByteArray HttpsTestServer::LastRequestHead(const QString& path) const {
  QMutexLocker hold(&shared_->mutex);
  return shared_->heads.value(path);
}

}  // namespace vz::testing
