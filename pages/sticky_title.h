#pragma once
// The painted lists keep their column titles in row 0 of the model. Once the list is scrolled,
// this strip paints that row over the top of the view, so the titles stay put while the rows
// move under them. At the top of the list it hides and the real row shows.

#include <QWidget>

class QListView;

class sticky_title_c final : public QWidget {
    Q_OBJECT
public:
    explicit sticky_title_c(QListView *view);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();

    QListView *view_;
};
