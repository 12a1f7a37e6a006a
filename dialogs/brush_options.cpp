/*
 * Builds a small tool window with six rows of label, slider and number field, and keeps slider,
 * field and public value in step. A bar's change writes its field and then calls ReadValues; a key
 * release in a field moves the bar, which reports back the same way. ReadValues gathers the public
 * values and raises valuesChanged for whoever polls them. ShowForTool picks the rows, their places
 * and the window's height and shows the window; showEvent then refreshes texts and values. An
 * event filter on the whole application handles Esc and notes mouse moves over the window.
 */
#include "dialogs/brush_options.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <algorithm>
#include <cmath>

#include "platform/core/numbers.h"
#include "platform/core/texts.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/track_bar.h"

namespace vz {
namespace {

// Horizontal places of a row's parts.
constexpr int kLabelX = 10, kLabelW = 160, kEditX = 180, kEditW = 50, kPercentX = 234;
constexpr int kBarX = 4, kBarW = TfrmBrushOptions::kWidth - 8;

// Round((x - T) x Max / (Width - 2T)), half to even: the jump of the size,
// opacity, hardness and feather bars (no Min term).
std::optional<int> SpanMaxJump(const TrackBar& bar, int x) {
  // With a width of 252 and a track width of 6 the divisor is 240, so x = 126 gives 120 x 1000 /
  // 240 = 500 on the size bar. At x = 6 the result is 0, below that bar's minimum of 1: nothing is
  // clamped here.
  const int t = bar.trackWidth();
  const int den = bar.width() - 2 * t;
  // A bar no wider than its two margins has no span to divide by, so no position is given.
  if (den <= 0) return std::nullopt;
  return RoundToInt(static_cast<double>(x - t) * bar.max() / den);
}

// The trimmed text as a number in the C locale; nothing for an empty or
// non-numeric text.
std::optional<double> ParseText(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  bool ok = false;
  const double v = QLocale::c().toDouble(t, &ok);
  // QLocale accepts "inf" and "nan" as numbers; isfinite keeps them away from the rounding to int
  // in ReadValues.
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The sigma text as a number: a lone point is none, while a point before
// or after the digits ("4.", ".5") counts as it does when typing.
std::optional<double> ParseSigma(const QString& text) {
  QString t = text.trimmed();
  if (t == QLatin1String(".")) return std::nullopt;
  // The field admits several points, so "1.." becomes "1..0" here and then fails in ParseText.
  if (t.endsWith(QLatin1Char('.'))) t += QLatin1Char('0');
  if (t.startsWith(QLatin1Char('.'))) t.prepend(QLatin1Char('0'));
  return ParseText(t);
}

// Changes only the top. The x given in BuildRows stays, so a row can move between layouts without
// losing its columns.
void Place(QWidget* w, int top) { w->move(w->x(), top); }

}  // namespace

TfrmBrushOptions::TfrmBrushOptions(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("frmBrushOptions"));
  setWindowTitle(QStringLiteral("Brush Options"));
  // The rows must exist before the loop below, because findChildren returns only the children
  // present at that moment.
  BuildRows();
  setFixedSize(kWidth, 150);
  // Moves without a button reach only widgets that track the mouse.
  setMouseTracking(true);
  for (QWidget* w : findChildren<QWidget*>()) w->setMouseTracking(true);
  // The window's own application-events hook: Esc and mouseSeen.
  qApp->installEventFilter(this);
}

// The rows are children of the dialog and are deleted with it; Qt also drops the application event
// filter when its object goes.
TfrmBrushOptions::~TfrmBrushOptions() = default;

// Creates all six rows at once, several of them at the same tops; ShowForTool later shows those of
// one layout. The signals are connected last, so the setRange, setValue and setPosition calls here
// cannot run ReadValues while some of the widgets do not exist yet.
void TfrmBrushOptions::BuildRows() {
  const auto label = [this](const char* name, const QString& text, int x, int w, int top) {
    auto* l = new QLabel(text, this);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(x, top, w, 18);
    return l;
  };
  const auto bar = [this](const char* name, int min, int max, int top) {
    auto* b = new TrackBar(this);
    b->setObjectName(QString::fromLatin1(name));
    b->setRange(min, max);
    b->setTrackWidth(kTrackWidth);
    b->setGeometry(kBarX, top, kBarW, 24);
    return b;
  };
  const auto edit = [this](const char* name, int min, int max, int top) {
    auto* e = new NumericEdit(this);
    e->setObjectName(QString::fromLatin1(name));
    e->setFormat(NumericEdit::Format::Integer);
    e->setRange(min, max);
    e->setGeometry(kEditX, top, kEditW, 22);
    e->setValue(min);
    return e;
  };
  const QString percent = QStringLiteral("%");

  Label1 = label("Label1", QStringLiteral("Brush Size"), kLabelX, kLabelW, 14);
  trbBrushSize = bar("trbBrushSize", 1, 1000, 34);
  edtBrushSize = edit("edtBrushSize", 0, 1000, 10);
  // The field accepts 0 but the bar starts at 1, so the field is set to the bar's lowest value
  // instead of its own.
  edtBrushSize->setValue(1);

  Label2 = label("Label2", QStringLiteral("Opacity"), kLabelX, kLabelW, 67);
  Label4 = label("Label4", percent, kPercentX, 16, 67);
  // The bar works in 0 to 255 while its field shows 0 to 100 percent. The changed handler below
  // converts one way, EditKeyUp the other; hardness follows the same scheme.
  trbBrushOpacity = bar("trbBrushOpacity", 0, 255, 87);
  edtBrushOpacity = edit("edtBrushOpacity", 0, 100, 63);

  Label3 = label("Label3", QStringLiteral("Hardness"), kLabelX, kLabelW, 121);
  Label5 = label("Label5", percent, kPercentX, 16, 121);
  trbBrushHardness = bar("trbBrushHardness", 0, 255, 141);
  edtBrushHardness = edit("edtBrushHardness", 0, 100, 117);

  Label6 = label("Label6", QStringLiteral("Feather"), kLabelX, kLabelW, 67);
  trbFeather = bar("trbFeather", 0, 254, 87);
  edtFeather = edit("edtFeather", 0, 254, 63);

  Label7 = label("Label7", QStringLiteral("Magic Wand"), kLabelX, kLabelW, 14);
  Label8 = label("Label8", percent, kPercentX, 16, 14);
  trbMagicwandFuzzy = bar("trbMagicwandFuzzy", 1, 100, 34);
  edtMagicwandFuzzy = edit("edtMagicwandFuzzy", 1, 100, 10);

  Label9 = label("Label9", QStringLiteral("Skin Size"), kLabelX, kLabelW, 67);
  trbSigmaValue = bar("trbSigmaValue", 10, 50, 87);
  // The bar counts sigma in tenths: 10 to 50 stands for 1.0 to 5.0, and 30 matches the "3.0" of
  // the field.
  trbSigmaValue->setPosition(30);
  edtSigmaValue = new QLineEdit(QStringLiteral("3.0"), this);
  edtSigmaValue->setObjectName(QStringLiteral("edtSigmaValue"));
  edtSigmaValue->setGeometry(kEditX, 63, kEditW, 22);
  edtSigmaValue->setMaxLength(3);
  edtSigmaValue->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.]*")), edtSigmaValue));

