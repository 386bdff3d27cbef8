#include "results/tree_build.h"

#include <QSet>
#include <algorithm>
#include <utility>
#include <vector>

namespace {

bool entry_deleted(const fat_entry_s &e) { return e.attributes & fat_attr_deleted; }
bool entry_deleted(const ntfs_entry_s &e) { return e.flags & ntfs_flag_deleted; }
bool entry_deleted(const exfat_entry_s &e) { return e.flags & exfat_entry_deleted; }
bool entry_deleted(const ext_entry_s &e) { return e.flags & ext_entry_deleted; }

bool shown_directory(const fat_entry_s &e)
{
    return (e.attributes & fat_attr_directory) && e.has_files && e.first_cluster != 0;
}

bool shown_directory(const ntfs_entry_s &e)
{
    return (e.flags & ntfs_flag_directory) && e.has_files && e.record_number > ntfs_last_system_record;
}

bool shown_directory(const exfat_entry_s &e) { return e.is_directory() && e.has_files && e.id != 0; }

// The orphans folder is the engine's own and is shown whatever mode it carries.
bool shown_directory(const ext_entry_s &e)
{
    return (e.is_directory() || e.id == ext_orphans_id) && e.has_files && e.id != ext_root_id;
}

// Depth-first walk with an explicit stack: a deep directory chain cannot overflow the thread's
// stack, and an entry already placed is never placed twice (a damaged index cannot loop).
template <typename Entry>
std::unique_ptr<TreeModel> build_quick_tree(const Entry *root)
{
    auto model = std::make_unique<TreeModel>();
    if (!root)
        return model;
    auto *top = new TreeNode(QStringLiteral("/"), nullptr, root);
    model->root()->append(top);
    QSet<const Entry *> placed{root};
    std::vector<std::pair<TreeNode *, const Entry *>> stack{{top, root}};
    while (!stack.empty()) {
        auto [node, entry] = stack.back();
        stack.pop_back();
        // Folders are listed by name (the index keeps them in no lasting order, so the same
        // volume would show another order on each scan); their own children are filled when popped.
        const qsizetype first = qsizetype(stack.size());
        std::vector<const Entry *> shown;
        for (const Entry *child : entry->children) {
            if (!child || !shown_directory(*child) || placed.contains(child))
                continue;
            placed.insert(child);
            shown.push_back(child);
        }
        std::stable_sort(shown.begin(), shown.end(), [](const Entry *a, const Entry *b) {
            const int c = QString::compare(a->name_text(), b->name_text(), Qt::CaseInsensitive);
            return c != 0 ? c < 0 : QString::compare(a->name_text(), b->name_text()) < 0;
        });
        for (const Entry *child : shown) {
            auto *sub = new TreeNode(child->name_text(), node, child);
            sub->deleted = entry_deleted(*child);
            node->append(sub);
            stack.emplace_back(sub, child);
        }
        std::reverse(stack.begin() + first, stack.end()); // visit in order, first child first
    }
    return model;
}

} // namespace

std::unique_ptr<TreeModel> build_fat_tree(const fat_entry_s *root) { return build_quick_tree(root); }

std::unique_ptr<TreeModel> build_ntfs_tree(const ntfs_entry_s *root) { return build_quick_tree(root); }

std::unique_ptr<TreeModel> build_exfat_tree(const exfat_entry_s *root) { return build_quick_tree(root); }

std::unique_ptr<TreeModel> build_ext_tree(const ext_entry_s *root) { return build_quick_tree(root); }

std::unique_ptr<TreeModel> build_deep_tree(const QList<raw_category_s> &categories)
{
    auto model = std::make_unique<TreeModel>();
    auto *top = new TreeNode(QStringLiteral("/"), nullptr, nullptr);
    model->root()->append(top);
    for (const raw_category_s &c : categories)
        top->append(new TreeNode(QString::fromLatin1(c.extension), top, c.ids));
    return model;
}

TreeNode *tree_top(const TreeModel &model)
{
    const auto &top = model.root()->children;
    return top.isEmpty() ? nullptr : top.first();
}

bool tree_is_empty(const TreeModel &model, bool files_in_top)
{
    const TreeNode *top = tree_top(model);
    return !top || (top->children.isEmpty() && !files_in_top);
}

void prune_tree(TreeModel &model, const std::function<bool(const TreeNode *)> &has_match)
{
    TreeNode *top = tree_top(model);
    if (!top)
        return;
    // Breadth-first list: in reverse, every node comes after all of its descendants.
    std::vector<TreeNode *> order{top};
    for (size_t i = 0; i < order.size(); ++i)
        for (TreeNode *child : order[i]->children)
            order.push_back(child);
    QSet<const TreeNode *> kept;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        TreeNode *node = *it;
        QList<TreeNode *> children;
        for (TreeNode *child : std::as_const(node->children)) {
            if (kept.contains(child)) {
                child->row = int(children.size());
                children.append(child);
            } else {
                delete child; // its own children were removed before it
            }
        }
        node->children = children;
        if (!children.isEmpty() || has_match(node))
            kept.insert(node);
    }
}
