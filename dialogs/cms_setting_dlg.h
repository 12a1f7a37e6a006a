#pragma once
// The colour settings dialog: the working-space, RGB input, CMYK input,
// monitor and proof profiles among the ICC profiles of the colour folders (or
// any file), the RGB policy, the rendering intent, black-point compensation,
// soft proofing, embedding on save and the master switch. It opens modal and
// collapsed ("Advance" unchecked); the layout sizes it.

#include <QDialog>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace vz {

class TmyCMS;

class TmyCMSsettingDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TmyCMSsettingDlg(QWidget* parent = nullptr);

  // Texts, the five profile lists from one scan, collapsed.
  void FormCreate();
  // The fields into the controls, and the selection of each profile combo.
  void FormShow();
  // Shows or hides GroupBox2.
  void CheckBox1Click();
  // A "..." button: Which is 1 RGB input, 2 CMYK input, 3 monitor, 4 proof,
  // 5 working.
  void ChooseProfileFile(int which);
  // OK: the controls into the fields, then accept.
  void BitBtn1Click();

  // Fields.
  QString WorkingProfile, RGBInProfile, CMYKInProfile, MonitorProfile, ProofProfile;
  int RGBPolicy = 0;
  bool BlackComp = true;
  bool UseProof = false;
  int Intent = 0;

  // Controls.
  QCheckBox* chkEnableCMS = nullptr;
  QGroupBox *GroupBox3 = nullptr, *GroupBox1 = nullptr, *GroupBox4 = nullptr, *GroupBox2 = nullptr;
  QComboBox *cmbWorking = nullptr, *cmbRGBin = nullptr, *cmbCMYKin = nullptr, *cmbOut = nullptr, *cmbProof = nullptr;
  QComboBox *cmbrgbpolicies = nullptr, *cmbIntent = nullptr;
  QPushButton *Button1 = nullptr, *Button2 = nullptr, *Button3 = nullptr, *Button4 = nullptr, *Button5 = nullptr;
  QLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr, *label4 = nullptr, *Label5 = nullptr,
         *Label6 = nullptr, *Label7 = nullptr;
  QCheckBox *CheckBox1 = nullptr, *ChkUseBlackComp = nullptr, *chkUseProof = nullptr, *chkEmbedtofile = nullptr;
  QPushButton *BitBtn1 = nullptr, *BitBtn2 = nullptr;

 private:
  void LoadLanguageTexts();
  QComboBox* ComboOf(int which) const;
};

// The file dialog of the "..." buttons: the chosen path, or empty. Tests
// replace it; an empty chooser restores the real file dialog.
using ProfileFileChooser = std::function<QString(QWidget* parent, const QString& filter)>;
void SetProfileFileChooser(ProfileFileChooser chooser);

// The filter of the "..." buttons.
inline constexpr const char* kProfileFileFilter = "ICC Profiles (*.icm *.icc *.ICM *.ICC)";

// Shows the dialog for CMS with its current record: on OK the edited fields
// go back (embed flag, master switch, one rebuild of the display transform)
// and the result is true; Cancel changes nothing and gives false.
bool RunCmsSettingsDialog(TmyCMS& cms, QWidget* parent);

// Installs the dialog as CMS's settings dialog. Parent gives the dialog's
// parent at each showing (nullptr: none, centred on the screen); AfterOk runs
// after an OK (the window redraws the open picture).
void InstallCmsSettingsDialog(TmyCMS& cms, std::function<QWidget*()> parent, std::function<void()> afterOk);

// Replaces the dialog that the installed hook shows (window tests answer it
// without a modal loop); an empty function restores the real dialog.
using CmsSettingsDialogRunner = std::function<bool(TmyCMS& cms)>;
void SetCmsSettingsDialogRunnerForTest(CmsSettingsDialogRunner runner);

}  // namespace vz
