// The tool panels of the colour and light page and of the effect page:
// showing a panel, the openers, previews, OK and Cancel handlers through the
// one panel framework, and the commit of the pending panel.

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <string>

#include "engine/my_filter.h"
#include "mainwindow/form1.h"
#include "mainwindow/form1_panel_window.h"
#include "panels/panel_engine.h"
#include "panels/panel_framework.h"
#include "platform/core/numbers.h"
#include "platform/core/texts.h"
#include "platform/widgets/error_guard.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/own_state.h"
#include "platform/widgets/shapes.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/track_bar.h"
#include "raster/arrays.h"

namespace vz {

// Serves the tool panels of the colour page and the effect page through one shared framework.
// Openers, previews and OK handlers get a panel's description from PanelSpecFor by id; it bundles
// the caption with lambdas that read the window's controls and call the engine. They hand it to a
// short-lived PanelFramework, which reaches the window through panelWindow_, down to
// ShowEffectPanel and ShowColorLevelsPanel. Cancel handlers pass just a workspace kind and a page,
// and ApplyPendingCommand commits a pending panel from its id alone. ConnectPanels has to run
// first, since it creates the engine and the window adapter that the rest dereferences.
IPendingIds& TForm1::PendingIds() { return panelWindow_->Pending(); }

// The override is looked up at each call, so a change takes effect with the next framework or spec
// that is built.
IPanelEngine& TForm1::PanelEngine() { return panelEngineOverride_ ? *panelEngineOverride_ : *panelEngine_; }

// The window keeps a plain pointer and takes no ownership: the engine passed in must outlive its
// use here. Null brings back the window's own engine.
void TForm1::SetPanelEngine(IPanelEngine* engine) { panelEngineOverride_ = engine; }

// Callers use the returned framework for a single call and drop it, so nothing that must last from
// opening to OK can rest in this object.
PanelFramework TForm1::Panels() { return PanelFramework(PanelEngine(), *panelWindow_); }

// PanelWindow's constructor reads lstTool and the handlers bind to the buttons, so the window's
// controls must exist before this is called.
void TForm1::ConnectPanels() {
  panelEngine_ = std::make_unique<FilterPanelEngine>(filter);
  panelWindow_ = std::make_unique<PanelWindow>(*this);
  for (TrackBar* bar : {trbSkinSize, trbSmoothness, trbSkinSharp}) bar->setJumpFormula(TrackBar::FixedMarginJump());
  // The openers get their button as sender because a non-null sender tells Open that a click
  // opened the panel; code that opens a panel by other means passes null.
  connect(btnLevels, &QPushButton::clicked, this, Guard([this] { btnLevels_Click(btnLevels); }));
  connect(btnAdjustColor, &QPushButton::clicked, this, Guard([this] { btnAdjustColor_Click(btnAdjustColor); }));
  connect(btnDust, &QPushButton::clicked, this, Guard([this] { btnDustClick(btnDust); }));
  connect(btnSoftBlur, &QPushButton::clicked, this, Guard([this] { btnSoftBlurClick(btnSoftBlur); }));
  connect(btnUnsharp, &QPushButton::clicked, this, Guard([this] { btnUnsharpClick(btnUnsharp); }));
  connect(btnMirror, &QPushButton::clicked, this, Guard([this] { btnMirrorClick(btnMirror); }));
  connect(btnSepia, &QPushButton::clicked, this, Guard([this] { btnSepiaClick(btnSepia); }));
  connect(btnOKLevels, &QPushButton::clicked, this, Guard([this] { btnOKLevelsClick(); }));
  connect(btnOkAdjustColor, &QPushButton::clicked, this, Guard([this] { btnOkAdjustColorClick(); }));
  connect(btnOkUnsharp, &QPushButton::clicked, this, Guard([this] { btnOkUnsharpClick(); }));
  connect(btnOkSoft, &QPushButton::clicked, this, Guard([this] { btnOkSoftClick(); }));
  connect(btnOkDust, &QPushButton::clicked, this, Guard([this] { btnOkDustClick(); }));
  connect(btnOK_Sepia, &QPushButton::clicked, this, Guard([this] { btnOK_SepiaClick(); }));
  connect(btnOK_ShadowH, &QPushButton::clicked, this, Guard([this] { btnOK_ShadowHClick(); }));
  connect(btnCancelEffect1, &QPushButton::clicked, this, Guard([this] { btnCancelEffect1Click(); }));
  connect(btnCancelEffect2, &QPushButton::clicked, this, Guard([this] { btnCancelEffect2Click(); }));
  connect(btnCancelEffect3, &QPushButton::clicked, this, Guard([this] { btnCancelEffect3Click(); }));
  // These four panels lie on two different pages, and btnCancelLevelsClick works out the page from
  // the current tab, so one handler is enough.
  for (QPushButton* b : {btnCancelLevels, btnCancelAdjustColor, btnCancel_Sepia, btnCancel_ShadowH})
    connect(b, &QPushButton::clicked, this, Guard([this] { btnCancelLevelsClick(); }));
  ConnectRetouch();
  ConnectWarp();
  ConnectRedEye();
  ConnectEffectPanels();
  ConnectLevelsPanel();
  ConnectShadowHighlightPanel();
  ConnectAutoCommands();
  ConnectAdjustColorPanel();
  ConnectSepiaPanel();
}

// ---- showing -----------------------------------------------------------------------------
void TForm1::ShowEffectPanel(int id) {
  // Everything is hidden before the switch, so one panel at most is visible afterwards. An id
  // without a case leaves the whole page empty.
  for (QWidget* w : std::initializer_list<QWidget*>{RzLine2, PanelEffect, PanelUnsharp, PanelSoftBlur, PanelDust,
                                                    PanelRedeye, PanelSepia, PanelShadowH, PanelIwarp})
    w->setVisible(false);
  previewActive = false;
  switch (id) {
    // Id 0 is the page's start panel, not a tool, and the rotate buttons become usable again with
    // it.
    case 0:
      PanelEffect->setVisible(true);
      ToolRotateCW->setEnabled(true);
      ToolRotateCCW->setEnabled(true);
      break;
    case 26:
      PanelDust->setVisible(true);
      break;
    case 34:
      // The soften bar counts tenths: position 5 puts 0.5 into the edit. Both bars start at their
      // minimum each time the panel is shown.
      trbRadiusSoft->setPosition(trbRadiusSoft->min());
      edtRadiusSoft->setValue(trbRadiusSoft->position() / 10.0);
      trbOpacitySoft->setPosition(trbOpacitySoft->min());
      PanelSoftBlur->setVisible(true);
      break;
    case 37:
      trbRadiusUnsharp->setPosition(trbRadiusUnsharp->min());
      trbAmountUnsharp->setPosition(trbAmountUnsharp->min());
      PanelUnsharp->setVisible(true);
      break;
    case 38:
      PanelShadowH->setVisible(true);
      break;
    case 39:
      PanelSepia->setVisible(true);
      break;
    case 152:
      PanelIwarp->setVisible(true);
      break;
    case 48:
      chkShowSelection2->setChecked(false);
      chkShowSelection->setChecked(false);
      // The order matters: the other tools are released, the eye selection button is pressed, and
      // then the active tool is derived from the buttons. The panel itself is made visible last,
      // once its controls are set.
      ReleaseToolButtons();
      btnSelectEyex->setPressed(true);
      UpdateToolFromButtons();
      trbSelectionSize->setPosition(20);
      trbDarkness->setPosition(25);
      EnableRedEyeControls();
      PanelRedeye->setVisible(true);
      break;
    default:
      break;
  }
  // Must come after the switch, because it reads which panel is now shown: the edit buttons get
  // true with the start panel and false while a tool panel has taken its place.
  EnableEditButtons(isShownFlag(PanelEffect));
}

// The colour page's counterpart to ShowEffectPanel, with the same rule: hide all, end the preview
// flag, show the one panel for the id, then set the edit buttons from the result.
void TForm1::ShowColorLevelsPanel(int id) {
  for (QWidget* w : std::initializer_list<QWidget*>{PanelColorLevels, PanelLevels, PanelAdjustColor})
    w->setVisible(false);
  previewActive = false;
  switch (id) {
    case 0:
      PanelColorLevels->setVisible(true);
      ToolRotateCW->setEnabled(true);
      ToolRotateCCW->setEnabled(true);
      break;
    case 11:
      PanelLevels->setVisible(true);
      break;
    case 18:
      PanelAdjustColor->setVisible(true);
      break;
    default:
      break;
  }
  EnableEditButtons(isShownFlag(PanelColorLevels));
}

// ---- the panels ---------------------------------------------------------------------------
// Each panel's operation on the displayed layer. The panels whose own work
// has not come yet have none: their OK then records nothing.
PanelSpec TForm1::PanelSpecFor(int id) {
  PanelSpec s;
  s.id = id;
  // The lambdas below capture the engine object, not this local name, so they stay valid after the
  // return for as long as the engine and the window live. A spec already built keeps its engine
  // even if the override changes.
  IPanelEngine& e = PanelEngine();
  switch (id) {
    case 11:
      // Page 1 leads PanelWindow::ShowPanel to the colour page. The specs for the effect page
      // leave this field at its default.
      s.page = 1;
      s.captionKey = &lang::act_level;
      s.captionDefault = "Levels";
      s.okSelectsHand = true;
      s.previewAtOpen = false;
      s.operation = [this](int32_t target) { ApplyLevelsTo(target); };
      s.openExtras = [this, &e] {
        // Binds by reference, so the engine fills the window's own histogram arrays and the panel
        // can draw from them later.
        auto& [r, g, b] = levelHistograms;
        e.ComputeHistograms(r, g, b, e.DisplayCode());
        // An empty selection: the whole picture is selected first (outside
        // the history), so that the levels always run through a mask.
        if (!HistogramsNonEmpty(r.data(), g.data(), b.data()) || e.SelectionBounds().IsEmpty()) {
          // The histograms just computed belong to the empty state, so they are taken again once
          // the selection covers the picture. Histograms without any counts lead here too, even if
          // the selection has bounds.
          e.SelectAll();
          e.ComputeHistograms(r, g, b, e.DisplayCode());
        }
        RedrawImage(false);
      };
      s.loadStartValues = [this, &e] {
        // The controls are set up first, since the parameters are then read back from them. The
        // redraw comes last so that it shows the picture in the view mode just set.
        InitLevelsPanel();
        LevelParamsFromControls();
        e.SetViewMode(1);
        RedrawImage(false);
      };
      break;
    case 18:
      s.page = 1;
      s.captionKey = &lang::frmColorPaint_AdjustColor_text;
      s.captionDefault = "Adjust Color";
      s.okSelectsHand = true;
      s.previewAtOpen = false;
      s.operation = [this](int32_t target) { ApplyAdjustColorTo(target); };
      // An empty selection: the whole picture, outside the history.
      s.openExtras = [&e] {
        // An existing selection is left alone, so the adjustment stays limited to it.
        if (e.SelectionBounds().IsEmpty()) e.SelectAll();
      };
      s.loadStartValues = [this] {
        InitAdjustColorPanel();
        AdjustColorParamsFromControls();
        ActAdjustColorEyeDropExecute();
      };
      break;
    case 26:
      s.captionKey = &lang::Act_Dust;
      s.captionDefault = "Dust Removal";
      // OK commits the bar's radius, as the pending commit does; the
      // preview scales it by the zoom.
      s.operation = [this, &e](int32_t target) {
        // The target is chosen by the framework when it runs the operation, whereas the preview
        // below has a fixed target of its own.
        e.ApplyDustRemoval(trbRadiusDust->position(), trbThresholdDust->position(), target);
      };
      s.previewOperation = [this, &e] {
        // At 50 percent zoom a bar at 8 previews with radius 4, while OK still applies 8. Without
        // the scaling the preview on a reduced picture would look stronger than the result.
        e.ApplyDustRemoval(RoundToInt(trbRadiusDust->position() * zoomPercent / 100.0), trbThresholdDust->position(),
                           5);
      };
      s.loadStartValues = [this] { LoadDustStart(); };
      break;
    case 34:
      s.kind = WorkspaceKind::Soften;
      s.captionKey = &lang::act_SoftBlur;
      s.captionDefault = "Soften Filter";
      // The target is ignored here and for Sharpen. ApplyPendingCommand calls the same helper, so
      // OK and a pending commit read the controls in the same way.
      s.operation = [this, &e](int32_t) { ApplySoftBlurFromControls(e); };
      s.previewOperation = [this, &e] {
        // Goes back to the saved picture first; otherwise each move of a bar would blur the
        // already blurred preview once more.
        e.RestorePreviewBackup();
        // The bars hold whole numbers and the engine gets fractions: radius 25 becomes 2.5,
        // opacity 40 becomes 0.4 and a zoom of 50 percent becomes 0.5.
        e.PreviewSoftBlur(1, edtBrightnessSoft->intValue(), trbRadiusSoft->position() / 10.0,
                          trbOpacitySoft->position() / 100.0, edtContrastSoft->intValue(), zoomPercent / 100.0);
      };
      s.loadStartValues = [this] { LoadSoftenStart(); };
      break;
    case 37:
      s.kind = WorkspaceKind::Sharpen;
      s.captionKey = &lang::act_Unsharp;
      s.captionDefault = "Sharpen";
      s.operation = [this, &e](int32_t) { ApplyUnsharpFromControls(e); };
      s.previewOperation = [this, &e] {
        // sharpenRebuild_ is read when the preview runs, not when the spec is built. The amount is
        // a percentage, so 150 is passed as 1.5.
        e.PreviewUnsharp(1, sharpenRebuild_, edtRadiusUnsharp->value(), edtAmountUnsharp->intValue() / 100.0,
                         zoomPercent / 100.0);
      };
      s.loadStartValues = [this] { LoadSharpenStart(); };
      break;
    case 38:
      // No start values are set here, because they depend on how the panel was opened;
      // btnMirrorClick adds them to its own copy of the spec.
      s.kind = WorkspaceKind::ShadowHighlight;
      s.captionKey = &lang::act_ShadowHighlight;
      s.captionDefault = "Shadow/Highlight";
      s.cleanUpOnFailure = true;
      s.operation = [this](int32_t target) { ApplyShadowHighlightTo(target); };
      s.previewOperation = [this] { RunShadowHighlightPreview(); };
      break;
    case 39:
      s.captionKey = &lang::act_Sepia;
      s.captionDefault = "Sepia Toning";
      s.operation = [this](int32_t target) { ApplySepiaTo(target); };
      s.loadStartValues = [this] { LoadSepiaStart(); };
      break;
    // An unknown id gives a spec with its id and no operation.
    default:
      break;
  }
  return s;
}

// Commits with the values the controls hold at this moment, so they must not be reset before the
// call. Ids without a case, such as those of levels, adjust colour, shadow/highlight and sepia, do
// nothing here.
void TForm1::ApplyPendingCommand(int id) {
  IPanelEngine& e = PanelEngine();
  switch (id) {
    case 26:
      // The last argument is the clean-up. Dust removal passes none, while the soften and sharpen
      // commits below hand in the call that ends their preview in the engine.
      Panels().CommitPending(lang::Act_Dust, "Dust Removal",
                             [&] { e.ApplyDustRemoval(trbRadiusDust->position(), trbThresholdDust->position(), 1); },
                             {});
      break;
    case 34:
      Panels().CommitPending(
          lang::act_SoftBlur, "Soften Filter", [&] { ApplySoftBlurFromControls(e); }, [&] { e.FreePreview(); });
      break;
    case 37:
      Panels().CommitPending(
          lang::act_Unsharp, "Sharpen", [&] { ApplyUnsharpFromControls(e); }, [&] { e.EndUnsharp(); });
      break;
    // Retouching has no spec in PanelSpecFor and commits through its own routine.
    case 44:
      CommitRetouch();
      break;
    default:
      break;
  }
}

// ---- openers ------------------------------------------------------------------------------
void TForm1::btnLevels_Click(QObject* sender) { Panels().Open(PanelSpecFor(11), sender != nullptr); }
void TForm1::btnAdjustColor_Click(QObject* sender) { Panels().Open(PanelSpecFor(18), sender != nullptr); }
void TForm1::btnDustClick(QObject* sender) { Panels().Open(PanelSpecFor(26), sender != nullptr); }
void TForm1::btnSoftBlurClick(QObject* sender) { Panels().Open(PanelSpecFor(34), sender != nullptr); }
void TForm1::btnUnsharpClick(QObject* sender) { Panels().Open(PanelSpecFor(37), sender != nullptr); }
void TForm1::btnMirrorClick(QObject* sender) {
  PanelSpec spec = PanelSpecFor(38);
  // The values reset only when opened by a click; the panel is shown first.
  spec.loadStartValues = [this, click = static_cast<bool>(sender)] {
    // Only the fact of a click is captured, not the sender. Opened without one, the panel keeps
    // the values its controls already have, and the parameters are read from the controls in both
    // cases.
    if (click) LoadShadowHighlightStart();
    ShadowHighlightParamsFromControls();
  };
  Panels().Open(spec, sender != nullptr);
}
void TForm1::btnSepiaClick(QObject* sender) { Panels().Open(PanelSpecFor(39), sender != nullptr); }

// ---- previews -----------------------------------------------------------------------------
void TForm1::PreviewLevels() { Panels().Preview(PanelSpecFor(11)); }
void TForm1::PreviewAdjustColor() { Panels().Preview(PanelSpecFor(18)); }
void TForm1::PreviewDust() { Panels().Preview(PanelSpecFor(26)); }
void TForm1::PreviewSoftBlur() { Panels().Preview(PanelSpecFor(34)); }
void TForm1::PreviewUnsharp(bool rebuild) {
  // Has to be set before Preview, which receives only the spec: the flag travels through this
  // member to the preview lambda.
  sharpenRebuild_ = rebuild;
  Panels().Preview(PanelSpecFor(37));
}
void TForm1::PreviewShadowHighlight() { Panels().Preview(PanelSpecFor(38)); }
void TForm1::PreviewSepia() { Panels().Preview(PanelSpecFor(39)); }

// Runs a preview by its routine's name, for callers that hold only the name. A name not listed
// here still reaches EarlyHook but starts nothing else.
void TForm1::PreviewPanel(const char* name) {
  EarlyHook(name);
  const std::string n = name;
  if (n == "PreviewLevels") {
    PreviewLevels();
  } else if (n == "PreviewAdjustColor") {
    PreviewAdjustColor();
  } else if (n == "PreviewDust") {
    PreviewDust();
  } else if (n == "PreviewSepia") {
    PreviewSepia();
  } else if (n == "PreviewShadowHighlight") {
    PreviewShadowHighlight();
  } else if (n == "PreviewUnsharp") {
    // The name carries no rebuild argument, so this way in always asks for a rebuild.
    PreviewUnsharp(true);
  } else if (n == "PreviewSoftBlur") {
    PreviewSoftBlur();
  } else if (n == "EndUnsharp") {
    if (filter) PanelEngine().EndUnsharp();
  }
}

// ---- OK -----------------------------------------------------------------------------------
void TForm1::btnOKLevelsClick() {
  // The OK handlers share one pattern: report their name to EarlyHook, then build the spec anew.
  // Nothing is carried over from the opening, so the operation works with the current control
  // values.
  EarlyHook("btnOKLevelsClick");
  Panels().Ok(PanelSpecFor(11));
}
void TForm1::btnOkAdjustColorClick() {
  EarlyHook("btnOkAdjustColorClick");
  Panels().Ok(PanelSpecFor(18));
}
void TForm1::btnOkDustClick() {
  EarlyHook("btnOkDustClick");
  Panels().Ok(PanelSpecFor(26));
}
void TForm1::btnOkSoftClick() {
  EarlyHook("btnOkSoftClick");
  Panels().Ok(PanelSpecFor(34));
}
void TForm1::btnOkUnsharpClick() {
  EarlyHook("btnOkUnsharpClick");
  Panels().Ok(PanelSpecFor(37));
}
void TForm1::btnOK_ShadowHClick() {
  EarlyHook("btnOK_ShadowHClick");
  Panels().Ok(PanelSpecFor(38));
}
void TForm1::btnOK_SepiaClick() {
  EarlyHook("btnOK_SepiaClick");
  Panels().Ok(PanelSpecFor(39));
}

// ---- Cancel -------------------------------------------------------------------------------
void TForm1::btnCancelEffect1Click() {
  EarlyHook("btnCancelEffect1Click");
  // Cancel gets no spec, so the kind given here must match the one PanelSpecFor sets for the
  // panel, in this case Sharpen. Page 2 is the effect page.
  Panels().Cancel(WorkspaceKind::Sharpen, 2);
}
void TForm1::btnCancelEffect2Click() {
  EarlyHook("btnCancelEffect2Click");
  Panels().Cancel(WorkspaceKind::Basic, 2);
}
void TForm1::btnCancelEffect3Click() {
  EarlyHook("btnCancelEffect3Click");
  Panels().Cancel(WorkspaceKind::Soften, 2);
}
void TForm1::btnCancelLevelsClick() {
  EarlyHook("btnCancelLevelsClick");
  // Serves panels of both pages, so the page comes from the tab that is open now instead of a
  // fixed number.
  Panels().Cancel(WorkspaceKind::Shared, PageControl1->currentIndex());
}

}  // namespace vz
