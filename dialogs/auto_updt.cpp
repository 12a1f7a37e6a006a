/*
 * Checks the update server for a newer version and, when there is one, offers it in a dialog that
 * downloads it. The check is a chain of asynchronous steps started by StartCheck: connection,
 * version page, installer probe, published digest, then a hash of a file left from an earlier
 * download. Each step either starts the next or ends the check, and checkFinished is emitted at
 * most once. Results go into the shared Shell() state, where UpdateStatus is 0 for nothing to
 * offer, 1 for no connection, 2 for a verified file ready and 3 for a version to download. In the
 * dialog one button changes its role as the download reports progress.
 */
#include "dialogs/auto_updt.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "dialogs/update/update_network.h"
#include "dialogs/update/verified_start.h"
#include "platform/core/globals.h"
#include "platform/core/progress.h"
#include "platform/core/texts.h"
#include "platform/file_version.h"
#include "platform/folders.h"
#include "platform/settings_keys.h"
#include "platform/settings_store.h"
#include "platform/update_folder.h"
#include "platform/update_schedule.h"
#include "platform/widgets/message_box.h"

namespace vz {

// The destructor clears this pointer only if it still refers to the dialog being destroyed.
TfrmAutoUpdt* frmAutoUpdt = nullptr;

namespace {

constexpr qsizetype kPageCap = 4096;
constexpr qsizetype kDigestCap = 1024;
const QByteArray kPageAccept = QByteArrayLiteral("text/html, */*");
const QByteArray kPageAgent = QByteArrayLiteral("Mozilla/3.0 (compatible; Indy Library)");

// The combo's items carry the intervals 1, 7, 30 and 0.
constexpr int kIntervals[4] = {1, 7, 30, 0};

// Finds the combo row for a stored interval: 30 gives row 2 and 0 gives row 3. An interval not in
// the table falls back to row 0.
int ItemOfInterval(int interval) {
  for (int i = 0; i < 4; ++i)
    if (kIntervals[i] == interval) return i;
  return 0;
}

QByteArray ExecutableBaseName() {
  const QString path = QCoreApplication::applicationFilePath();
  const QString name = path.isEmpty() ? QStringLiteral("vestazide") : QFileInfo(path).fileName();
  return name.toUtf8();
}

// Aborts a reply from the event loop, never inside one of its own signals
// (an abort there makes Qt report the reply's error a second time).
void AbortLater(QNetworkReply* reply) {
  // The reply is the timer's context object, so if it is deleted first the abort is dropped.
  QTimer::singleShot(0, reply, [reply] { reply->abort(); });
}

}  // namespace

// Answers false only when the system plainly reports Disconnected. With no backend or an unknown
// state it answers true and leaves the real test to the first request.
bool SystemReportsConnection() {
  if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend()) return true;
  const QNetworkInformation* info = QNetworkInformation::instance();
  return !info || info->reachability() != QNetworkInformation::Reachability::Disconnected;
}

