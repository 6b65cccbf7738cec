// SPDX-License-Identifier: MIT
// Link-safe creation of members below the output folder (see output_dir.h).
//
// Every directory on the way is opened with O_NOFOLLOW | O_DIRECTORY from
// the one before it, starting at the output folder's descriptor; the last
// component is made with mkdirat or with openat(O_CREAT | O_EXCL |
// O_NOFOLLOW).  A link met anywhere is never followed: opening it as a
// directory fails, and a look at what stands there (fstatat without
// following) tells a link from a missing component or a file.  Because each
// step starts from a descriptor and not from a path, a directory swapped for
// a link after an earlier check is met the same way.
//
// The kept path (keep_path) remembers the directories of the last name
// reached, so that the next name opens only the components in which it
// differs: a run over members of one deep folder costs one walk, not one
// per member.  Only the deepest max_open_folders of them stay open (the
// process's descriptors are limited); a name that leaves that window is
// reached again from the deepest open directory above it, or from the
// output folder.
#include "extract/output_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "oxu/extract.h"

namespace oxu {

namespace {

// Directories on the way need no read permission, only search permission.
#ifdef O_PATH
constexpr int directory_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// What stands at `name` in `dir`, not following a link: 0 for nothing.
mode_t kind_at(int dir, const char *name)
{
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    return st.st_mode & S_IFMT;
}

// The components of a "/"-separated name, one by one, without the empty
// and "." ones.
struct Components {
    std::string name;
    size_t pos = 0;

    bool next(std::string &component)
    {
        while (pos <= name.size()) {
            size_t end = name.find('/', pos);
            if (end == std::string::npos)
                end = name.size();
            component.assign(name, pos, end - pos);
            pos = end + 1;
            if (!component.empty() && component != ".")
                return true;
        }
        return false;
    }
};

// Whether a name ends in a separator or a "." component ("a/", "a/."): it
// can then only name a directory.
bool names_a_directory(const std::string &name)
{
    const size_t slash = name.rfind('/');
    const std::string last = name.substr(slash == std::string::npos ? 0 : slash + 1);
    return last.empty() || last == ".";
}

}  // namespace

FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0)
        close(fd_);
}

FileDescriptor &FileDescriptor::operator=(FileDescriptor &&other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = other.release();
    }
    return *this;
}

int FileDescriptor::release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

OutputDir::OutputDir(const std::string &path, bool keep_path)
    // The output path is the user's: a link there is followed.
    : base_(open(path.empty() ? "." : path.c_str(), (directory_flags & ~O_NOFOLLOW))),
      keep_path_(keep_path)
{
}

int OutputDir::open_step(int dir, const std::string &component, bool make, Outcome &outcome)
{
    int fd = openat(dir, component.c_str(), directory_flags);
    if (fd < 0 && make && errno == ENOENT) {
        if (mkdirat(dir, component.c_str(), 0777) == 0 || errno == EEXIST)
            fd = openat(dir, component.c_str(), directory_flags);
    }
    if (fd >= 0) {
        ++folders_opened_;
        return fd;
    }
    const bool gone = errno == ENOENT;
    const mode_t kind = kind_at(dir, component.c_str());
    outcome = kind == S_IFLNK ? Outcome::link
              : gone && kind == 0 ? Outcome::missing
                                  : Outcome::failed;
    return -1;
}

OutputDir::Outcome OutputDir::reach_kept(const std::string &name, Way &way, bool make)
{
    // The directories on the way and the leaf.
    std::vector<std::string> parts;
    Components components{name};
    std::string component;
    while (components.next(component))
        parts.push_back(component);
    way.parent = base_.get();
    way.leaf.clear();
    if (parts.empty())
        return Outcome::done;
    way.leaf = std::move(parts.back());
    parts.pop_back();

    // Keep the levels the name shares with the kept path.
    size_t shared = 0;
    while (shared < parts.size() && shared < path_.size() && path_[shared].name == parts[shared])
        ++shared;
    path_.resize(shared);
    size_t open_from = shared;
    while (open_from > 0 && !path_[open_from - 1].fd.valid())
        --open_from;
    int dir = open_from == 0 ? base_.get() : path_[open_from - 1].fd.get();
    Outcome outcome = Outcome::done;
    for (size_t i = open_from; i < parts.size(); ++i) {
        const int fd = open_step(dir, parts[i], make && i >= shared, outcome);
        if (fd < 0) {
            path_.resize(i);
            return outcome;
        }
        if (i < shared) {
            path_[i].fd = FileDescriptor(fd);
        } else {
            path_.push_back(Level{parts[i], FileDescriptor(fd)});
        }
        dir = fd;
    }
    // Only the deepest directories stay open.
    for (size_t i = 0; i + max_open_folders < path_.size(); ++i)
        path_[i].fd = FileDescriptor();
    way.parent = dir;
    return Outcome::done;
}

