// SPDX-License-Identifier: MIT
// Dates and times of directory entries: the DOS-style 16-bit date and time
// fields split into their parts, shown in ISO 8601 form, and turned into a
// point in time.  The fields carry no time zone: they are local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace oxucli {

// The fields of an entry's date and time, as stored (not validated).
struct DosDateTime {
    int year = 1980;   // 1980 .. 2107
    int month = 0;     // 1 .. 12 when valid; 0 .. 15 as stored
    int day = 0;       // 1 .. 31 when valid; 0 .. 31 as stored
    int hour = 0;      // 0 .. 23 when valid; 0 .. 31 as stored
    int minute = 0;    // 0 .. 59 when valid; 0 .. 63 as stored
    int second = 0;    // 0 .. 58 in steps of two when valid; 0 .. 62 as stored
};

DosDateTime split_dos_date_time(uint16_t date, uint16_t time);

// True when the fields name a real calendar date and time of day.
bool is_valid(const DosDateTime &when);

// "YYYY-MM-DD HH:MM:SS", the fields as stored, also when they are not
// valid (a month of 0 shows as "00"), so that the listing hides nothing.
std::string iso_date_time(const DosDateTime &when);

// As iso_date_time with a "T" between date and time, the form that JSON
// readers parse.
std::string iso_date_time_t(const DosDateTime &when);

// The point in time of the fields taken as local time of the running
// process (daylight saving time as the zone rules say for that date).
// False for fields that are not valid.
bool local_time_point(const DosDateTime &when, std::time_t &point);

// Whether an entry's date and time (local time) is later than a file's
// modification time `modified` (seconds since the epoch) at the fields'
// 2-second resolution: the file's time is first rounded up to the next
// even second, since a time kept in the fields lost its odd second (cut
// or rounded up).  False for fields that are not valid.
bool member_is_newer(uint16_t date, uint16_t time, int64_t modified);

}  // namespace oxucli
