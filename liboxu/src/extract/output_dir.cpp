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
#include "extract/output_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

OutputDir::OutputDir(const std::string &path)
    // The output path is the user's: a link there is followed.
    : base_(open(path.empty() ? "." : path.c_str(), (directory_flags & ~O_NOFOLLOW)))
{
}

OutputDir::Outcome OutputDir::reach(const std::string &name, Way &way) const
{
    if (!base_.valid())
        return Outcome::failed;
    way.parent = base_.get();
    way.leaf.clear();
    Components components{name};
    std::string component;
    while (components.next(component)) {
        if (!way.leaf.empty()) {
            // The previous component is a directory on the way.
            int fd = openat(way.parent, way.leaf.c_str(), directory_flags);
            if (fd < 0)
                return kind_at(way.parent, way.leaf.c_str()) == S_IFLNK ? Outcome::link
                                                                       : Outcome::failed;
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
    Outcome outcome = reach(name, way);
    if (outcome != Outcome::done || way.leaf.empty())
        return outcome;
    if (mkdirat(way.parent, way.leaf.c_str(), 0777) == 0)
        return Outcome::done;
    if (errno != EEXIST)
        return Outcome::failed;
    // An existing directory is no failure; anything else holds the name.
    return kind_at(way.parent, way.leaf.c_str()) == S_IFDIR ? Outcome::done : Outcome::exists;
}

OutputDir::Outcome OutputDir::create_file(const std::string &name, NewFile &file)
{
    Way way;
    Outcome outcome = reach(name, way);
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
    if (kind != 0)
        return Outcome::exists;
    int fd = openat(way.parent, way.leaf.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == EEXIST ? Outcome::exists : Outcome::failed;
    file.parent = std::move(way.owned);
    file.parent_fd = way.parent;
    file.leaf = std::move(way.leaf);
    file.file = FileDescriptor(fd);
    return Outcome::done;
}

OutputDir::Outcome OutputDir::set_times(const std::string &name, int64_t seconds)
{
    Way way;
    Outcome outcome = reach(name, way);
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