TfrmAutoUpdt::TfrmAutoUpdt(SettingsStore& store, const UpdateConfig& config, QWidget* parent)
    : QDialog(parent), store_(store), config_(config) {
  setObjectName(QStringLiteral("frmAutoUpdt"));
  setWindowModality(Qt::ApplicationModal);
  lblInform = new QLabel(this);
  lblInform->setObjectName(QStringLiteral("lblInform"));
  lblInform->setWordWrap(true);
  pgbDL = new QProgressBar(this);
  pgbDL->setObjectName(QStringLiteral("pgbDL"));
  pgbDL->setTextVisible(false);
  RzComboBox1 = new QComboBox(this);
  RzComboBox1->setObjectName(QStringLiteral("RzComboBox1"));
  // The captions stay empty until FormShow fills them in the current language.
  for (int i = 0; i < 4; ++i) RzComboBox1->addItem(QString(), kIntervals[i]);
  btnDl = new QPushButton(this);
  btnDl->setObjectName(QStringLiteral("btnDl"));
  cbxAutoStart = new QCheckBox(this);
  cbxAutoStart->setObjectName(QStringLiteral("cbxAutoStart"));
  cbxAutoStart->setVisible(false);
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setSizeGripEnabled(false);
  StatusPanel0 = new QLabel(StatusBar1);
  StatusPanel0->setFixedWidth(100);
  StatusPanel1 = new QLabel(StatusBar1);
  StatusBar1->addWidget(StatusPanel0);
  StatusBar1->addWidget(StatusPanel1, 1);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblInform);
  layout->addWidget(pgbDL);
  auto* row = new QHBoxLayout;
  row->addWidget(RzComboBox1, 1);
  row->addWidget(btnDl);
  layout->addLayout(row);
  layout->addWidget(cbxAutoStart);
  layout->addWidget(StatusBar1);
  resize(420, 150);

  connect(btnDl, &QPushButton::clicked, this, &TfrmAutoUpdt::btnDlClick);
  // activated fires for a choice by the user, not for setCurrentIndex, so FormShow can select a
  // row without running the handler.
  connect(RzComboBox1, &QComboBox::activated, this, &TfrmAutoUpdt::RzComboBox1Change);

  // FormCreate: the results start empty; the interval and "APCV" are read.
  ShellState& shell = Shell();
  shell.DownloadCancelled = false;
  shell.CloseAndStartUpdate = false;
  shell.UpdateStatus = 0;
  shell.InstallerPath.clear();
  shell.InstallerDigest.clear();
  shell.AutoUpdateMode = NormaliseUpdateInterval(store_.ReadInteger(keys::kMain, keys::kAutoUpdate));
  cbxAutoStart->setChecked(shell.AutoUpdateMode != 0);
  if (const auto apcv = store_.ReadString(keys::kMain, keys::kAPCV)) {
    const QString code = QString::fromStdString(*apcv);
    // A stored value that isn't a version code is ignored, and the check then treats no earlier
    // download as ready.
    if (IsVersionCode(code)) apcv_ = code;
  }
  localCode_ = VersionCodeText(versionCodeFromFileVersion(GetFileVersionString().toStdString()));
}

TfrmAutoUpdt::~TfrmAutoUpdt() {
  if (frmAutoUpdt == this) frmAutoUpdt = nullptr;
  // A download still running goes on to its end without this dialog.
  if (downloader_ && downloading_) downloader_->Cancel();
}

QString TfrmAutoUpdt::Text(const LangKey& key) const { return QString::fromStdString(LanguageText(key)); }

// ---- the check ----------------------------------------------------------------

void TfrmAutoUpdt::StartCheck() {
  const std::optional<QUrl> base = ValidateUpdateBase(config_.baseUrl);
  const std::optional<QSslConfiguration> tls = UpdateSslConfiguration(config_);
  // Without a valid address and a TLS configuration no request is sent. The check ends as if there
  // were no connection, and the log says which part was refused.
  if (!base || !tls) {
    Log().AddLine("Update server address refused: " + config_.baseUrl.toStdString() +
                  (base && !tls ? " (no certificate in " + config_.caFile.toStdString() + ")" : std::string()));
    Shell().UpdateStatus = 1;
    EndWithoutDialog(UpdateCheckOutcome::Completed);
    return;
  }
  base_ = *base;
  tls_ = *tls;
  nam_ = new QNetworkAccessManager(this);
  // A probe supplied in the configuration replaces the system's answer.
  connected_ = config_.connectedProbe ? config_.connectedProbe() : SystemReportsConnection();
  StatusPanel0->setText(connected_ ? QStringLiteral("Connected") : QStringLiteral("Not connected"));
  if (!connected_) {
    Shell().UpdateStatus = 1;
    EndWithoutDialog(UpdateCheckOutcome::Completed);
    return;
  }
  // The connection check: the version page once, into memory, dropped.
  Get(VersionPageUrl(base_), kPageCap, kPageAgent, true,
      [this](int status, const QByteArray&, bool) { ConnectionChecked(status); });
}

