/*
 * Lets the user edit the colour management settings: five profile choices, the policy for
 * mismatched input, the rendering options and two switches. RunCmsSettingsDialog copies the
 * current record into the dialog's public fields, FormShow turns them into selections, and OK
 * writes the selections back to the fields, from where they return to the TmyCMS object. The
 * constructor has already filled the lists through FormCreate, so FormShow must run after the
 * fields are set and before exec. Each profile item carries its file path as item data, and that
 * path, not the visible text, identifies it. Two replaceable functions stand in for the whole
 * dialog or for its file chooser.
 */
#include "dialogs/cms_setting_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/dialog_texts.h"
#include "engine/my_cms.h"
#include "engine/profile_catalogue.h"
#include "platform/core/language_keys.h"
#include "platform/widgets/message_box.h"

namespace vz {

namespace {

// An empty runner means that the real dialog is used; InstallCmsSettingsDialog's hook looks here
// at each call, so a runner set later still takes effect.
CmsSettingsDialogRunner& Runner() {
  static CmsSettingsDialogRunner runner;
  return runner;
}

ProfileFileChooser& Chooser() {
  static ProfileFileChooser chooser;
  return chooser;
}

// Returns an empty string when the user cancels the file dialog, which ChooseProfileFile takes as
// "do nothing".
QString ChooseFile(QWidget* parent) {
  const QString filter = QString::fromLatin1(kProfileFileFilter);
  if (Chooser()) return Chooser()(parent, filter);
  return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

template <typename W>
W* Named(W* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

QPushButton* DotsButton(QWidget* parent, const char* name) {
  auto* b = Named(new QPushButton(QStringLiteral("..."), parent), name);
  // Keeps Enter for the OK button even while a "..." button has the focus.
  b->setAutoDefault(false);
  b->setFixedWidth(32);
  return b;
}

// The path stored as item data is what SelectProfile searches for and SelectedPath returns. The
// tooltip shows it to the user as well.
void AddItem(QComboBox* combo, const QString& text, const QString& path) {
  combo->addItem(text, path);
  combo->setItemData(combo->count() - 1, path, Qt::ToolTipRole);
}

void Fill(QComboBox* combo, const std::vector<ProfileItem>& items) {
  combo->clear();
  for (const ProfileItem& item : items) AddItem(combo, item.text, item.path);
  // Qt selects the first item by itself when an empty combo box gets one; this undoes it, so
  // nothing is chosen until SelectProfile decides.
  combo->setCurrentIndex(-1);
}

// The selection rule at opening: the stored path when listed; else the stored
// file appended when it exists and opens; else the first listed candidate;
// else nothing.
void SelectProfile(QComboBox* combo, const QString& stored, const QStringList& candidates) {
  if (!stored.isEmpty()) {
    // findData compares the paths exactly, case included, so another spelling of the same file
    // counts as not listed and goes on to the steps below.
    const int index = combo->findData(stored);
    if (index >= 0) {
      combo->setCurrentIndex(index);
      return;
    }
    if (QFileInfo::exists(stored)) {
      const ProfileInfo info = ReadProfileInfo(stored);
      // A stored file that exists but cannot be opened as a profile is not listed; the choice
      // falls through to the candidates.
      if (info.opened) {
        AddItem(combo, ProfileItemText(info, stored), stored);
        combo->setCurrentIndex(combo->count() - 1);
        return;
      }
    }
  }
  // The order of the candidates is their priority: the first one found in the list wins, and
  // candidates that are not listed are passed over, never added.
  for (const QString& candidate : candidates) {
    const int index = combo->findData(candidate);
    if (index >= 0) {
      combo->setCurrentIndex(index);
      return;
    }
  }
  combo->setCurrentIndex(-1);
}

// No selection gives an empty path, which is then what OK stores for that profile.
QString SelectedPath(const QComboBox* combo) {
  return combo->currentIndex() < 0 ? QString() : combo->currentData().toString();
}

}  // namespace

void SetProfileFileChooser(ProfileFileChooser chooser) { Chooser() = std::move(chooser); }

void SetCmsSettingsDialogRunnerForTest(CmsSettingsDialogRunner runner) { Runner() = std::move(runner); }

TmyCMSsettingDlg::TmyCMSsettingDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("myCMSsettingDlg"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  // Ties the window to the layout's size hint, so the dialog grows and shrinks by itself when
  // CheckBox1Click shows or hides GroupBox2.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  chkEnableCMS = Named(new QCheckBox(QStringLiteral("Enable Color Management"), this), "chkEnableCMS");
  chkEnableCMS->setChecked(true);
  layout->addWidget(chkEnableCMS);

  // Builds one combo box with its "..." button and hands both back through the reference
  // parameters. The returned layout has no parent yet, so the caller has to add it to one.
  auto profileRow = [this](QWidget* parent, QComboBox*& combo, const char* comboName, QPushButton*& button,
                           const char* buttonName) {
    auto* row = new QHBoxLayout;
    combo = Named(new QComboBox(parent), comboName);
    combo->setEditable(false);
    combo->setMinimumWidth(340);
    // Keeps long profile names from widening the combo box, and with it the whole fixed-size
    // dialog.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    button = DotsButton(parent, buttonName);
    row->addWidget(combo, 1);
    row->addWidget(button);
    return row;
  };

  GroupBox3 = Named(new QGroupBox(QStringLiteral("Working Space"), this), "GroupBox3");
  {
    auto* v = new QVBoxLayout(GroupBox3);
    v->addLayout(profileRow(GroupBox3, cmbWorking, "cmbWorking", Button5, "Button5"));
  }
  layout->addWidget(GroupBox3);

  GroupBox1 = Named(new QGroupBox(QStringLiteral("RGB Input"), this), "GroupBox1");
  {
    auto* v = new QVBoxLayout(GroupBox1);
    Label1 = Named(
        new QLabel(QStringLiteral("Default Profile (use this profile when there is no embedded profile)"), GroupBox1),
        "Label1");
    Label1->setWordWrap(true);
    v->addWidget(Label1);
    v->addLayout(profileRow(GroupBox1, cmbRGBin, "cmbRGBin", Button1, "Button1"));
    Label5 = Named(new QLabel(QStringLiteral("If input profile mismatch with working space profile : "), GroupBox1),
                   "Label5");
    Label5->setWordWrap(true);
    v->addWidget(Label5);
    cmbrgbpolicies = Named(new QComboBox(GroupBox1), "cmbrgbpolicies");
    // The index of an item is the value kept in RGBPolicy, and LoadLanguageTexts replaces the
    // texts by index too, so the order must not change without both.
    cmbrgbpolicies->addItems({QStringLiteral("Use an input profile as working space."),
                              QStringLiteral("Convert image's color to the working space."),
                              QStringLiteral("Discard input profile.")});
    v->addWidget(cmbrgbpolicies);
  }
  layout->addWidget(GroupBox1);

  GroupBox4 = Named(new QGroupBox(QStringLiteral("CMYK Input"), this), "GroupBox4");
  {
    auto* v = new QVBoxLayout(GroupBox4);
    Label6 = Named(
        new QLabel(QStringLiteral("Default Profile (use this profile when there is no embedded profile)"), GroupBox4),
        "Label6");
    Label6->setWordWrap(true);
    v->addWidget(Label6);
    v->addLayout(profileRow(GroupBox4, cmbCMYKin, "cmbCMYKin", Button2, "Button2"));
    Label7 = Named(new QLabel(QStringLiteral("*Always convert CMYK space to RGB working space."), GroupBox4), "Label7");
    v->addWidget(Label7);
  }
  layout->addWidget(GroupBox4);

  Label3 = Named(new QLabel(QStringLiteral("Monitor Profile:"), this), "Label3");
  layout->addWidget(Label3);
  layout->addLayout(profileRow(this, cmbOut, "cmbOut", Button3, "Button3"));

  CheckBox1 = Named(new QCheckBox(QStringLiteral("Advance"), this), "CheckBox1");
  layout->addWidget(CheckBox1);

  GroupBox2 = Named(new QGroupBox(this), "GroupBox2");
  {
    auto* v = new QVBoxLayout(GroupBox2);
    auto* intentRow = new QHBoxLayout;
    label4 = Named(new QLabel(QStringLiteral("Rendering Intent"), GroupBox2), "label4");
    cmbIntent = Named(new QComboBox(GroupBox2), "cmbIntent");
    cmbIntent->addItems({QStringLiteral("Perceptual"), QStringLiteral("Saturation"),
                         QStringLiteral("Relative Colorimatric"), QStringLiteral("Absolute Colorimatric")});
    intentRow->addWidget(label4);
    intentRow->addWidget(cmbIntent, 1);
    v->addLayout(intentRow);
    ChkUseBlackComp = Named(new QCheckBox(QStringLiteral("Black point compensation"), GroupBox2), "ChkUseBlackComp");
    v->addWidget(ChkUseBlackComp);
    chkUseProof = Named(new QCheckBox(QStringLiteral("Proof Color"), GroupBox2), "chkUseProof");
    v->addWidget(chkUseProof);
    v->addLayout(profileRow(GroupBox2, cmbProof, "cmbProof", Button4, "Button4"));
    chkEmbedtofile = Named(new QCheckBox(QStringLiteral("Embed profile when save"), GroupBox2), "chkEmbedtofile");
    chkEmbedtofile->setChecked(true);
    v->addWidget(chkEmbedtofile);
  }
  layout->addWidget(GroupBox2);

  Label2 = Named(new QLabel(QStringLiteral("* Some changes will take effect when open file."), this), "Label2");
  layout->addWidget(Label2);

  auto* buttons = new QHBoxLayout;
  BitBtn1 = Named(new QPushButton(QStringLiteral("OK"), this), "BitBtn1");
  BitBtn2 = Named(new QPushButton(QStringLiteral("Cancel"), this), "BitBtn2");
  BitBtn1->setDefault(true);
  buttons->addStretch(1);
  buttons->addWidget(BitBtn1);
  buttons->addWidget(BitBtn2);
  layout->addLayout(buttons);

  connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
  // The numbers are those ChooseProfileFile and ComboOf understand: 1 RGB input, 2 CMYK input, 3
  // monitor, 4 proof, 5 working space.
  connect(Button1, &QPushButton::clicked, this, [this] { ChooseProfileFile(1); });
  connect(Button2, &QPushButton::clicked, this, [this] { ChooseProfileFile(2); });
  connect(Button3, &QPushButton::clicked, this, [this] { ChooseProfileFile(3); });
  connect(Button4, &QPushButton::clicked, this, [this] { ChooseProfileFile(4); });
  connect(Button5, &QPushButton::clicked, this, [this] { ChooseProfileFile(5); });
  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

  // Comes last because it writes to nearly all the widgets created above.
  FormCreate();
}

// Works from a table: each row names a language key, a function that puts the text in place, and
// the widget that receives the hint as its tooltip. The three policy entries are items of a combo
// box, not widgets, so they have no hint target. The English texts set in the constructor are
// overwritten here.
void TmyCMSsettingDlg::LoadLanguageTexts() {
  struct Row {
    const LangKey* key;
    std::function<void(const QString&)> setText;
    QWidget* hintTarget;
  };
  const Row rows[] = {
      {&lang::frm_cmsSettingDlg_CMSSetting_text, [this](const QString& t) { setWindowTitle(t); }, this},
      {&lang::frm_cmsSettingDlg_Enable_CMS_text, [this](const QString& t) { chkEnableCMS->setText(t); }, chkEnableCMS},
      {&lang::frm_cmsSettingDlg_Working_Space_text, [this](const QString& t) { GroupBox3->setTitle(t); }, GroupBox3},
      {&lang::frm_cmsSettingDlg_RGB_Input_text, [this](const QString& t) { GroupBox1->setTitle(t); }, GroupBox1},
      {&lang::frm_cmsSettingDlg_CMYK_Input_text, [this](const QString& t) { GroupBox4->setTitle(t); }, GroupBox4},
      {&lang::frm_cmsSettingDlg_Default_Profile_text, [this](const QString& t) { Label1->setText(t); }, Label1},
      {&lang::frm_cmsSettingDlg_Default_Profile_text, [this](const QString& t) { Label6->setText(t); }, Label6},
      {&lang::frm_cmsSettingDlg_RGB_Policies_text, [this](const QString& t) { Label5->setText(t); }, Label5},
      {&lang::frm_cmsSettingDlg_Pol_Use_Input_text, [this](const QString& t) { cmbrgbpolicies->setItemText(0, t); },
       nullptr},
      {&lang::frm_cmsSettingDlg_Pol_Convert_text, [this](const QString& t) { cmbrgbpolicies->setItemText(1, t); },
       nullptr},
      {&lang::frm_cmsSettingDlg_Pol_Discard_text, [this](const QString& t) { cmbrgbpolicies->setItemText(2, t); },
       nullptr},
      {&lang::frm_cmsSettingDlg_CMYK_convert_notice_text, [this](const QString& t) { Label7->setText(t); }, Label7},
      {&lang::frm_cmsSettingDlg_Monitor_Profile_text, [this](const QString& t) { Label3->setText(t); }, Label3},
      {&lang::frm_cmsSettingDlg_Advance_text, [this](const QString& t) { CheckBox1->setText(t); }, CheckBox1},
      {&lang::frm_cmsSettingDlg_Render_text, [this](const QString& t) { label4->setText(t); }, label4},
      {&lang::frm_cmsSettingDlg_BP_compensation_text, [this](const QString& t) { ChkUseBlackComp->setText(t); },
       ChkUseBlackComp},
      {&lang::frm_cmsSettingDlg_Proof_text, [this](const QString& t) { chkUseProof->setText(t); }, chkUseProof},
      {&lang::frm_cmsSettingDlg_Save_Embeded_text, [this](const QString& t) { chkEmbedtofile->setText(t); },
       chkEmbedtofile},
      {&lang::frm_cmsSettingDlg_chage_notice_text, [this](const QString& t) { Label2->setText(t); }, Label2},
      {&lang::OK_text, [this](const QString& t) { BitBtn1->setText(t); }, BitBtn1},
      {&lang::Cancel_text, [this](const QString& t) { BitBtn2->setText(t); }, BitBtn2},
  };
  for (const Row& row : rows) {
    row.setText(DialogText(*row.key));
    // The null test is for the policy rows, which set a text but have no widget for a tooltip.
    if (row.hintTarget) row.hintTarget->setToolTip(DialogHint(*row.key));
  }
}

// Runs once, from the constructor, before the caller has set any field; it therefore fills the
// lists but selects no profile. The selection is left to FormShow.
void TmyCMSsettingDlg::FormCreate() {
  LoadLanguageTexts();
  const ProfileComboLists lists = BuildProfileComboLists(ColourFolders());
  Fill(cmbWorking, lists.working);
  Fill(cmbRGBin, lists.rgbIn);
  Fill(cmbCMYKin, lists.cmykIn);
  Fill(cmbOut, lists.monitor);
  Fill(cmbProof, lists.proof);
  CheckBox1->setChecked(false);
  // The box is already unchecked, so setChecked(false) emits no toggled signal and the group would
  // stay visible without this direct call.
  CheckBox1Click();
}

// Turns the public fields into what the widgets show, so the caller must have set them first. The
// embed and enable boxes are not handled here: RunCmsSettingsDialog sets and reads those two
// directly.
void TmyCMSsettingDlg::FormShow() {
  // An index outside a list shows (and stores) item 0.
  cmbrgbpolicies->setCurrentIndex(RGBPolicy >= 0 && RGBPolicy < cmbrgbpolicies->count() ? RGBPolicy : 0);
  chkUseProof->setChecked(UseProof);
  ChkUseBlackComp->setChecked(BlackComp);
  cmbIntent->setCurrentIndex(Intent >= 0 && Intent < cmbIntent->count() ? Intent : 0);
  const QStringList folders = ColourFolders();
  const QStringList rgb = DefaultRgbProfileCandidates(folders);
  // Four of the lists fall back on the same RGB candidates; only the CMYK input has candidates of
  // its own.
  SelectProfile(cmbWorking, WorkingProfile, rgb);
  SelectProfile(cmbRGBin, RGBInProfile, rgb);
  SelectProfile(cmbCMYKin, CMYKInProfile, DefaultCmykProfileCandidates(folders));
  SelectProfile(cmbOut, MonitorProfile, rgb);
  SelectProfile(cmbProof, ProofProfile, rgb);
}

// Only shows or hides the group. Its settings stay in force while hidden, and OK stores them all
// the same.
void TmyCMSsettingDlg::CheckBox1Click() { GroupBox2->setVisible(CheckBox1->isChecked()); }

QComboBox* TmyCMSsettingDlg::ComboOf(int which) const {
  switch (which) {
    case 1:
      return cmbRGBin;
    case 2:
      return cmbCMYKin;
    case 3:
      return cmbOut;
    case 4:
      return cmbProof;
    // Takes in 5, the working space, and also any number without a case of its own.
    default:
      return cmbWorking;
  }
}

// Adds a profile file picked by the user to one list and selects it. The checks run from cheap to
// specific: a path was chosen and exists, the file opens as a profile, its colour space suits the
// list. A failure at any step returns before the combo box is touched, so the earlier selection
// stays.
void TmyCMSsettingDlg::ChooseProfileFile(int which) {
  const QString path = ChooseFile(this);
  if (path.isEmpty() || !QFileInfo::exists(path)) return;
  const ProfileInfo info = ReadProfileInfo(path);
  if (!info.opened) {
    ShowMessage(QStringLiteral("Error : cannot read this ICC/ICM file."));
    return;
  }
  // The working space, RGB input and monitor lists take RGB profiles only, and the CMYK input
  // below takes CMYK only. The proof list (4) has no such test and accepts whatever opens.
  if ((which == 1 || which == 3 || which == 5) && info.colourSpace != kSpaceRgb) {
    ShowMessage(QStringLiteral("Invalid RGB color space."));
    return;
  }
  if (which == 2 && info.colourSpace != kSpaceCmyk) {
    ShowMessage(QStringLiteral("Invalid CMYK color space."));
    return;
  }
  QComboBox* combo = ComboOf(which);
  AddItem(combo, ProfileItemText(info, path), path);
  // AddItem appends, so the last index is the item just added.
  combo->setCurrentIndex(combo->count() - 1);
}

// The only place where the dialog writes its public fields. Cancel goes to reject() and leaves
// them as the caller set them.
void TmyCMSsettingDlg::BitBtn1Click() {
  WorkingProfile = SelectedPath(cmbWorking);
  RGBInProfile = SelectedPath(cmbRGBin);
  CMYKInProfile = SelectedPath(cmbCMYKin);
  MonitorProfile = SelectedPath(cmbOut);
  ProofProfile = SelectedPath(cmbProof);
  BlackComp = ChkUseBlackComp->isChecked();
  // currentIndex is -1 when nothing is selected; max turns that into item 0, so neither the policy
  // nor the intent is stored as a negative number.
  RGBPolicy = std::max(0, cmbrgbpolicies->currentIndex());
  UseProof = chkUseProof->isChecked();
  Intent = std::max(0, cmbIntent->currentIndex());
  accept();
}

// Returns true only after OK, when the settings have been applied to cms; after Cancel, cms has
// been read but not changed.
bool RunCmsSettingsDialog(TmyCMS& cms, QWidget* parent) {
  TICCProfileProperties props;
  cms.GetProperties(props);
  TmyCMSsettingDlg dlg(parent);
  dlg.WorkingProfile = props.WorkingSpaceProfile;
  dlg.RGBInProfile = props.RGBInputProfile;
  dlg.CMYKInProfile = props.CMYKInputProfile;
  dlg.MonitorProfile = props.MonitorProfile;
  dlg.ProofProfile = props.ProofProfile;
  dlg.UseProof = props.UseProof;
  // The intent list has four items, 0 to 3. The test is made on the stored value before the cast,
  // so a large number becomes 0 instead of an odd int.
  dlg.Intent = props.Intent <= 3 ? static_cast<int>(props.Intent) : 0;
  dlg.BlackComp = props.BlackPointCompensation;
  dlg.RGBPolicy = props.RGBPolicy;
  dlg.chkEmbedtofile->setChecked(cms.GetEmbedOnSave());
  dlg.chkEnableCMS->setChecked(cms.GetEnabled());
  // Has to follow the assignments above, since it reads the fields once and does not notice later
  // changes.
  dlg.FormShow();
  if (dlg.exec() != QDialog::Accepted) return false;

  // The record read at the start is reused, so any member the dialog does not edit goes back with
  // the value it had.
  props.WorkingSpaceProfile = dlg.WorkingProfile;
  props.RGBInputProfile = dlg.RGBInProfile;
  props.CMYKInputProfile = dlg.CMYKInProfile;
  props.MonitorProfile = dlg.MonitorProfile;
  props.ProofProfile = dlg.ProofProfile;
  props.UseProof = dlg.UseProof;
  props.Intent = static_cast<uint32_t>(dlg.Intent);
  props.BlackPointCompensation = dlg.BlackComp;
  props.RGBPolicy = dlg.RGBPolicy;
  const bool enable = dlg.chkEnableCMS->isChecked();
  cms.SetEmbedOnSave(dlg.chkEmbedtofile->isChecked());
  // One build of the display transform, from the new record: while disabled
  // the rebuild only keeps the record and SetEnabled(true) builds from it.
  if (!enable) cms.SetEnabled(false);
  cms.RebuildDisplayTransform(props);
  if (enable) cms.SetEnabled(true);
  return true;
}

// Registers the dialog as the settings hook of cms. The hook works on the object it is given, not
// on the cms passed here.
void InstallCmsSettingsDialog(TmyCMS& cms, std::function<QWidget*()> parent, std::function<void()> afterOk) {
  cms.SetSettingsDialogHook([parent = std::move(parent), afterOk = std::move(afterOk)](TmyCMS& target) {
    // parent is a function called only when the dialog opens, so it can name whichever window fits
    // at that moment. Without one the dialog has no parent.
    const bool ok = Runner() ? Runner()(target) : RunCmsSettingsDialog(target, parent ? parent() : nullptr);
    // afterOk runs after the new settings are in place and is skipped when the dialog was
    // cancelled.
    if (ok && afterOk) afterOk();
    return ok;
  });
}

}  // namespace vz
