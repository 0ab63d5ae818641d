#include "platform/data/datetime.h"

#include <cmath>

namespace {
const QDate kEpoch(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;
}  // namespace

TDateTime TDateTime::FromDate(QDate date) { return TDateTime(double(kEpoch.daysTo(date))); }

TDateTime TDateTime::FromDateTime(const QDateTime& dateTime) {
  const double days = double(kEpoch.daysTo(dateTime.date()));
  const double fraction = dateTime.time().msecsSinceStartOfDay() / kMsPerDay;
  return TDateTime(days < 0 ? days - fraction : days + fraction);
}

TDateTime TDateTime::Today() { return FromDate(QDate::currentDate()); }
TDateTime TDateTime::Now() { return FromDateTime(QDateTime::currentDateTime()); }

TDateTime TDateTime::DateOnly() const { return TDateTime(std::trunc(FDays)); }

QDate TDateTime::ToDate() const { return kEpoch.addDays(qint64(std::trunc(FDays))); }

QDateTime TDateTime::ToDateTime() const {
  const double fraction = std::fabs(FDays - std::trunc(FDays));
  const int ms = int(std::llround(fraction * kMsPerDay));
  return QDateTime(ToDate(), QTime(0, 0)).addMSecs(std::min(ms, int(kMsPerDay) - 1));
}
