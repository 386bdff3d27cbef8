#pragma once
// Building the results tree from a finished engine's index. Each builder returns a model whose
// invisible root holds the single node "/". The node "/" stands for the volume's root folder: its
// own files are listed like those of any folder, so a result is empty only when "/" has neither
// folders nor files (tree_is_empty).

#include "engines/found_entries.h"
#include "results/engine_set.h"
#include "results/tree_model.h"

#include <functional>
#include <memory>

// Directories below root that hold files (directory bit, has_files, first cluster not 0).
std::unique_ptr<TreeModel> build_fat_tree(const fat_entry_s *root);
// Directories below root that hold files (directory flag, has_files, record above 11).
std::unique_ptr<TreeModel> build_ntfs_tree(const ntfs_entry_s *root);
// Directories below root that hold files (directory attribute, has_files, not the root).
std::unique_ptr<TreeModel> build_exfat_tree(const exfat_entry_s *root);
// Folders below root that hold files (directory mode or the orphans folder, has_files, not the
// root).
std::unique_ptr<TreeModel> build_ext_tree(const ext_entry_s *root);
// One leaf per category, in the given order; "/" has no payload.
std::unique_ptr<TreeModel> build_deep_tree(const QList<raw_category_s> &categories);

// The node "/" of a built model (null when there is none).
TreeNode *tree_top(const TreeModel &model);
// True when the model lists nothing: no "/", or a "/" with no folders below it and no files of
// its own (files_in_top: whether the root folder itself holds listed files).
bool tree_is_empty(const TreeModel &model, bool files_in_top);
// Removes the folders below "/" that neither hold a file has_match accepts nor lead to one;
// "/" itself stays. Without recursion, like the builders.
void prune_tree(TreeModel &model, const std::function<bool(const TreeNode *)> &has_match);
