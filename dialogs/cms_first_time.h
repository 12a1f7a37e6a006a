#pragma once
// The first-run colour question: asked once, when no colour settings were
// ever stored, whether colour management is wanted. "&No" is the default and
// Escape counts as No. The three labels take the language texts of
// "CMSaskFirstTime_caption", "CMSaskFirstTime_Yes_msg" and
// "CMSaskFirstTime_No_msg" (empty when a key is missing).

#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;

namespace vz {

class TFrmCMSFirstTime : public QDialog {
  Q_OBJECT

 public:
  explicit TFrmCMSFirstTime(QWidget* parent = nullptr);
  void FormShow();

  QLabel *Label1, *Label2, *Label3;
  QPushButton *BitBtn1, *BitBtn2;
};

// Asks the question; true for Yes. The hook replaces the real form (tests);
// an empty hook restores it.
using CmsFirstTimeHook = std::function<bool()>;
void SetCmsFirstTimeHook(CmsFirstTimeHook hook);
bool AskCmsFirstTime();

}  // namespace vz
