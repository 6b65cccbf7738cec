// SPDX-License-Identifier: MIT
// Directory stream: directory blocks (stored or LZ) and entry records.
#pragma once

#include <cstdint>
#include <string>

struct dir_entry {
    uint16_t version;
    uint32_t unitpos;
    uint8_t commentlen;
    uint8_t attrib;
    uint32_t offset;
    uint32_t size;
    uint32_t crc;
    uint16_t extralen;
    uint16_t namelen;
    uint16_t time;
    uint16_t date;
    uint16_t check;
};

// Hands out the next validated entry: its name (every backslash turned into
// "/") and comment, each ending at its first NUL byte.
int get_dir_entry(dir_entry *entry, std::string &name, std::string &comment);

// Reads the directory block at g_dirfpos into g_dirbuf.
int extract_dir();

// Replaces every backslash with "/".
void convert_path(std::string &name);