  for (TrackBar* b : {trbBrushSize, trbBrushOpacity, trbBrushHardness, trbFeather}) b->setJumpFormula(&SpanMaxJump);
  trbSigmaValue->setJumpFormula(TrackBar::FixedMarginJump());

  // The field is written before ReadValues runs, because size, feather, fuzziness and sigma are
  // read back from the field's text, not from the bar.
  connect(trbBrushSize, &TrackBar::changed, this, [this](int p) {
    edtBrushSize->setValue(p);
    ReadValues();
  });
  connect(trbBrushOpacity, &TrackBar::changed, this, [this](int p) {
    // Integer division rounds down: position 128 shows as 12800 / 255 = 50. The percentage is for
    // display, as ReadValues takes the position itself.
    edtBrushOpacity->setValue(p * 100 / 255);
    ReadValues();
  });
  connect(trbBrushHardness, &TrackBar::changed, this, [this](int p) {
    edtBrushHardness->setValue(p * 100 / 255);
    ReadValues();
  });
  connect(trbFeather, &TrackBar::changed, this, [this](int p) {
    edtFeather->setValue(p);
    ReadValues();
  });
  connect(trbMagicwandFuzzy, &TrackBar::changed, this, [this](int p) {
    edtMagicwandFuzzy->setValue(p);
    ReadValues();
  });
  connect(trbSigmaValue, &TrackBar::changed, this, [this](int p) {
    edtSigmaValue->setText(SigmaText(p));
    ReadValues();
  });
  for (NumericEdit* e : {edtBrushSize, edtBrushOpacity, edtBrushHardness, edtFeather, edtMagicwandFuzzy})
    connect(e, &NumericEdit::keyUp, this, [this, e](int) { EditKeyUp(e); });
  // textEdited reports the user's typing but not setText, so the corrections made in SigmaEdited
  // and by the bar's handler do not call it again.
  connect(edtSigmaValue, &QLineEdit::textEdited, this, [this] { SigmaEdited(); });
}

