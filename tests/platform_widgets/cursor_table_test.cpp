/*
 * Walks the cursor table and checks that each entry has the expected name, loads as a 32 by 32
 * bitmap and carries the hot spot given in the table. Ids start at 1 while the array starts at 0,
 * so id 1 is found at table[0].
 */
#include "platform/widgets/cursor_table.h"

#include <gtest/gtest.h>

#include <QPixmap>
#include <string>

namespace vz {
namespace {

TEST(CursorTable, ThirteenCursorsInIdOrderLoadedFromTheProgramFolder) {
  const char* names[] = {"QORZOOMIN",     "QORZOOMOUT",  "QORHAND",          "QORFILL",  "QOREYEDROP",
                         "TRIANGLE",      "QORSCISSOR",  "LEFTCUR",          "RIGHTCUR", "MOVELEFTRIGHTCUR",
                         "ROTATEHEADCUR", "TURNHEADCUR", "TURNHEADUPDOWNCUR"};
  const CustomCursorInfo* table = CustomCursorTable();
  for (int id = 1; id <= kCustomCursorCount; ++id) {
    const CustomCursorInfo& info = table[id - 1];
    EXPECT_EQ(info.id, id);
    EXPECT_EQ(std::string(info.name), names[id - 1]);
    ASSERT_TRUE(CustomCursorLoaded(id)) << info.name;
    const QCursor cursor = CustomCursor(id);
    EXPECT_EQ(cursor.shape(), Qt::BitmapCursor) << info.name;
    EXPECT_EQ(cursor.pixmap().size(), QSize(32, 32)) << info.name;
    EXPECT_EQ(cursor.hotSpot(), QPoint(info.hotX, info.hotY)) << info.name;
  }
  // Ids just outside 1 to 13 fall back to the arrow.
  EXPECT_EQ(CustomCursor(0).shape(), Qt::ArrowCursor);
  EXPECT_EQ(CustomCursor(14).shape(), Qt::ArrowCursor);
}

}  // namespace
}  // namespace vz
