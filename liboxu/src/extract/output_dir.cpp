// SPDX-License-Identifier: MIT
// Link-safe creation of members below the output folder (see output_dir.h).
//
// Every folder on the way is opened from the one before it, starting at the
// output folder's handle, never following a link; the last component is
// made or created exclusively in the folder that holds it.  A link met
// anywhere is never followed: opening it as a folder fails, and a look at
// what stands there (without following) tells a link from a missing
// component or a file.  Because each step starts from a handle and not
// from a path, a folder swapped for a link after an earlier check is met
// the same way.  The calls themselves are the platform's (platform.h).
//
// Where the system can resolve a whole path in one call that fails at any
// link on it (open_path_at), the folders of a name are reached that way
// first: the folder it gives is the one the walk would reach at that
// moment, at the cost of one call instead of an open and a close per
// folder.  When it fails, for whatever reason, the walk runs as always and
// tells what stands in the way.
//
// The kept path (keep_path) remembers the folders of the last name reached,
// so that the next name opens only the components in which it differs: a
// run over members of one deep folder costs one walk, not one per member.
// Only the deepest max_open_folders of them stay open (the process's
// handles are limited); a name that leaves that window is reached again
// from the deepest open folder above it, or from the output folder.  A
// file being written shares the handle of its folder, which so stays open
// as long as the file needs it.
#include "extract/output_dir.h"

#include "oxu/extract.h"

