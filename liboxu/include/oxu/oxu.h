/* SPDX-License-Identifier: MIT */
/* liboxu: reading OXU archives, the C interface (C99; also usable from
   C++).  For C programs and for every language that binds to C (Python's
   ctypes and cffi, Rust, Go, C#, WebAssembly hosts).  It is the same library
   as the C++ interface of oxu/reader.h, with the same checks, the same bytes
   and the same failures.

   Handles are opaque.  An oxu_reader is one open archive: its input, its
   directory cursor and its decoder.  Entries come one at a time in
   directory order (oxu_reader_next) or by name (oxu_reader_find); a
   member's bytes go to a callback, into a buffer, to disk below a folder,
   or are pulled with oxu_member_read.

   Status codes: every function that can fail returns an int status: OXU_OK
   (0), OXU_END (1: no more entries), or a negative OXU_ code.  The format's
   own failures are -1 .. -10; the library's start at -20.  After a failure
   of a call on a reader, oxu_reader_error() says what was found and
   oxu_reader_error_offset() where in the archive.

   Memory: everything the library allocates is freed by the matching
   _close or _free; strings and entries it returns are owned by the reader
   and stay valid as each function says.  Out of memory is OXU_NO_MEMORY,
   never an abort.  No C++ exception leaves any function.

   Threads: one reader (with its entries and its open member) is used by
   one thread at a time.  Different readers share nothing mutable and may
   be used at the same time on different threads, also readers over the
   same file, memory or read function.  With oxu_options_set_threads above
   1, the library decodes ahead on worker threads of its own while a member
   is extracted; the callbacks that receive bytes are still called on the
   calling thread only, but a read function (oxu_open_callbacks) is called
   on the worker threads too.

   Re-entrance: a callback must not call into the reader it was called
   from, nor close it: such calls are refused with OXU_REENTERED and leave
   the running operation unharmed.  While a member is open
   (oxu_member_open), the reader refuses other work the same way.

   Example (error handling shortened; examples/list_test_extract.c is a
   complete program):

       oxu_reader *r;
       if (oxu_open_path("a.oxu", NULL, &r) != OXU_OK) return 1;
       const oxu_entry *e;
       while (oxu_reader_next(r, &e) == OXU_OK) {
           size_t len;
           const char *name = oxu_entry_name(e, &len);
           printf("%10u %.*s\n", (unsigned)oxu_entry_size(e), (int)len, name);
       }
       oxu_reader_close(r);
*/
#ifndef OXU_OXU_H
#define OXU_OXU_H

#include <stddef.h>
#include <stdint.h>

