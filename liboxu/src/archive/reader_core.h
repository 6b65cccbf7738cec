// SPDX-License-Identifier: MIT
// The program's module-level state, declared once for every layer.
//
// The program is a single-threaded walk over one archive: the driver owns
// the archive stream and the exit status, the directory reader its block
// buffer, the bit reader its accumulator, and the block framing the unit
// that is being decoded.  Each variable belongs to one layer (named in its
// comment) and is only read, or changed in documented ways, by the others.
// `reset_state` puts everything back to its program-start value, so that
// one process can run the program more than once (tests, fuzzing).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// ---- Driver and command line (archive/driver) -----------------------------

extern FILE *g_archfile;        // the archive, opened "rb"; all reading goes through it
extern int64_t g_archsize;      // size of the archive file in bytes, taken when the walk starts
extern int g_retcode;           // the exit status; the last failure with a status of its own wins
extern uint8_t g_nopath;        // -j: write members without their stored directories
extern uint8_t g_list;          // -l: list instead of extracting
extern std::string g_outpath;   // -o<path>: empty, or a prefix ending in "/"
extern uint32_t g_crctbl[256];  // byte-wise CRC-32 table, filled by fill_crc_table()
extern uint32_t g_crcslice[8][256];  // [k][b]: contribution of byte b followed by k zero bytes;
                                     // derived from g_crctbl by fill_crc_table(), for block_crc

// ---- Archive header (archive/header) --------------------------------------

extern uint32_t g_exesize;      // file position of the archive's first byte (stub length)

// ---- Directory stream (archive/directory) ---------------------------------

constexpr uint32_t dirbuf_size = 8192;
extern uint8_t g_dirbuf[dirbuf_size];  // decoded bytes of the current directory block
extern uint8_t *g_dirbufsrc;           // next entry record in g_dirbuf
extern uint8_t *g_dirbufend;           // end of the decoded bytes; empty when src >= end
extern uint32_t g_dirfpos;             // file position of the next directory block

// ---- Bit reader (decode/bitreader) ----------------------------------------

constexpr int dcbuffer_size = 256;
extern uint8_t g_dcbuffer[dcbuffer_size];  // bytes of the last read; never cleared after start
extern uint8_t *g_dcsrc;        // next byte to move into the accumulator
extern uint8_t *g_dcend;        // one past the last byte of the last read
extern int g_eof;               // the stream reached its end on the last read; no more reads
extern uint32_t g_bitbuf;       // accumulator: next unconsumed bit at bit 0
extern int g_bitpos;            // valid bits in g_bitbuf, 0..32
extern uint32_t g_dcrefed;      // bytes fed since init_getbits that were not new file bytes
extern uint8_t g_dcstale;       // the bytes from g_dcsrc on are being fed again (end of file)

// ---- Block framing (decode/framing) ----------------------------------------

extern uint8_t *g_blockbuffer;  // history followed by the current block, or nullptr
extern uint32_t g_exmemory;     // usable capacity of g_blockbuffer (allocated size less one)
extern uint32_t g_blockstart;   // index of the current block's first byte = history length
extern uint32_t g_blocksize;    // decoded bytes of the current block
extern uint32_t g_unitoffset;   // offset in the unit's decoded stream of the block's first byte
extern uint32_t g_prevfpos;     // file position of the first block header of the unit in progress
extern uint8_t g_exlast;        // the block fetched in this call is the unit's last
extern uint8_t g_exprev;        // a block has been decoded since the unit was (re)started
extern uint8_t g_exerror;       // a block fetch began and did not complete, or the unit ran out
extern uint32_t g_crc;          // CRC-32 register of the member being written
extern int g_e8t;               // output mode of the member: 0 plain, 2 or 4 (operand width)

// ---- Output stage (decode/output) -----------------------------------------

extern int g_e8extra;           // bytes carried in g_e8buf, 0..4
extern uint8_t g_e8buf[8];      // carried bytes; when not empty, the first is 0xE8

// ---- Multimedia filter (decode/mmfilter) ----------------------------------

constexpr int mmlist_size = 1024;
extern uint32_t g_mmlist[mmlist_size];  // region entries: position in bits 0..23, distance above
extern int g_mmptr;                     // entries in g_mmlist

// Puts every variable above back to its program-start value and frees the
// block buffer.  Does not close g_archfile.
void reset_state();
