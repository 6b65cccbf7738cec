// SPDX-License-Identifier: MIT
// Member selection by shell patterns.
#include "patterns.h"

#include "system.h"

namespace oxucli {

// patterns_ is declared before matched_, so it is filled first, and its size gives one false flag
// per pattern.
PatternSet::PatternSet(std::vector<std::string> patterns)
    : patterns_(std::move(patterns)), matched_(patterns_.size(), false)
{
}

bool PatternSet::select(const std::string &name)
{
    if (patterns_.empty())
        return true;
    bool selected = false;
    // Every pattern is tried, with no stop at the first match, so that each one that matches is
    // marked for unmatched().
    for (size_t i = 0; i < patterns_.size(); ++i) {
        if (pattern_matches(patterns_[i].c_str(), name.c_str())) {
            matched_[i] = true;
            selected = true;
        }
    }
    return selected;
}

std::vector<std::string> PatternSet::unmatched() const
{
    std::vector<std::string> result;
    for (size_t i = 0; i < patterns_.size(); ++i)
        if (!matched_[i])
            result.push_back(patterns_[i]);
    return result;
}

}  // namespace oxucli
