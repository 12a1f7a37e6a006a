#pragma once
// The update dialog: asks the update server (HTTPS only) whether a newer
// installer exists, offers it, lets the user choose the reminder interval,
// downloads and verifies the installer into the private update folder, and
// records whether the program is to close and start it. The check runs
// asynchronously; the dialog shows itself (application-modal) only when
// there is something to download or install. checkFinished is emitted once,
// after the dialog has closed or, when it is not shown, when the check has
// ended, never from inside StartCheck.

#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "dialogs/update/qup_downloader.h"
#include "dialogs/update/update_core.h"
#include "platform/core/language_keys.h"
#include "platform/shell_state.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QProgressBar;
class QPushButton;
class QStatusBar;

namespace vz {

class SettingsStore;

class TfrmAutoUpdt : public QDialog {
  Q_OBJECT
 public:
  // What btnDl does when pressed; set wherever its caption is set.
  enum class ButtonRole { Download, Cancel, Update, Close };

  // Reads "AutoUpdate" and "APCV" from `store` (which must outlive the
  // dialog) and resets the update results in ShellState.
  TfrmAutoUpdt(SettingsStore& store, const UpdateConfig& config, QWidget* parent = nullptr);
  ~TfrmAutoUpdt() override;

  // Starts the check and returns at once.
  void StartCheck();

  void FormShow();
  void btnDlClick();
  void RzComboBox1Change();
  // The close question during a download; false keeps the dialog open.
  bool AskStopDownload();
  // Esc and the close box: the close question first.
  void reject() override;
  ButtonRole Role() const { return role_; }
  bool Downloading() const { return downloading_; }
  QPointer<TQupHTTPMD5Downloader> Downloader() const { return downloader_; }

  QLabel* lblInform;
  QProgressBar* pgbDL;
  QStatusBar* StatusBar1;
  QLabel* StatusPanel0;  // 100 px: "Connected" / "Not connected"
  QLabel* StatusPanel1;  // the rest
  QComboBox* RzComboBox1;
  QPushButton* btnDl;
  QCheckBox* cbxAutoStart;

 signals:
  void checkFinished(vz::UpdateCheckOutcome outcome);

 public slots:
  void DownloadProgress(const vz::DownloadSnapshot& snapshot);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // One GET of at most `cap` bytes; `done` gets the status (0 without an
  // answer), the body and whether the body stayed within the cap.
  void Get(const QUrl& url, qsizetype cap, const QByteArray& agent, bool withPageHeaders,
           std::function<void(int status, const QByteArray& body, bool withinCap)> done);
  void ConnectionChecked(int status);
  void VersionPageRead(int status, const QByteArray& body, bool withinCap);
  void InstallerProbed(int status);
  void DigestRead(int status, const QByteArray& body, bool withinCap);
  void ReadyFileHashed(const QByteArray& actual);
  void ShowOffer();
  // The check ended without the dialog: checkFinished from the event loop.
  void EndWithoutDialog(UpdateCheckOutcome outcome);
  void NotUnderstood();
  void SetRole(ButtonRole role, const QString& caption);
  void ShowStatusTexts();
  QString Text(const LangKey& key) const;

  SettingsStore& store_;
  UpdateConfig config_;
  QNetworkAccessManager* nam_ = nullptr;
  QUrl base_;
  QSslConfiguration tls_;
  QString localCode_, serverCode_, apcv_;
  QUrl installerUrl_;
  bool installerFound_ = false;
  bool connected_ = false;
  bool downloading_ = false;
  bool cancelPressed_ = false;
  bool finishedEmitted_ = false;
  bool closeAsked_ = false;  // closeEvent asked already; its reject() must not ask again
  ButtonRole role_ = ButtonRole::Close;
  QPointer<TQupHTTPMD5Downloader> downloader_;
};

// The dialog of the running check, or nullptr.
extern TfrmAutoUpdt* frmAutoUpdt;

// The connection probe of the system: false only when it reports no
// connection (no backend, or an unknown state, lets the request decide).
bool SystemReportsConnection();

}  // namespace vz
