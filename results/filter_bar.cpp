#include "results/filter_bar.h"

#include "app/translations.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>

namespace {

struct kind_entry_s {
    const char *key;
    uint32_t kinds;
};
constexpr kind_entry_s kind_entries[] = {
    {"filter_all_kinds", file_kind_all},  {"filter_pictures", file_kind_picture},
    {"filter_documents", file_kind_document}, {"filter_audio", file_kind_audio},
    {"filter_video", file_kind_video},    {"filter_archives", file_kind_archive},
    {"filter_other", file_kind_other},
};

// Marks a field whose text cannot be read; an empty field is simply unset.
void mark(QLineEdit *edit, bool bad)
{
    edit->setStyleSheet(bad ? QStringLiteral("QLineEdit{border: 1px solid #d03030;}") : QString());
}

} // namespace

filter_bar_c::filter_bar_c(QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    search_ = new QLineEdit(this);
    search_->setPlaceholderText(text_for("filter_search"));
    search_->setToolTip(text_for("filter_search")); // the placeholder may be cut at the default width
    search_->setClearButtonEnabled(true);
    search_->setMinimumWidth(80);
    row->addWidget(search_, 1);
    kind_ = new QComboBox(this);
    for (const kind_entry_s &k : kind_entries)
        kind_->addItem(text_for(k.key), k.kinds);
    row->addWidget(kind_);
    min_size_ = small_edit("filter_min_size", 72);
    max_size_ = small_edit("filter_max_size", 72);
    since_ = small_edit("filter_since", 84);
    until_ = small_edit("filter_until", 84);
    for (QLineEdit *e : {min_size_, max_size_, since_, until_})
        row->addWidget(e);
    deleted_ = new QCheckBox(text_for("filter_deleted_only"), this);
    row->addWidget(deleted_);

    for (QLineEdit *e : {search_, min_size_, max_size_, since_, until_})
        connect(e, &QLineEdit::textChanged, this, &filter_bar_c::on_field_changed);
    connect(kind_, &QComboBox::currentIndexChanged, this, &filter_bar_c::on_field_changed);
    connect(deleted_, &QCheckBox::toggled, this, &filter_bar_c::on_field_changed);
}

QLineEdit *filter_bar_c::small_edit(const char *placeholder_key, int width)
{
    auto *edit = new QLineEdit(this);
    edit->setPlaceholderText(text_for(placeholder_key));
    edit->setToolTip(text_for(placeholder_key));
    edit->setMaximumWidth(width);
    return edit;
}

void filter_bar_c::on_field_changed()
{
    item_filter_s f;
    f.set_name(search_->text());
    f.kinds = kind_->currentData().toUInt();
    f.deleted_only = deleted_->isChecked();
    uint64_t bytes = 0;
    int64_t seconds = 0;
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
    read_date(until_, true, f.until);
    filter_ = f;
    emit filter_changed();
}

void filter_bar_c::set_deleted_known(bool known)
{
    if (!known)
        deleted_->setChecked(false);
    deleted_->setEnabled(known);
    deleted_->setToolTip(known ? QString() : text_for("filter_deleted_unknown"));
}
