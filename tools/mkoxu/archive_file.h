// SPDX-License-Identifier: MIT
// The archive file mkoxu writes: a temporary file in the archive's folder,
// moved into place only once it is complete, so that an interrupted run
// leaves no half archive behind and an existing archive stays as it is
// until the new one is whole.  The temporary file is removed on failure and
// on SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ, SIGPIPE, SIGUSR1, SIGUSR2,
// SIGABRT and SIGALRM (an uncatchable SIGKILL leaves it behind, under a name
// starting with ".mkoxu-").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "oxuw/archive_writer.h"

namespace mkoxu {

class ArchiveFile final : public oxuw::ArchiveSink {
public:
    // Creates the temporary file.  Throws std::runtime_error.
    explicit ArchiveFile(const std::string &path);
    ~ArchiveFile() override;
    ArchiveFile(const ArchiveFile &) = delete;
    ArchiveFile &operator=(const ArchiveFile &) = delete;

    void write(const uint8_t *data, size_t n) override;
    void patch(uint64_t pos, const uint8_t *data, size_t n) override;

    // Writes out, syncs and moves the file to the archive's name; an
    // existing file there is replaced only when `replace`.  Throws
    // std::runtime_error (the temporary file is then removed).
    void commit(bool replace);

private:
    void flush();
    [[noreturn]] void fail(const std::string &what, int err) const;

    std::string path_;
    std::string temp_;
    int fd_ = -1;
    std::vector<uint8_t> buf_;
    uint64_t flushed_ = 0;   // bytes in the file; buf_ follows them
    bool committed_ = false;
};

}  // namespace mkoxu
