// SPDX-License-Identifier: MIT
// Dates and times of directory entries: splitting, validation, ISO form and
// local-time conversion.
#include "dos_time.h"

#include <cstdio>

namespace oxucli {

// Date bits 15–9 are years since 1980, bits 8–5 the month and bits 4–0 the day. Time bits 15–11
// are the hour, bits 10–5 the minute and bits 4–0 half the seconds. For example, time 0x6B3F gives
// 13:25:22.
DosDateTime split_dos_date_time(uint16_t date, uint16_t time)
{
    DosDateTime when;
    when.year = 1980 + (date >> 9);
    when.month = (date >> 5) & 0xF;
    when.day = date & 0x1F;
    when.hour = time >> 11;
    when.minute = (time >> 5) & 0x3F;
    when.second = (time & 0x1F) * 2;
    return when;
}

namespace {

bool is_leap_year(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month)
{
    constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Callers must pass a month from 1 to 12. is_valid checks the month first, so its
    // short-circuit keeps days[month - 1] in range.
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

std::string format(const DosDateTime &when, char separator)
{
    // Every field is bounded by its stored range (year at most 2107), so the 19 characters plus
    // the terminator fit.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d", when.year, when.month,
                  when.day, separator, when.hour, when.minute, when.second);
    return text;
}

}  // namespace

bool is_valid(const DosDateTime &when)
{
    return when.month >= 1 && when.month <= 12 && when.day >= 1 &&
           when.day <= days_in_month(when.year, when.month) && when.hour < 24 &&
           when.minute < 60 && when.second < 60;
}

std::string iso_date_time(const DosDateTime &when)
{
    return format(when, ' ');
}

std::string iso_date_time_t(const DosDateTime &when)
{
    return format(when, 'T');
}

bool local_time_point(const DosDateTime &when, std::time_t &point)
{
    if (!is_valid(when))
        return false;
    std::tm fields{};
    fields.tm_year = when.year - 1900;
    fields.tm_mon = when.month - 1;
    fields.tm_mday = when.day;
    fields.tm_hour = when.hour;
    fields.tm_min = when.minute;
    fields.tm_sec = when.second;
    fields.tm_isdst = -1;  // let the zone rules decide for that date
    point = std::mktime(&fields);
    // mktime signals failure with -1; such a point is reported as false.
    return point != static_cast<std::time_t>(-1);
}

bool member_is_newer(uint16_t date, uint16_t time, int64_t modified)
{
    std::time_t member = 0;
    if (!local_time_point(split_dos_date_time(date, time), member))
        return false;
    // An odd second is rounded up: 101 becomes 102, while 100 stays 100.
    const int64_t file = modified + (modified & 1);
    // The comparison is strict, so a member time equal to the rounded file time does not count as
    // newer.
    return static_cast<int64_t>(member) > file;
}

}  // namespace oxucli
