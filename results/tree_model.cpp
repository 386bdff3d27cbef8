/*
 * Presents a tree of TreeNode objects as a one-column Qt item model. The invisible root gives the
 * header text, and its children are the top-level rows. Each index carries its node as the
 * internal pointer, and the node's stored row lets parent() build its parent's index without a
 * search. Text, bold font, colour and check state all come from the node's counters, which this
 * model never changes. A user's tick leaves only through tick_requested.
 */
#include "results/tree_model.h"

#include <QFont>
#include <QPixmap>

TreeNode::TreeNode(QString name_, TreeNode *parent_, const void *payload_)
    : name(std::move(name_)), parent(parent_), payload(payload_)
{
}

// Deleting any node frees its whole subtree, so the model's destructor frees everything through
// the invisible root.
TreeNode::~TreeNode() { qDeleteAll(children); }

void TreeNode::append(TreeNode *child)
{
    child->parent = this;
    // The row is the position the child is about to take; the first append gives row 0.
    child->row = int(children.size());
    children.append(child);
}

TreeModel::TreeModel(QObject *parent)
    : QAbstractItemModel(parent), root_(new TreeNode(QStringLiteral("Title"), nullptr, nullptr))
{
    const QPixmap folder(QStringLiteral(":/images/recovery/folder.png"));
    if (!folder.isNull())
        folder_icon_ = QIcon(folder);
}

TreeModel::~TreeModel() { delete root_; }

TreeNode *TreeModel::node_of(const QModelIndex &index)
{
    return index.isValid() ? static_cast<TreeNode *>(index.internalPointer()) : nullptr;
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent))
        return {};
    // An invalid parent means the invisible root, so the top-level rows are root_'s children.
    const TreeNode *node = parent.isValid() ? node_of(parent) : root_;
    if (row < 0 || row >= node->children.size())
        return {};
    return createIndex(row, column, node->children[row]);
}

QModelIndex TreeModel::parent(const QModelIndex &index) const
{
    if (!index.isValid())
        return {};
    TreeNode *p = node_of(index)->parent;
    // Top-level nodes have the invisible root as their parent, which views must see as having no
    // parent.
    if (!p || p == root_)
        return {};
    return createIndex(p->row, 0, p);
}

int TreeModel::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return 0;
    const TreeNode *node = parent.isValid() ? node_of(parent) : root_;
    return int(node->children.size());
}

int TreeModel::columnCount(const QModelIndex &) const { return 1; }

QVariant TreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::DecorationRole)
        return folder_icon_.isNull() ? QVariant() : QVariant(folder_icon_);
    const TreeNode *node = node_of(index);
    switch (role) {
    case Qt::DisplayRole:
        // While a scan runs, the running count takes the place of the match count. A match count
        // of zero or below shows the bare name.
        if (node->found_so_far >= 0)
            return QStringLiteral("%1 (%2)").arg(node->name).arg(node->found_so_far);
        return node->matches > 0 ? QStringLiteral("%1 (%2)").arg(node->name).arg(node->matches) : node->name;
    case Qt::ForegroundRole:
        return node->deleted ? QVariant(deleted_color) : QVariant();
    case Qt::FontRole:
        if (node->matches > 0) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::CheckStateRole:
        if (node->ticked_below == 0)
            return Qt::Unchecked;
        // With 3 of 5 files ticked this gives PartiallyChecked; any tick when files_below is 0
        // reads as Checked.
        return node->ticked_below >= node->files_below ? Qt::Checked : Qt::PartiallyChecked;
    default: return {};
    }
}

bool TreeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    TreeNode *node = node_of(index);
    if (!node || role != Qt::CheckStateRole)
        return false;
    // Any value other than Unchecked, PartiallyChecked included, asks for a tick.
    emit tick_requested(node, value.toInt() != Qt::Unchecked);
    return true;
}

QModelIndex TreeModel::index_of(const TreeNode *node) const
{
    return node && node != root_ ? createIndex(node->row, 0, const_cast<TreeNode *>(node)) : QModelIndex();
}

QList<TreeNode *> TreeModel::nodes() const
{
    QList<TreeNode *> all(root_->children.cbegin(), root_->children.cend());
    // The list grows while it is walked, so the order is breadth first and each parent comes
    // before its children.
    for (qsizetype i = 0; i < all.size(); ++i)
        all.append(all[i]->children);
    return all;
}

void TreeModel::refresh_all()
{
    for (TreeNode *node : nodes())
        emit dataChanged(createIndex(node->row, 0, node), createIndex(node->row, 0, node));
}

QVariant TreeModel::headerData(int, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return root_->name;
    return {};
}

Qt::ItemFlags TreeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
}
