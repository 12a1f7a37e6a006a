/*
 * Shows and edits the program's preferences, held in values_ between the settings store and the
 * controls. The constructor builds the widgets, connects them and loads values_; each show event
 * then sets the texts and copies values_ into the controls. Bars and edits of one quantity keep
 * each other in step through signal handlers. OK copies the controls back into values_, writes
 * them to the store and accepts, while Cancel closes without writing to the store. The auto-update
 * interval is held in Shell() instead of values_. The prefs functions do the loading, saving and
 * text parsing without touching a widget.
 */
#include "dialogs/properties_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "platform/core/globals.h"
#include "platform/core/numbers.h"
#include "platform/core/texts.h"
#include "platform/settings_keys.h"
#include "platform/settings_store.h"
#include "platform/shell_state.h"
#include "platform/widgets/error_guard.h"
#include "platform/widgets/file_dialogs.h"
#include "platform/widgets/message_box.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/track_bar.h"

namespace vz {

// ---- the field model ------------------------------------------------------------------------
namespace prefs {
namespace {

double ClampDouble(double v, double min, double max, double fallback) {
  // std::clamp would hand a NaN straight through, so NaN and the infinities are replaced by the
  // fallback first. Finite values outside the range go to the nearer end instead: with 0.5 to 2.0,
  // a stored 3.0 becomes 2.0.
  if (!std::isfinite(v)) return fallback;
  return std::clamp(v, min, max);
}

// The number in Text (prefix, suffix and blanks removed), or nothing.
std::optional<double> Parse(const QString& text) {
  // Only digits, point and signs survive, so "x 1.25" is read as 1.25 and "5.0 %" as 5.0. The
  // edits can therefore carry any prefix or suffix made of other characters without a change here.
  QString t;
  for (const QChar c : text)
    if (c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('+')) t += c;
  bool ok = false;
  const double v = t.toDouble(&ok);
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

// Fills v in place. The fixed folder and the history limit are set even when the store has no
// properties key; the other fields keep what v already held unless the store has a value for them.
void Load(const SettingsStore& store, TPreferenceValues& v) {
  v.UseFixSaveFolder = false;
  v.FixSaveFolder.clear();
  // The limit comes from the running program's global, not from the store. Any negative number
  // becomes -1, the one value FieldsToControls tests for "unlimited".
  v.HistoryLimit = Globals().HistoryLimit < 0 ? -1 : Globals().HistoryLimit;
  const char* k = keys::kProperties;
  if (!store.KeyExists(k)) return;
  if (auto b = store.ReadBool(k, keys::kUseFixSaveFolder)) v.UseFixSaveFolder = *b;
  if (auto s = store.ReadString(k, keys::kFixSaveFolder)) v.FixSaveFolder = *s;
  // The method numbers are taken as stored, without a range check; FieldsToControls turns anything
  // outside 0 to 2 into 0 before it picks a radio button.
  if (auto i = store.ReadInteger(k, keys::kSaveMethod)) v.SaveMethod = *i;
  if (auto s = store.ReadString(k, keys::kSaveFolder)) v.SaveFolder = *s;
  if (auto i = store.ReadInteger(k, keys::kSaveVxMethod)) v.SaveVxMethod = *i;
  if (auto s = store.ReadString(k, keys::kSaveVxFolder)) v.SaveVxFolder = *s;
  // The limits repeat those of the bars and edits made in Build. Change them in both places, or a
  // loaded value could lie outside what its control can show.
  if (auto i = store.ReadInteger(k, keys::kBlurLarge)) v.BlurLarge = std::clamp(*i, 5, 30);
  if (auto i = store.ReadInteger(k, keys::kBlurSmall)) v.BlurSmall = std::clamp(*i, 5, 30);
  if (auto d = store.ReadFloat(k, keys::kMultiplierLarge)) v.MultiplierLarge = ClampDouble(*d, 0.5, 2.0, 1.0);
  if (auto d = store.ReadFloat(k, keys::kMultiplierSmall)) v.MultiplierSmall = ClampDouble(*d, 0.5, 2.0, 1.0);
  if (auto b = store.ReadBool(k, keys::kUseHighContrastLarge)) v.UseHighContrastLarge = *b;
  if (auto b = store.ReadBool(k, keys::kUseHighContrastSmall)) v.UseHighContrastSmall = *b;
  if (auto i = store.ReadInteger(k, keys::kContrastOpaLarge)) v.ContrastOpaLarge = std::clamp(*i, 0, 255);
  if (auto i = store.ReadInteger(k, keys::kContrastOpaSmall)) v.ContrastOpaSmall = std::clamp(*i, 0, 255);
  if (auto i = store.ReadInteger(k, keys::kAutoRetouchIndex)) v.AutoRetouchIndex = *i;
  if (auto d = store.ReadFloat(k, keys::kAutoBalanceBlackClip)) v.AutoBalanceBlackClip = ClampDouble(*d, 0, 100, 5.0);
  if (auto d = store.ReadFloat(k, keys::kAutoBalanceWhiteClip)) v.AutoBalanceWhiteClip = ClampDouble(*d, 0, 100, 5.0);
  if (auto d = store.ReadFloat(k, keys::kAutoColorBlackClip)) v.AutoColorBlackClip = ClampDouble(*d, 0, 100, 1.0);
  if (auto d = store.ReadFloat(k, keys::kAutoColorWhiteClip)) v.AutoColorWhiteClip = ClampDouble(*d, 0, 100, 1.0);
  if (auto b = store.ReadBool(k, keys::kAutoColorQuantityClip)) v.AutoColorQuantityClip = *b;
  if (auto b = store.ReadBool(k, keys::kAutoColorLimited)) v.AutoColorLimited = *b;
}

// The update interval goes under the main key and everything else under the properties key. It is
// a separate parameter because TPreferenceValues is not where the dialog keeps it. Sync follows
// the last write, so one call covers the whole set.
void Save(SettingsStore& store, const TPreferenceValues& v, int32_t autoUpdateSetting) {
  store.WriteInteger(keys::kMain, keys::kAutoUpdate, autoUpdateSetting);
  const char* k = keys::kProperties;
  store.WriteBool(k, keys::kUseFixSaveFolder, v.UseFixSaveFolder);
  store.WriteString(k, keys::kFixSaveFolder, v.FixSaveFolder);
  store.WriteInteger(k, keys::kHistoryLimit, v.HistoryLimit);
  store.WriteInteger(k, keys::kSaveMethod, v.SaveMethod);
  store.WriteString(k, keys::kSaveFolder, v.SaveFolder);
  store.WriteInteger(k, keys::kSaveVxMethod, v.SaveVxMethod);
  store.WriteString(k, keys::kSaveVxFolder, v.SaveVxFolder);
  store.WriteInteger(k, keys::kBlurLarge, v.BlurLarge);
  store.WriteInteger(k, keys::kBlurSmall, v.BlurSmall);
  store.WriteFloat(k, keys::kMultiplierLarge, v.MultiplierLarge);
  store.WriteFloat(k, keys::kMultiplierSmall, v.MultiplierSmall);
  store.WriteBool(k, keys::kUseHighContrastLarge, v.UseHighContrastLarge);
  store.WriteBool(k, keys::kUseHighContrastSmall, v.UseHighContrastSmall);
  store.WriteInteger(k, keys::kContrastOpaLarge, v.ContrastOpaLarge);
  store.WriteInteger(k, keys::kContrastOpaSmall, v.ContrastOpaSmall);
  store.WriteFloat(k, keys::kAutoBalanceBlackClip, v.AutoBalanceBlackClip);
  store.WriteFloat(k, keys::kAutoBalanceWhiteClip, v.AutoBalanceWhiteClip);
  store.WriteFloat(k, keys::kAutoColorBlackClip, v.AutoColorBlackClip);
  store.WriteFloat(k, keys::kAutoColorWhiteClip, v.AutoColorWhiteClip);
  store.WriteBool(k, keys::kAutoColorQuantityClip, v.AutoColorQuantityClip);
  store.WriteBool(k, keys::kAutoColorLimited, v.AutoColorLimited);
  store.WriteInteger(k, keys::kAutoRetouchIndex, v.AutoRetouchIndex);
  store.Sync();
}

// Rounds first and clamps afterwards: "1" gives 3, "20" gives 20 and "1000" gives 999. The result
// can never be -1, so unlimited history is reachable only through its check box.
std::optional<int32_t> HistoryLimitFromText(const QString& text) {
  const std::optional<double> v = Parse(text);
  if (!v) return std::nullopt;
  return static_cast<int32_t>(std::clamp(RoundToInt(*v), 3, 999));
}

// Returns nothing for unreadable text, but the nearer limit for a number out of range. With 0.5 to
// 2.0, "x 3" gives 2.0.
std::optional<double> ClampedFromText(const QString& text, double min, double max) {
  const std::optional<double> v = Parse(text);
  if (!v) return std::nullopt;
  return std::clamp(*v, min, max);
}

// Writes up to four decimals and at least one: 1.25 becomes "x 1.25", and 1 becomes "1.0000", is
// cut to "1." and ends as "x 1.0". The "x " matches the prefix set on the multiplier edits, and
// Parse removes it again when the text is read.
QString MultiplierText(double value) {
  if (!std::isfinite(value)) value = 1.0;
  QString digits = QString::number(value, 'f', 4);
  while (digits.endsWith(QLatin1Char('0'))) digits.chop(1);
  if (digits.endsWith(QLatin1Char('.'))) digits += QLatin1Char('0');
  return QStringLiteral("x ") + digits;
}

// Makes sure the export folder ends in exactly the separator that a file name can follow: "/a/b"
// becomes "/a/b/", and "/a/b/" stays as it is. Applying it twice changes nothing more, which
// matters because the browse handler and the edit's change handler both use it.
std::string FolderField(const QString& text) {
  QString t = text;
  if (!t.endsWith(QLatin1Char('/'))) t += QLatin1Char('/');
  return t.toStdString();
}

}  // namespace prefs

// ---- the form -----------------------------------------------------------------------------
namespace {

// The Make helpers place each widget at fixed coordinates relative to its parent, which also owns
// and deletes it. No layout is involved, so a moved or widened control must be checked against its
// neighbours by hand.
QLabel* MakeLabel(QWidget* parent, const char* name, const QRect& r) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setGeometry(r);
  return l;
}
QGroupBox* MakeGroup(QWidget* parent, const char* name, const QRect& r) {
  auto* g = new QGroupBox(parent);
  g->setObjectName(QString::fromLatin1(name));
  g->setGeometry(r);
  return g;
}
QCheckBox* MakeCheck(QWidget* parent, const char* name, const QRect& r) {
  auto* c = new QCheckBox(parent);
  c->setObjectName(QString::fromLatin1(name));
  c->setGeometry(r);
  return c;
}
QRadioButton* MakeRadio(QWidget* parent, const char* name, const QRect& r) {
  auto* b = new QRadioButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setGeometry(r);
  return b;
}
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, const QRect& r) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setGeometry(r);
  // Push buttons inside a QDialog are auto-default, so Enter typed in an edit would press one of
  // them. With this off, Enter does not start a browse or a reset by accident.
  b->setAutoDefault(false);
  return b;
}
QLineEdit* MakeLine(QWidget* parent, const char* name, const QRect& r) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setGeometry(r);
  return e;
}
NumericEdit* MakeNumber(QWidget* parent, const char* name, NumericEdit::Format f, int decimals, double min, double max,
                        const QRect& r) {
  auto* e = new NumericEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setFormat(f, decimals);
  // The range given here is also what WireSkinRow compares typed numbers with, through min() and
  // max(), so it must describe the same span as the bar next to the edit.
  e->setRange(min, max);
  e->setGeometry(r);
  return e;
}
TrackBar* MakeBar(QWidget* parent, const char* name, int min, int max, const QRect& r) {
  auto* b = new TrackBar(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setRange(min, max);
  b->setTrackWidth(6);
  b->setGeometry(r);
  return b;
}

// Blanks alone count as no text. WireSkinRow uses this both to decide whether typing must be left
// alone and whether there is anything to place the bar by.
bool HasText(const QLineEdit* e) { return !e->text().trimmed().isEmpty(); }

}  // namespace