// Fifteen significant digits hide the binary error of the division, so 29 gives "2.9" without a
// tail of digits.
QString TfrmBrushOptions::SigmaText(int position) { return QString::number(position / 10.0, 'g', 15); }

void TfrmBrushOptions::SetBrushSize(int v) {
  trbBrushSize->setPosition(std::clamp(v, trbBrushSize->min(), trbBrushSize->max()));
}
// v is in the bar's units, 0 to 255, not in percent.
void TfrmBrushOptions::SetBrushOpacity(int v) {
  trbBrushOpacity->setPosition(std::clamp(v, trbBrushOpacity->min(), trbBrushOpacity->max()));
}
void TfrmBrushOptions::SetBrushHardness(int v) {
  trbBrushHardness->setPosition(std::clamp(v, trbBrushHardness->min(), trbBrushHardness->max()));
}
// v is in tenths: 25 asks for a sigma of 2.5, and 70 is cut to 50.
void TfrmBrushOptions::SetSigmaValue(int v) {
  trbSigmaValue->setPosition(std::clamp(v, trbSigmaValue->min(), trbSigmaValue->max()));
}
void TfrmBrushOptions::SetFeather(int v) { trbFeather->setPosition(v); }

// A text that cannot be read leaves its value as it was, so a field emptied during typing resets
// nothing. Opacity and hardness come from the bars, which hold them finer than whole percent.
// valuesChanged is raised on each call, whether or not a value differs.
void TfrmBrushOptions::ReadValues() {
  valuesChanged = true;
  if (const auto v = ParseText(edtBrushSize->text())) brushSize = RoundToInt(*v);
  brushOpacity = trbBrushOpacity->position();
  brushHardness = trbBrushHardness->position();
  if (const auto v = ParseText(edtFeather->text())) feather = RoundToInt(*v);
  if (const auto v = ParseText(edtMagicwandFuzzy->text())) fuzzy = RoundToInt(*v);
  if (const auto v = ParseSigma(edtSigmaValue->text())) sigma = *v;
}

void TfrmBrushOptions::EditKeyUp(NumericEdit* edit) {
  // An emptied field is a step in typing a new number, so bar and values stay put.
  if (edit->text().trimmed().isEmpty()) return;
  TrackBar* bar = edit == edtBrushSize       ? trbBrushSize
                  : edit == edtBrushOpacity  ? trbBrushOpacity
                  : edit == edtBrushHardness ? trbBrushHardness
                  : edit == edtFeather       ? trbFeather
                                             : trbMagicwandFuzzy;
  const bool percent = edit == edtBrushOpacity || edit == edtBrushHardness;
  const double v = edit->value();
  if (v < edit->min()) {
    bar->setPosition(bar->min());
  } else if (v > edit->max()) {
    bar->setPosition(bar->max());
  } else {
    const int n = TruncToInt(v);
    // The added 1 makes up for both divisions rounding down: 50 gives 12750 / 100 + 1 = 128, which
    // shows as 50 again, where 127 would show as 49. At 100 the sum is 256, one past the top, and
    // the bar clamps it to 255.
    bar->setPosition(percent ? n * 255 / 100 + 1 : n);
  }
  // Called here as well as in the bar's handler, so the values do not depend on the bar having
  // moved.
  ReadValues();
}

void TfrmBrushOptions::SigmaEdited() {
  const QString text = edtSigmaValue->text();
  if (!text.isEmpty()) {
    if (const auto v = ParseSigma(text)) {
      trbSigmaValue->setPosition(TruncToInt(*v * 10));
    } else {
      // Text such as "." or "1.." is replaced by the bar's value, for example "3" at position 30.
      // An empty field is left alone so that the user can clear it, and sigma then keeps its last
      // value.
      edtSigmaValue->setText(SigmaText(trbSigmaValue->position()));
    }
  }
  trbSigmaValue->update();
  ReadValues();
}

// Runs at each opening through showEvent, so the texts are fetched afresh. Label4, Label5 and
// Label8 hold just "%" and stay as built.
void TfrmBrushOptions::ApplyLanguage() {
  const auto text = [](const LangKey& key, const char* english) {
    return QString::fromStdString(LanguageText(key, english));
  };
  Label1->setText(text(lang::brush_size_text, "Brush Size"));
  Label2->setText(text(lang::brush_Opacity_text, "Opacity"));
  Label3->setText(text(lang::Brush_Hardness_text, "Hardness"));
  Label6->setText(text(lang::Select_Feather_text, "Feather"));
  Label7->setText(text(lang::frmXtract_MagicWand_hint, "Magic Wand"));
  Label9->setText(text(lang::brush_Skin_Size, "Skin Size"));
}

