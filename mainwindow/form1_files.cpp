// Opening, closing and saving pictures: LoadImage (decoding through the
// colour manager, the orientation turn, the document and its history
// budget), CloseImage, the Open command with its dialog, dropped files, the
// Reset button, the question whether to save changes, and Save As with its
// extension and replace rules.

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QUrl>
#include <algorithm>

#include "engine/memorystatus.h"
#include "engine/my_cms.h"
#include "engine/my_filter.h"
#include "engine/picture_decoder.h"
#include "engine/picture_writer.h"
#include "engine/project_reader.h"
#include "mainwindow/form1.h"
#include "platform/core/globals.h"
#include "platform/core/progress.h"
#include "platform/widgets/error_guard.h"
#include "platform/widgets/file_dialogs.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/message_box.h"
#include "platform/widgets/screen_cursor.h"
#include "platform/widgets/speed_button.h"

namespace vz {
namespace {

const QString kProductTitle = QStringLiteral("Marvane Glimora - Vesta Strova Zide");

// The picture extensions the program opens, and its project extension.
bool IsOpenedExtension(const QString& ext) {
  // The comparison is by case, so callers pass the result of LowerExtension. A name without an
  // extension gives an empty string, which is not in the list, and is refused.
  static const QStringList kExtensions = {".bmp", ".jpg", ".jpeg", ".psd", ".tif", ".tiff", ".crw", ".cr2", ".nef",
                                          ".raw", ".pef", ".raf",  ".x3f", ".bay", ".orf",  ".mrw", ".srf", ".vxf"};
  return kExtensions.contains(ext);
}

// The lower-case extension with its dot ("" when the name has none).
QString LowerExtension(const QString& fileName) {
  // Only the part after the last dot counts: "scan.old.TIF" gives ".tif".
  const QString suffix = QFileInfo(fileName).suffix().toLower();
  return suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix;
}

// Disables a window for a scope, also when an exception passes.
class WindowDisabledGuard {
 public:
  // The former state is kept and put back, so a window that was already disabled stays so
  // afterwards and nested guards work. The widget must outlive the guard.
  explicit WindowDisabledGuard(QWidget* w) : w_(w), was_(w->isEnabled()) { w_->setEnabled(false); }
  ~WindowDisabledGuard() { w_->setEnabled(was_); }
  WindowDisabledGuard(const WindowDisabledGuard&) = delete;
  WindowDisabledGuard& operator=(const WindowDisabledGuard&) = delete;

