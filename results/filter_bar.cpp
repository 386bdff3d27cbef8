/*
 * Builds the filter row and keeps an item_filter_s in step with it. Every edit, kind choice or
 * tick goes to on_field_changed, which rebuilds the whole filter from all fields, marks fields it
 * cannot parse, stores the result and emits filter_changed. The widgets are placed by hand in
 * arrange on each resize or direction change. height_for and arrange use the same one-row width,
 * so the height the page reserves matches the rows arrange picks.
 */
#include "results/filter_bar.h"

#include "app/translations.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStyle>

#include <algorithm>

namespace {

struct kind_entry_s {
    const char *key;
    uint32_t kinds;
};
// Each entry's mask becomes its combo item's data, which on_field_changed reads back with
// currentData. The all-kinds entry comes first because clear selects index 0.
constexpr kind_entry_s kind_entries[] = {
    {"filter_all_kinds", file_kind_all},  {"filter_pictures", file_kind_picture},
    {"filter_documents", file_kind_document}, {"filter_audio", file_kind_audio},
    {"filter_video", file_kind_video},    {"filter_archives", file_kind_archive},
    {"filter_other", file_kind_other},
};

// Marks a field whose text cannot be read; an empty field is simply unset.
void mark(QLineEdit *edit, bool bad)
{
    // An empty stylesheet puts back the default frame.
    edit->setStyleSheet(bad ? QStringLiteral("QLineEdit{border: 1px solid #d03030;}") : QString());
}

} // namespace

filter_bar_c::filter_bar_c(QWidget *parent) : QWidget(parent)
{
    search_ = new QLineEdit(this);
    search_->setPlaceholderText(text_for("filter_search_hint"));
    search_->setToolTip(text_for("filter_search")); // the longer explanation
    search_->setClearButtonEnabled(true);
    kind_ = new QComboBox(this);
    for (const kind_entry_s &k : kind_entries)
        kind_->addItem(text_for(k.key), k.kinds);
    min_size_ = small_edit("filter_min_size");
    max_size_ = small_edit("filter_max_size");
    since_ = small_edit("filter_since");
    until_ = small_edit("filter_until");
    deleted_ = new QCheckBox(text_for("filter_deleted_only"), this);

    // Every field feeds the same slot, so any change rebuilds the filter from all fields rather
    // than patching one value.
    for (QLineEdit *e : {search_, min_size_, max_size_, since_, until_})
        connect(e, &QLineEdit::textChanged, this, &filter_bar_c::on_field_changed);
    connect(kind_, &QComboBox::currentIndexChanged, this, &filter_bar_c::on_field_changed);
    connect(deleted_, &QCheckBox::toggled, this, &filter_bar_c::on_field_changed);
}

QLineEdit *filter_bar_c::small_edit(const char *placeholder_key)
{
    auto *edit = new QLineEdit(this);
    edit->setPlaceholderText(text_for(placeholder_key));
    edit->setToolTip(text_for(placeholder_key));
    return edit;
}

// Widths come from the hint text, not the typed text, so they do not change while typing. A 100 px
// hint gives 116 px, or 138 px for a field with a clear button, such as the search field.
int filter_bar_c::needed_width(const QWidget *w) const
{
    // A field is as wide as its hint (frame and text margins around it), a box as its own hint.
    if (const auto *edit = qobject_cast<const QLineEdit *>(w))
        return edit->fontMetrics().horizontalAdvance(edit->placeholderText()) + 16 +
               (edit->isClearButtonEnabled() ? 22 : 0);
    // The combo and check boxes use their size hints, which follow their item texts.
    return w->sizeHint().width();
}

int filter_bar_c::one_row_width() const
{
    int sum = 5 * spacing;
    for (const QWidget *w : std::initializer_list<const QWidget *>{search_, kind_, min_size_, max_size_, since_, until_,
                                                                   deleted_})
        sum += needed_width(w);
    return sum;
}

int filter_bar_c::height_for(int width) const
{
    // Below the one-row width the bar is 2 × 26 + 4 = 56 px tall, otherwise 26 px.
    return width >= one_row_width() ? row_height : 2 * row_height + spacing;
}