int TfrmBrushOptions::HeightForKind(int k, int current) {
  // Indexed by kind and tied to the switch in ShowForTool: 98 goes with one row, 150 with two, 205
  // with three. A new layout needs an entry here, a case there and a wider range test.
  static constexpr int kHeights[] = {150, 205, 150, 98, 150, 98, 150};
  return (k >= 0 && k <= 6) ? kHeights[k] : current;
}

// Only stores the values. They stay in force for later ShowForTool calls until the next
// SetPlacement; before the first one, ShowForTool does not move the window.
void TfrmBrushOptions::SetPlacement(QPoint screenPoint, int bottomLimit) {
  placementPoint_ = screenPoint;
  placementBottom_ = bottomLimit;
}

void TfrmBrushOptions::ShowForTool(int k) {
  kind = k;
  struct Row {
    QWidget* label;
    QWidget* extra;  // the "%" label, if any
    QWidget* bar;
    QWidget* edit;
  };
  const Row size{Label1, nullptr, trbBrushSize, edtBrushSize};
  const Row opacity{Label2, Label4, trbBrushOpacity, edtBrushOpacity};
  const Row hardness{Label3, Label5, trbBrushHardness, edtBrushHardness};
  const Row featherRow{Label6, nullptr, trbFeather, edtFeather};
  const Row fuzzy{Label7, Label8, trbMagicwandFuzzy, edtMagicwandFuzzy};
  const Row sigmaRow{Label9, nullptr, trbSigmaValue, edtSigmaValue};
  // Rows share the same tops, so whatever the previous layout showed has to go before the new rows
  // appear.
  for (const Row& r : {size, opacity, hardness, featherRow, fuzzy, sigmaRow})
    for (QWidget* w : {r.label, r.extra, r.bar, r.edit})
      if (w) w->setVisible(false);
  const auto showRow = [](const Row& r, int labelTop, int barTop, int editTop) {
    for (QWidget* w : {r.label, r.extra})
      if (w) {
        Place(w, labelTop);
        w->setVisible(true);
      }
    Place(r.bar, barTop);
    r.bar->setVisible(true);
    Place(r.edit, editTop);
    r.edit->setVisible(true);
  };
  switch (k) {
    case 0:
      showRow(size, 14, 34, 10);
      showRow(opacity, 67, 87, 63);
      break;
    case 1:
      showRow(size, 14, 34, 10);
      showRow(opacity, 67, 87, 63);
      showRow(hardness, 121, 141, 117);
      break;
    case 2:
      showRow(size, 14, 34, 10);
      showRow(featherRow, 67, 87, 63);
      break;
    case 3:
      showRow(size, 14, 34, 10);
      break;
    case 4:
      showRow(size, 14, 34, 10);
      // Hardness stands in the second place here but in the third for kind 1, which is why the
      // tops are passed with each call.
      showRow(hardness, 67, 87, 63);
      break;
    case 5:
      showRow(fuzzy, 14, 34, 10);
      break;
    case 6:
      showRow(size, 14, 34, 10);
      showRow(sigmaRow, 67, 87, 63);
      break;
    default:
      break;
  }
  // The size is set before the placement below, which measures the window's height.
  setFixedSize(kWidth, HeightForKind(k, height()));
  if (placementPoint_) {
    // Only the bottom is kept inside: the frame's height decides.
    const int h = frameGeometry().height();
    // With a limit of 1000 and a frame 230 high, a point at y = 900 lies lower than 770, so the
    // top becomes 770; a point at 500 is used as it is.
    const int top = placementPoint_->y() > placementBottom_ - h ? placementBottom_ - h : placementPoint_->y();
    move(placementPoint_->x(), top);
  }
  // A window that is already visible gets no new show event, so merely switching the layout does
  // not pass through showEvent.
  show();
}

void TfrmBrushOptions::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  ApplyLanguage();
  mouseSeen = true;
  closed = false;
  // This also raises valuesChanged, so each opening counts as a change for whoever polls.
  ReadValues();
}

void TfrmBrushOptions::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (!event->spontaneous()) closed = true;
}

bool TfrmBrushOptions::eventFilter(QObject* watched, QEvent* event) {
  // The filter sees events of the whole application, including those of objects that are not
  // widgets; this test makes the cast to QWidget below valid.
  if (!watched->isWidgetType()) return false;
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape && isVisible() && isEnabled() && QApplication::activeWindow() == this) hide();
  } else if (event->type() == QEvent::MouseMove) {
    auto* w = static_cast<QWidget*>(watched);
    if (w == this || isAncestorOf(w)) mouseSeen = true;
  }
  // False lets the event go on to its receiver: the filter watches and never swallows anything.
  return false;
}

}  // namespace vz
