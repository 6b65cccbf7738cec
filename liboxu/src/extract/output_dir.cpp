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
#include "extract/output_dir.h"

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

OutputDir::OutputDir(const std::string &path, const platform::FileSystem &file_system)
    : fs_(file_system), base_(fs_.open_folder(path))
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
            Result result;
            platform::Handle next = fs_.open_directory_at(way.parent, way.leaf, result);
            if (result != Result::done)
                return result == Result::link ? Outcome::link : Outcome::failed;
            way.owned = std::move(next);
            way.parent = way.owned.get();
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
    const Result result = fs_.make_directory_at(way.parent, way.leaf);
    if (result != Result::exists)
        return outcome_of(result);
    // An existing directory is no failure; anything else holds the name.
    return fs_.kind_at(way.parent, way.leaf) == Kind::directory ? Outcome::done : Outcome::exists;
}

OutputDir::Outcome OutputDir::create_file(const std::string &name, NewFile &file)
{
    Way way;
    Outcome outcome = reach(name, way);
    if (outcome != Outcome::done)
        return outcome;
    if (way.leaf.empty())
        return Outcome::exists;  // the output folder itself
    const Kind kind = fs_.kind_at(way.parent, way.leaf);
    if (names_a_directory(name)) {
        // "a/" or "a/.": an existing directory is there; a link would be
        // followed; nothing else can be created under that name.
        if (kind == Kind::directory)
            return Outcome::exists;
        return kind == Kind::link ? Outcome::link : Outcome::failed;
    }
    if (kind != Kind::none)
        return Outcome::exists;
    Result result;
    platform::Handle created = fs_.create_file_at(way.parent, way.leaf, result);
    if (result != Result::done)
        return result == Result::exists ? Outcome::exists : Outcome::failed;
    file.parent = std::move(way.owned);
    file.parent_handle = way.parent;
    file.leaf = std::move(way.leaf);
    file.file = std::move(created);
    file.file_system = &fs_;
    return Outcome::done;
}

OutputDir::Outcome OutputDir::set_times(const std::string &name, int64_t seconds)
{
    Way way;
    Outcome outcome = reach(name, way);
    if (outcome != Outcome::done || way.leaf.empty())
        return outcome;
    return outcome_of(fs_.set_times_at(way.parent, way.leaf, seconds));
}

}  // namespace oxu
