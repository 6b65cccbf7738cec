// SPDX-License-Identifier: MIT
// Length-limited optimal code lengths by package-merge, and the canonical
// code assignment (shortest codes first, equal lengths in symbol order).
//
// Package-merge: the used symbols, sorted by weight, form the first list;
// each further list merges the leaves with the pairs ("packages") of the list
// before it.  After maxlen - 1 rounds the cheapest 2m - 2 items of the last
// list are chosen; a symbol's code length is the number of chosen items that
// contain it.  Since packages are formed from adjacent items in order, the
// chosen packages of a list are its first p packages, built from the first
// 2p items of the list before: every choice is a prefix, so the counting
// walks back through the lists without keeping package contents.
#include "oxuw/huffman_builder.h"

#include <algorithm>
#include <stdexcept>

namespace oxuw {

std::vector<uint8_t> build_code_lengths(const uint32_t *freq, int n, int maxlen)
{
    std::vector<uint8_t> lengths(static_cast<size_t>(n), 0);
    std::vector<int> used;
    for (int i = 0; i < n; ++i)
        if (freq[i] != 0)
            used.push_back(i);
    const int m = static_cast<int>(used.size());
    if (m == 0)
        return lengths;
    if (m == 1) {
        lengths[static_cast<size_t>(used[0])] = 1;
        return lengths;
    }
    if (maxlen > 16)
        maxlen = 16;
    if ((1 << maxlen) < m)
        throw std::invalid_argument("build_code_lengths: too many symbols for the length limit");

    std::stable_sort(used.begin(), used.end(), [freq](int a, int b) { return freq[a] < freq[b]; });

    // Plain Huffman first (two queues over the sorted leaves); it is optimal
    // and usually within the limit already.
    {
        std::vector<uint64_t> weight(static_cast<size_t>(2 * m - 1));
        std::vector<int> parent(static_cast<size_t>(2 * m - 1), -1);
        for (int i = 0; i < m; ++i)
            weight[static_cast<size_t>(i)] = freq[used[static_cast<size_t>(i)]];
        int leaf = 0, inner = m, next = m;
        auto take = [&]() {
            if (leaf < m && (inner >= next || weight[static_cast<size_t>(leaf)] <= weight[static_cast<size_t>(inner)]))
                return leaf++;
            return inner++;
        };
        while (next < 2 * m - 1) {
            int a = take();
            int b = take();
            weight[static_cast<size_t>(next)] = weight[static_cast<size_t>(a)] + weight[static_cast<size_t>(b)];
            parent[static_cast<size_t>(a)] = parent[static_cast<size_t>(b)] = next;
            ++next;
        }
        std::vector<int> depth(static_cast<size_t>(2 * m - 1), 0);
        int deepest = 0;
        for (int i = 2 * m - 3; i >= 0; --i) {
            depth[static_cast<size_t>(i)] = depth[static_cast<size_t>(parent[static_cast<size_t>(i)])] + 1;
            if (i < m)
                deepest = std::max(deepest, depth[static_cast<size_t>(i)]);
        }
        if (deepest <= maxlen) {
            for (int i = 0; i < m; ++i)
                lengths[static_cast<size_t>(used[static_cast<size_t>(i)])] = static_cast<uint8_t>(depth[static_cast<size_t>(i)]);
            return lengths;
        }
    }

    // Each list holds items in weight order: a symbol number, or -1 for a package.
    std::vector<std::vector<int>> lists;
    std::vector<uint64_t> prev_weight;
    lists.emplace_back(used);
    for (int s : used)
        prev_weight.push_back(freq[s]);
    for (int round = 1; round < maxlen; ++round) {
        const std::vector<int> &prev = lists.back();
        std::vector<uint64_t> pkg;
        for (size_t k = 0; k + 1 < prev.size(); k += 2)
            pkg.push_back(prev_weight[k] + prev_weight[k + 1]);
        std::vector<int> cur;
        std::vector<uint64_t> cur_weight;
        cur.reserve(static_cast<size_t>(m) + pkg.size());
        size_t li = 0, pi = 0;
        while (li < used.size() || pi < pkg.size()) {
            bool take_leaf;
            if (li == used.size())
                take_leaf = false;
            else if (pi == pkg.size())
                take_leaf = true;
            else
                take_leaf = freq[used[li]] <= pkg[pi];
            if (take_leaf) {
                cur.push_back(used[li]);
                cur_weight.push_back(freq[used[li]]);
                ++li;
            } else {
                cur.push_back(-1);
                cur_weight.push_back(pkg[pi]);
                ++pi;
            }
        }
        lists.push_back(std::move(cur));
        prev_weight = std::move(cur_weight);
    }

    size_t take = static_cast<size_t>(2 * m - 2);
    for (size_t level = lists.size(); level-- > 0;) {
        const std::vector<int> &list = lists[level];
        size_t packages = 0;
        for (size_t k = 0; k < take && k < list.size(); ++k) {
            if (list[k] >= 0)
                ++lengths[static_cast<size_t>(list[k])];
            else
                ++packages;
        }
        take = 2 * packages;
    }
    return lengths;
}

std::vector<uint32_t> canonical_codes(const uint8_t *lengths, int n)
{
    uint32_t count[17] = {};
    for (int i = 0; i < n; ++i) {
        if (lengths[i] > 16)
            throw std::invalid_argument("canonical_codes: length above 16");
        ++count[lengths[i]];
    }
    count[0] = 0;
    uint32_t next[17] = {};
    uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<uint32_t> words(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        int len = lengths[i];
        if (len == 0)
            continue;
        uint32_t c = next[len]++;
        uint32_t rev = 0;
        for (int b = 0; b < len; ++b)
            rev |= ((c >> b) & 1u) << (len - 1 - b);
        words[static_cast<size_t>(i)] = rev;
    }
    return words;
}

}  // namespace oxuw
