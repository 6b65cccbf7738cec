// SPDX-License-Identifier: MIT
// Definitions of the module-level state declared in state.h.
#include "common/state.h"

#include <cstdlib>
#include <cstring>

FILE *g_archfile = nullptr;
int64_t g_archsize = 0;
int g_retcode = 0;
uint8_t g_nopath = 0;
uint8_t g_list = 0;
std::string g_outpath;
uint32_t g_crctbl[256];
uint32_t g_crcslice[8][256];

uint32_t g_exesize = 0;

uint8_t g_dirbuf[dirbuf_size];
uint8_t *g_dirbufsrc = g_dirbuf;
uint8_t *g_dirbufend = g_dirbuf;
uint32_t g_dirfpos = 0;

uint8_t g_dcbuffer[dcbuffer_size];
uint8_t *g_dcsrc = g_dcbuffer;
uint8_t *g_dcend = g_dcbuffer;
int g_eof = 0;
uint32_t g_bitbuf = 0;
int g_bitpos = 0;
uint32_t g_dcrefed = 0;
uint8_t g_dcstale = 0;

uint8_t *g_blockbuffer = nullptr;
uint32_t g_exmemory = 0;
uint32_t g_blockstart = 0;
uint32_t g_blocksize = 0;
uint32_t g_unitoffset = 0;
uint32_t g_prevfpos = 0xFFFFFFFFu;
uint8_t g_exlast = 0;
uint8_t g_exprev = 0;
uint8_t g_exerror = 0;
uint32_t g_crc = 0;
int g_e8t = 0;

int g_e8extra = 0;
uint8_t g_e8buf[8];

uint32_t g_mmlist[mmlist_size];
int g_mmptr = 0;

// Returns every global defined above to the value its definition gives it, so a later run starts
// as at program start; the buffers and the two CRC tables are zeroed too, not just their cursors.
void reset_state()
{
    g_archfile = nullptr;
    g_archsize = 0;
    g_retcode = 0;
    g_nopath = 0;
    g_list = 0;
    g_outpath.clear();
    std::memset(g_crctbl, 0, sizeof g_crctbl);
    std::memset(g_crcslice, 0, sizeof g_crcslice);
    g_exesize = 0;
    std::memset(g_dirbuf, 0, sizeof g_dirbuf);
    // Both cursors go back to the buffer's first byte, as at definition.
    g_dirbufsrc = g_dirbufend = g_dirbuf;
    g_dirfpos = 0;
    std::memset(g_dcbuffer, 0, sizeof g_dcbuffer);
    g_dcsrc = g_dcend = g_dcbuffer;
    g_eof = 0;
    g_bitbuf = 0;
    g_bitpos = 0;
    g_dcrefed = 0;
    g_dcstale = 0;
    // free of a null pointer does nothing, so a reset before any block buffer exists is harmless;
    // nulling it afterwards keeps a second reset from freeing it twice.
    std::free(g_blockbuffer);
    g_blockbuffer = nullptr;
    g_exmemory = g_blockstart = g_blocksize = g_unitoffset = 0;
    // Unlike the fields around it, this one goes back to all ones rather than zero, matching its
    // initializer.
    g_prevfpos = 0xFFFFFFFFu;
    g_exlast = g_exprev = g_exerror = 0;
    g_crc = 0;
    g_e8t = 0;
    g_e8extra = 0;
    std::memset(g_e8buf, 0, sizeof g_e8buf);
    std::memset(g_mmlist, 0, sizeof g_mmlist);
    g_mmptr = 0;
}
