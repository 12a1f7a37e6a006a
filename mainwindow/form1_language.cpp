// Languages of the main window: the language setting in "config.ini", the
// language menu, ReadLanguage (every caption, hint and message of the window
// goes through it) and ApplyLanguage, which relabels the whole window from
// one table of key, default and target.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QToolButton>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <vector>

#include "mainwindow/form1.h"
#include "platform/core/globals.h"
#include "platform/language_file.h"
#include "platform/widgets/action_link.h"
#include "platform/widgets/message_box.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/track_bar.h"

namespace vz {
namespace {

// A menu item's text keeps the shortcut shown after its tab.
void SetItemText(QAction* a, const QString& text) {
  // The tail comes from the text the action shows now, not from the translation. With
  // "&Open...\tCtrl+O" on Open1 and a new text "Abrir", the item becomes "Abrir\tCtrl+O", and the
  // next language switch finds the same tail again.
  const QString old = a->text();
  // indexOf gives -1 when there is no tab, and then the whole text is replaced. A tab at position
  // 0 still counts as found, which is why the test below is >= 0 and not > 0.
  const qsizetype tab = old.indexOf(QLatin1Char('\t'));
  // mid(tab) starts at the tab itself, so the separator travels with the shortcut and the new text
  // has to come without one.
  a->setText(tab >= 0 ? text + old.mid(tab) : text);
}

// One setter serves buttons, labels and group boxes, which name their caption differently in Qt. A
// widget of another kind, or a null pointer, passes through the three casts without a match and is
// left as it is, with no warning.
void SetText(QWidget* w, const QString& text) {
  // QAbstractButton is the common base of push buttons, tool buttons, check boxes and radio
  // buttons, so this one branch covers them all.
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setText(text);
  } else if (auto* l = qobject_cast<QLabel*>(w)) {
    l->setText(text);
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    g->setTitle(text);
  }
}

}  // namespace

// The default crosses into LanguageText as UTF-8 and the answer comes back as UTF-8, so non-Latin
// captions survive both conversions. LanguageRows uses this form through ApplyLanguage for the
// rows that carry their own default.
QString TForm1::ReadLanguage(const LangKey& key, const QString& defaultText) const {
  return QString::fromStdString(LanguageText(key, defaultText.toStdString()));
}

// The form for rows without a default of their own: LanguageText is given the key alone.
QString TForm1::ReadLanguage(const LangKey& key) const { return QString::fromStdString(LanguageText(key)); }

// Only the stored index is set here. Nothing is relabelled or ticked until CheckLanguageMenu and
// ApplyLanguage run. A setting that is missing, empty or not a decimal number gives index 1, the
// English item, and the parameter takes no part in the result.
void TForm1::ReadLanguageConfig(const QString&) {
  // A setting that cannot be read and one that is present but empty are treated alike: both leave
  // the text empty and the index at its start value of 1.
  std::string text = ReadConfigLanguage().value_or(std::string());
  if (text == "0") text = "1";
  int32_t index = 1;
  if (!text.empty()) {
    bool ok = false;
    // Base 10 is fixed, so "010" is ten and not an octal eight. A number too large for int also
    // clears ok and ends as 1.
    const int value = QString::fromStdString(text).toInt(&ok, 10);
    index = ok ? value : 1;
  }
  // The range is not limited here. A value such as 12 is stored as it is; CheckLanguageMenu then
  // ticks no item, and ApplyLanguage leaves the tone-range radios where they stand.
  Globals().LanguageIndex = index;
}

// SwitchLanguage does not write the setting, so a choice lasts beyond this run only if this is
// called after it.
void TForm1::SaveLanguageConfig() { WriteConfigLanguage(Globals().LanguageIndex); }

void TForm1::CheckLanguageMenu() {
  // The position in this array is the language index: 0 is Thai, 1 English, up to 6 for Japanese
  // and 8 for Indonesian. Index 7 has no menu item and its null keeps the later position right, so
  // entries must not be reordered or closed up.
  QAction* items[] = {mnuThai,    mnuEnglish,  mnuChinese, mnuKorean,   mnuTaiwan,
                      mnuSpanish, mnuJapanese, nullptr,    mnuIndonesia};
  // The items are separate checkable actions without an exclusive group, so the old tick has to be
  // cleared by hand before the new one is set.
  for (QAction* a : items)
    if (a) a->setChecked(false);
  const int32_t index = Globals().LanguageIndex;
  // The range test comes before the array access, and the null test covers index 7. In both cases
  // the menu simply shows no tick. setChecked does not emit triggered, so a click handler is not
  // run again from here.
  if (index >= 0 && index <= 8 && items[index] != nullptr) items[index]->setChecked(true);
}