#include "oxu/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version: OXU_VERSION of the header compiled against, and
   oxu_version() of the library loaded (the same major version is
   compatible: see the README's paragraph on the shared library). */
#define OXU_VERSION_MAJOR 1
#define OXU_VERSION_MINOR 0
#define OXU_VERSION_PATCH 0
#define OXU_VERSION (OXU_VERSION_MAJOR * 10000 + OXU_VERSION_MINOR * 100 + OXU_VERSION_PATCH)

typedef struct oxu_reader oxu_reader;   /* one open archive */
typedef struct oxu_entry oxu_entry;     /* one directory entry, owned by its reader */
typedef struct oxu_member oxu_member;   /* a member being read pull-style */
typedef struct oxu_options oxu_options; /* settings for opening a reader */

enum {
    OXU_OK = 0,
    OXU_END = 1,                /* oxu_reader_next: every entry has been handed out */
    /* the format's failures */
    OXU_TOO_NEW = -1,           /* an entry needs a newer reader */
    OXU_NOT_ARCHIVE = -2,       /* no archive signature, or a file too short to hold one */
    OXU_DAMAGED = -3,           /* a failed header check, or invalid compressed data */
    OXU_DIR_DAMAGED = -4,       /* an invalid directory block or entry record */
    OXU_UNEXPECTED_EOF = -5,    /* a structure runs past the end of the file */
    OXU_WRITE_FAILED = -6,      /* a write callback refused bytes, or a file could not be written */
    OXU_ENCIPHERED = -7,        /* the archive is enciphered: not supported */
    OXU_MULTIVOLUME = -8,       /* the archive spans several volumes: not supported */
    OXU_NO_MEMORY = -10,        /* an allocation failed */
    /* the library's own */
    OXU_OPEN_FAILED = -20,      /* the file could not be opened, or is a directory */
    OXU_INVALID_ARGUMENT = -21, /* a null pointer, an entry of another reader, a buffer too small */
    OXU_READ_ERROR = -22,       /* reading the input failed (oxu_reader_error gives the reason) */
    OXU_CRC_MISMATCH = -23,     /* every byte was delivered, but the member failed its CRC-32
                                   check or its unit ended before it did */
    OXU_NOT_FOUND = -24,        /* oxu_reader_find: no entry of that name */
    OXU_REENTERED = -25,        /* a call from a callback into its own reader, or during an
                                   open member */
    OXU_UNSAFE_NAME = -26,      /* oxu_extract_to_dir: a name that would leave the folder, or a
                                   link on its way */
    OXU_EXISTS = -27            /* oxu_extract_to_dir: something already stands at the name */
};

/* The library's version as MAJOR * 10000 + MINOR * 100 + PATCH, and as text
   ("1.0.0"; static storage). */
OXU_API uint32_t oxu_version(void);
OXU_API const char *oxu_version_string(void);

/* A short English description of a status ("archive is damaged"); static
   storage, never NULL (an unknown code gives "unknown status"). */
OXU_API const char *oxu_status_text(int status);

/* ---- Options -------------------------------------------------------------
   Settings for the open functions; NULL there means the defaults.  The
   open functions copy what they need: the options may be freed or reused
   right after.  NULL is allowed for every options argument below (no
   effect); oxu_options_new returns NULL when out of memory. */
OXU_API oxu_options *oxu_options_new(void);
OXU_API void oxu_options_free(oxu_options *options);

/* Threads that decode while a member is extracted: 1 (the default) decodes
   on the calling thread and starts none; N > 1 adds N - 1 worker threads
   that decode ahead; 0 means one per CPU the process may run on.  The
   setting changes nothing but the speed (same bytes, same results, same
   failures); memory stays within 10 MiB per thread. */
OXU_API void oxu_options_set_threads(oxu_options *options, unsigned threads);

/* Where a failed open writes its reason (since no reader is made to hold
   it): up to cap - 1 bytes and a NUL at buf, which must stay valid while
   the options are used to open.  Without it, a failed open gives its
   status alone. */
OXU_API void oxu_options_set_error_buffer(oxu_options *options, char *buf, size_t cap);

/* ---- Opening -------------------------------------------------------------
   Each reads and checks the archive header, refuses multiple-volume and
   enciphered archives and reads the comment.  On success *out is a new
   reader (close it with oxu_reader_close); on failure *out is NULL and the
   reason goes to the options' error buffer.  Failures: OXU_OPEN_FAILED,
   OXU_NOT_ARCHIVE, OXU_UNEXPECTED_EOF, OXU_DAMAGED, OXU_MULTIVOLUME,
   OXU_ENCIPHERED, OXU_READ_ERROR, OXU_NO_MEMORY, OXU_INVALID_ARGUMENT (out
   NULL, or a NULL path, data or function). */

/* The file at path (no extension added; a directory is OXU_OPEN_FAILED). */
OXU_API int oxu_open_path(const char *path, const oxu_options *options, oxu_reader **out);

/* A descriptor open for reading.  The reader takes a duplicate and never
   moves the descriptor's offset: the caller keeps and closes fd. */
OXU_API int oxu_open_fd(int fd, const oxu_options *options, oxu_reader **out);

/* size bytes at data, not copied: they must stay unchanged until the
   reader is closed. */
OXU_API int oxu_open_memory(const void *data, size_t size, const oxu_options *options,
                            oxu_reader **out);

/* An input of `size` bytes read by read_at(ctx, offset, buf, n), which
   returns the bytes read (fewer than n only at the end of the input) or a
   negative errno (a read error: OXU_READ_ERROR, with strerror's text in
   oxu_reader_error).  It may be called from the library's worker threads
   when the thread setting is not 1, by several at once; it must stay
   callable, and ctx valid, until the reader is closed. */
typedef int64_t (*oxu_read_at_fn)(void *ctx, uint64_t offset, void *buf, size_t n);
OXU_API int oxu_open_callbacks(oxu_read_at_fn read_at, void *ctx, uint64_t size,
                               const oxu_options *options, oxu_reader **out);

/* Closes the reader and frees everything it owns (its entries; a member
   still open on it must be closed first).  NULL is allowed.  Called from a
   callback of the same reader, the close waits for the running call to
   end. */
OXU_API void oxu_reader_close(oxu_reader *reader);

/* ---- The reader ----------------------------------------------------------*/

/* The reason of the reader's last failure, for example "block at file
   position 4242: invalid block header or compressed data", or "" after a
   success.  Owned by the reader, valid until its next call. */
OXU_API const char *oxu_reader_error(const oxu_reader *reader);
/* The archive position that reason speaks of, or UINT64_MAX when none. */
OXU_API uint64_t oxu_reader_error_offset(const oxu_reader *reader);

/* The archive comment: *bytes and *len (either may be NULL) get its stored
   bytes (at most 4175; not NUL-terminated by the format, but followed by a
   NUL here).  Returns 0, or 1 when the archive has no comment (then *bytes
   is "" and *len 0), or OXU_INVALID_ARGUMENT.  Owned by the reader. */
OXU_API int oxu_reader_comment(const oxu_reader *reader, const char **bytes, size_t *len);

/* Entries the archive header announces (0 for a NULL reader). */
OXU_API uint32_t oxu_reader_entry_count(const oxu_reader *reader);

/* The next entry in directory order, validated as the unoxu program does.
   OXU_OK with *out set; OXU_END after every entry; failures: OXU_TOO_NEW
   (*out is then set, far enough to say which version the entry needs:
   oxu_entry_version), OXU_DIR_DAMAGED, OXU_UNEXPECTED_EOF, OXU_DAMAGED,
   OXU_READ_ERROR, OXU_NO_MEMORY, OXU_REENTERED.  After a failure the
   directory cannot go on (each later call repeats it) until a rewind.
   *out is valid until the next oxu_reader_next, oxu_reader_find,
   oxu_reader_rewind or oxu_reader_close on this reader. */
OXU_API int oxu_reader_next(oxu_reader *reader, const oxu_entry **out);

/* The entry whose name as listed (oxu_entry_name: '/' separators) is the
   len bytes at name: looked for from the current entry on, then from the
   first; the entry found becomes the current one (oxu_reader_next goes on
   behind it).  OXU_NOT_FOUND, or the failures of oxu_reader_next. */
OXU_API int oxu_reader_find(oxu_reader *reader, const char *name, size_t len,
                            const oxu_entry **out);

/* Walks the directory again from its first entry. */
OXU_API int oxu_reader_rewind(oxu_reader *reader);

/* ---- Entries -------------------------------------------------------------
   The accessors take an entry from oxu_reader_next or oxu_reader_find.  A
   NULL entry gives 0, "" or -1.  Strings are owned by the entry, followed
   by a NUL, and hold bytes that need not be valid text in any encoding;
   *len (may be NULL) gets their length. */

/* The name as listed: up to its first NUL byte, every backslash turned into
   '/'. */
OXU_API const char *oxu_entry_name(const oxu_entry *entry, size_t *len);
/* The stored name's bytes, as they are. */
OXU_API const char *oxu_entry_raw_name(const oxu_entry *entry, size_t *len);
/* The entry comment, up to its first NUL byte ("" without one). */
OXU_API const char *oxu_entry_comment(const oxu_entry *entry, size_t *len);
OXU_API uint32_t oxu_entry_size(const oxu_entry *entry);        /* the member's bytes */
OXU_API uint32_t oxu_entry_crc(const oxu_entry *entry);         /* stored CRC-32 */
OXU_API uint32_t oxu_entry_index(const oxu_entry *entry);       /* 0-based place in the directory */
OXU_API uint8_t oxu_entry_attributes(const oxu_entry *entry);   /* bit 0 directory, bits 1/2
                                                                   call translation */
OXU_API int oxu_entry_is_dir(const oxu_entry *entry);           /* 1 for a directory entry */
OXU_API uint16_t oxu_entry_version(const oxu_entry *entry);     /* reader version needed:
                                                                   major bits 8..11, minor 0..7 */
/* The method of the first block of the entry's compression unit (0 stored,
   1 or 3 LZ, 2 block-sorting), or -1 when it cannot be read.  Reads the
   archive; the cursor and the decoder are untouched. */
OXU_API int oxu_entry_method(const oxu_entry *entry);
/* The compression unit that holds the entry's bytes, which it shares with
   the other members stored in it: its file position (entries with the same
   one share the unit), the bytes its blocks take in the file (packed) and
   the bytes they decode to (unpacked: the members' data with their member
   headers).  A member has no packed size of its own; packed / unpacked of
   its unit is the ratio the archive tells for it.  Reads the unit's block
   headers, not its data; the cursor and the decoder are untouched.  With
   packed and unpacked both NULL it gives the position alone and reads
   nothing (to look a unit up once for all its members).  0, or -1 when the
   first header cannot be read (or position is NULL); a chain cut short by
   the end of the file counts up to that end. */
OXU_API int oxu_entry_unit(const oxu_entry *entry, uint64_t *position, uint64_t *packed,
                           uint64_t *unpacked);
/* The stored modification date and time, as the format keeps them: date
   year-1980 in bits 9..15, month 5..8, day 0..4; time hour 11..15,
   minute 5..10, seconds/2 0..4. */
OXU_API uint16_t oxu_entry_dos_date(const oxu_entry *entry);
OXU_API uint16_t oxu_entry_dos_time(const oxu_entry *entry);

/* A stored date and time as seconds since the epoch, reading them as local
   time (as the archive's writer took them).  0, or -1 when they are no real
   date (month 13, 31 February, hour 24 ...) or out is NULL. */
OXU_API int oxu_dos_to_time(uint16_t date, uint16_t time, int64_t *out);
/* The same as text, "YYYY-MM-DD hh:mm:ss" and a NUL in buf (20 bytes).
   0, or -1 when they are no real date (buf then holds ""). */
OXU_API int oxu_dos_to_iso(uint16_t date, uint16_t time, char buf[20]);

/* ---- Extraction ----------------------------------------------------------
   Each decodes the entry's member (continuing the unit in progress when the
   entry lies further on in it, as for entries extracted in directory order;
   restarting it otherwise), undoes call translation and checks the CRC-32.
   The entry must be the reader's current one.  OXU_OK when every byte came
   out and the CRC-32 matches; OXU_CRC_MISMATCH when every byte the unit
   holds came out but the check failed or the unit ended early; *crc_ok
   (may be NULL) gets 1 or 0 accordingly.  Failures: OXU_DAMAGED,
   OXU_READ_ERROR, OXU_WRITE_FAILED, OXU_NO_MEMORY, OXU_REENTERED,
   OXU_INVALID_ARGUMENT.  A directory entry gives its (normally no) bytes. */

/* write(ctx, data, n) receives the bytes in order (data valid during the
   call only) and returns 0, or nonzero to stop the extraction with
   OXU_WRITE_FAILED.  Called on the calling thread only. */
typedef int (*oxu_write_fn)(void *ctx, const void *data, size_t n);
OXU_API int oxu_extract_to_callback(oxu_reader *reader, const oxu_entry *entry, oxu_write_fn write,
                                    void *ctx, int *crc_ok);

/* Into buf, which holds cap bytes: OXU_INVALID_ARGUMENT, decoding nothing,
   when cap is below the entry's size.  *written (may be NULL) gets the
   bytes written. */
OXU_API int oxu_extract_to_buffer(oxu_reader *reader, const oxu_entry *entry, void *buf, size_t cap,
                                  size_t *written, int *crc_ok);

/* Pull-style: opens the entry's member for oxu_member_read.  The member
   holds the reader's decoder: until oxu_member_close, the reader refuses
   other work (OXU_REENTERED), and it must not be closed. */
OXU_API int oxu_member_open(oxu_reader *reader, const oxu_entry *entry, oxu_member **out);
/* Copies up to n of the member's next bytes to buf: their count, 0 at the
   end of a member that passed its CRC-32 check, or a negative status
   (OXU_CRC_MISMATCH in place of the 0 when the check failed; the failures
   of the extraction, each after the bytes decoded before it).  Later calls
   repeat the end or the failure.  At most about 1 MiB is held between
   calls, whatever n. */
OXU_API int64_t oxu_member_read(oxu_member *member, void *buf, size_t n);
/* 1 when the member has been read to its end and passed its CRC-32 check,
   else 0. */
OXU_API int oxu_member_crc_ok(const oxu_member *member);
/* Frees the member and gives the reader back.  NULL is allowed. */
OXU_API void oxu_member_close(oxu_member *member);

/* ---- The safe disk writer ------------------------------------------------
   Writes the entry below the folder dir (which must exist; it may itself be
   a link) by the unoxu program's rules: a name that would land outside the
   folder (absolute, or with a ".." component) is refused (OXU_UNSAFE_NAME);
   no link below the folder is followed (a link on the way: OXU_UNSAFE_NAME);
   nothing that exists is overwritten (OXU_EXISTS); missing directories on
   the way are not made unless flags hold OXU_MAKE_DIRS (OXU_WRITE_FAILED,
   as for any file that cannot be created or written).  A directory entry
   makes its directory (OXU_OK also when it exists as one).  A file that fails its check is kept, as unoxu
   keeps it: OXU_CRC_MISMATCH.  flags: OXU_JUNK_PATHS writes the file under
   its last name component straight into dir (directory entries are then
   passed over); OXU_RESTORE_TIMES sets the file's or directory's times to
   the stored ones; OXU_MAKE_DIRS makes the missing directories on the way,
   by the rules of a directory entry (never through a link), so that the
   entries of an archive can be written in any order. */
enum { OXU_JUNK_PATHS = 1, OXU_RESTORE_TIMES = 2, OXU_MAKE_DIRS = 4 };
OXU_API int oxu_extract_to_dir(oxu_reader *reader, const oxu_entry *entry, const char *dir,
                               int flags);

/* Writes every entry of the archive below dir, from the first (the reader
   is rewound first and stands after its last entry when done), each by the
   rules and flags of oxu_extract_to_dir, through one walk of the folders;
   with OXU_RESTORE_TIMES a directory's times are set after everything in it
   is written.  An entry that fails (OXU_UNSAFE_NAME, OXU_EXISTS,
   OXU_CRC_MISMATCH, OXU_WRITE_FAILED, a damaged member) does not stop the
   others.  report, when not NULL, is called after each entry with the entry
   and its status, on the calling thread; it may not call into the reader
   (OXU_REENTERED) but may close it, which ends the walk.  Returns OXU_OK
   when every entry was written, else the first entry's failure, whose
   reason oxu_reader_error then gives; a failure of the archive's directory
   ends the walk (the first entry's failure is returned when there was one
   before it); out of memory ends it with OXU_NO_MEMORY. */
typedef void (*oxu_report_fn)(void *ctx, const oxu_entry *entry, int status);
OXU_API int oxu_extract_all_to_dir(oxu_reader *reader, const char *dir, int flags,
                                   oxu_report_fn report, void *ctx);

/* ---- Names -----------------------------------------------------------------
   Stored names are bytes, most often in a DOS code page.  The library's one
   rule turns them into UTF-8: bytes that are valid UTF-8 stay as they are;
   anything else is decoded from a code page, the one given or, for
   OXU_NAMES_AUTO, cp437 (for a whole archive, oxu_name_detector finds the
   page from all its names).  The values are those of oxu::NameEncoding. */
enum {
    OXU_NAMES_AUTO = 0, OXU_NAMES_UTF8 = 1, OXU_NAMES_CP437 = 2, OXU_NAMES_CP850 = 3,
    OXU_NAMES_CP852 = 4, OXU_NAMES_CP866 = 5, OXU_NAMES_CP1250 = 6, OXU_NAMES_CP1251 = 7,
    OXU_NAMES_CP1252 = 8
};
/* The UTF-8 form of the len bytes at bytes: at most cap bytes written to out
   (no NUL added) and the length of the whole result returned, which may
   exceed cap (at most 3 * len); out may be NULL when cap is 0.  An unknown
   encoding gives 0. */
OXU_API size_t oxu_name_to_utf8(const char *bytes, size_t len, int encoding, char *out, size_t cap);
/* The OXU_NAMES_ value a label names ("auto", "utf-8", "cp437", "cp866",
   "windows-1251", ...; case, '-' and '_' ignored), or -1. */
OXU_API int oxu_encoding_from_label(const char *label);
/* The usual label of an OXU_NAMES_ value ("cp437"); "" for an unknown one.
   Static storage. */
OXU_API const char *oxu_encoding_label(int encoding);
/* A detector of the code page of an archive's names: add every name (and
   comment) that is to be shown, then ask for the result, an OXU_NAMES_
   value other than AUTO (cp437 when nothing points elsewhere).  new returns
   NULL when out of memory; free takes NULL. */
typedef struct oxu_name_detector oxu_name_detector;
OXU_API oxu_name_detector *oxu_name_detector_new(void);
OXU_API void oxu_name_detector_add(oxu_name_detector *detector, const char *bytes, size_t len);
OXU_API int oxu_name_detector_result(const oxu_name_detector *detector);
OXU_API void oxu_name_detector_free(oxu_name_detector *detector);

#ifdef __cplusplus
}
#endif

#endif