// Fetches a small page into memory and passes status, body and withinCap to done. A status of 0
// means the server gave no usable answer. With a cap of 4096, a page of 5000 bytes is cut at 4097,
// withinCap turns false and the reply is aborted. Redirects are not followed, so a 302 reaches
// done as 302.
void TfrmAutoUpdt::Get(const QUrl& url, qsizetype cap, const QByteArray& agent, bool withPageHeaders,
                       std::function<void(int, const QByteArray&, bool)> done) {
  QNetworkRequest request = MakeUpdateRequest(url, tls_, QNetworkRequest::ManualRedirectPolicy, config_.checkTimeoutMs);
  request.setHeader(QNetworkRequest::UserAgentHeader, agent);
  if (withPageHeaders) request.setRawHeader("Accept", kPageAccept);
  QNetworkReply* reply = nam_->get(request);
  // The one byte beyond the cap tells a page that is too long from one that fills the cap exactly.
  reply->setReadBufferSize(cap + 1);
  auto body = std::make_shared<QByteArray>();
  auto withinCap = std::make_shared<bool>(true);
  connect(reply, &QNetworkReply::readyRead, this, [reply, body, withinCap, cap] {
    // The amount still wanted shrinks to 0 and can't go negative, so the body stays at cap + 1
    // bytes at most.
    body->append(reply->read(cap + 1 - body->size()));
    if (body->size() > cap && *withinCap) {
      *withinCap = false;
      AbortLater(reply);
    }
  });
  // The queued connection runs done from the event loop, after the reply has finished emitting its
  // signal. With the dialog as context, done is not called once the dialog is gone.
  connect(
      reply, &QNetworkReply::finished, this,
      [reply, body, withinCap, done = std::move(done)] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Qt reports a 404 as an error although the server did answer, and the abort for an
        // oversized page is an error too. Both count as answers here; a timeout before the headers
        // does not.
        const bool answered = reply->error() == QNetworkReply::NoError || status >= 400 || !*withinCap;
        if (!answered) Log().AddLine(ReplyErrorLine(reply->error(), reply->errorString()).toStdString());
        done(answered ? status : 0, *body, *withinCap);
      },
      Qt::QueuedConnection);
}

// Any HTTP status proves that the server can be reached, even a 404. Only 0 ends the check here.
void TfrmAutoUpdt::ConnectionChecked(int status) {
  if (status == 0) {
    StatusPanel0->setText(QStringLiteral("Not connected"));
    connected_ = false;
    Shell().UpdateStatus = 1;
    EndWithoutDialog(UpdateCheckOutcome::Completed);
    return;
  }
  StatusPanel1->clear();
  lblInform->clear();
  // The same page is asked for again, and this time its body is used.
  Get(VersionPageUrl(base_), kPageCap, kPageAgent, true,
      [this](int s, const QByteArray& body, bool within) { VersionPageRead(s, body, within); });
}