void TForm1::SwitchLanguage(int32_t index) {
  // The index must be stored first, because both calls below read it from Globals() and would
  // otherwise still work with the previous language.
  Globals().LanguageIndex = index;
  CheckLanguageMenu();
  ApplyLanguage();
}

void TForm1::menuSwitchLanguageClick() {}

// Builds the relabelling table afresh on each call, one row per key and target. The setters hold
// the control pointers as they are at this moment, so the form must have been built before.
// ApplyLanguage runs the rows in order: where two rows set the same property of one target, the
// later one wins.
std::vector<TForm1::LanguageRow> TForm1::LanguageRows() {
  std::vector<LanguageRow> rows;
  // A starting capacity that saves regrowth, not a limit on the number of rows.
  rows.reserve(256);
  using Setter = std::function<void(const QString&)>;
  // The row keeps the address of the key, not a copy, so a key has to be an object that outlives
  // the table, never a temporary. The null default makes ApplyLanguage call ReadLanguage with the
  // key alone.
  const auto add = [&rows](const LangKey& key, Setter set) { rows.push_back({&key, nullptr, std::move(set)}); };
  // Here too only the pointer is kept, so def has to be a string literal or live as long. Any
  // non-null def, even an empty one, selects the ReadLanguage form with a default.
  const auto addDefault = [&rows](const LangKey& key, const char* def, Setter set) {
    rows.push_back({&key, def, std::move(set)});
  };
  const auto menu = [](QMenu* m) { return [m](const QString& t) { m->setTitle(t); }; };
  // Goes through SetItemText, so items whose text shows a shortcut after a tab keep it.
  const auto item = [](QAction* a) { return [a](const QString& t) { SetItemText(a, t); }; };
  // Takes a QObject because hints are put on actions as well as on widgets.
  const auto hint = [](QObject* o) { return [o](const QString& t) { ApplyHint(o, t); }; };
  const auto text = [](QWidget* w) { return [w](const QString& t) { SetText(w, t); }; };
  // Two blanks are added after the caption on the wide chooser buttons; btnMirror, which has no
  // row here, gets the same ending in ApplyLanguage.
  const auto chooser = [](QWidget* w) { return [w](const QString& t) { SetText(w, t + QStringLiteral("  ")); }; };
  // The number is the tab's position, so it depends on the addTab order in BuildForm: 0 Retouch, 1
  // Adjust, 2 Effect, 3 Tools. A tab inserted in front shifts them all.
  const auto page = [this](int i) { return [this, i](const QString& t) { PageControl1->setTabText(i, t); }; };
  // The text is replaced in place, so the selected index stays the same. An index beyond the end
  // is skipped, because the list may be shorter than the table expects.
  const auto comboItem = [](QComboBox* c, int i) {
    return [c, i](const QString& t) {
      if (i < c->count()) c->setItemText(i, t);
    };
  };
  // Serves labels that have no member pointer, such as those made by the row helper in
  // BuildEffectPage. The search by object name runs when the row is applied, and a name that is
  // not found is passed over silently, so a rename must be made in both places.
  const auto named = [this](const char* name) {
    return [this, name](const QString& t) {
      if (auto* w = findChild<QWidget*>(QLatin1String(name))) SetText(w, t);
    };
  };
  using namespace lang;

  // File menu.
  add(Menu_File, menu(mnuFile));
  add(Menu_File_Open, item(Open1));
  add(Menu_File_Save, item(Saveas1));
  add(Menu_File_Export, menu(mnuExport));
  // The export entries are the actions themselves and not separate menu items, so this one text
  // also reaches whatever else is tied to the action.
  add(Menu_File_ExportPS, item(actExportPsd));
  add(Menu_File_ExportPE, item(actExportPE));
  add(Menu_File_ExportAlbumra, item(actExportVx));
  add(Menu_File_BatchProcessing, item(mnuBatchProcessing));
  add(Menu_File_Close, item(N12));
  add(Menu_File_Preferences, item(mnuProperties));
  add(Menu_File_Exit, item(Quit1));
  add(Menu_File_Acquire, item(Acquirefromscanner1));
  add(Menu_File_ColorSetting, item(ColorSettings1));
  add(menu_File_importJacket, item(mnuImportJacket));
  add(menu_File_importBG, item(mnuImportBG));
  add(Menu_File_ManageJacket, item(mnuManageJacket));
  add(menu_File_ManageBG, item(mnuManageBG));
  // Select menu.
  add(Menu_Select, menu(mnuSelect));
  add(Menu_Select_All, item(actSelectAll));
  add(Menu_Select_Deselect, item(actDeselect));
  add(Menu_Select_Apply, item(actApplySelect));
  add(act_autoselect, item(mnuautoselect));
  // Image menu.
  add(Menu_Adjustments, menu(mnuAdjustments));
  add(Menu_Adjustments_Levels, item(actOrigLevel));  // the Levels menu item
  add(Menu_Adjustments_Levels, item(actOrigLevel));
  add(Menu_Adjustments_Levels, hint(actOrigLevel));
  add(Menu_Adjustments_Levels, item(actLevel));
  add(Menu_Adjustments_Levels, hint(actLevel));
  add(Menu_Adjustments_Levels, chooser(btnLevels));
  add(act_AutoLevel, item(actAutoLevel));
  add(act_AutoLevel, hint(actAutoLevel));
  add(act_AutoLevel, chooser(btnAutoLevel2));
  add(act_AutoColor, item(actAutoColor));
  add(act_AutoColor, hint(actAutoColor));
  add(act_AutoColor, chooser(btnAutoColor));
  add(act_AutoBalance, item(actAutoBalance));
  add(act_AutoBalance, hint(actAutoBalance));
  add(act_AutoBalance, chooser(btnAutoBright));
  add(act_AddEB, item(actAddEB));
  addDefault(act_AddEB, "", hint(actAddEB));
  add(Menu_Filter_Floatpic, item(actFloatPic));
  add(Menu_AdjustMents_addUniform, item(actAddUniform));
  add(Menu_AdjustMents_addAcadgrown, item(ActaddAcadGrown));
  add(Open_text, text(ToolOpen));
  add(Save_text, text(ToolSave));
  add(Menu_Adjustments_RotateCW, item(ActRotateCW));
  add(Menu_Adjustments_RotateCW, text(ToolRotateCW));
  add(Menu_Adjustments_RotateCCW, item(ActRotateCCW));
  add(Menu_Adjustments_RotateCCW, text(ToolRotateCCW));
  add(act_level, hint(btnLevels));
  add(act_colorBalance, hint(actAdjustColor));
  add(act_colorBalance, hint(btnAdjustColor));
  add(act_Desaturate, hint(actDesaturate));
  add(act_Desaturate, chooser(btnBlackWhite));
  add(act_IWarp, hint(actImageWarp));
  add(act_autoselect, item(ActAutoSelect));  // "act_AutoSelect"
  add(act_autoselect, hint(ActAutoSelect));
  add(act_autoRetouch, item(actAutoRetouch));
  add(act_autoRetouch, hint(actAutoRetouch));
  add(Menu_Adjustments_ColorBalance, item(actAdjustColor));
  add(Menu_Adjustments_ColorBalance, chooser(btnAdjustColor));
  add(Menu_Adjustments_HueSat, item(actHueSat));
  add(Menu_Adjustments_Desaturate, item(actDesaturate));
  add(Menu_Adjustments_IWarp, item(actImageWarp));
  add(Menu_Adjustments_Dust, item(actMedian));
  add(Menu_Adjustments_Dust, chooser(btnDust));
  add(Menu_Adjustments_ColorPaint, item(ActColorPainting));
  add(Menu_AdjustMents_Rotate, item(actRotate));
  add(Menu_Adjustments_Rotate180, item(ActRotate180));
  add(Menu_Adjustments_Retouch, item(ActRetouch));  // the Retouch menu item
  add(Menu_Adjustments_Retouch, item(ActRetouch));
  // The first tab shares its key with the Retouch menu item, so a translation of one changes the
  // other.
  add(Menu_Adjustments_Retouch, page(0));
  add(menu_adjustments_Sepia, item(actSepia));
  add(menu_adjustments_Sepia, chooser(btnSepia));
  add(menu_adjustments_Shadow, item(actShadowHighlight));
  add(frm_FaceRotation_caption, item(ActFRotate));
  add(Menu_Adjustments_ChangeJacket, item(actAddJacket));
  add(Menu_adjustments_ChangeBG, text(BtnOpenBackground));
  // Filters menu.
  add(Menu_Filters, menu(mnuFilters));
  add(menu_Filter_soft, item(actSoftBlur));
  add(menu_Filter_Unsharp, item(actUnsharp));
  add(frmHighkey_text, item(actHighkey));
  // Help menu.
  add(Menu_Help, menu(mnuHelp));
  add(Menu_Help_Vx, item(mnuHelpVx));
  add(Menu_checkforupdate, item(Checkforupdate1));
  // The lang:: prefix is needed: inside a member function the plain name means the TForm1 member,
  // which hides the key brought in by the using directive. The View menu row has the same clash.
  add(lang::mnuGotowebsite, item(mnuGotowebsite));
  add(Menu_Help_About, item(About1));
  add(Menu_Help_Movie, item(smHelpMovie));
  add(Menu_Help_SwitchLanguage, item(menuSwitchLanguage));
  // Tools.
  const auto tool = [&](const LangKey& key, QAction* a, QAbstractButton* b, bool buttonCaption) {
    add(key, item(a));
    add(key, hint(a));
    // An action without a button, ActMultiply in this table, ends here with its text and hint set.
    if (b == nullptr) return;
    if (buttonCaption) {
      add(key, text(b));
    } else {
      add(key, hint(b));
    }
  };
  // False is passed for the buttons of the narrow tool column, which show only an icon: their
  // translation goes into the hint, while the buttons of the Tools page get it as caption.
  tool(act_select, actSelect, btnSelect, false);
  tool(act_Erase_Select, actESelect, btnESelect, false);
  tool(act_Fill_select, actFill, btnFillSelect, true);
  tool(act_Brush, actBrush, btnBrushx, true);
  add(act_retouch, hint(ActRetouch));
  tool(act_EyeDropper, actEyeDrop, btnEyedrop, true);
  tool(act_Line, actLine, btnLine, true);
  tool(act_Stamp, actStamp, btnStampx, true);
  tool(act_HBrush, actHBrush, btnHBrush, true);
  tool(act_color_brush, actColorBrush, btnColorBrush, true);
  tool(act_Sponge, ActSatDesat, btnSatDesat, true);
  tool(act_burn, actBurn, btnBurn, true);
  tool(act_dodge, actDodge, btnDodge, true);
  tool(act_multiply_brush, ActMultiply, nullptr, true);
  tool(act_Hand, actHand, btnHand, false);
  tool(act_Zoom, actZoom, btnZoom, false);
  tool(act_Pencil, ActBrush2, btnBrush2, true);
  tool(act_HealBrush, actHealBrush, btnHealx, true);
  add(SetFaceWidth, hint(btnSetFaceWidth));
  add(act_ZoomIn, text(ToolZoomIn));
  add(act_ZoomIn, hint(ToolZoomIn));
  add(act_ZoomOut, text(ToolZoomOut));
  add(act_ZoomOut, hint(ToolZoomOut));
  add(act_ZoomFit, hint(ToolZoomFit));
  add(frmIwarp_warp_text, item(actMove_iWarp));
  // These buttons are icons too, so the word that names the action in a menu serves as the
  // button's hint.
  add(frmIwarp_warp_text, hint(btnMove_iWarp));
  add(frmIwarp_Slim_text, item(actIron));
  add(frmIwarp_Slim_text, hint(btnIron));
  add(frmIwarp_Shrink_text, item(actShrink));
  add(frmIwarp_Shrink_text, hint(btnShrink));
  add(frmIwarp_Grow_text, item(actGrow));
  add(frmIwarp_Grow_text, hint(btnGrow));
  add(frmIwarp_HBrush_text, item(actRemove));
  add(frmIwarp_HBrush_text, hint(btnRemove));
  add(frmIwarp_MSelect_text, item(actMselect));
  add(frmIwarp_MSelect_text, hint(btnMSelect));
  add(frmIwarp_ESelect_text, hint(BtnMDeselect));
  add(frmIwarp_shutup_text, hint(BitBtn1));
  add(act_lbZoom, hint(cmbZoom));
  add(Button_Orig_text, text(btnShowtmp_Orig));
  add(Hint_Orig, hint(btnShowtmp_Orig));
  add(History_text, text(grpHistory));
  for (QAbstractButton* b :
       std::initializer_list<QAbstractButton*>{Button1, btnResetHistory, btnResetLevels, BtnReset, btnReset1})
    add(Reset_text, text(b));
  add(Undo_text, text(btnUndo2));
  add(Redo_text, text(btnRedo2));
  add(Clear_text, text(btnClear));
  add(BackToStep1_text, text(btnBackToStep1));
  add(act_Reprocess, text(btnReprocess));
  add(SmoothDisplay_text, text(chkNoiseFix));
  add(PixelInfo_text, text(chkPixelinfo));
  add(Retouch_Select_text, text(btnSelec));
  add(Retouch_EraseSelection_text, text(btnEraseSel));
  add(PixelInfoGroup_text, text(GroupBox3));
  // The view buttons take caption and hint from different keys: the short caption from here, the
  // hint from the OneWindow and TwoWindows rows further down.
  add(OneView_text, text(ToolOneWindow));
  add(TwoViews_text, text(ToolTwoWindow));
  add(ZoomFit_text, text(ToolZoomFit));
  add(Tab_Adjust, page(1));
  add(Tab_Effect, page(2));
  add(Tab_Tools, page(3));
  // Retouch page.
  add(GBlur_text, text(lblLight));
  add(GBlur_soft, text(rbtnSoftLight2));
  add(GBlur_Medium_Soft, text(rbtnMediumSoftLight2));
  add(Highpass_text, text(lblSkinSize));
  add(Selective_Blur_text, text(lblSmoothness));
  add(Enhance_Shapness_text, text(lblSkinSharp));
  for (QAbstractButton* b :
       std::initializer_list<QAbstractButton*>{chkShowSelection2, chkShowSelection, chkShowSelection3})
    add(Show_Select_text, text(b));
  add(frmRetouch_Apply, text(btnRetouchOK));
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
           btnCancel_Retouch, btnCancelLevels, btnCancelAdjustColor, btnCancelEffect1, btnCancelEffect3,
           btnCancelEffect2, btnCancel_Sepia, btnCancel_ShadowH, btnCancel_iwarp, btnCancelEBAdding})
    add(Cancel_text, text(b));
  // Levels and colour balance.
  add(frmColorPaint_AdjustColor_text, hint(ActColorPainting));
  add(frmLevel_inputLevel_text, text(lblInputLevels));
  // An edit box has no caption, so its name can only appear as a hint.
  add(frmLevel_LowInput_text, hint(edtInputLow));
  add(frmLevel_HighInput_text, hint(edtInputHigh));
  add(frmLevel_Gamma_text, text(lblGamma));
  add(frmLevel_OutpotLevel_text, hint(trbOutputLow));
  add(frmLevel_LowOutput_text, hint(edtOutputLow));
  add(frmLevel_HighOutput_text, hint(edtOutputHigh));
  add(frmLevel_PickBlack_text, text(btnPickBlack));
  add(frmLevel_PickWhite_text, text(btnPickWhite));
  add(frmLevel_AutoLevels_text, text(btnAutolevel));
  for (QAbstractButton* b :
       std::initializer_list<QAbstractButton*>{btnOKLevels, btnOkAdjustColor, btnOkUnsharp, btnOkSoft, btnOkDust,
                                               btnRedeyeOK, btnOK_Sepia, btnOK_ShadowH, btnOK_iwarp})
    add(OK_text, text(b));
  add(frmAdjusColor_preserveLum_text, text(chkPreserve));
  add(frmAdjusColor_ColorLevels_text, text(lblColorLevels));
  addDefault(frmAdjusColor_lightzone_text, "", text(lbAdjustColor2));
  add(frmAdjusColor_Brightness_text, text(lblBrightness));
  add(frmAdjusColor_Contrast_text, text(lblContrast));
  add(frmAdjusColor_Faceregion_text, text(btnPickOrig));
  add(frmAdjusColor_FaceColor_text, text(lblFaceColor));
  add(LightZone_SHighlight_text, text(RbtnNormalMode));
  add(LightZone_Highlight_text, text(RbtnHighlightMode));
  // One key labels both a radio button and a combo entry. The positions 0, 1 and 2 must follow the
  // order in which BuildSideGroups fills CmbLightZone: highlights, midtones, shadows.
  add(LightZone_Highlight_text, comboItem(CmbLightZone, 0));
  add(LightZone_Midtone_text, text(RbtnMidtoneMode));
  add(LightZone_Midtone_text, comboItem(CmbLightZone, 1));
  add(LightZone_Shadow_text, text(RbtnShadowMode));
  add(LightZone_Shadow_text, comboItem(CmbLightZone, 2));
  add(frmAdjusColor_FaceAdjust_text, text(btnPickTarget));
  add(Add_color_preset_text, text(btnAddPresetAdjustColor));
  add(Add_color_preset_text, text(btnAddPreset_Sepia));
  add(popup_rename_text, item(NRename));
  add(popup_rename_text, item(NRename_AdjustColor));
  add(popup_delete_text, item(NDelete));
  add(popup_delete_text, item(NDelete_AdjustColor));
  add(popup_update_text, item(NUpdate));
  add(popup_update_text, item(NChange_AdjustColor));
  // Effect page.
  add(menu_Filter_Unsharp, hint(actUnsharp));   // "Menu_Filter_Unsharp"
  add(menu_Filter_soft, chooser(btnSoftBlur));  // "Menu_Filter_Soft"
  add(frmMedian_text, hint(actMedian));
  add(act_RedEye, chooser(btnRedEye));
  add(Menu_Adjustments_IWarp, chooser(btnImageWarping));  // "Menu_Adjustments_Iwarp"
  add(menu_Filter_Unsharp, chooser(btnUnsharp));          // "menu_filter_unsharp"
  // From here on, labels without a member are reached by the object names given in
  // BuildEffectPage.
  add(radius_text, named("lblRadiusUnsharp"));
  add(radius_text, named("lblRadiusSoft"));
  add(amount_text, named("lblAmountUnsharp"));
  add(frmMedian_radius_text, named("lblRadiusDust"));
  add(frmMedian_Threshold_text, named("lblThresholdDust"));
  add(RedEye_Selection, text(btnSelectEyex));
  add(RedEye_Selection, item(ActSelectEye));
  add(RedEye_AreaSize, named("lblSelectionSize"));
  add(RedEye_Border, named("lblExpand"));
  add(RedEye_Darkness, named("lblDarkness"));
  add(FrmHueSat_Hue_text, named("lblHue"));
  add(FrmHueSat_Hue_text, text(lblEBHue));
  add(FrmHueSat_Sat_text, named("lblSat"));
  add(FrmHueSat_Sat_text, text(lblEBSat));
  add(FrmHueSat_Light_text, named("lblLightness"));
  add(Default_text, text(btnDefault));
  add(popup_rename_text, item(NRename_Sepia));  // "popup_Rename_text"
  add(popup_delete_text, item(NDelete_Sepia));  // "popup_Delete_text"
  add(popup_update_text, item(NChange_Sepia));  // "popup_Update_text"
  add(frmIwarp_text, text(lblFaceWarp));
  // Option groups.
  addDefault(brush_option_text, "Repair Brush Option", text(grpBrushOption_iwarp));
  addDefault(brush_option_text, "Brush Options ", text(grpBrushOption));
  add(brush_size_text, text(lblBrushSize));
  add(brush_size_text, named("lblBrushSize_iwarp"));
  add(brush_Opacity_text, text(Label3));
  add(brush_Opacity_text, named("lblBrushOpacity_iwarp"));
  tool(act_HealZit, actHealZit, btnPimple, true);
  add(select_option_text, text(grpSelOption));
  add(Stamp_Align_text, text(chkStampAlign));
  add(Stamp_Align_text, text(chkHealAlign));
  add(brush_Skin_Size, text(lblSelBrushSize));
  add(reduceReflect_text, text(Label18));
  add(Select_Feather_text, text(lblFeather));
  add(Color_preset_text, text(btnColorPreset));
  // These positions follow the item order given to cmbColorPreset in BuildSideGroups: skin, hair,
  // eyes, lips.
  add(skin_color_text, comboItem(cmbColorPreset, 0));
  add(Hair_color_text, comboItem(cmbColorPreset, 1));
  add(Eyes_color_text, comboItem(cmbColorPreset, 2));
  add(Lip_color_text, comboItem(cmbColorPreset, 3));
  add(sponge_Desaturate_text, comboItem(CmbSatDeSat, 0));
  add(sponge_Saturate_text, comboItem(CmbSatDeSat, 1));
  add(OneWindow, item(mnuOneWindow));
  add(OneWindow, hint(ToolOneWindow));
  add(TwoWindows, item(mnuTwoWindows));
  add(TwoWindows, hint(ToolTwoWindow));
  add(lang::mnuView, menu(this->mnuView));
  add(btnAutoSelect, text(RzBitBtn1));
  add(btnAutoSelect, text(btnAutoFaceSel1));
  add(preview_text, text(btnPreviewRetouch));
  add(preview_text, text(Button2));
  add(Apply_To_Photoshop, text(backtophotoshop));
  return rows;
}

