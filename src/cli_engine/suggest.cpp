/*
 * Picks the candidates a mistyped word may have meant. Each candidate is scored by both
 * edit_distance and jaro, which first split their inputs with code_points; similar then drops the
 * distant ones, sorts the rest and returns those tied for the fewest edits.
 */
#include "cli_engine/suggest.hpp"

#include <algorithm>
#include <utility>

#include "util/utf8.hpp"

namespace tolvex::tree {

namespace {

// Splits text into code points so that a multi-byte character compares as one.
std::vector<std::string_view> code_points(std::string_view text) {
    // The pieces are views into `text`, so they must not outlive it.
    std::vector<std::string_view> points;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = decode_one(text.substr(i)).length;
        points.push_back(text.substr(i, len));
        i += len;
    }
    return points;
}

// Below this a candidate is too far from what was typed to be worth suggesting.
constexpr double kMinSimilarity = 0.7;

}  // namespace

double jaro(std::string_view a, std::string_view b) {
    const auto x = code_points(a);
    const auto y = code_points(b);
    if (x.empty() && y.empty()) {
        return 1.0;
    }
    if (x.empty() || y.empty()) {
        return 0.0;
    }
    const std::size_t half = std::max(x.size(), y.size()) / 2;
    // Equal points match only within this many positions of each other. Lengths 4 and 5 give half
    // 2 and window 1; for single characters half is 0, and the test keeps the unsigned subtraction
    // from wrapping.
    const std::size_t window = half > 0 ? half - 1 : 0;
    std::vector<bool> x_matched(x.size(), false);
    std::vector<bool> y_matched(y.size(), false);
    std::size_t matches = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::size_t from = i > window ? i - window : 0;
        const std::size_t to = std::min(y.size(), i + window + 1);
        for (std::size_t j = from; j < to; ++j) {
            if (!y_matched[j] && x[i] == y[j]) {
                x_matched[i] = true;
                y_matched[j] = true;
                ++matches;
                break;
            }
        }
    }
    // Returning here also keeps the formula below from dividing by zero.
    if (matches == 0) {
        return 0.0;
    }
    std::size_t out_of_order = 0;
    std::size_t j = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!x_matched[i]) {
            continue;
        }
        // This needs no bounds check: both sides have the same number of matched flags, so each
        // matched x has a matched y left.
        while (!y_matched[j]) {
            ++j;
        }
        if (x[i] != y[j]) {
            ++out_of_order;
        }
        ++j;
    }
    const double m = static_cast<double>(matches);
    // Two swapped points are both counted as out of order, so half the count is the number of
    // swaps.
    const double transpositions = static_cast<double>(out_of_order) / 2.0;
    return (m / static_cast<double>(x.size()) + m / static_cast<double>(y.size()) + (m - transpositions) / m) / 3.0;
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
    const auto x = code_points(a);
    const auto y = code_points(b);
    // rows[i][j]: distance between the first i points of x and the first j of y.
    std::vector<std::vector<std::size_t>> rows(x.size() + 1, std::vector<std::size_t>(y.size() + 1));
    for (std::size_t i = 0; i <= x.size(); ++i) {
        rows[i][0] = i;
    }
    for (std::size_t j = 0; j <= y.size(); ++j) {
        rows[0][j] = j;
    }
    for (std::size_t i = 1; i <= x.size(); ++i) {
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
            rows[i][j] = std::min({rows[i - 1][j] + 1, rows[i][j - 1] + 1, rows[i - 1][j - 1] + cost});
            // Two neighbours swapped cost one edit instead of two replacements: "gte" to "get" is
            // 1.
            if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1]) {
                rows[i][j] = std::min(rows[i][j], rows[i - 2][j - 2] + 1);
            }
        }
    }
    return rows[x.size()][y.size()];
}

std::vector<std::string> similar(std::string_view typed, const std::vector<std::string>& candidates) {
    struct Scored {
        std::size_t distance;
        double similarity;
        std::string name;
    };
    std::vector<Scored> close;
    for (const std::string& candidate : candidates) {
        const std::size_t distance = edit_distance(typed, candidate);
        const double similarity = jaro(typed, candidate);
        // Either test is enough. "gte" against "get" has a similarity of only about 0.56 but is
        // one edit away, while "rols" against "tools" is two edits away but passes with about
        // 0.78.
        if (distance <= 1 || similarity > kMinSimilarity) {
            close.push_back({distance, similarity, candidate});
        }
    }
    // Fewest edits first, then highest similarity; full ties keep the order of `candidates`.
    std::stable_sort(close.begin(), close.end(), [](const Scored& l, const Scored& r) {
        return l.distance != r.distance ? l.distance < r.distance : l.similarity > r.similarity;
    });
    // Only the nearest are worth naming: "rols" suggests roles, not tools as well.
    std::vector<std::string> names;
    for (Scored& s : close) {
        if (s.distance == close.front().distance) {
            names.push_back(std::move(s.name));
        }
    }
    return names;
}

}  // namespace tolvex::tree