void TfrmAutoUpdt::VersionPageRead(int status, const QByteArray& body, bool withinCap) {
  // A redirect or an error page can't name a version, so anything but 200 ends as no connection.
  if (status != 200) {
    Shell().UpdateStatus = 1;
    EndWithoutDialog(UpdateCheckOutcome::Completed);
    return;
  }
  // A page over the cap is cut short, so it is refused unparsed, just like one that fails
  // validation.
  const std::optional<InstallerAnswer> answer = withinCap ? ValidateVersionAnswer(base_, body) : std::nullopt;
  if (!answer) {
    NotUnderstood();
    return;
  }
  serverCode_ = answer->code;
  installerUrl_ = answer->url;
  // The codes are compared as numbers, since as text "1000" would sort before "999". An equal or
  // older server version ends the check, and so does an empty local code, which leaves nothing to
  // compare with.
  if (localCode_.isEmpty() || serverCode_.toLongLong() <= localCode_.toLongLong()) {
    Shell().UpdateStatus = 0;
    EndWithoutDialog(UpdateCheckOutcome::Completed);
    return;
  }
  // The probe reads the status from the headers and takes no body.
  QNetworkRequest request =
      MakeUpdateRequest(installerUrl_, tls_, QNetworkRequest::ManualRedirectPolicy, config_.checkTimeoutMs);
  request.setHeader(QNetworkRequest::UserAgentHeader, ExecutableBaseName());
  QNetworkReply* reply = nam_->get(request);
  // The small buffer keeps Qt from pulling a large installer into memory before the abort takes
  // effect.
  reply->setReadBufferSize(16 * 1024);  // the body is never read
  // -1 marks that no status has been noted yet; 0 can't serve, because a missing status attribute
  // also reads as 0.
  auto probed = std::make_shared<int>(-1);
  connect(reply, &QNetworkReply::metaDataChanged, this, [reply, probed] {
    // The signal can fire more than once, so the first status is kept and one abort is scheduled.
    if (*probed >= 0) return;
    *probed = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    AbortLater(reply);
  });
  connect(
      reply, &QNetworkReply::finished, this,
      [this, reply, probed] {
        reply->deleteLater();
        // If the request failed before any headers came, the attribute is missing and reads as 0,
        // which InstallerProbed takes as not found.
        if (*probed < 0) *probed = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        InstallerProbed(*probed);
      },
      Qt::QueuedConnection);
}

void TfrmAutoUpdt::InstallerProbed(int status) {
  // The probe doesn't follow redirects, so a server that sends downloads elsewhere shows up as 302
  // and counts as found.
  installerFound_ = status == 200 || status == 302;
  if (!installerFound_) {
    Shell().UpdateStatus = 0;
    EndWithoutDialog(UpdateCheckOutcome::Completed);
    return;
  }
  // The published SHA-256, from the configured host only.
  QUrl digestUrl = installerUrl_;
  // Only the path changes: /setup.exe becomes /setup.exe.sha256 on the same host.
  digestUrl.setPath(installerUrl_.path() + QStringLiteral(".sha256"));
  Get(digestUrl, kDigestCap, kPageAgent, false,
      [this](int s, const QByteArray& body, bool within) { DigestRead(s, body, within); });
}

void TfrmAutoUpdt::DigestRead(int status, const QByteArray& body, bool withinCap) {
  const std::optional<QByteArray> digest =
      status == 200 && withinCap ? ParseSha256File(body) : std::optional<QByteArray>();
  // Without a readable digest a download could not be checked, so no offer is made.
  if (!digest) {
    installerFound_ = false;
    NotUnderstood();
    return;
  }
  ShellState& shell = Shell();
  shell.InstallerPath = InstallerPathForCode(serverCode_);
  // Stored before the hashing starts, because ReadyFileHashed compares against it and btnDlClick
  // later hands it to the downloader.
  shell.InstallerDigest = *digest;
  // Ready from an earlier download only when "APCV" names this very version
  // and the file there verifies; a bad file is deleted.
  if (apcv_ == serverCode_ && !UpdateFolder(false).isEmpty()) {
    // Hashing a large file would freeze the window, so it runs on a pool thread and the handler
    // gets the result back on the dialog's thread.
    auto* watcher = new QFutureWatcher<QByteArray>(this);
    connect(watcher, &QFutureWatcher<QByteArray>::finished, this, [this, watcher] {
      watcher->deleteLater();
      ReadyFileHashed(watcher->result());
    });
    // The worker gets its own copies and touches neither the dialog nor the shared state.
    const QString path = shell.InstallerPath;
    const int64_t limit = config_.maxInstallerBytes;
    watcher->setFuture(QtConcurrent::run([path, limit] { return HashRegularFile(path, limit); }));
    return;
  }
  shell.UpdateStatus = 3;
  ShowOffer();
}