OutputDir::Outcome OutputDir::reach(const std::string &name, Way &way, bool make)
{
    if (!base_.valid())
        return Outcome::failed;
    if (keep_path_)
        return reach_kept(name, way, make);
    way.parent = base_.get();
    way.leaf.clear();
    Components components{name};
    std::string component;
    while (components.next(component)) {
        if (!way.leaf.empty()) {
            // The previous component is a directory on the way.
            int fd = openat(way.parent, way.leaf.c_str(), directory_flags);
            if (fd < 0) {
                const bool gone = errno == ENOENT;
                const mode_t kind = kind_at(way.parent, way.leaf.c_str());
                return kind == S_IFLNK ? Outcome::link
                       : gone && kind == 0 && !make ? Outcome::missing
                                                    : Outcome::failed;
            }
            ++folders_opened_;
            way.owned = FileDescriptor(fd);
            way.parent = fd;
        }
        way.leaf = component;
    }
    return Outcome::done;
}

OutputDir::Outcome OutputDir::make_directory(const std::string &name)
{
    Way way;
    Outcome outcome = reach(name, way, true);
    if (outcome == Outcome::missing)
        return Outcome::failed;
    if (outcome != Outcome::done || way.leaf.empty())
        return outcome;
    if (mkdirat(way.parent, way.leaf.c_str(), 0777) == 0)
        return Outcome::done;
    if (errno != EEXIST)
        return Outcome::failed;
    // An existing directory is no failure; anything else holds the name.
    return kind_at(way.parent, way.leaf.c_str()) == S_IFDIR ? Outcome::done : Outcome::exists;
}

OutputDir::Outcome OutputDir::create_file(const std::string &name, NewFile &file,
                                          const std::function<bool(int64_t)> &replace)
{
    Way way;
    Outcome outcome = reach(name, way, true);
    if (outcome == Outcome::missing)
        return Outcome::failed;
    if (outcome != Outcome::done)
        return outcome;
    if (way.leaf.empty())
        return Outcome::exists;  // the output folder itself
    const mode_t kind = kind_at(way.parent, way.leaf.c_str());
    if (names_a_directory(name)) {
        // "a/" or "a/.": an existing directory is there; a link would be
        // followed; nothing else can be created under that name.
        if (kind == S_IFDIR)
            return Outcome::exists;
        return kind == S_IFLNK ? Outcome::link : Outcome::failed;
    }
    std::string target;
    if (kind == S_IFREG && replace) {
        struct stat st;
        if (fstatat(way.parent, way.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || !replace(static_cast<int64_t>(st.st_mtime)))
            return Outcome::exists;
        target = std::move(way.leaf);
    } else if (kind != 0) {
        return Outcome::exists;
    }
    int fd = -1;
    if (target.empty()) {
        fd = openat(way.parent, way.leaf.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return errno == EEXIST ? Outcome::exists : Outcome::failed;
    } else {
        // A name of our own beside the file: short, so that it fits where
        // the file's name fits, and tried again while another stands there.
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
            way.leaf = ".oxu" + std::to_string(getpid()) + "-" + std::to_string(++temporaries_);
            fd = openat(way.parent, way.leaf.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST)
                return Outcome::failed;
        }
        if (fd < 0)
            return Outcome::failed;
    }
    if (way.owned.valid()) {
        file.parent = std::move(way.owned);
    } else if (way.parent != base_.get()) {
        // A directory of the kept path: the file holds its own descriptor,
        // since the path moves on with the next name.
        file.parent = FileDescriptor(fcntl(way.parent, F_DUPFD_CLOEXEC, 0));
        if (!file.parent.valid()) {
            unlinkat(way.parent, way.leaf.c_str(), 0);
            close(fd);
            return Outcome::failed;
        }
    }
    file.parent_fd = file.parent.valid() ? file.parent.get() : way.parent;
    file.leaf = std::move(way.leaf);
    file.target = std::move(target);
    file.file = FileDescriptor(fd);
    return Outcome::done;
}

OutputDir::Outcome OutputDir::look(const std::string &name, uint32_t &kind, int64_t &modified)
{
    kind = 0;
    modified = 0;
    Way way;
    Outcome outcome = reach(name, way, false);
    if (outcome != Outcome::done)
        return outcome;
    if (way.leaf.empty()) {
        kind = S_IFDIR;
        return Outcome::done;
    }
    struct stat st;
    if (fstatat(way.parent, way.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        kind = st.st_mode & S_IFMT;
        modified = static_cast<int64_t>(st.st_mtime);
    } else if (errno != ENOENT) {
        return Outcome::failed;
    }
    return Outcome::done;
}

OutputDir::Outcome OutputDir::set_times(const std::string &name, int64_t seconds)
{
    Way way;
    Outcome outcome = reach(name, way, false);
    if (outcome == Outcome::missing)
        return Outcome::failed;
    if (outcome != Outcome::done || way.leaf.empty())
        return outcome;
    if (kind_at(way.parent, way.leaf.c_str()) == S_IFLNK)
        return Outcome::link;
    const struct timespec times[2] = {{static_cast<time_t>(seconds), 0},
                                      {static_cast<time_t>(seconds), 0}};
    return utimensat(way.parent, way.leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0
               ? Outcome::done
               : Outcome::failed;
}

}  // namespace oxu