// The order matters: Connect uses the widget pointers that Build sets. Loading fills only values_;
// the controls get their contents at the show event.
TfrmProperties::TfrmProperties(SettingsStore& store, QWidget* parent) : QDialog(parent), store_(store) {
  setObjectName(QStringLiteral("frmProperties"));
  setWindowTitle(QStringLiteral("Preferences"));
  Build();
  Connect();
  LoadFromRegistry();
}

// Creates every control, including groups that stay hidden. The hidden ones are still filled by
// FieldsToControls and read by ControlsToFields, so they carry their settings from load to save
// and cannot simply be dropped.
void TfrmProperties::Build() {
  using F = NumericEdit::Format;
  setFixedSize(721, 303);
  RzGroupBox1 = MakeGroup(this, "RzGroupBox1", QRect(8, 8, 353, 73));
  rdbOldFolder = MakeRadio(RzGroupBox1, "rdbOldFolder", QRect(16, 16, 150, 20));
  rdbFixFolder = MakeRadio(RzGroupBox1, "rdbFixFolder", QRect(172, 16, 170, 20));
  edtFixFolder = MakeLine(RzGroupBox1, "edtFixFolder", QRect(8, 41, 251, 21));
  btnBrowse = MakeButton(RzGroupBox1, "btnBrowse", QStringLiteral("..."), QRect(264, 40, 80, 23));

  RzGroupBox2 = MakeGroup(this, "RzGroupBox2", QRect(8, 86, 353, 67));
  chkUnlimHistory = MakeCheck(RzGroupBox2, "chkUnlimHistory", QRect(24, 16, 300, 19));
  edtHistoryLimit = MakeNumber(RzGroupBox2, "edtHistoryLimit", F::Integer, 0, 3, 999, QRect(24, 36, 65, 21));

  RzGroupBox4 = MakeGroup(this, "RzGroupBox4", QRect(8, 159, 353, 80));
  Label5 = MakeLabel(RzGroupBox4, "Label5", QRect(7, 16, 62, 18));
  Label4 = MakeLabel(RzGroupBox4, "Label4", QRect(70, 16, 62, 18));
  edtBlackclip = MakeNumber(RzGroupBox4, "edtBlackclip", F::Fixed, 1, 0, 100, QRect(10, 36, 50, 21));
  edtWhiteClip = MakeNumber(RzGroupBox4, "edtWhiteClip", F::Fixed, 1, 0, 100, QRect(73, 36, 50, 21));
  for (NumericEdit* e : {edtBlackclip, edtWhiteClip}) e->setSuffix(QStringLiteral("%"));
  chkQuantityClip = MakeCheck(RzGroupBox4, "chkQuantityClip", QRect(134, 23, 217, 19));
  Label6 = MakeLabel(RzGroupBox4, "Label6", QRect(157, 42, 186, 28));
  Label6->setWordWrap(true);
  Label6->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  chkLimitAdjust = MakeCheck(RzGroupBox4, "chkLimitAdjust", QRect(134, 59, 217, 19));

  GrpBoxParam = MakeGroup(this, "GrpBoxParam", QRect(367, 7, 345, 106));
  Label12 = MakeLabel(GrpBoxParam, "Label12", QRect(12, 24, 150, 18));
  Label3 = MakeLabel(GrpBoxParam, "Label3", QRect(11, 50, 150, 18));
  trbBlurLarge = MakeBar(GrpBoxParam, "trbBlurLarge", 5, 30, QRect(165, 19, 121, 24));
  edtBlurLarge = MakeNumber(GrpBoxParam, "edtBlurLarge", F::Integer, 0, 5, 30, QRect(295, 22, 41, 21));
  // The bar counts in hundredths, because its positions are integers: 50 to 200 stands for the
  // edit's 0.5 to 2.
  trbMultiplierLarge = MakeBar(GrpBoxParam, "trbMultiplierLarge", 50, 200, QRect(164, 45, 121, 24));
  edtMultiplierLarge = MakeNumber(GrpBoxParam, "edtMultiplierLarge", F::UpTo, 4, 0.5, 2, QRect(295, 48, 41, 21));
  edtMultiplierLarge->setPrefix(QStringLiteral("x "));
  pnHighContrast = new QWidget(GrpBoxParam);
  pnHighContrast->setObjectName(QStringLiteral("pnHighContrast"));
  pnHighContrast->setGeometry(8, 72, 330, 30);
  chkHighContrastLarge = MakeCheck(pnHighContrast, "chkHighContrastLarge", QRect(2, 4, 150, 20));
  trbContrastLarge = MakeBar(pnHighContrast, "trbContrastLarge", 0, 255, QRect(156, 2, 121, 24));
  edtContrastLarge = MakeNumber(pnHighContrast, "edtContrastLarge", F::Integer, 0, 0, 100, QRect(284, 4, 41, 21));
  edtContrastLarge->setSuffix(QStringLiteral("%"));
  // Four characters are just enough for the longest valid content, "100%".
  edtContrastLarge->setMaxLength(4);
  // Hides the sharpness row of this group, yet its check box and bar still supply
  // UseHighContrastLarge and ContrastOpaLarge when OK is pressed.
  pnHighContrast->setVisible(false);

  RzGroupBox6 = MakeGroup(this, "RzGroupBox6", QRect(367, 119, 346, 64));
  Label9 = MakeLabel(RzGroupBox6, "Label9", QRect(7, 16, 62, 18));
  Label8 = MakeLabel(RzGroupBox6, "Label8", QRect(72, 16, 62, 18));
  edtAutoBalanceBlack = MakeNumber(RzGroupBox6, "edtAutoBalanceBlack", F::Fixed, 1, 0, 100, QRect(9, 36, 58, 21));
  edtAutoBalanceWhite = MakeNumber(RzGroupBox6, "edtAutoBalanceWhite", F::Fixed, 1, 0, 100, QRect(73, 36, 58, 21));
  for (NumericEdit* e : {edtAutoBalanceBlack, edtAutoBalanceWhite}) e->setSuffix(QStringLiteral(" %"));

  RzGroupBox7 = MakeGroup(this, "RzGroupBox7", QRect(367, 189, 346, 50));
  autoupdateCheckBox = MakeCheck(RzGroupBox7, "autoupdateCheckBox", QRect(10, 20, 330, 20));

  btnReset = MakeButton(this, "btnReset", QString(), QRect(8, 258, 145, 25));
  RzBitBtn1 = MakeButton(this, "RzBitBtn1", QString(), QRect(547, 258, 80, 25));
  RzBitBtn2 = MakeButton(this, "RzBitBtn2", QString(), QRect(633, 258, 80, 25));

  // Hidden: the export destinations, the medium-skin group and the choice of
  // the automatic retouch preset.
  const auto radioGroup = [this](const char* name, const QRect& r, QButtonGroup*& items, QRadioButton*(&item)[3]) {
    QGroupBox* g = MakeGroup(this, name, r);
    // The button group is a child of the box and is deleted with it. It is handed back through
    // items because Connect listens to it and ControlsToFields asks it for the checked id.
    items = new QButtonGroup(g);
    for (int i = 0; i < 3; ++i) {
      item[i] = new QRadioButton(g);
      item[i]->setObjectName(QString::fromLatin1(name) + QStringLiteral("Item%1").arg(i));
      item[i]->setGeometry(8, 18 + 20 * i, 200, 20);
      // The id equals the method number in values_, so checkedId() can be stored directly and
      // item[method] is the button to check. The order of the three buttons is therefore part of
      // the stored format.
      items->addButton(item[i], i);
    }
    g->setVisible(false);
    return g;
  };
  RadioGrpSave = radioGroup("RadioGrpSave", QRect(-336, 245, 330, 120), RadioGrpSaveItems, RadioGrpSaveItem);
  edtPsFolder = MakeLine(RadioGrpSave, "edtPsFolder", QRect(8, 80, 230, 21));
  btnBrowse2 = MakeButton(RadioGrpSave, "btnBrowse2", QStringLiteral("..."), QRect(244, 79, 60, 23));
  RadioGrpAlbumra = radioGroup("RadioGrpAlbumra", QRect(707, 289, 330, 120), RadioGrpAlbumraItems, RadioGrpAlbumraItem);
  edtVxFolder = MakeLine(RadioGrpAlbumra, "edtVxFolder", QRect(8, 80, 230, 21));
  btnBrowse3 = MakeButton(RadioGrpAlbumra, "btnBrowse3", QStringLiteral("..."), QRect(244, 79, 60, 23));

  RzGroupBox3 = MakeGroup(this, "RzGroupBox3", QRect(367, 300, 345, 106));
  Label1 = MakeLabel(RzGroupBox3, "Label1", QRect(12, 24, 150, 18));
  Label2 = MakeLabel(RzGroupBox3, "Label2", QRect(11, 50, 150, 18));
  trbBlurSmall = MakeBar(RzGroupBox3, "trbBlurSmall", 5, 30, QRect(165, 19, 121, 24));
  edtBlurSmall = MakeNumber(RzGroupBox3, "edtBlurSmall", F::Integer, 0, 5, 30, QRect(295, 22, 41, 21));
  trbMultiplierSmall = MakeBar(RzGroupBox3, "trbMultiplierSmall", 50, 200, QRect(164, 45, 121, 24));
  edtMultiplierSmall = MakeNumber(RzGroupBox3, "edtMultiplierSmall", F::UpTo, 4, 0.5, 2, QRect(295, 48, 41, 21));
  edtMultiplierSmall->setPrefix(QStringLiteral("x "));
  Panel1 = new QWidget(RzGroupBox3);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(8, 72, 330, 30);
  chkHighContrastSmall = MakeCheck(Panel1, "chkHighContrastSmall", QRect(2, 4, 150, 20));
  trbContrastSmall = MakeBar(Panel1, "trbContrastSmall", 0, 255, QRect(156, 2, 121, 24));
  edtcontrastsmall = MakeNumber(Panel1, "edtcontrastsmall", F::Integer, 0, 0, 100, QRect(284, 4, 41, 21));
  edtcontrastsmall->setSuffix(QStringLiteral("%"));
  edtcontrastsmall->setMaxLength(4);
  // The check box above starts unchecked, and toggled reports only changes, so the matching
  // disabled state has to be set by hand here.
  trbContrastSmall->setEnabled(false);
  edtcontrastsmall->setEnabled(false);
  RzGroupBox3->setVisible(false);

  RzGroupBox5 = MakeGroup(this, "RzGroupBox5", QRect(367, 420, 345, 60));
  rbtnAutoSmall = MakeRadio(RzGroupBox5, "rbtnAutoSmall", QRect(8, 18, 160, 20));
  rbtnAutoLarge = MakeRadio(RzGroupBox5, "rbtnAutoLarge", QRect(176, 18, 160, 20));
  // FieldsToControls checks a button only for index 0 or 1. With any other stored index this
  // initial choice stands, and OK then saves 1.
  rbtnAutoLarge->setChecked(true);
  RzGroupBox5->setVisible(false);
}

