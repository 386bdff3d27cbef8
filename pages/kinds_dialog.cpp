/*
 * A dialog of one check box per distinct carve format name, sorted by the set and laid out six to
 * a row, each ticked as the current carving configuration has it. All and None set every box at
 * once, and OK is enabled only while some box is ticked. Accepting changes nothing by itself;
 * apply writes the ticks back into the configuration.
 */
#include "pages/kinds_dialog.h"

#include "app/translations.h"
#include "engines/carve/carve_config.h"
#include "engines/carve/carve_format.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

kinds_dialog_c::kinds_dialog_c(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("kinds_dialog"));
    setWindowTitle(text_for("btn_kinds"));
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(text_for("kinds_title"), this);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    // The formats by name, once each (several carvers may share a name), in columns.
    std::set<std::string> names;
    for (const carve_format_c *format : carve_formats())
        names.insert(format->name());
    const carve_config_s config = carve_current_config();
    auto *grid = new QGridLayout;
    constexpr int columns = 6;
    int n = 0;
    for (const std::string &name : names) {
        auto *box = new QCheckBox(QString::fromStdString(name), this);
        box->setObjectName(QString::fromStdString(name));
        box->setChecked(config.enabled(name));
        // Row-major placement: the eighth name (n = 7) goes to row 1, column 1.
        grid->addWidget(box, n / columns, n % columns);
        boxes_.append(box);
        ++n;
    }
    layout->addLayout(grid);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // All or none at once: a search for one kind is two clicks away.
    auto *all = buttons->addButton(text_for("kinds_all"), QDialogButtonBox::ResetRole);
    auto *none = buttons->addButton(text_for("kinds_none"), QDialogButtonBox::ResetRole);
    connect(all, &QPushButton::clicked, this, [this] { for (QCheckBox *b : boxes_) b->setChecked(true); });
    connect(none, &QPushButton::clicked, this, [this] { for (QCheckBox *b : boxes_) b->setChecked(false); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Nothing to look for is no scan: OK waits for a tick.
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    // Runs on every toggle and once below, so OK starts disabled when the configuration ticks
    // nothing.
    const auto any = [this, ok] {
        ok->setEnabled(std::any_of(boxes_.cbegin(), boxes_.cend(), [](const QCheckBox *b) { return b->isChecked(); }));
    };
    for (QCheckBox *b : boxes_)
        connect(b, &QCheckBox::toggled, this, any);
    any();
    layout->addWidget(buttons);
}

void kinds_dialog_c::apply() const
{
    // Starting from the current configuration keeps its other settings; only each shown format's
    // enabled flag is overwritten.
    carve_config_s config = carve_current_config();
    for (const QCheckBox *box : boxes_)
        config.formats[box->objectName().toStdString()].enabled = box->isChecked();
    carve_set_config(config);
}
