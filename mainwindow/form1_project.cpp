// Opening a project file (.vxf) as the document it describes.

#include <QLabel>
#include <QPushButton>

#include "engine/memorystatus.h"
#include "engine/my_filter.h"
#include "mainwindow/form1.h"
#include "platform/core/globals.h"
#include "platform/core/progress.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/message_box.h"
#include "platform/widgets/screen_cursor.h"
#include "platform/widgets/speed_button.h"

namespace vz {

// Replaces the open document with the one a project file describes. The current work is freed
// first; the project is then read while the window is disabled and the engine's messages are held,
// and the view, history list and face width are set from it. If no filter comes back, the document
// is closed and the workspace is left alone.
void TForm1::LoadProject(const QString& fileName) {
  FreeDocumentWork();
  Progress().SetTotal(14);
  bool loaded = false;
  // The engine's messages wait until the window is enabled again, also when
  // the load throws.
  class HeldMessages {
   public:
    explicit HeldMessages(TForm1& form) : form_(form) { form_.HoldEngineMessages(); }
    ~HeldMessages() { Release(); }
    // Clearing held_ makes the destructor's later call do nothing, so the messages are released
    // once.
    void Release() {
      if (held_) form_.ReleaseEngineMessages();
      held_ = false;
    }

   private:
    TForm1& form_;
    bool held_ = true;
  } held(*this);
  {
    const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
    class Disabled {
     public:
      // The earlier state is kept, so a window that was already disabled stays disabled
      // afterwards.
      explicit Disabled(QWidget* w) : w_(w), was_(w->isEnabled()) { w_->setEnabled(false); }
      ~Disabled() { w_->setEnabled(was_); }

     private:
      QWidget* w_;
      bool was_;
    } disabled(this);
    setWindowTitle(QStringLiteral("Marvane Glimora - Vesta Strova Zide ") +
                   QString::fromStdString(Globals().ProgramVersion) + QStringLiteral(" - [") + fileName +
                   QLatin1Char(']'));
    ApplicationTitle() = QStringLiteral("Marvane Glimora - Vesta Strova Zide");
    std::unique_ptr<TMyFilter> project = TMyFilter::CreateFromProjectFile(fileName);
    if (project) {
      filter = std::move(project);
      filter->MemoryBudget = HistoryMemoryBudgetKB(TotalPhysicalBytes());
      StatusPanel0->setText(QStringLiteral("%1x%2 px").arg(filter->GetWidth()).arg(filter->GetHeight()));
      FillHistoryList();
      selectionBorder.reset();
      RecreateSelectionBorder();
      Progress().Step();
      ebAddingMode = false;
      ebTemplatePlaced = false;
      imgPreview->ClearBitmap();
      faceWidth = filter->fwidth;
      ResetViewForNewImage();
      Globals().CurrentFileName = fileName.toStdString();
      loaded = true;
    }
    Progress().SetTotal(1);
    Progress().Step(1);
  }
  // The inner block has ended, so the window is enabled again before the messages appear. They
  // also come before the document is closed or the workspace enabled.
  held.Release();
  if (!loaded) {
    CloseDocument();
    return;
  }
  // Only a successful load gets here, so filter is set.
  loadedPrevStep = filter->prevstep;
  EnableWorkspace(filter->GetStep());
  btnBackToStep1->setEnabled(filter->CanGoBackToStep1());
  btnHand->setPressed(true);
  UpdateToolFromButtons();
}

}  // namespace vz
