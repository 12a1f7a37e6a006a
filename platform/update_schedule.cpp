/*
 * Decides whether an update check is due and converts the date of the last check to and from its
 * stored bytes. Dates are compared as day numbers, so month and year ends need no special
 * handling. Today's date comes from a replaceable clock and is handed to UpdateCheckDue as an
 * argument.
 */
#include "platform/update_schedule.h"

#include <QString>
#include <algorithm>
#include <cstdlib>

namespace vz {
namespace {

std::function<QDate()>& Clock() {
  static std::function<QDate()> clock;
  return clock;
}

// A non-empty run of ASCII digits, at most 9 of them, as a number.
std::optional<int> DecimalPart(const std::vector<uint8_t>& bytes, size_t begin, size_t end) {
  // Nine digits give at most 999999999, so the int below cannot overflow.
  if (end <= begin || end - begin > 9) return std::nullopt;
  int value = 0;
  for (size_t i = begin; i < end; ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') return std::nullopt;
    value = value * 10 + (bytes[i] - '0');
  }
  return value;
}

}  // namespace

int32_t NormaliseUpdateInterval(std::optional<int32_t> stored) {
  if (stored && (*stored == 0 || *stored == 1 || *stored == 7 || *stored == 30)) return *stored;
  return 1;
}

int64_t DayNumber(const QDate& date) { return QDate(1899, 12, 30).daysTo(date); }

std::vector<uint8_t> LastCheckBytes(const QDate& date) {
  const QByteArray text = QByteArrayLiteral("0/") + date.toString(u"dd/MM/yyyy").toLatin1();
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::optional<QDate> DecodeLastCheck(const std::optional<std::vector<uint8_t>>& stored) {
  if (!stored || stored->size() < 3) return std::nullopt;
  std::vector<uint8_t> bytes(stored->begin(), stored->begin() + std::min<size_t>(stored->size(), 20));
  // The first two bytes are skipped unchecked. In "0/16/12/2026" the slashes are then found at 4
  // and 7, giving 16, 12 and 2026.
  const size_t start = 2;
  size_t slash1 = start;
  while (slash1 < bytes.size() && bytes[slash1] != '/') ++slash1;
  size_t slash2 = slash1 + 1;
  while (slash2 < bytes.size() && bytes[slash2] != '/') ++slash2;
  if (slash1 >= bytes.size() || slash2 >= bytes.size()) return std::nullopt;
  const auto day = DecimalPart(bytes, start, slash1);
  const auto month = DecimalPart(bytes, slash1 + 1, slash2);
  // The year runs to the end of the bytes, so a trailing terminator or another slash makes the
  // whole value invalid.
  const auto year = DecimalPart(bytes, slash2 + 1, bytes.size());
  if (!day || !month || !year) return std::nullopt;
  const QDate date(*year, *month, *day);
  if (!date.isValid()) return std::nullopt;
  return date;
}

bool UpdateCheckDue(int32_t interval, std::optional<QDate> last, const QDate& today) {
  if (interval == 0) return false;
  const int64_t todayNumber = DayNumber(today);
  // 31 days is more than the longest interval NormaliseUpdateInterval lets through, so a missing
  // date makes the check due.
  const int64_t lastNumber = last ? DayNumber(*last) : todayNumber - 31;
  if (todayNumber == lastNumber) return false;
  const int64_t d = todayNumber - lastNumber;
  // With interval 7, a check 3 days ago is not due and one 9 days ago is. A last date in the
  // future gives a negative d and is due only on a multiple, such as -14.
  return std::llabs(d) % interval == 0 || d > interval - 1;
}

QDate UpdateClockToday() { return Clock() ? Clock()() : QDate::currentDate(); }

void SetUpdateClockForTest(std::function<QDate()> clock) { Clock() = std::move(clock); }

}  // namespace vz
