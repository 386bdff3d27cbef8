#pragma once
// The kinds of files a deep scan looks for, chosen before it starts: one box per carved format,
// ticked as the carving configuration has it (the settings file's choice by default).

#include <QDialog>
#include <QList>

class QCheckBox;

class kinds_dialog_c : public QDialog {
    Q_OBJECT
public:
    explicit kinds_dialog_c(QWidget *parent);

    // Makes the ticks the carving configuration that the next deep scans use.
    void apply() const;
    const QList<QCheckBox *> &boxes() const { return boxes_; }

private:
    QList<QCheckBox *> boxes_; // object name: the format's name
};
