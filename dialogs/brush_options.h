#pragma once
// The floating brush options window that the canvas opens with a right
// click: size, opacity, hardness, feather, magic-wand fuzziness or blemish
// sigma of the current tool, in one of seven layouts. The main window fills
// it through the setters, shows it with ShowForTool and polls the public
// values; the window itself knows nothing of the main window.
//
// closed follows the window's own showing and hiding (a spontaneous hide or
// show, as the main window's minimising gives, changes nothing). While the
// window is active and enabled, Esc hides it whatever child has the focus.

#include <QDialog>
#include <QPoint>
#include <optional>

class QLabel;
class QLineEdit;

namespace vz {

class NumericEdit;
class TrackBar;

class TfrmBrushOptions : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 260;
  static constexpr int kTrackWidth = 6;

  explicit TfrmBrushOptions(QWidget* parent = nullptr);
  ~TfrmBrushOptions() override;

  // Each moves its bar (which fires its change). The first four clamp into
  // the bar's range; SetFeather passes the value on and the bar clamps.
  void SetBrushSize(int v);
  void SetBrushOpacity(int v);
  void SetBrushHardness(int v);
  void SetSigmaValue(int v);
  void SetFeather(int v);

  // Where the next ShowForTool puts the window: its top-left corner at the
  // screen point, moved up so that its bottom meets BottomLimit (a screen y)
  // when the point lies lower than BottomLimit minus the window's height.
  void SetPlacement(QPoint screenPoint, int bottomLimit);
  // Hides every row, shows the rows of the layout kind (0 to 6) at their
  // tops, sets the kind's height (other kinds: no row, the height kept),
  // places the window and shows it.
  void ShowForTool(int kind);
  // The client height of a layout kind; other kinds keep Current.
  static int HeightForKind(int kind, int current);
  // The sigma edit's text for a bar position: position / 10 as the shortest
  // decimal with ".", whatever the locale (29 -> "2.9", 50 -> "5").
  static QString SigmaText(int position);

  // Public values, read and reset by the main window.
  int brushSize = 0;
  int brushOpacity = 0;
  int brushHardness = 0;
  int feather = 0;
  int fuzzy = 0;
  double sigma = 3.0;
  bool valuesChanged = false;
  bool mouseSeen = false;
  bool closed = true;
  // The layout kind of the last ShowForTool (-1 before the first).
  int kind = -1;

  QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8, *Label9;
  TrackBar *trbBrushSize, *trbBrushOpacity, *trbBrushHardness, *trbFeather, *trbMagicwandFuzzy, *trbSigmaValue;
  NumericEdit *edtBrushSize, *edtBrushOpacity, *edtBrushHardness, *edtFeather, *edtMagicwandFuzzy;
  QLineEdit* edtSigmaValue;

  // The published handlers.
  void ReadValues();
  void ApplyLanguage();
  // The edits' key release: size, opacity, hardness, feather, fuzziness.
  void EditKeyUp(NumericEdit* edit);
  // The sigma rule, run after each change the user makes to the text.
  void SigmaEdited();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildRows();
  std::optional<QPoint> placementPoint_;
  int placementBottom_ = 0;
};

}  // namespace vz