// Ties together one group's blur, multiplier and contrast rows. Moving a bar writes its edit;
// typing in an edit places its bar. The bars matter beyond display, since ControlsToFields takes
// blur and contrast from them and only the multiplier from its edit.
void TfrmProperties::WireSkinRow(TrackBar* blur, NumericEdit* blurEdit, TrackBar* multiplier,
                                 NumericEdit* multiplierEdit, QCheckBox* high, TrackBar* contrast,
                                 NumericEdit* contrastEdit) {
  multiplier->setJumpFormula({});  // the default form: Min + Round((Max - Min)(X - 6) / (W - 12))
  contrast->setJumpFormula(TrackBar::FixedMarginJump());
  // A bar moved from its own edit's typing leaves the text being typed.
  connect(blur, &TrackBar::changed, this, Guard([blurEdit](int p) {
            if (!blurEdit->hasFocus() || !HasText(blurEdit)) blurEdit->setValue(p);
          }));
  connect(multiplier, &TrackBar::changed, this, Guard([multiplierEdit](int p) {
            if (!multiplierEdit->hasFocus() || !HasText(multiplierEdit))
              multiplierEdit->setText(prefs::MultiplierText(p / 100.0));
          }));
  // Shows the opacity of 0 to 255 as a percentage, rounded down by the integer division: 77 shows
  // as 30, 128 as 50 and 255 as 100.
  connect(contrast, &TrackBar::changed, this, Guard([contrastEdit](int p) { contrastEdit->setValue(p * 100 / 255); }));
  // Moves the bar to the number in the edit and leaves it where it is while the text is empty or
  // unreadable. Numbers beyond the edit's range push the bar to the nearer end; inRange converts
  // the others into bar units.
  const auto place = [](TrackBar* bar, NumericEdit* edit, const std::function<int(double)>& inRange) {
    if (!HasText(edit)) return;
    // The wide limits keep an out-of-range number recognisable for the comparisons below. Clamping
    // to the edit's own range here would make both end cases unreachable.
    const std::optional<double> v = prefs::ClampedFromText(edit->text(), -1e9, 1e9);
    if (!v) return;
    if (*v < edit->min()) {
      bar->setPosition(bar->min());
    } else if (*v <= edit->max()) {
      bar->setPosition(inRange(*v));
    } else {
      bar->setPosition(bar->max());
    }
  };
  // On the way to "12" the typed "1" is below 5 and puts the bar at 5, then "12" puts it at 12.
  // The bar's handler leaves the text alone meanwhile. Fractions are cut, so 12.7 gives 12. The
  // capture is by value because place and the parameters are gone when the signal arrives.
  connect(blurEdit, &NumericEdit::keyUp, this,
          Guard([=](int) { place(blur, blurEdit, [](double v) { return TruncToInt(v); }); }));
  // Converts to hundredths: 1.25 puts the bar at 125. Rounding rather than cutting keeps a product
  // that falls a hair below a whole number from landing one step too low.
  const auto multiplierPlace = [=] { place(multiplier, multiplierEdit, [](double v) { return RoundToInt(v * 100); }); };
  connect(multiplierEdit, &NumericEdit::keyUp, this, Guard([=](int) { multiplierPlace(); }));
  // Placing again on leaving the edit picks up text that changed without a key, such as a paste
  // with the mouse.
  connect(multiplierEdit, &NumericEdit::exited, this, Guard(multiplierPlace));
  // The percentage goes back to 0 to 255 in integers: 100 gives 255, and 50 gives 12750 / 100 =
  // 127.
  const auto contrastPlace = [=] { place(contrast, contrastEdit, [](double v) { return TruncToInt(v) * 255 / 100; }); };
  connect(contrastEdit, &NumericEdit::keyUp, this, Guard([=](int) { contrastPlace(); }));
  connect(contrastEdit, &NumericEdit::exited, this, Guard(contrastPlace));
  connect(high, &QCheckBox::toggled, this, Guard([=](bool on) {
            contrast->setEnabled(on);
            contrastEdit->setEnabled(on);
          }));
}

