#pragma once
// The preferences dialog and its field model. The fields are the program's
// one copy of the preference values: the automatic corrections, the
// automatic face selection and the history read them directly. They are
// loaded from the "Properties" settings group at creation, shown at every
// show, taken back and written on OK; Cancel, Escape and the title-bar close
// write nothing (what Reset, the folder handlers and the update box did
// stays for the run).

#include <QDialog>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QButtonGroup;

namespace vz {

class NumericEdit;
class SettingsStore;
class TrackBar;

// The preference values, named after the settings that store them, with
// their defaults.
struct TPreferenceValues {
  int32_t SaveMethod = 0;  // 0 temporary folder, 1 replace the original, 2 custom folder
  std::string SaveFolder;
  int32_t SaveVxMethod = 0;
  std::string SaveVxFolder = "C:\\Camera\\";
  int32_t BlurLarge = 15;
  int32_t BlurSmall = 15;
  double MultiplierLarge = 1.0;
  double MultiplierSmall = 1.0;
  bool UseHighContrastLarge = true;
  bool UseHighContrastSmall = false;
  int32_t ContrastOpaLarge = 77;
  int32_t ContrastOpaSmall = 77;
  int32_t AutoRetouchIndex = 1;  // 1 fine skin, 0 medium skin
  double AutoColorBlackClip = 1.0;
  double AutoColorWhiteClip = 1.0;
  bool AutoColorQuantityClip = false;
  bool AutoColorLimited = true;
  double AutoBalanceBlackClip = 5.0;
  double AutoBalanceWhiteClip = 5.0;
  bool UseFixSaveFolder = false;
  std::string FixSaveFolder;
  int32_t HistoryLimit = 20;  // -1 unlimited
};

// The field model without a widget.
namespace prefs {
// The values present in the "Properties" group replace the fields, clamped
// to their controls' ranges (smoothness 5..30, multipliers 0.5..2.0,
// opacities 0..255, clips 0..100); the history limit is the global one
// (every negative value becomes -1).
void Load(const SettingsStore& store, TPreferenceValues& v);
// Writes "AutoUpdate" := AutoUpdateSetting and the 22 values
// ("AutoRetouchIndex" last), then syncs (raises std::runtime_error naming
// the file when the write fails).
void Save(SettingsStore& store, const TPreferenceValues& v, int32_t autoUpdateSetting);
// The typed history limit: 3..999; nothing for a text that does not parse.
std::optional<int32_t> HistoryLimitFromText(const QString& text);
// A typed number in Min..Max; nothing for a text that does not parse.
std::optional<double> ClampedFromText(const QString& text, double min, double max);
// "x 1.0" for whole tenths, else as many decimals as the value needs (up to
// four): 1.25 shows "x 1.25".
QString MultiplierText(double value);
// The folder field of a typed folder: "/" appended unless it ends in one.
std::string FolderField(const QString& text);
}  // namespace prefs

class TfrmProperties : public QDialog {
  Q_OBJECT
 public:
  // The store lives as long as the window; the dialog keeps the reference.
  TfrmProperties(SettingsStore& store, QWidget* parent = nullptr);
  TPreferenceValues& Values() { return values_; }
  const TPreferenceValues& Values() const { return values_; }

  // Handlers (public for tests).
  void LoadFromRegistry();
  void SaveToRegistry();
  void FieldsToControls();
  void ControlsToFields();
  void ApplyLanguage();
  void RzBitBtn1Click();
  void btnResetClick();
  void autoupdateCheckBoxClick();

  // Visible controls.
  QGroupBox *RzGroupBox1, *RzGroupBox2, *RzGroupBox4, *GrpBoxParam, *RzGroupBox6, *RzGroupBox7;
  QRadioButton *rdbOldFolder, *rdbFixFolder;
  QLineEdit* edtFixFolder;
  QPushButton* btnBrowse;
  QCheckBox* chkUnlimHistory;
  NumericEdit *edtHistoryLimit, *edtBlackclip, *edtWhiteClip, *edtAutoBalanceBlack, *edtAutoBalanceWhite;
  QLabel *Label5, *Label4, *Label6, *Label12, *Label3, *Label9, *Label8, *Label1, *Label2;
  QCheckBox *chkQuantityClip, *chkLimitAdjust, *autoupdateCheckBox;
  TrackBar *trbBlurLarge, *trbMultiplierLarge, *trbContrastLarge;
  NumericEdit *edtBlurLarge, *edtMultiplierLarge, *edtContrastLarge;
  QPushButton *btnReset, *RzBitBtn1, *RzBitBtn2;
  // Hidden controls (they carry their values).
  QGroupBox *RadioGrpSave, *RadioGrpAlbumra, *RzGroupBox3, *RzGroupBox5;
  QButtonGroup *RadioGrpSaveItems, *RadioGrpAlbumraItems;
  QRadioButton *RadioGrpSaveItem[3], *RadioGrpAlbumraItem[3];
  QLineEdit *edtPsFolder, *edtVxFolder;
  QPushButton *btnBrowse2, *btnBrowse3;
  QWidget *pnHighContrast, *Panel1;
  QCheckBox *chkHighContrastLarge, *chkHighContrastSmall;
  TrackBar *trbBlurSmall, *trbMultiplierSmall, *trbContrastSmall;
  NumericEdit *edtBlurSmall, *edtMultiplierSmall, *edtcontrastsmall;
  QRadioButton *rbtnAutoSmall, *rbtnAutoLarge;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Build();
  void Connect();
  void WireSkinRow(TrackBar* blur, NumericEdit* blurEdit, TrackBar* multiplier, NumericEdit* multiplierEdit,
                   QCheckBox* high, TrackBar* contrast, NumericEdit* contrastEdit);

  SettingsStore& store_;
  TPreferenceValues values_;
};

}  // namespace vz
