/*
 * Sorts a change between two ordered lists into one category by a fixed series of tests in which
 * the first match wins. classify_layout looks at field types before it hands the names to
 * classify_positional, and classify_struct_change reduces the category to two flags.
 */
#include <migrations/comparison_steps.hpp>
#include <migrations/layout_change.hpp>

#include <algorithm>

namespace brintdb::migrations {

LayoutChange classify_positional(const std::vector<std::string>& old_names,
                                 const std::vector<std::string>& new_names) {
    if (old_names == new_names) return {LayoutChange::Unchanged{}};

    auto removed = list_names_not_in(old_names, new_names);
    auto added = list_names_not_in(new_names, old_names);
    auto moved = moved_names(old_names, new_names);

    // Added names are not reported once something moved or went away.
    if (!moved.empty()) {
        // Removal outranks movement, as it shifts later names itself: {a, b, c} to {b, c} is
        // Remove of a, not Reorder.
        if (!removed.empty()) return {LayoutChange::Remove{std::move(removed)}};
        return {LayoutChange::Reorder{std::move(moved)}};
    }
    // Reached by unequal lists that differ only in repeats, such as {a} and {a, a}.
    if (removed.empty() && added.empty()) return {LayoutChange::Unchanged{}};
    if (removed.empty()) return {LayoutChange::Append{std::move(added)}};
    // One name out and one in at the same index is a rename: {a, b} to {a, c} gives b to c.
    if (removed.size() == 1 && added.size() == 1) {
        auto old_position = std::find(old_names.begin(), old_names.end(), removed[0]) -
                            old_names.begin();
        auto new_position = std::find(new_names.begin(), new_names.end(), added[0]) -
                            new_names.begin();
        if (old_position == new_position) {
            return {LayoutChange::Rename{std::move(removed[0]), std::move(added[0])}};
        }
    }
    return {LayoutChange::Remove{std::move(removed)}};
}

LayoutChange classify_layout(const StructLayout& old_layout, const StructLayout& new_layout) {
    auto retyped = retyped_fields(old_layout, new_layout);
    // A type change hides any other difference, such as a field removed at the same time.
    if (!retyped.empty()) return {LayoutChange::Retype{std::move(retyped)}};
    return classify_positional(layout_names(old_layout), layout_names(new_layout));
}

StructChangeClass classify_struct_change(const StructLayout& old_layout,
                                         const StructLayout& new_layout) {
    auto change = classify_layout(old_layout, new_layout);
    if (std::holds_alternative<LayoutChange::Unchanged>(change.value)) return {false, false};
    if (std::holds_alternative<LayoutChange::Reorder>(change.value)) return {true, false};
    // Append ends here too, along with Rename, Remove and Retype.
    return {true, true};
}

}  // namespace brintdb::migrations