void TfrmProperties::Connect() {
  WireSkinRow(trbBlurLarge, edtBlurLarge, trbMultiplierLarge, edtMultiplierLarge, chkHighContrastLarge,
              trbContrastLarge, edtContrastLarge);
  WireSkinRow(trbBlurSmall, edtBlurSmall, trbMultiplierSmall, edtMultiplierSmall, chkHighContrastSmall,
              trbContrastSmall, edtcontrastsmall);
  // One connection covers both radio buttons: they share a parent and exclude each other, so
  // rdbFixFolder toggles whichever of the two is clicked.
  connect(rdbFixFolder, &QRadioButton::toggled, this, Guard([this] {
            edtFixFolder->setEnabled(rdbFixFolder->isChecked());
            btnBrowse->setEnabled(rdbFixFolder->isChecked());
          }));
  connect(chkUnlimHistory, &QCheckBox::toggled, this, Guard([this](bool on) { edtHistoryLimit->setEnabled(!on); }));
  connect(btnBrowse, &QPushButton::clicked, this, Guard([this] {
            // An empty result leaves the text unchanged; only a chosen folder replaces it.
            if (const auto folder = Dialogs().ExistingFolder(edtFixFolder->text())) edtFixFolder->setText(*folder);
          }));
  // Wires one export group. The handlers hold a reference to the string inside values_, not a
  // copy, so values_ must not be moved or replaced by another object while the dialog lives. Id 2
  // is the custom folder, the only choice for which the edit and its button are enabled.
  const auto exportGroup = [this](QButtonGroup* items, QLineEdit* edit, QPushButton* browse, std::string& field) {
    // idClicked comes only from a user's click. Checking a button in code does not reach this
    // handler, which is why FieldsToControls sets the enabled states itself.
    connect(items, &QButtonGroup::idClicked, this, Guard([edit, browse](int id) {
              edit->setEnabled(id == 2);
              browse->setEnabled(id == 2);
              if (id == 2) edit->setFocus();
            }));
    connect(browse, &QPushButton::clicked, this, Guard([edit, &field] {
              if (const auto folder = Dialogs().ExistingFolder(edit->text())) {
                field = prefs::FolderField(*folder);
                // Setting the text also fires the change handler below, which stores the same
                // string once more, as its separator is already there.
                edit->setText(QString::fromStdString(field));
              }
            }));
    connect(edit, &QLineEdit::textChanged, this,
            Guard([&field](const QString& text) { field = prefs::FolderField(text); }));
  };
  exportGroup(RadioGrpSaveItems, edtPsFolder, btnBrowse2, values_.SaveFolder);
  exportGroup(RadioGrpAlbumraItems, edtVxFolder, btnBrowse3, values_.SaveVxFolder);
  connect(autoupdateCheckBox, &QCheckBox::clicked, this, Guard([this] { autoupdateCheckBoxClick(); }));
  connect(btnReset, &QPushButton::clicked, this, Guard([this] { btnResetClick(); }));
  connect(RzBitBtn1, &QPushButton::clicked, this, Guard([this] { RzBitBtn1Click(); }));
  connect(RzBitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}

// ---- loading, showing, taking back, saving ------------------------------------------------------
void TfrmProperties::LoadFromRegistry() { prefs::Load(store_, values_); }

// The interval is read from Shell() at the moment of saving, so it includes whatever
// autoupdateCheckBoxClick last set.
void TfrmProperties::SaveToRegistry() { prefs::Save(store_, values_, Shell().AutoUpdateSetting); }

// Runs both steps before the base class handles the event, so the window appears with current
// texts and values. Whatever the controls held before is overwritten from values_.
void TfrmProperties::showEvent(QShowEvent* event) {
  ApplyLanguage();
  FieldsToControls();
  QDialog::showEvent(event);
}

namespace {

// A caption wider than its check box: the box takes the room left in its
// group, then its font shrinks in half points, to at most 85 % of the
// dialog's size (this platform's fonts are wider than the ones the dialog
// was drawn for).
void FitCaption(QCheckBox* box) {
  // Going back to the inherited font first makes the function repeatable. Without it, each show
  // would begin with the already reduced font and shrink it further.
  box->setFont(QFont());
  // The box only ever grows. For the update box, at x 10 in a group 346 wide, the width becomes
  // max(330, 346 - 10 - 4) = 332.
  box->resize(std::max(box->width(), box->parentWidget()->width() - box->x() - 4), box->height());
  QFont f = box->font();
  const double smallest = f.pointSizeF() * 0.85;
  // From 10 points the font can go through 9.5 and 9 to 8.5 and no lower. A font set in pixels
  // reports a point size of -1, and the first condition then leaves it alone.
  while (f.pointSizeF() > 0 && box->sizeHint().width() > box->width() && f.pointSizeF() - 0.5 >= smallest) {
    f.setPointSizeF(f.pointSizeF() - 0.5);
    box->setFont(f);
  }
}

}  // namespace

// Sets every caption anew from the language table, so it can be called repeatedly. Texts must be
// in place before the measuring near the end, which depends on their width.
void TfrmProperties::ApplyLanguage() {
  const auto text = [](const LangKey& key) { return QString::fromStdString(LanguageText(key)); };
  setWindowTitle(text(lang::form_Preference_text));
  RzGroupBox1->setTitle(text(lang::form_Preference_save_folder_text));
  rdbOldFolder->setText(text(lang::form_Preference_Last_folder_text));
  rdbFixFolder->setText(text(lang::form_Preference_custom_folder_text));
  RzGroupBox2->setTitle(text(lang::form_Preference_History_text));
  chkUnlimHistory->setText(text(lang::form_Preference_Unlimited_text));
  RzBitBtn1->setText(text(lang::OK_text));
  RzBitBtn2->setText(text(lang::Cancel_text));
  GrpBoxParam->setTitle(text(lang::form_Preference_Param_Fine_text));
  RzGroupBox3->setTitle(text(lang::form_Preference_Param_Medium_text));
  for (QLabel* l : {Label12, Label1}) l->setText(text(lang::Selective_Blur_text));
  for (QLabel* l : {Label3, Label2}) l->setText(text(lang::form_Preference_Param_Multiplier_text));
  btnReset->setText(text(lang::form_Preference_Reset_Default_text));
  for (QCheckBox* c : {chkHighContrastLarge, chkHighContrastSmall}) c->setText(text(lang::Enhance_Shapness_text));
  RadioGrpAlbumra->setTitle(text(lang::form_Preference_SendtoAlbumra_text));
  RadioGrpSave->setTitle(text(lang::form_Preference_SendtoPS_text));
  for (QRadioButton* const* items : {RadioGrpSaveItem, RadioGrpAlbumraItem}) {
    items[0]->setText(text(lang::form_Preference_tempfile_text));
    items[1]->setText(text(lang::form_Preference_Originalfile_text));
    items[2]->setText(text(lang::form_Preference_Customfile_text));
  }
  RzGroupBox4->setTitle(text(lang::form_Preference_AutocolorParam_text));
  Label5->setText(text(lang::form_Preference_AutocolorParam_Black));
  Label4->setText(text(lang::form_Preference_AutocolorParam_White));
  // A first line wider than its box (this platform's fonts are wider than
  // the ones the dialog was drawn for) goes on, word by word, in the second
  // line's label, as a language with two lines gives it.
  QString firstLine = text(lang::form_Preference_AutocolorParam_useQuantity);
  // The empty fallback tells a language without a second line apart from one that has it; only in
  // the first case are words moved down.
  QString secondLine = QString::fromStdString(LanguageText(lang::form_Preference_AutocolorParam_useQuantity2, ""));
  chkQuantityClip->setText(firstLine);
  if (secondLine.isEmpty()) {
    QStringList moved;
    while (chkQuantityClip->sizeHint().width() > chkQuantityClip->width()) {
      const qsizetype space = firstLine.lastIndexOf(QLatin1Char(' '));
      // The first word stays even if it alone is too wide, which also guarantees that the loop
      // ends.
      if (space <= 0) break;
      // Words are taken from the end, so each goes in front of those already moved: from "a b c",
      // first "c" and then "b" give "b c".
      moved.prepend(firstLine.mid(space + 1));
      firstLine.truncate(space);
      chkQuantityClip->setText(firstLine);
    }
    secondLine = moved.join(QLatin1Char(' '));
  }
  Label6->setText(secondLine);
  chkLimitAdjust->setText(text(lang::form_Preference_AutocolorParam_Limited));
  RzGroupBox6->setTitle(text(lang::form_Preference_AutoBalanceParam_text));
  Label9->setText(text(lang::form_Preference_AutoBalanceParam_Black));
  Label8->setText(text(lang::form_Preference_AutoBalanceParam_White));
  RzGroupBox5->setTitle(text(lang::form_Preference_AutoRetouch_PresetSelection));
  rbtnAutoLarge->setText(text(lang::form_Preference_AutoRetouch_Large));
  rbtnAutoSmall->setText(text(lang::form_Preference_AutoRetouch_Small));
  RzGroupBox7->setTitle(text(lang::form_Preference_grpAutoUpdate));
  autoupdateCheckBox->setText(text(lang::form_Preference_AutoUpdate));
  FitCaption(autoupdateCheckBox);
  // The limit box moves up when there is no second line: 23 + 25 = 48, against 42 + 18 = 60 below
  // a filled Label6.
  const int top = Label6->text().isEmpty() ? chkQuantityClip->y() + 25 : Label6->y() + 18;
  chkLimitAdjust->move(chkLimitAdjust->x(), top);
}

// Copies values_ into the controls at each show and after a reset. Enabled states are set
// explicitly, because the toggled handlers stay silent when a button already has the wanted state.
void TfrmProperties::FieldsToControls() {
  TPreferenceValues& v = values_;
  if (v.HistoryLimit == -1) {
    chkUnlimHistory->setChecked(true);
    edtHistoryLimit->setEnabled(false);
    // The disabled edit still shows a valid number, 3, so unticking the box leaves something
    // usable to start from.
    edtHistoryLimit->setValue(edtHistoryLimit->min());
  } else {
    chkUnlimHistory->setChecked(false);
    edtHistoryLimit->setEnabled(true);
    edtHistoryLimit->setValue(v.HistoryLimit);
  }
  if (v.UseFixSaveFolder) {
    rdbFixFolder->setChecked(true);
    edtFixFolder->setText(QString::fromStdString(v.FixSaveFolder));
  } else {
    rdbOldFolder->setChecked(true);
  }
  edtFixFolder->setEnabled(v.UseFixSaveFolder);
  btnBrowse->setEnabled(v.UseFixSaveFolder);
  // The folder edits' change handlers keep the fields: the fields are
  // copied before the edits are written.
  const std::string saveFolder = v.SaveFolder, vxFolder = v.SaveVxFolder;
  const auto exportGroup = [](int32_t& method, const std::string& folder, QLineEdit* edit, QRadioButton* const* items,
                              QPushButton* browse) {
    // method refers to the field itself, so a stored 7 is corrected to 0 in values_ as well, and
    // items[method] stays within its three buttons.
    if (method < 0 || method > 2) method = 0;
    edit->setText(QString::fromStdString(folder));
    items[method]->setChecked(true);
    edit->setEnabled(method == 2);
    browse->setEnabled(method == 2);
  };
  exportGroup(v.SaveMethod, saveFolder, edtPsFolder, RadioGrpSaveItem, btnBrowse2);
  exportGroup(v.SaveVxMethod, vxFolder, edtVxFolder, RadioGrpAlbumraItem, btnBrowse3);
  // Writing the edits may have passed the folders through FolderField, which would turn
  // "C:\Camera\" into "C:\Camera\/". Putting the copies back keeps the fields exactly as they
  // were.
  v.SaveFolder = saveFolder;
  v.SaveVxFolder = vxFolder;
  trbBlurLarge->setPosition(v.BlurLarge);
  edtBlurLarge->setValue(v.BlurLarge);
  trbBlurSmall->setPosition(v.BlurSmall);
  edtBlurSmall->setValue(v.BlurSmall);
  // The bars first: their change handlers write the hundredths, the edits
  // then the exact multiplier.
  trbMultiplierLarge->setPosition(RoundToInt(v.MultiplierLarge * 100));
  trbMultiplierSmall->setPosition(RoundToInt(v.MultiplierSmall * 100));
  // For 1.234 the bar goes to 123 and its handler may write "x 1.23"; this line restores "x
  // 1.234".
  edtMultiplierLarge->setText(prefs::MultiplierText(v.MultiplierLarge));
  edtMultiplierSmall->setText(prefs::MultiplierText(v.MultiplierSmall));
  const auto sharpness = [](bool on, int32_t opacity, QCheckBox* check, TrackBar* bar, NumericEdit* edit) {
    check->setChecked(on);
    bar->setEnabled(on);
    edit->setEnabled(on);
    bar->setPosition(opacity);
    edit->setValue(opacity * 100 / 255);
  };
  sharpness(v.UseHighContrastSmall, v.ContrastOpaSmall, chkHighContrastSmall, trbContrastSmall, edtcontrastsmall);
  sharpness(v.UseHighContrastLarge, v.ContrastOpaLarge, chkHighContrastLarge, trbContrastLarge, edtContrastLarge);
  if (v.AutoRetouchIndex == 0) rbtnAutoSmall->setChecked(true);
  if (v.AutoRetouchIndex == 1) rbtnAutoLarge->setChecked(true);
  edtBlackclip->setValue(v.AutoColorBlackClip);
  edtWhiteClip->setValue(v.AutoColorWhiteClip);
  edtAutoBalanceBlack->setValue(v.AutoBalanceBlackClip);
  edtAutoBalanceWhite->setValue(v.AutoBalanceWhiteClip);
  chkLimitAdjust->setChecked(v.AutoColorLimited);
  chkQuantityClip->setChecked(v.AutoColorQuantityClip);
  // The update box shows the process's one interval; its handler runs on
  // clicks only.
  const QSignalBlocker block(autoupdateCheckBox);
  autoupdateCheckBox->setChecked(Shell().AutoUpdateSetting != 0);
}

// Takes the controls back into values_. A number that cannot be read leaves its field at the
// previous value, so an emptied edit never turns into zero.
void TfrmProperties::ControlsToFields() {
  TPreferenceValues& v = values_;
  if (chkUnlimHistory->isChecked()) {
    v.HistoryLimit = -1;
  } else if (const auto limit = prefs::HistoryLimitFromText(edtHistoryLimit->text())) {
    v.HistoryLimit = *limit;
  }
  v.UseFixSaveFolder = rdbFixFolder->isChecked();
  v.FixSaveFolder = edtFixFolder->text().toStdString();
  const int save = RadioGrpSaveItems->checkedId();
  // A custom folder that was left blank cannot be used: the user gets a message, and the method
  // falls back to 0 while OK carries on.
  if (save == 2 && edtPsFolder->text().trimmed().isEmpty()) {
    Boxes().Message(QString::fromStdString(LanguageText(lang::msg_Enterfilename_text, "")));
    v.SaveMethod = 0;
  } else {
    // checkedId() is -1 when no button is checked, and that becomes 0.
    v.SaveMethod = save < 0 ? 0 : save;
  }
  const int vx = RadioGrpAlbumraItems->checkedId();
  v.SaveVxMethod = vx < 0 ? 0 : vx;
  // The bar always holds a whole number from 5 to 30, whereas the edit may hold half-typed text.
  v.BlurLarge = trbBlurLarge->position();
  v.BlurSmall = trbBlurSmall->position();
  // Read from the edit, as it keeps up to four decimals where the bar has only hundredths.
  if (const auto m = prefs::ClampedFromText(edtMultiplierLarge->text(), 0.5, 2.0)) v.MultiplierLarge = *m;
  if (const auto m = prefs::ClampedFromText(edtMultiplierSmall->text(), 0.5, 2.0)) v.MultiplierSmall = *m;
  v.UseHighContrastLarge = chkHighContrastLarge->isChecked();
  // The bar has the full 0 to 255 value. Going through the displayed percentage would turn 77 into
  // 30 and then into 30 * 255 / 100 = 76.
  v.ContrastOpaLarge = trbContrastLarge->position();
  v.UseHighContrastSmall = chkHighContrastSmall->isChecked();
  v.ContrastOpaSmall = trbContrastSmall->position();
  const std::pair<NumericEdit*, double*> clips[] = {{edtBlackclip, &v.AutoColorBlackClip},
                                                    {edtWhiteClip, &v.AutoColorWhiteClip},
                                                    {edtAutoBalanceBlack, &v.AutoBalanceBlackClip},
                                                    {edtAutoBalanceWhite, &v.AutoBalanceWhiteClip}};
  for (const auto& [edit, field] : clips)
    if (const auto c = prefs::ClampedFromText(edit->text(), 0, 100)) *field = *c;
  v.AutoColorLimited = chkLimitAdjust->isChecked();
  v.AutoColorQuantityClip = chkQuantityClip->isChecked();
  v.AutoRetouchIndex = rbtnAutoLarge->isChecked() ? 1 : 0;
}

// The fields must be taken back before saving, since SaveToRegistry sees only values_. A
// runtime_error from the store is shown and the dialog still accepts; any other exception leaves
// the method before accept().
void TfrmProperties::RzBitBtn1Click() {
  ControlsToFields();
  try {
    SaveToRegistry();
  } catch (const std::runtime_error& e) {
    // The new values stay for the run; the dialog still closes with OK.
    Boxes().Error(QString::fromStdString(e.what()));
  }
  accept();
}

// Puts defaults into values_ and shows them; the store is not touched until OK. Fields not
// assigned here are shown again as values_ holds them.
void TfrmProperties::btnResetClick() {
  TPreferenceValues& v = values_;
  v.UseFixSaveFolder = false;
  v.HistoryLimit = 20;
  v.SaveMethod = 0;
  v.SaveVxMethod = 0;
  v.SaveVxFolder = "C:\\Camera\\";
  v.BlurLarge = v.BlurSmall = 15;
  v.MultiplierLarge = v.MultiplierSmall = 1.0;
  v.UseHighContrastLarge = true;
  v.UseHighContrastSmall = false;
  // An opacity of 77 appears as 30 percent in the edits.
  v.ContrastOpaLarge = v.ContrastOpaSmall = 77;
  FieldsToControls();
}

// Runs on a click and changes the shared setting at once. Ticking takes the current mode if it is
// 1, 7 or 30 and otherwise 1, so mode 7 gives 7 and mode 3 gives 1; unticking gives 0, which
// FieldsToControls shows as an unchecked box.
void TfrmProperties::autoupdateCheckBoxClick() {
  const int32_t mode = Shell().AutoUpdateMode;
  const bool known = mode == 1 || mode == 7 || mode == 30;
  Shell().AutoUpdateSetting = autoupdateCheckBox->isChecked() ? (known ? mode : 1) : 0;
}

}  // namespace vz