// Decides between a ready file and a new download. An empty hash never counts as a match, and a
// file that doesn't match is deleted so that the download starts afresh.
void TfrmAutoUpdt::ReadyFileHashed(const QByteArray& actual) {
  ShellState& shell = Shell();
  if (!actual.isEmpty() && actual == shell.InstallerDigest) {
    shell.UpdateStatus = 2;
  } else {
    DeleteInstallerFile(shell.InstallerPath);
    shell.UpdateStatus = 3;
  }
  ShowOffer();
}

// Opens the dialog without blocking. From here the check ends when the dialog closes, whether it
// was accepted or rejected.
void TfrmAutoUpdt::ShowOffer() {
  FormShow();
  connect(this, &QDialog::finished, this, [this] {
    if (finishedEmitted_) return;
    finishedEmitted_ = true;
    emit checkFinished(UpdateCheckOutcome::Completed);
  });
  open();
}

void TfrmAutoUpdt::NotUnderstood() {
  Shell().UpdateStatus = 0;
  ShowMessage(QStringLiteral("Update server answer not understood."));
  EndWithoutDialog(UpdateCheckOutcome::NotUnderstood);
}

// The signal goes out from the event loop, so a check that fails inside StartCheck reports only
// after StartCheck has returned. finishedEmitted_ guards against a second report.
void TfrmAutoUpdt::EndWithoutDialog(UpdateCheckOutcome outcome) {
  QTimer::singleShot(0, this, [this, outcome] {
    if (finishedEmitted_) return;
    finishedEmitted_ = true;
    emit checkFinished(outcome);
  });
}

// ---- the dialog -----------------------------------------------------------------

void TfrmAutoUpdt::FormShow() {
  setWindowTitle(Text(lang::AutoUpdt_caption));
  const LangKey* items[4] = {&lang::AutoUpdt_alert_interval0, &lang::AutoUpdt_alert_interval1,
                             &lang::AutoUpdt_alert_interval2, &lang::AutoUpdt_alert_interval3};
  for (int i = 0; i < 4; ++i) RzComboBox1->setItemText(i, Text(*items[i]));
  pgbDL->setRange(0, 1000);
  pgbDL->setValue(0);
  // Must follow the loop above, because status 2 replaces the caption of row 0.
  ShowStatusTexts();
  RzComboBox1->setCurrentIndex(ItemOfInterval(Shell().AutoUpdateMode));
}

void TfrmAutoUpdt::ShowStatusTexts() {
  QPalette palette = lblInform->palette();
  // Starts from the default colour, so the red or blue of an earlier status doesn't stay behind.
  palette.setColor(QPalette::WindowText, QPalette().color(QPalette::WindowText));
  switch (Shell().UpdateStatus) {
    case 0:
      lblInform->setText(Text(lang::AutoUpdt_msg_Lasted_version));
      break;
    case 1:
      lblInform->setText(Text(lang::AutoUpdt_cannot_connect));
      palette.setColor(QPalette::WindowText, Qt::red);
      break;
    case 2:
      lblInform->setText(Text(lang::AutoUpdt_msg_Download_completed));
      // The first row still stands for interval 1; only its wording changes when the installer is
      // ready.
      RzComboBox1->setItemText(0, Text(lang::AutoUpdt_alert_interval4));
      SetRole(ButtonRole::Update, Text(lang::popup_update_text));
      StatusPanel1->setText(Text(lang::AutoUpdt_Download_completed));
      break;
    case 3:
      lblInform->setText(Text(lang::AutoUpdt_msg_new_version));
      palette.setColor(QPalette::WindowText, Qt::blue);
      SetRole(ButtonRole::Download, Text(lang::AutoUpdt_download));
      break;
    default:
      break;
  }
  lblInform->setPalette(palette);
}

// Role and caption change together, since btnDlClick acts on the role and not on the text.
void TfrmAutoUpdt::SetRole(ButtonRole role, const QString& caption) {
  role_ = role;
  btnDl->setText(caption);
}

