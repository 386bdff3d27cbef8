#pragma once
// A message box in the program's own frame: no window-manager decoration (some window managers,
// openbox among them, draw minimise and maximise buttons on every window whatever it asks for),
// a title band painted like the main window's, dragged to move the box, and a thin border.
// Escape and the box's buttons close it as usual.

#include <QMessageBox>

class skinned_box_c final : public QMessageBox {
public:
    skinned_box_c(Icon icon, const QString &title, const QString &text, StandardButtons buttons, QWidget *parent);

    static constexpr int band_height = 26;

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPoint grab_; // where the band was taken, relative to the box
    bool dragging_ = false;
};