void filter_bar_c::arrange()
{
    const int w = width();
    const auto place = [this](QWidget *widget, int x, int y, int width) {
        // Laid out from the left; a right-to-left window reads the row from the right.
        widget->setGeometry(QStyle::visualRect(layoutDirection(), rect(), QRect(x, y, width, row_height)));
    };
    const int kind = needed_width(kind_), deleted = needed_width(deleted_);
    const QList<QLineEdit *> small{min_size_, max_size_, since_, until_};
    // This is the same test height_for makes, so the rows chosen here fit the height the page
    // gave.
    if (w >= one_row_width()) {
        // One row: the search field takes what the others leave.
        int x = w;
        // Widgets are placed from the right edge leftwards: the deleted box, then the ranges from
        // until back to min size, then the kind box. Each of the later ones has a gap before it,
        // and x ends where the search field must stop.
        place(deleted_, x -= deleted, 0, deleted);
        for (qsizetype i = small.size() - 1; i >= 0; --i) {
            const int need = needed_width(small[i]);
            place(small[i], x -= need + spacing, 0, need);
        }
        place(kind_, x -= kind + spacing, 0, kind);
        place(search_, 0, 0, std::max(0, x - spacing));
        return;
    }
    // Two rows: the search, the kind and the deleted box above; the ranges share the row below.
    place(search_, 0, 0, std::max(0, w - kind - deleted - 2 * spacing));
    place(kind_, w - kind - deleted - spacing, 0, kind);
    place(deleted_, w - deleted, 0, deleted);
    // The four ranges split the second row after three gaps. At 400 px each is (400 − 12) / 4 = 97
    // px, and integer division can leave up to three pixels unused at the right.
    const int each = (w - 3 * spacing) / 4;
    for (qsizetype i = 0; i < small.size(); ++i)
        place(small[i], int(i) * (each + spacing), row_height + spacing, each);
}

void filter_bar_c::resizeEvent(QResizeEvent *event)
{
    // No layout manages the children, so every resize must place them again.
    arrange();
    QWidget::resizeEvent(event);
}

void filter_bar_c::changeEvent(QEvent *event)
{
    // visualRect mirrors by the current direction, so a direction change needs a fresh placement
    // even without a resize.
    if (event->type() == QEvent::LayoutDirectionChange)
        arrange();
    QWidget::changeEvent(event);
}

void filter_bar_c::on_field_changed()
{
    // A fresh default filter each time means an emptied or unreadable field falls back to the
    // default bound rather than keeping its last value.
    item_filter_s f;
    f.set_name(search_->text());
    f.kinds = kind_->currentData().toUInt();
    f.deleted_only = deleted_->isChecked();
    uint64_t bytes = 0;
    int64_t seconds = 0;
    // An empty field stays unset and unmarked. A non-empty field that fails to parse is framed red
    // and leaves the default, so "12X" in min size keeps min_size at its default.
    const auto read_size = [&](QLineEdit *e, uint64_t &out) {
        const bool empty = e->text().trimmed().isEmpty();
        const bool ok = !empty && parse_size_text(e->text(), bytes) == 0;
        if (ok)
            out = bytes;
        mark(e, !empty && !ok);
    };
    const auto read_date = [&](QLineEdit *e, bool end_of_day, int64_t &out) {
        const bool empty = e->text().trimmed().isEmpty();
        const bool ok = !empty && parse_date_text(e->text(), end_of_day, seconds) == 0;
        if (ok)
            out = seconds;
        mark(e, !empty && !ok);
    };
    read_size(min_size_, f.min_size);
    read_size(max_size_, f.max_size);
    read_date(since_, false, f.since);
    // Until is read with end_of_day, so a bare date includes that whole day, while since starts at
    // the day's beginning.
    read_date(until_, true, f.until);
    // The filter is replaced whole before the signal, so a receiver calling filter() sees the new
    // values.
    filter_ = f;
    emit filter_changed();
}

void filter_bar_c::clear()
{
    // Only the bar's own signals are blocked. Each reset field still runs on_field_changed, but
    // the page hears no filter_changed while the blocker is in scope.
    const QSignalBlocker quiet(this);
    for (QLineEdit *e : {search_, min_size_, max_size_, since_, until_})
        e->clear();
    kind_->setCurrentIndex(0);
    deleted_->setChecked(false);
    // The blocker is still in scope, so this last rebuild updates filter_ to the empty fields
    // without emitting.
    on_field_changed();
}

void filter_bar_c::set_deleted_known(bool known)
{
    // Unticking first means a disabled box never leaves deleted_only set. When the box was ticked,
    // toggled runs the slot and the page hears the change.
    if (!known)
        deleted_->setChecked(false);
    deleted_->setEnabled(known);
    deleted_->setToolTip(known ? QString() : text_for("filter_deleted_unknown"));
}
