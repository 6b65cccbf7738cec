/* SPDX-License-Identifier: MIT */
/* Lists and tests every member of each archive named on the command line
   through the C interface, the way the browser page does (names decoded by
   the library's rule with the code page detected from all of them, the
   method, the compression unit, the date, the bytes pulled with oxu_member_read) and once more
   through oxu_extract_to_callback, one line per archive and per entry, so
   that two builds of the library (the native one, and the WebAssembly one
   under Node) can be compared line by line: the same statuses, names,
   sizes, CRC-32 verdicts and reasons, whatever the input. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#include "oxu/oxu.h"

/* A write callback that counts the bytes and the sum of their values. */
struct tally {
    uint64_t bytes;
    uint64_t sum;
};

static void add(struct tally *tally, const unsigned char *data, size_t n)
{
    tally->bytes += n;
    for (size_t i = 0; i < n; ++i)
        tally->sum += data[i];
}

static int take(void *ctx, const void *data, size_t n)
{
    add(ctx, data, n);
    return 0;
}

/* The code page of the archive's names, found as the page finds it. */
static int detect_names(oxu_reader *reader)
{
    oxu_name_detector *detector = oxu_name_detector_new();
    if (!detector)
        return OXU_NAMES_CP437;
    const oxu_entry *entry;
    while (oxu_reader_next(reader, &entry) == OXU_OK) {
        size_t length;
        const char *name = oxu_entry_name(entry, &length);
        oxu_name_detector_add(detector, name, length);
    }
    const int encoding = oxu_name_detector_result(detector);
    oxu_name_detector_free(detector);
    oxu_reader_rewind(reader);
    return encoding;
}

static void print_name(const oxu_entry *entry, int encoding)
{
    size_t length;
    const char *name = oxu_entry_name(entry, &length);
    char shown[3 * 256 + 1];
    size_t shown_length = oxu_name_to_utf8(name, length, encoding, shown, sizeof shown);
    if (shown_length > sizeof shown)
        shown_length = sizeof shown;
    fwrite(shown, 1, shown_length, stdout);
}

/* Pulls the member's bytes as the page does: the final status, and the
   reason of a failure (taken before the member is closed) in why. */
static int64_t pull(oxu_reader *reader, const oxu_entry *entry, struct tally *tally, char *why,
                    size_t cap)
{
    oxu_member *member = NULL;
    int status = oxu_member_open(reader, entry, &member);
    if (status != OXU_OK) {
        snprintf(why, cap, "%s", oxu_reader_error(reader));
        return status;
    }
    static const size_t chunk = 1 << 16;
    unsigned char *buffer = malloc(chunk);
    int64_t got = buffer ? 1 : OXU_NO_MEMORY;
    while (got > 0) {
        got = oxu_member_read(member, buffer, chunk);
        if (got > 0)
            add(tally, buffer, (size_t)got);
    }
    free(buffer);
    snprintf(why, cap, "%s", got == 0 ? "" : oxu_reader_error(reader));
    oxu_member_close(member);
    return got;
}

static void check(const char *path)
{
    char reason[512] = "";
    oxu_options *options = oxu_options_new();
    oxu_options_set_error_buffer(options, reason, sizeof reason);
    oxu_reader *reader = NULL;
    int status = oxu_open_path(path, options, &reader);
    oxu_options_free(options);
    printf("%s: open %d %s\n", path, status, reason);
    if (status != OXU_OK)
        return;
    size_t comment_length = 0;
    const int has_comment = oxu_reader_comment(reader, NULL, &comment_length);
    const int encoding = detect_names(reader);
    printf("  entries %" PRIu32 " comment %d %zu names %s\n", oxu_reader_entry_count(reader),
           has_comment, comment_length, oxu_encoding_label(encoding));
    const oxu_entry *entry;
    while ((status = oxu_reader_next(reader, &entry)) == OXU_OK) {
        char when[20];
        oxu_dos_to_iso(oxu_entry_dos_date(entry), oxu_entry_dos_time(entry), when);
        printf("  %" PRIu32 " ", oxu_entry_index(entry));
        print_name(entry, encoding);
        printf(" dir %d size %" PRIu32 " crc %08" PRIx32 " method %d date %s\n",
               oxu_entry_is_dir(entry), oxu_entry_size(entry), oxu_entry_crc(entry),
               oxu_entry_method(entry), when);
        uint64_t unit = 0, packed = 0, unpacked = 0;
        const int found = oxu_entry_unit(entry, &unit, &packed, &unpacked);
        printf("    unit %d %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", found, unit, packed, unpacked);

        struct tally pulled = {0, 0};
        char why[512];
        const int64_t end = pull(reader, entry, &pulled, why, sizeof why);
        printf("    read %" PRId64 " %" PRIu64 " %" PRIu64 " %s\n", end, pulled.bytes, pulled.sum, why);
        struct tally written = {0, 0};
        int crc_ok = 0;
        const int result = oxu_extract_to_callback(reader, entry, take, &written, &crc_ok);
        printf("    extract %d %d %" PRIu64 " %" PRIu64 " %s\n", result, crc_ok, written.bytes,
               written.sum, result == OXU_OK ? "" : oxu_reader_error(reader));
    }
    printf("  end %d %s\n", status, status == OXU_END ? "" : oxu_reader_error(reader));
    oxu_reader_close(reader);
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        check(argv[i]);
    return 0;
}
