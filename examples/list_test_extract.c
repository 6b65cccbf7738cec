/* SPDX-License-Identifier: MIT */
/* An example of liboxu's C interface (C99):
 *
 *   list_test_extract ARCHIVE          lists every entry (size, date, name) and
 *                                      tests every member (decodes it, checks its
 *                                      CRC-32), printing the library's reason for
 *                                      each failure
 *   list_test_extract ARCHIVE MEMBER   writes MEMBER's bytes to standard output,
 *                                      pulled piece by piece with oxu_member_read
 *
 * Exit status 0 when everything was read and checked, 1 otherwise.  Build it
 * against an installed liboxu with
 *   cc -std=c99 list_test_extract.c $(pkg-config --cflags --libs oxu)
 * or with CMake's find_package(oxu) (examples/CMakeLists.txt). */
#include <oxu/oxu.h>

#include <stdio.h>
#include <string.h>

/* A write callback that keeps nothing: testing decodes and checks only. */
static int discard(void *ctx, const void *data, size_t n)
{
    (void)ctx;
    (void)data;
    (void)n;
    return 0;
}

static int list_and_test(oxu_reader *reader)
{
    const oxu_entry *entry;
    int status;
    int failures = 0;
    while ((status = oxu_reader_next(reader, &entry)) == OXU_OK) {
        size_t name_len;
        const char *name = oxu_entry_name(entry, &name_len);
        char when[20];
        if (oxu_dos_to_iso(oxu_entry_dos_date(entry), oxu_entry_dos_time(entry), when) != 0)
            strcpy(when, "(no real date)     ");
        if (oxu_entry_is_dir(entry)) {
            printf("%10s %s %.*s/\n", "", when, (int)name_len, name);
            continue;
        }
        int result = oxu_extract_to_callback(reader, entry, discard, NULL, NULL);
        printf("%10lu %s %.*s  %s\n", (unsigned long)oxu_entry_size(entry), when, (int)name_len,
               name, result == OXU_OK ? "OK" : oxu_status_text(result));
        if (result != OXU_OK) {
            fprintf(stderr, "  %s\n", oxu_reader_error(reader));
            ++failures;
            if (result != OXU_CRC_MISMATCH && result != OXU_DAMAGED)
                return 1;  /* out of memory, read error: no use going on */
        }
    }
    if (status != OXU_END) {
        fprintf(stderr, "directory: %s: %s\n", oxu_status_text(status), oxu_reader_error(reader));
        return 1;
    }
    return failures == 0 ? 0 : 1;
}

static int extract_member(oxu_reader *reader, const char *name)
{
    const oxu_entry *entry;
    int status = oxu_reader_find(reader, name, strlen(name), &entry);
    if (status != OXU_OK) {
        fprintf(stderr, "%s: %s\n", name, oxu_reader_error(reader));
        return 1;
    }
    oxu_member *member;
    status = oxu_member_open(reader, entry, &member);
    if (status != OXU_OK) {
        fprintf(stderr, "%s: %s\n", name, oxu_reader_error(reader));
        return 1;
    }
    char buffer[16384];
    int64_t got;
    while ((got = oxu_member_read(member, buffer, sizeof buffer)) > 0) {
        if (fwrite(buffer, 1, (size_t)got, stdout) != (size_t)got) {
            oxu_member_close(member);
            fprintf(stderr, "cannot write standard output\n");
            return 1;
        }
    }
    oxu_member_close(member);
    if (got < 0) {
        fprintf(stderr, "%s: %s: %s\n", name, oxu_status_text((int)got), oxu_reader_error(reader));
        return 1;
    }
    return fflush(stdout) == 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s ARCHIVE [MEMBER]\n", argv[0]);
        return 2;
    }
    char reason[256] = "";
    oxu_options *options = oxu_options_new();
    oxu_options_set_threads(options, 0);   /* decode on every CPU */
    oxu_options_set_error_buffer(options, reason, sizeof reason);
    oxu_reader *reader;
    int status = oxu_open_path(argv[1], options, &reader);
    oxu_options_free(options);
    if (status != OXU_OK) {
        fprintf(stderr, "%s: %s (%s)\n", argv[1], oxu_status_text(status), reason);
        return 1;
    }
    int result = argc == 3 ? extract_member(reader, argv[2]) : list_and_test(reader);
    oxu_reader_close(reader);
    return result;
}