void TfrmAutoUpdt::RzComboBox1Change() {
  const int item = RzComboBox1->currentIndex();
  // Row 2 gives 30, and no selection gives 1. The choice is kept in the shared state until the
  // button writes it to the settings.
  Shell().AutoUpdateMode = item >= 0 && item < 4 ? kIntervals[item] : 1;
}

// Acts by the button's current role: it starts the download, cancels it, or accepts the dialog
// with or without a request to start the installer.
void TfrmAutoUpdt::btnDlClick() {
  ShellState& shell = Shell();
  const auto writeInterval = [&] {
    store_.WriteInteger(keys::kMain, keys::kAutoUpdate, shell.AutoUpdateMode);
    shell.AutoUpdateSetting = shell.AutoUpdateMode;
  };
  switch (role_) {
    case ButtonRole::Download: {
      if (downloading_) return;
      writeInterval();
      // An interval other than 1 means the user wants to be asked later, so the dialog saves it
      // and closes without downloading.
      if (shell.AutoUpdateMode != 1) {
        accept();
        return;
      }
      // Checked again right before the download, since the folder and target path must be usable
      // now. A failure leaves the dialog open.
      if (!installerFound_ || !connected_ || UpdateFolder(true).isEmpty() || !IsInstallerPath(shell.InstallerPath)) {
        ShowMessage(QStringLiteral("Error in file download."));
        StatusPanel1->setText(QStringLiteral("File Error!"));
        return;
      }
      // Has no parent, so destroying the dialog doesn't destroy a running downloader.
      auto* downloader = new TQupHTTPMD5Downloader;
      downloader->Setup(installerUrl_, shell.InstallerDigest, QString::fromStdString(WritableDataPath("log.txt")),
                        shell.InstallerPath, config_);
      // Connected before Start so that no report is missed.
      connect(downloader, &TQupHTTPMD5Downloader::report, this, &TfrmAutoUpdt::DownloadProgress);
      downloader_ = downloader;
      downloading_ = true;
      cancelPressed_ = false;
      shell.DownloadCancelled = false;
      // Until the new file is complete, "APCV" names the running version. If the download breaks
      // off, the next check finds a code that differs from the server's and won't take a partial
      // file for a ready one.
      store_.WriteString(keys::kMain, keys::kAPCV, localCode_.toStdString());
      SetRole(ButtonRole::Cancel, Text(lang::Cancel_text));
      lblInform->setText(Text(lang::AutoUpdt_downloading));
      downloader->Start(true);
      return;
    }
    case ButtonRole::Cancel:
      if (!downloading_) return;
      if (AskQuestion(QStringLiteral("Stop Dowload and Update ?"), MsgButtons::YesNo) != MsgAnswer::Yes) return;
      if (downloader_) downloader_->Cancel();
      // From now on DownloadProgress ignores running reports and reads a later end as cancelled.
      cancelPressed_ = true;
      pgbDL->setRange(0, 1000);
      pgbDL->setValue(0);
      shell.DownloadCancelled = true;
      SetRole(ButtonRole::Download, Text(lang::AutoUpdt_download));
      // Until the downloader has reported its end it still holds the file.
      btnDl->setEnabled(false);
      return;
    case ButtonRole::Update:
    case ButtonRole::Close:
      writeInterval();
      if (shell.AutoUpdateMode == 1 &&
          AskQuestion(Text(lang::AutoUpdt_close_and_start), MsgButtons::YesNo) == MsgAnswer::Yes)
        shell.CloseAndStartUpdate = true;
      accept();
      return;
  }
}

