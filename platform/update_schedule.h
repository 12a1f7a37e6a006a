#pragma once
// When the automatic update check is due: the reminder interval in days and
// the date of the last check, which the settings store keeps as the 12 ASCII
// bytes "0/dd/MM/yyyy" (16 December 2026 is "0/16/12/2026", no terminator).

#include <QDate>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vz {

// The reminder interval: 0, 1, 7 or 30 as stored; anything else, an
// unparsable and a missing value give 1.
int32_t NormaliseUpdateInterval(std::optional<int32_t> stored);

// Whole days since 30 December 1899.
int64_t DayNumber(const QDate& date);

// The stored bytes of a date: "0/" + dd/MM/yyyy in ASCII digits, whatever
// the user's locale.
std::vector<uint8_t> LastCheckBytes(const QDate& date);

// The date held by a stored value, read as at most its first 20 bytes:
// after the first two bytes, day "/" month "/" year, each of ASCII decimal
// digits, forming a real calendar date. Nothing for a value that is missing,
// not stored as bytes, shorter than 3 bytes or otherwise damaged.
std::optional<QDate> DecodeLastCheck(const std::optional<std::vector<uint8_t>>& bytes);

// Whether a check is due: with last missing, last = today - 31; never on
// the day of the last check or with interval 0; else d = today - last is due
// when |d| is a multiple of the interval or d > interval - 1.
bool UpdateCheckDue(int32_t interval, std::optional<QDate> last, const QDate& today);

// Today's local date, or the test clock's.
QDate UpdateClockToday();
// Replaces the clock (tests); an empty function restores the real one.
void SetUpdateClockForTest(std::function<QDate()> clock);

}  // namespace vz
