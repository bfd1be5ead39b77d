// Grouping of scan hits as both cascades do it: classes of a "same place" predicate, and
// the per-class sums their merged rectangles are rounded from.
#ifndef VPL_TOOLS_TRAIN_LANDMARKS_GROUPING_H
#define VPL_TOOLS_TRAIN_LANDMARKS_GROUPING_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lmt {

// Equivalence classes of a predicate (transitive closure), numbered by first member.
template <class T, class P>
std::vector<int> partition(const std::vector<T>& v, P pred, int* classes) {
    const size_t n = v.size();
    std::vector<int> parent(n);
    for (size_t i = 0; i < n; ++i) parent[i] = static_cast<int>(i);
    auto find = [&](int i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (pred(v[i], v[j]) || pred(v[j], v[i])) {
                const int a = find(static_cast<int>(i)), b = find(static_cast<int>(j));
                if (a != b) parent[std::max(a, b)] = std::min(a, b);
            }
    std::vector<int> label(n, -1), rootLabel(n, -1);
    int k = 0;
    for (size_t i = 0; i < n; ++i) {
        const int r = find(static_cast<int>(i));
        if (rootLabel[r] < 0) rootLabel[r] = k++;
        label[i] = rootLabel[r];
    }
    *classes = k;
    return label;
}

// Per class: sums of x, y, w, h and score of its hits, and their count.
struct ClassSums {
    std::vector<int64_t> x, y, w, h, score, count;
};
template <class T>
ClassSums sumClasses(const std::vector<T>& hits, const std::vector<int>& label, int classes) {
    ClassSums s;
    for (std::vector<int64_t>* v : {&s.x, &s.y, &s.w, &s.h, &s.score, &s.count}) v->assign(classes, 0);
    for (size_t i = 0; i < hits.size(); ++i) {
        const int l = label[i];
        s.x[l] += hits[i].x;
        s.y[l] += hits[i].y;
        s.w[l] += hits[i].w;
        s.h[l] += hits[i].h;
        s.score[l] += hits[i].score;
        ++s.count[l];
    }
    return s;
}

}  // namespace lmt

#endif