// Brings the dialog in line with the downloader's state: 1 is running, 2 finished, 3 cancelled and
// 4 failed. The three end states clear downloading_ and enable the button that a cancel had
// disabled.
void TfrmAutoUpdt::DownloadProgress(const DownloadSnapshot& snapshot) {
  setWindowTitle(Text(lang::AutoUpdt_caption));
  ShellState& shell = Shell();
  switch (snapshot.state) {
    case 1:
      // A progress report that arrives after the cancel would otherwise turn the button back to
      // Cancel.
      if (cancelPressed_) return;
      downloading_ = true;
      StatusPanel1->setText(DownloadSpeedText(snapshot.speed, snapshot.remainingText));
      lblInform->setText(Text(lang::AutoUpdt_downloading));
      SetRole(ButtonRole::Cancel, Text(lang::Cancel_text));
      // Progress is shown in thousandths: 300 of 1200 bytes gives 250. The minimum holds the bar
      // at 1000 if more bytes arrive than announced, and the 64-bit product is divided before it
      // is narrowed to int.
      if (snapshot.totalBytes > 0) {
        pgbDL->setRange(0, 1000);
        pgbDL->setValue(
            static_cast<int>(std::min<int64_t>(snapshot.bytesDone, snapshot.totalBytes) * 1000 / snapshot.totalBytes));
      } else {
        // With the total unknown, an empty range makes Qt show a busy bar.
        pgbDL->setRange(0, 0);
      }
      break;
    case 2:
      downloading_ = false;
      btnDl->setEnabled(true);
      if (cancelPressed_) {
        // The cancel came too late: the finished file is deleted after the
        // dialog, as for any cancelled download.
        lblInform->setText(Text(lang::AutoUpdt_msg_Cancel_download));
        StatusPanel1->setText(Text(lang::AutoUpdt_Cancel_download));
        break;
      }
      shell.UpdateStatus = 2;
      pgbDL->setRange(0, 1000);
      pgbDL->setValue(1000);
      SetRole(ButtonRole::Update, Text(lang::popup_update_text));
      lblInform->setText(Text(lang::AutoUpdt_msg_Download_completed));
      StatusPanel1->setText(Text(lang::AutoUpdt_Download_completed));
      // Marks this version as downloaded, so the next check hashes the file instead of offering
      // the download again.
      store_.WriteString(keys::kMain, keys::kAPCV, serverCode_.toStdString());
      break;
    case 3:
      downloading_ = false;
      btnDl->setEnabled(true);
      lblInform->setText(Text(lang::AutoUpdt_msg_Cancel_download));
      StatusPanel1->setText(Text(lang::AutoUpdt_Cancel_download));
      break;
    case 4:
      downloading_ = false;
      btnDl->setEnabled(true);
      pgbDL->setRange(0, 1000);
      pgbDL->setValue(0);
      SetRole(ButtonRole::Download, Text(lang::AutoUpdt_download));
      lblInform->setText(Text(lang::AutoUpdt_msg_new_version));
      StatusPanel1->setText(QStringLiteral("File Error!"));
      // After a cancel the user already knows that the download stopped, so no message appears.
      if (!cancelPressed_) ShowMessage(QStringLiteral("Error in file download."));
      break;
    default:
      break;
  }
}

// Returns true when closing may go on: nothing is running, or the user agreed to stop. A No leaves
// the download untouched.
bool TfrmAutoUpdt::AskStopDownload() {
  if (!downloading_) return true;
  if (AskQuestion(QStringLiteral("Stop Dowload and Update ?"), MsgButtons::YesNo) != MsgAnswer::Yes) return false;
  if (downloader_) downloader_->Cancel();
  cancelPressed_ = true;
  Shell().DownloadCancelled = true;
  return true;
}

void TfrmAutoUpdt::closeEvent(QCloseEvent* event) {
  if (!AskStopDownload()) {
    event->ignore();
    return;
  }
  // Tells reject(), which the base class calls next, that the question has been answered. It is
  // cleared afterwards so that a later Escape asks again.
  closeAsked_ = true;
  QDialog::closeEvent(event);  // runs reject()
  closeAsked_ = false;
}

void TfrmAutoUpdt::reject() {
  // Escape comes straight here without a close event, so the question has to be asked here too.
  if (!closeAsked_ && !AskStopDownload()) return;
  QDialog::reject();
}

}  // namespace vz
