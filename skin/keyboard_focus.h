#pragma once
// Keyboard use of a skinned window's widgets: a ring around the button or list that Tab has
// given the focus (not after a mouse click), and Enter or Return pressing the focused button as
// Space does. Lists keep their own Enter (the window connects it where it means something).

#include <QFocusFrame>
#include <QObject>
#include <QPointer>

class QPainter;

// The ring drawn around a focused button, inside rect.
void paint_focus_ring(QPainter &painter, const QRect &rect);

// Gives the focus to page's first list (or else its first widget that Tab reaches), without
// counting as a keyboard move. False when page has nothing to take it.
bool focus_first_in(QWidget *page);

class focus_ring_c : public QFocusFrame {
    Q_OBJECT
public:
    using QFocusFrame::QFocusFrame;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class keyboard_focus_c : public QObject {
    Q_OBJECT
public:
    // Watches the application's focus and keys for window (and its children) only.
    explicit keyboard_focus_c(QWidget *window);
    ~keyboard_focus_c() override;

    // The widget the ring is around now, or null when none is shown.
    QWidget *ringed() const;
    // True after Tab or Shift+Tab moved the focus, false after a mouse click took it.
    bool keyboard_mode() const { return by_keyboard; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void focus_in(QWidget *widget, Qt::FocusReason reason);

    QWidget *window;
    QPointer<focus_ring_c> ring;
    bool by_keyboard = false; // the last focus change that counts came from the keyboard
};
