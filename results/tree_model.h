#pragma once
// The results tree: directories that lead to found files after a quick scan, one node per
// extension after a deep scan. Built complete once per scan and replaced as a whole. Each folder
// has a box that ticks every file at and below it (partly ticked when only some are).

#include <QAbstractItemModel>
#include <QColor>
#include <QIcon>
#include <QList>
#include <QString>

// Deleted folders in the tree and deleted files in the table.
inline const QColor deleted_color{160, 40, 40};

class TreeNode {
public:
    TreeNode(QString name, TreeNode *parent, const void *payload);
    ~TreeNode();
    TreeNode(const TreeNode &) = delete;
    TreeNode &operator=(const TreeNode &) = delete;

    // Takes ownership; the child's row is its position here.
    void append(TreeNode *child);

    QList<TreeNode *> children; // owned
    QString name;
    TreeNode *parent = nullptr; // null only for the invisible root
    const void *payload = nullptr; // the engine record (or category list) the node stands for
    bool deleted = false;          // a deleted folder, drawn in deleted_color
    int row = 0; // position in the parent's children, kept so parent() is O(1)
    // Kept by the page: the files at and below this folder that its box stands for, and how many
    // of them are ticked; matches is the number of its own files a filter lets through (-1: no
    // filter), shown beside the name.
    qsizetype files_below = 0;
    qsizetype ticked_below = 0;
    qsizetype matches = -1;
    // While a scan runs: the files of this kind found so far, shown beside the name (-1: none).
    qsizetype found_so_far = -1;
};

class TreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TreeModel(QObject *parent = nullptr);
    ~TreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // The check state is the page's: a change is handed on as tick_requested and not stored here.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

    TreeNode *root() const { return root_; }
    static TreeNode *node_of(const QModelIndex &index);
    QModelIndex index_of(const TreeNode *node) const;
    // Every node below the invisible root, parents before their children.
    QList<TreeNode *> nodes() const;
    // Tells the views that every node's box and text may have changed.
    void refresh_all();

signals:
    // The user ticked (true) or cleared (false) a folder's box.
    void tick_requested(TreeNode *node, bool ticked);

private:
    TreeNode *root_;
    QIcon folder_icon_;
};