 private:
  QWidget* w_;
  bool was_;
};

// Fills the progress bar.
void CompleteProgress() {
  // Starting again with a total of 1 fills the bar whatever number of steps was reached, also
  // after a failed load.
  Progress().SetTotal(1);
  Progress().Step(1);
}

}  // namespace

QStringList OpenDialogFilters() {
  // Qt takes the patterns from the last parentheses of each filter and
  // compares them case by case, so the upper-case forms are listed too.
  const auto filter = [](const char* description, const char* patterns) {
    // For "*.bmp" the result is "BMP Image (*.bmp *.BMP)". A pattern that is listed twice is
    // reduced to one by removeDuplicates.
    QStringList list = QString::fromLatin1(patterns).split(QLatin1Char(' '));
    QStringList upper;
    for (const QString& p : list)
      if (p != QLatin1String("*")) upper << p.toUpper();
    list << upper;
    list.removeDuplicates();
    return QString::fromLatin1(description) + QStringLiteral(" (") + list.join(QLatin1Char(' ')) + QLatin1Char(')');
  };
  return {filter("All Supported Files",
                 "*.jpg *.jpeg *.bmp *.tif *.tiff *.psd *.crw *.cr2 *.nef *.raw *.pef *.raf *.x3f *.bay *.orf "
                 "*.mrw *.srf *.mrw *.vxf"),
          filter("BMP Image", "*.bmp"),
          filter("JPEG Image", "*.jpeg *.jpg"),
          filter("PSD Image", "*.psd"),
          filter("TIFF Image", "*.tif *.tiff"),
          filter("Digitrove Image Format", "*.vxf"),
          QStringLiteral("All File (*)")};
}

// The order is fixed: index 0 is JPEG and 1 is TIFF in the tag that the two Save As methods test.
QStringList SaveDialogFilters() { return {QStringLiteral("JPEG Image (*.jpg)"), QStringLiteral("TIFF Image (*.tif)")}; }

QString ChangeFileExt(const QString& fileName, const QString& ext) {
  const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  // A dot counts only after the last slash: "/a/pic.png" becomes "/a/pic.jpg", but "/a.b/pic"
  // becomes "/a.b/pic.jpg". With neither dot nor slash both positions are -1 and the extension is
  // appended.
  if (dot > slash) return fileName.left(dot) + ext;
  return fileName + ext;
}

// ---------------------------------------------------------------------------
void TForm1::SetBareTitles() {
  setWindowTitle(kProductTitle + QLatin1Char(' ') + QString::fromStdString(Globals().ProgramVersion));
  ApplicationTitle() = kProductTitle;
}

// The panels and the warp objects are ended while the filter still exists, and the filter goes
// last.
void TForm1::FreeDocumentWork() {
  EndWarpAndRedEyePanels();
  FreeWarpObjects();
  previewFilter.reset();
  filter.reset();
}

// Asks nothing about unsaved changes: callers settle that beforehand. A project file takes its own
// path through LoadProject.
void TForm1::LoadImage(const QString& fileName) {
  if (LowerExtension(fileName) == QLatin1String(".vxf")) {
    LoadProject(fileName);
    return;
  }
  // The old document is freed before the new one is decoded, so the two do not need memory
  // together. The price is that after a failure there is no picture to return to.
  FreeDocumentWork();
  Progress().SetTotal(14);
  bool loaded = false;
  bool endsEarly = false;
  {
    const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
    const WindowDisabledGuard disabled(this);
    // The parameters come first: the orientation turn is made while the
    // decoded rows go into the planes.
    ImageIOParams params;
    // Set before the file is read, so they hold for a picture that states no resolution or
    // orientation.
    params.Dpi = 72;
    params.ExifOrientation = 0;
    ReadImageIOParams(fileName, params);
    TOriginalRows rows(OrientationQuarterTurns(params.ExifOrientation));
    std::unique_ptr<TKelLayer> opened;
    // A decoder that reports success but delivers no layer counts as a failure too.
    if (GlobalCMS().LoadImageWithCMS(fileName, rows) && (opened = rows.Take()) != nullptr) {
      Progress().Step();
      setWindowTitle(kProductTitle + QLatin1Char(' ') + QString::fromStdString(Globals().ProgramVersion) +
                     QStringLiteral(" - [") + fileName + QLatin1Char(']'));
      ApplicationTitle() = kProductTitle;
      Progress().Step();

      const int64_t budget = HistoryMemoryBudgetKB(TotalPhysicalBytes());
      // The size is read before the layer is moved into the filter; after the move, opened is
      // empty.
      const int32_t w = opened->Width();
      const int32_t h = opened->Height();
      Progress().Step();
      filter = TMyFilter::Create(std::move(opened), &params);
      filter->dpi = params.Dpi;
      StatusPanel0->setText(QStringLiteral("%1x%2 px").arg(w).arg(h));
      FillHistoryList();
      filter->MemoryBudget = budget;
      selectionBorder.reset();
      RecreateSelectionBorder();
      Progress().Step();
      faceWidth = -1;
      EnableWorkspace(1);
      ResetViewForNewImage();
      // Button1Click loads the picture again by this name, so it is set only once loading has come
      // this far.
      Globals().CurrentFileName = fileName.toStdString();
      // A new picture starts outside the adding mode, without going through LeaveModalTools.
      ebAddingMode = false;
      ebTemplatePlaced = false;
      imgPreview->ClearBitmap();
      loaded = true;
      // Kept in a local variable because the parameters end with this block, while the message
      // must wait until after it.
      endsEarly = params.DataEndsEarly;
    }
    CompleteProgress();
  }
  // Messages come after the window is enabled again, so that they can be
  // answered.
  if (!loaded) {
    ShowMessage(ReadLanguage(lang::Msg_LoadFailed_text, QStringLiteral("Load from file failed.")) +
                QStringLiteral(": ") + fileName + QStringLiteral(" : error 12"));
    // The old document is already gone, so the views, titles and buttons are brought to the empty
    // state to match.
    CloseDocument();
    return;
  }
  btnHand->setPressed(true);
  UpdateToolFromButtons();
  // A file that breaks off early still opens with what could be decoded; the user is only told.
  if (endsEarly) ShowMessage(ReadLanguage(lang::Msg_LoadIncomplete_text) + QStringLiteral(": ") + fileName);
}

// Tests a file while the current picture is still open, so that choosing a bad one does not cost
// the user the document. The inner block ends the wait cursor before the message appears.
bool TForm1::CanOpenFile(const QString& fileName) {
  bool ok = false;
  {
    const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
    ok = LowerExtension(fileName) == QLatin1String(".vxf") ? ProbeProjectFile(fileName) : ProbePictureFile(fileName);
  }
  if (!ok)
    ShowMessage(ReadLanguage(lang::Msg_LoadFailed_text, QStringLiteral("Load from file failed.")) +
                QStringLiteral(": ") + fileName + QStringLiteral(" : error 12"));
  return ok;
}

void TForm1::CloseDocument() {
  ebAddingMode = false;
  ebTemplatePlaced = false;
  // Also reached after a failed load, when the filter is already empty; hence the check.
  if (filter) filter->FreeEffectBackup();
  filter.reset();
  previewFilter.reset();
  EnableWorkspace(0);
  selectionBorder.reset();
  lstTool->clear();
  for (QWidget* w : std::initializer_list<QWidget*>{lstHistory, btnUndo2, btnRedo2, btnClear}) w->setEnabled(false);
  FreeWarpObjects();
  for (ImageView* v : {Image1, imgPreview, Image2}) {
    v->ClearBitmap();
    v->update();
  }
  SetBareTitles();
  EnableFileButtons(false);
}

void TForm1::CloseImage() {
  // Must come before CloseDocument, which clears the mode's flags and the filter that this call
  // needs to take the preview off. It drops a placed template without asking, so a caller that
  // wants the question asks it earlier.
  LeaveModalTools(false, false);
  EndWarpAndRedEyePanels();
  CloseDocument();
}

// ---- the save question --------------------------------------------------------
bool TForm1::AskSaveChanges() {
  // True means the caller may discard the document: nothing was changed, the user said No, or the
  // save succeeded. After Yes, a cancelled dialog or a failed write gives false and stops the
  // closing as well.
  if (!filter || !filter->Modified) return true;
  switch (AskQuestion(ReadLanguage(lang::Save_message_text, QStringLiteral("Save changes before closing?")),
                      MsgButtons::YesNoCancel)) {
    case MsgAnswer::Yes:
      return FileSaveAs1Execute();
    case MsgAnswer::No:
      return true;
    default:
      return false;
  }
}

// An error while asking or saving is shown and counts as a refusal, so the program does not close
// over unsaved work.
bool TForm1::AskSaveBeforeClose() {
  try {
    return AskSaveChanges();
  } catch (...) {
    Boxes().Error(CurrentExceptionText());
    return false;
  }
}

// ---- commands ---------------------------------------------------------------
void TForm1::Fileopen1Execute() {
  // The order protects the open picture: template question, dialog, file test, save question. Each
  // early return comes before CloseImage, so the document is still there.
  if (!LeaveModalTools(true, true)) return;
  SetFreeTransformMode(false);
  const std::optional<QString> chosen = Dialogs().OpenFile(OpenDialogFilters());
  if (!chosen) return;
  // The test is made only when a document would be lost. With none open, LoadImage reports the
  // failure itself.
  if (filter && !CanOpenFile(*chosen)) return;
  if (!AskSaveChanges()) return;
  if (filter) CloseImage();
  LoadImage(*chosen);
  if (filter && !rbtnSoftLight2->isChecked() && !rbtnMediumSoftLight2->isChecked())
    rbtnMediumSoftLight2->setChecked(true);
}

void TForm1::actCloseExecute() {
  if (!AskSaveChanges()) return;
  CloseImage();
}

// Loads the current file from disk again. LoadImage frees the document at once, so edits are
// dropped without a save question.
void TForm1::Button1Click() { LoadImage(QString::fromStdString(Globals().CurrentFileName)); }

void TForm1::Panel2DblClick() {
  if (!AskSaveChanges()) return;
  Open1->trigger();
}

void TForm1::Panel3DblClick() { Panel2DblClick(); }

void TForm1::OpenDroppedFile(const QString& fileName) {
  const QString ext = LowerExtension(fileName);
  // Dropped files have passed no dialog filter, so the extension is checked first. After that the
  // order is the same as in Fileopen1Execute: test, save question, close, load.
  if (!IsOpenedExtension(ext)) {
    ShowMessage(ReadLanguage(lang::Msg_CannotSupport_text, QStringLiteral("Cannot support file extension ")) +
                QStringLiteral(" \"") + ext + QStringLiteral("\" : error 30"));
    return;
  }
  if (filter && !CanOpenFile(fileName)) return;
  if (!AskSaveChanges()) return;
  if (filter) CloseImage();
  LoadImage(fileName);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  // Only the first item of a drag counts, and it must be a local file. The state of the Open
  // button decides whether a picture may be opened now.
  if (ToolOpen->isEnabled() && !urls.isEmpty() && urls.first().isLocalFile()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void TForm1::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  // The conditions are tested again, since the button's state may have changed between entering
  // and dropping.
  if (!ToolOpen->isEnabled() || urls.isEmpty() || !urls.first().isLocalFile()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  const QString file = urls.first().toLocalFile();
  Guarded([this, &file] { OpenDroppedFile(file); });
}

// ---- Save As ------------------------------------------------------------------
bool TForm1::FileSaveAs1SaveDialogCanClose(QString& name, int tag) {
  const QString ext = QStringLiteral(".") + QFileInfo(name).suffix();
  // The name is changed in place, so the dialog's caller receives the corrected one. For JPEG,
  // "a.png" and "a.jpeg" both become "a.jpg", while "a.JPG" is kept as typed.
  if (tag == 0) {
    if (QFileInfo(name).suffix().isEmpty() || ext.toUpper() != QLatin1String(".JPG"))
      name = ChangeFileExt(name, QStringLiteral(".jpg"));
  } else if (tag == 1) {
    if (QFileInfo(name).suffix().isEmpty() || ext.toUpper() != QLatin1String(".TIF"))
      name = ChangeFileExt(name, QStringLiteral(".tif"));
  }
  // Asked after the extension is settled, so the question concerns the file that will really be
  // written.
  if (!QFileInfo::exists(name)) return true;
  return AskQuestion(name + ReadLanguage(lang::replace_file_yORn_dlg,
                                         QStringLiteral(" already exists do you want to replace it?")),
                     MsgButtons::YesNo) == MsgAnswer::Yes;
}

// Returns true only after the picture has been written; AskSaveChanges relies on this before it
// lets a document go.
bool TForm1::FileSaveAs1Execute() {
  if (!filter) return false;
  // An unapplied template preview sits in the displayed layer: it is applied
  // or dropped first, and Cancel writes nothing.
  if (!LeaveModalTools(true, true)) return false;
  QString name;
  // The dialog starts with the format used last. The member is updated only when a name was
  // chosen, so a cancelled dialog leaves it alone.
  int tag = saveDialogTag;
  const bool chosen = Dialogs().SaveFile(SaveDialogFilters(), name, tag,
                                         [this](QString& n, int t) { return FileSaveAs1SaveDialogCanClose(n, t); });
  if (!chosen) return false;
  saveDialogTag = tag;
  // A pending Retouch preview has put the original in place of the output:
  // it ends as the tab's Cancel ends it, so the applied output is written.
  if (filter->HasStashedOutput()) btnCancel_RetouchClick();
  // Checked again because a whole dialog and the Retouch handler have run since the first check.
  if (!filter) return false;
  try {
    const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
    const TmyCMS& cms = GlobalCMS();
    // Tag 1 writes TIFF, any other JPEG. The profile is embedded only when the colour manager is
    // set to do so; otherwise an empty one is passed.
    WritePicture(name, filter->Output(), filter->GetWidth(), filter->GetHeight(),
                 tag == 1 ? SavedPictureKind::Tiff : SavedPictureKind::Jpeg, filter->dpi,
                 cms.GetEmbedToFile() ? cms.PixelProfile() : QByteArray());
  } catch (const std::exception& e) {
    // Modified stays set after a failure, so the next attempt to close asks again.
    ShowMessage(QString::fromUtf8(e.what()));
    return false;
  }
  filter->Modified = false;
  return true;
}

}  // namespace vz

namespace vz {

void TForm1::ConnectFileHandlers() {
  connect(Fileopen1, &QAction::triggered, this, Guard([this] { Fileopen1Execute(); }));
  // The result matters only to AskSaveChanges; the menu command drops it, as the messages have
  // already been shown.
  connect(FileSaveAs1, &QAction::triggered, this, Guard([this] { FileSaveAs1Execute(); }));
  connect(actClose, &QAction::triggered, this, Guard([this] { actCloseExecute(); }));
  connect(Button1, &QPushButton::clicked, this, Guard([this] { Button1Click(); }));
  connect(ActSaveState, &QAction::triggered, this, Guard([this] { ActSaveStateExecute(); }));
  connect(actLoadState, &QAction::triggered, this, Guard([this] { actLoadStateExecute(); }));
}

}  // namespace vz
