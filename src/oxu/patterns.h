// SPDX-License-Identifier: MIT
// Member selection by shell patterns on the name as listed ("/" between
// directories).  fnmatch without flags: "*" and "?" also match "/", so
// "docs/*" selects everything below docs, and a pattern without wildcards
// selects exactly that name.  Each pattern remembers whether it matched, so
// that the ones that matched nothing can be reported after the walk.
#pragma once

#include <string>
#include <vector>

namespace oxucli {

class PatternSet {
public:
    explicit PatternSet(std::vector<std::string> patterns);

    // True when there are no patterns (everything is selected) or when at
    // least one pattern matches `name`; marks every pattern that matches.
    bool select(const std::string &name);

    // The patterns that have not matched any name so far, in the order given.
    std::vector<std::string> unmatched() const;

private:
    std::vector<std::string> patterns_;
    std::vector<bool> matched_;
};

}  // namespace oxucli
