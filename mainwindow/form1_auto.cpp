// The one-click corrections of the displayed layer (automatic levels,
// colour and brightness balance, black and white) and the Preferences menu
// command. Each correction is one history step; whatever raises, the step
// is aborted (the layer put back), the window is enabled again, the cursor
// restored and the error shown by the handler's guard.

#include <QAction>
#include <QCoreApplication>
#include <QPushButton>

#include "dialogs/secondary_forms.h"
#include "engine/my_filter.h"
#include "mainwindow/form1.h"
#include "platform/core/globals.h"
#include "platform/core/texts.h"
#include "platform/widgets/error_guard.h"
#include "platform/widgets/screen_cursor.h"
#include "platform/widgets/window_disable.h"

namespace vz {

namespace {

// Lets the message loop repaint without taking user input (a second click
// must not start a second command inside this one).
void LetPaint() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

const TPreferenceValues& Preferences() {
  static const TPreferenceValues defaults;
  return frmProperties ? frmProperties->Values() : defaults;
}

}  // namespace

void TForm1::ConnectAutoCommands() {
  connect(btnAutoLevel2, &QPushButton::clicked, this, Guard([this] { btnAutoLevel2_Click(); }));
  connect(btnAutoColor, &QPushButton::clicked, this, Guard([this] { btnAutoColor_Click(); }));
  connect(btnAutoBright, &QPushButton::clicked, this, Guard([this] { btnAutoBright_Click(); }));
  connect(btnBlackWhite, &QPushButton::clicked, this, Guard([this] { btnBlackWhiteClick(); }));
  connect(actAutoLevel, &QAction::triggered, this, Guard([this] { actAutoLevelExecute(); }));
  connect(actAutoColor, &QAction::triggered, this, Guard([this] { actAutoColorExecute(); }));
  connect(actAutoBalance, &QAction::triggered, this, Guard([this] { actAutoBalanceExecute(); }));
  connect(actDesaturate, &QAction::triggered, this, Guard([this] { actDesaturateExecute(); }));
  connect(mnuProperties, &QAction::triggered, this, Guard([this] { mnuPropertiesClick(); }));
}

void TForm1::RunAutoCorrection(AutoCorrection which, bool fromAction) {
  if (!filter) return;
  if (!LeaveModalTools(true, true)) return;
  SetFreeTransformMode(false);
  const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
  if (fromAction) LetPaint();
  TMyFilter& f = *filter;
  const int32_t code = fromAction ? f.GetDisplayCode() : 1;
  const bool wasModified = f.Modified;
  {
    HistoryTransaction step(f, code);
    const TPreferenceValues& p = Preferences();
    const LangKey* key = &lang::act_AutoLevel;
    switch (which) {
      case AutoCorrection::Levels:
        f.AutoLevel();
        break;
      case AutoCorrection::Color:
        f.AutoColor(p.AutoColorQuantityClip, p.AutoColorLimited, p.AutoColorBlackClip, p.AutoColorWhiteClip);
        key = &lang::act_AutoColor;
        break;
      case AutoCorrection::Balance:
        f.AutoBalance(1, p.AutoBalanceBlackClip, p.AutoBalanceWhiteClip);
        key = &lang::act_AutoBalance;
        break;
    }
    EarlyHook("AutoCorrection");
    f.Modified = true;
    try {
      step.Commit(LanguageText(*key), 2);
    } catch (...) {
      f.Modified = wasModified;
      throw;
    }
  }
  FillHistoryList();
  LetPaint();
  if (fromAction) {
    f.RefreshOutput(false);
    RedrawImage(false);
    setEnabled(true);
  } else {
    f.ViewMode = 1;
    RedrawImage(false);
  }
}

void TForm1::btnAutoLevel2_Click() { RunAutoCorrection(AutoCorrection::Levels, false); }
void TForm1::btnAutoColor_Click() { RunAutoCorrection(AutoCorrection::Color, false); }
void TForm1::btnAutoBright_Click() { RunAutoCorrection(AutoCorrection::Balance, false); }
void TForm1::actAutoLevelExecute() { RunAutoCorrection(AutoCorrection::Levels, true); }
void TForm1::actAutoColorExecute() { RunAutoCorrection(AutoCorrection::Color, true); }
void TForm1::actAutoBalanceExecute() { RunAutoCorrection(AutoCorrection::Balance, true); }

void TForm1::btnBlackWhiteClick() {
  if (!filter) return;
  if (!LeaveModalTools(true, true)) return;
  const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
  TMyFilter& f = *filter;
  const bool noSelection = f.GetSelectionBounds().IsEmpty();
  // The modified flag and the clearing of the whole-picture selection run
  // whatever happens in between.
  struct Ending {
    TMyFilter& f;
    bool noSelection;
    ~Ending() {
      f.Modified = true;
      if (noSelection) f.ClearSelection();
    }
  };
  {
    HistoryTransaction step(f, 1);
    const Ending ending{f, noSelection};
    if (noSelection) f.SelectAll();
    f.Desaturate(1);
    EarlyHook("AutoCorrection");
    step.Commit(LanguageText(lang::act_Desaturate), 2);
  }
  FillHistoryList();
  LetPaint();
  f.ViewMode = 1;
  RedrawImage(false);
}

void TForm1::actDesaturateExecute() {
  if (!filter) return;
  if (!LeaveModalTools(true, true)) return;
  SetFreeTransformMode(false);
  LeaveSelectMode();
  const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
  LetPaint();
  TMyFilter& f = *filter;
  const bool noSelection = f.GetSelectionBounds().IsEmpty();
  struct Ending {
    TForm1& form;
    TMyFilter& f;
    bool noSelection;
    ~Ending() {
      form.setEnabled(true);
      try {
        form.RedrawImage(false);
      } catch (...) {
        // The redraw of a failed command: the error already goes to the box.
      }
      if (noSelection) f.ClearSelection();
    }
  };
  const Ending ending{*this, f, noSelection};
  setEnabled(false);
  if (noSelection) f.SelectAll();
  {
    HistoryTransaction step(f, 1);
    ApplyToolAt(19, 0, 0);
    EarlyHook("AutoCorrection");
    step.Commit(LanguageText(lang::act_Desaturate), 2);
  }
  FillHistoryList();
  LetPaint();
}

// ---- preferences ------------------------------------------------------------------------------
void TForm1::mnuPropertiesClick() {
  if (!frmProperties) return;
  if (frmProperties->exec() == QDialog::Accepted) ApplyPreferences();
}

void TForm1::ApplyPreferences() {
  if (!frmProperties) return;
  const int32_t limit = frmProperties->Values().HistoryLimit;
  // The new limit also reaches every picture opened later in the run.
  Globals().HistoryLimit = limit;
  if (filter) {
    filter->setHistoryLimit(limit < 0 ? Globals().UnlimitedHistoryLength : limit);
    FillHistoryList();
  }
}

}  // namespace vz
