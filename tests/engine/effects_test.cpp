// Effect operations of the document: the effect backup and its restore.

#include <gtest/gtest.h>

#include "engine/layer_codes.h"
#include "engine/my_filter.h"
#include "engine_fixture.h"

namespace vz {
namespace {

using test::MakeDoc;
using test::Snap;

// Flips every byte of a layer's R plane so that a restore must undo it.
void Scramble(TKelLayer& l) {
  uint8_t* d = l.R.MutableData();
  for (size_t i = 0; i < l.R.Pixels().Size(); ++i) d[i] = uint8_t(~d[i]);
}

TEST(BeginEffect, BacksUpEachTargetAtItsOffsetAndRestoresIt) {
  auto f = MakeDoc(40, 30, 3);
  f->Output().SetOffset(7, -4);  // a turned or moved output keeps its own offset
  f->BuildViewBuffer(100, TPoint{0, 0}, TRect{0, 0, 20, 10});
  struct Case {
    int32_t target;
    TKelLayer* layer;
    int32_t x, y;
  };
  const Case cases[] = {
      {layer_code::kOutput, &f->Output(), 7, -4},
      {layer_code::kOriginal, &f->Original(), 0, 0},
      {layer_code::kViewBuffer, f->ViewBuffer(), 0, 0},
      {layer_code::kDetail, &f->Detail(), 0, 0},
      {layer_code::kBase, &f->Base(), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const test::LayerSnap before = Snap(c.layer, false);
    f->BeginEffect(c.target);
    EXPECT_EQ(f->EffectTarget, c.target);
    ASSERT_NE(f->EffectBackup(), nullptr);
    EXPECT_EQ(f->EffectBackup()->X(), c.x);
    EXPECT_EQ(f->EffectBackup()->Y(), c.y);
    EXPECT_EQ(Snap(f->EffectBackup(), false), before);
    Scramble(*c.layer);
    EXPECT_EQ(Snap(f->EffectBackup(), false), before) << "the backup shares no writable array";
    f->RestoreEffectTarget();
    EXPECT_EQ(Snap(c.layer, false), before);
    // A second preview: the restored target is written again and restored again.
    Scramble(*c.layer);
    f->RestoreEffectTarget();
    EXPECT_EQ(Snap(c.layer, false), before);
  }
  // Any other code: no backup, remembered as -1.
  for (int32_t other : {0, 3, 6, 7, 11, 13, 255}) {
    f->BeginEffect(other);
    EXPECT_EQ(f->EffectTarget, -1);
    EXPECT_EQ(f->EffectBackup(), nullptr);
  }
}

TEST(BeginEffect, ViewBufferTargetWithoutAViewBufferIsRememberedWithoutABackup) {
  auto f = MakeDoc(12, 9, 5);
  f->BeginEffect(layer_code::kOutput);
  ASSERT_NE(f->EffectBackup(), nullptr);
  f->BeginEffect(layer_code::kViewBuffer);
  EXPECT_EQ(f->EffectTarget, layer_code::kViewBuffer);
  EXPECT_EQ(f->EffectBackup(), nullptr) << "the earlier backup is released";
  const test::DocSnap before = test::SnapDoc(*f);
  f->RestoreEffectTarget();
  EXPECT_EQ(test::SnapDoc(*f), before);
}

TEST(BeginEffect, RestoringAnAlphaBackupKeepsTheAlpha) {
  auto f = MakeDoc(16, 8, 9);
  f->BuildViewBuffer(100, TPoint{0, 0}, TRect{0, 0, 16, 8});  // the view buffer has an alpha plane
  TKelLayer& v = *f->ViewBuffer();
  v.Alpha()->SetPixel(3, 3, 17);
  const test::LayerSnap before = Snap(&v, false);
  f->BeginEffect(layer_code::kViewBuffer);
  v.Alpha()->SetPixel(3, 3, 200);
  v.G.SetPixel(1, 1, uint8_t(v.G.GetPixel(1, 1) + 1));
  f->RestoreEffectTarget();
  EXPECT_EQ(Snap(&v, false), before);
}

}  // namespace
}  // namespace vz