void TForm1::ApplyLanguage() {
  // Has to come before the first ReadLanguage, so that the rows below are read for the language
  // just chosen.
  SelectLanguageFile();
  // The character set of the controls needs nothing: Qt text is Unicode.
  setWindowTitle(QStringLiteral("Marvane Glimora - Vesta Strova Zide ") +
                 QString::fromStdString(Globals().ProgramVersion));
  ApplicationTitle() = QStringLiteral("Marvane Glimora - Vesta Strova Zide");

  // The file is parsed once for the whole routine (the lookup caches it).
  for (const LanguageRow& row : LanguageRows()) {
    // A null default and a given one are told apart by pointer only. The default is read as UTF-8,
    // like the captions in the form builder.
    const QString t =
        row.englishDefault ? ReadLanguage(*row.key, QString::fromUtf8(row.englishDefault)) : ReadLanguage(*row.key);
    row.set(t);
  }
  // This caption is set after the table and is the same in every language.
  btnMirror->setText(QStringLiteral("Mirror  "));

  // Tone-range radios by language.
  const int32_t index = Globals().LanguageIndex;
  // Moves the four radios as two columns and changes only left edge and width, so each keeps its
  // row. In both placements used below the right column ends before x 196, where lbAdjustColor2
  // begins: 117 + 78 = 195 and 103 + 87 = 190.
  const auto place = [this](int normalLeft, int normalWidth, int highLeft, int highWidth) {
    for (QRadioButton* r : {RbtnNormalMode, RbtnMidtoneMode})
      r->setGeometry(normalLeft, r->y(), normalWidth, r->height());
    for (QRadioButton* r : {RbtnHighlightMode, RbtnShadowMode})
      r->setGeometry(highLeft, r->y(), highWidth, r->height());
  };
  if (index == 0) {
    // The captions are already set at this point, which matters: the check below compares each
    // radio's wanted width with the width given here.
    place(53, 66, 117, 78);
    // This platform's Thai font is wider than the one that placement was
    // drawn for: when a caption does not fit, Thai takes the placement of
    // the other languages, which holds the Thai captions whole.
    const bool cut = std::ranges::any_of(
        std::initializer_list<QRadioButton*>{RbtnNormalMode, RbtnHighlightMode, RbtnMidtoneMode, RbtnShadowMode},
        [](QRadioButton* r) { return r->sizeHint().width() > r->width(); });
    if (cut) place(6, 93, 103, 87);
  } else if (index >= 1 && index <= 8) {
    place(6, 93, 103, 87);
  }

  // Item selection without the change handlers.
  const auto select = [](QComboBox* c, int i) {
    // The blocker silences the combo until the lambda returns, then restores its former state, so
    // choosing an entry here looks to the program as if nothing had been picked.
    const QSignalBlocker block(c);
    c->setCurrentIndex(i);
  };
  // Each language switch puts the three combos back to these entries, whatever the user had
  // chosen. They are the same start entries that BuildSideGroups leaves.
  select(cmbColorPreset, 0);
  select(CmbLightZone, 1);
  select(CmbSatDeSat, 0);

  // A language file that is there but cannot be used is named, once per
  // switch; the window keeps the English texts and stays usable.
  if (languageLookup_ && TextLookup() == languageLookup_.get()) {
    // Asked only while the text lookup in use is this window's own. By now all captions are set,
    // so the window behind the message is already complete.
    const QString damaged = languageLookup_->DamagedFile();
    if (!damaged.isEmpty())
      Boxes().Error(
          QStringLiteral("The language file \"%1\" is damaged and cannot be read: the English texts are shown.")
              .arg(QDir::toNativeSeparators(damaged)));
  }
}

}  // namespace vz