namespace oxu {

namespace {

using platform::Kind;
using platform::Result;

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

OutputDir::Outcome outcome_of(Result result)
{
    switch (result) {
    case Result::done:
        return OutputDir::Outcome::done;
    case Result::exists:
        return OutputDir::Outcome::exists;
    case Result::link:
        return OutputDir::Outcome::link;
    case Result::failed:
        break;
    }
    return OutputDir::Outcome::failed;
}

}  // namespace

OutputDir::OutputDir(const std::string &path, const platform::FileSystem &file_system,
                     bool keep_path)
    : fs_(file_system), base_(fs_.open_folder(path)), keep_path_(keep_path)
{
}

platform::Handle OutputDir::open_step(platform::NativeHandle dir, const std::string &component,
                                      bool make, Outcome &outcome)
{
    Result result;
    platform::Handle next = fs_.open_directory_at(dir, component, result);
    if (result == Result::failed && make && fs_.kind_at(dir, component) == Kind::none) {
        const Result made = fs_.make_directory_at(dir, component);
        if (made == Result::done || made == Result::exists)
            next = fs_.open_directory_at(dir, component, result);
    }
    if (result == Result::done) {
        ++folders_opened_;
        return next;
    }
    outcome = result == Result::link                   ? Outcome::link
              : fs_.kind_at(dir, component) == Kind::none ? Outcome::missing
                                                        : Outcome::failed;
    return platform::Handle();
}

OutputDir::Outcome OutputDir::reach_kept(const std::string &name, Way &way, bool make)
{
    // The folders on the way and the leaf.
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

    // The levels the name shares with the kept path stay.
    size_t shared = 0;
    while (shared < parts.size() && shared < path_.size() && path_[shared].name == parts[shared])
        ++shared;
    path_.resize(shared);
    size_t open_from = shared;
    while (open_from > 0 && !path_[open_from - 1].handle)
        --open_from;
    SharedHandle dir = open_from == 0 ? nullptr : path_[open_from - 1].handle;
    Outcome outcome = Outcome::done;
    for (size_t i = open_from; i < parts.size(); ++i) {
        platform::Handle next =
            open_step(dir ? dir->get() : base_.get(), parts[i], make && i >= shared, outcome);
        if (!next.valid()) {
            path_.resize(i);
            return outcome;
        }
        dir = std::make_shared<const platform::Handle>(std::move(next));
        if (i < shared)
            path_[i].handle = dir;
        else
            path_.push_back(Level{parts[i], dir});
    }
    // Only the deepest folders stay open.
    for (size_t i = 0; i + max_open_folders < path_.size(); ++i)
        path_[i].handle.reset();
    if (dir)
        way.parent = dir->get();
    way.owned = std::move(dir);
    return Outcome::done;
}

bool OutputDir::reach_at_once(const std::string &name, Way &way)
{
    if (!whole_paths_)
        return false;
    std::string folders;
    std::string leaf;
    size_t count = 0;
    Components components{name};
    std::string component;
    while (components.next(component)) {
        if (!leaf.empty()) {
            if (count++ != 0)
                folders += '/';
            folders += leaf;
        }
        leaf = std::move(component);
    }
    if (count < 2)
        return false;  // no folder, or one: the walk is one call as well
    bool unsupported = false;
    platform::Handle parent = fs_.open_path_at(base_.get(), folders, unsupported);
    if (unsupported)
        whole_paths_ = false;
    if (!parent.valid())
        return false;
    folders_opened_ += count;
    way.owned = std::make_shared<const platform::Handle>(std::move(parent));
    way.parent = way.owned->get();
    way.leaf = std::move(leaf);
    return true;
}

OutputDir::Outcome OutputDir::reach(const std::string &name, Way &way, bool make)
{
    if (!base_.valid())
        return Outcome::failed;
    if (keep_path_)
        return reach_kept(name, way, make);
    way.parent = base_.get();
    way.leaf.clear();
    if (reach_at_once(name, way))
        return Outcome::done;
    Components components{name};
    std::string component;
    while (components.next(component)) {
        if (!way.leaf.empty()) {
            // The previous component is a directory on the way.
            Result result;
            platform::Handle next = fs_.open_directory_at(way.parent, way.leaf, result);
            if (result != Result::done)
                return result == Result::link                           ? Outcome::link
                       : !make && fs_.kind_at(way.parent, way.leaf) == Kind::none ? Outcome::missing
                                                                                : Outcome::failed;
            ++folders_opened_;
            way.owned = std::make_shared<const platform::Handle>(std::move(next));
            way.parent = way.owned->get();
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
    const Result result = fs_.make_directory_at(way.parent, way.leaf);
    if (result != Result::exists)
        return outcome_of(result);
    // An existing directory is no failure; anything else holds the name.
    return fs_.kind_at(way.parent, way.leaf) == Kind::directory ? Outcome::done : Outcome::exists;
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
    std::string target;
    // A look at what stands there first, unless the exclusive creation
    // itself tells (a name that can only be a directory, or a file that
    // may be replaced, needs it always).
    if (names_a_directory(name) || replace || !fs_.creation_tells_existing()) {
        const Kind kind = fs_.kind_at(way.parent, way.leaf);
        if (names_a_directory(name)) {
            // "a/" or "a/.": an existing directory is there; a link would be
            // followed; nothing else can be created under that name.
            if (kind == Kind::directory)
                return Outcome::exists;
            return kind == Kind::link ? Outcome::link : Outcome::failed;
        }
        int64_t modified = 0;
        if (kind == Kind::other && replace && fs_.regular_file_at(way.parent, way.leaf, modified) &&
            replace(modified))
            target = std::move(way.leaf);
        else if (kind != Kind::none)
            return Outcome::exists;
    }
    Result result = Result::failed;
    platform::Handle created;
    if (target.empty()) {
        created = fs_.create_file_at(way.parent, way.leaf, result);
        if (result != Result::done)
            return result == Result::exists ? Outcome::exists : Outcome::failed;
    } else {
        // A name of our own beside the file: short, so that it fits where
        // the file's name fits, and tried again while another stands there.
        for (int attempt = 0; result != Result::done && attempt < 100; ++attempt) {
            way.leaf = ".oxu-part-" + std::to_string(++temporaries_);
            created = fs_.create_file_at(way.parent, way.leaf, result);
            if (result == Result::failed)
                return Outcome::failed;
        }
        if (result != Result::done)
            return Outcome::failed;
    }
    file.target = std::move(target);
    file.parent = std::move(way.owned);
    file.parent_handle = way.parent;
    file.leaf = std::move(way.leaf);
    file.file = std::move(created);
    file.file_system = &fs_;
    return Outcome::done;
}

OutputDir::Outcome OutputDir::look(const std::string &name, Kind &kind, bool &regular,
                                   int64_t &modified)
{
    kind = Kind::none;
    regular = false;
    modified = 0;
    Way way;
    Outcome outcome = reach(name, way, false);
    if (outcome != Outcome::done)
        return outcome;
    if (way.leaf.empty()) {
        kind = Kind::directory;
        return Outcome::done;
    }
    kind = fs_.kind_at(way.parent, way.leaf);
    regular = kind == Kind::other && fs_.regular_file_at(way.parent, way.leaf, modified);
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
    return outcome_of(fs_.set_times_at(way.parent, way.leaf, seconds));
}

}  // namespace oxu
