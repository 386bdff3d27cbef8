/*
 * Builds and lays out the results page. The directory tree sits on the left with a drag handle
 * beside it, the preview area, filter bar and file table over items_ sit on the right, and the
 * scan buttons run along the top. The constructor works in order: the form's widgets, the table
 * and tree with their models, the filter bar, the buttons, the splitter, then the signals, a 200
 * ms timer, the progress bar and finally the engines' config. resizeEvent works out every position
 * from the window size and tree_width_, and the splitter reuses it through a synthetic resize. An
 * event filter on the tree turns Enter into opening the folder and moving the keyboard into its
 * files.
 */
#include "results/recovery_window.h"

#include "app/translations.h"
#include "app/settings.h"
#include "results/filter_bar.h"
#include "results/preview_reader.h"
#include "results/header_view.h"
#include "results/recovery_delegate.h"
#include "results/recovery_file.h"
#include "results/recovery_model.h"
#include "results/table_view.h"
#include "results/tree_model.h"
#include "skin/scroll_bars.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <QLabel>
#include <QMovie>
#include <QResizeEvent>

bool scan_running = false;

drag_handle_c::drag_handle_c(QWidget *parent, std::function<int(int, bool)> moved)
    : QWidget(parent), moved_(std::move(moved))
{
    setCursor(Qt::SplitHCursor);
}

void drag_handle_c::mousePressEvent(QMouseEvent *event)
{
    // Global coordinates are used because the handle moves as it is dragged, so a position
    // relative to it would shift under the cursor.
    if (event->button() == Qt::LeftButton)
        last_x_ = int(event->globalPosition().x());
}

void drag_handle_c::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const int x = int(event->globalPosition().x());
    // Only the part of the move the callback accepted is added. If the tree is at its limit and
    // takes 0 of a 15 px move, last_x_ stays put, and the cursor must come back past that point
    // before the handle moves again.
    last_x_ += moved_(x - last_x_, false);
}

void drag_handle_c::mouseReleaseEvent(QMouseEvent *event)
{
    // The release reports 0 with done set, so the callback stores the width once instead of on
    // every move.
    if (event->button() == Qt::LeftButton)
        moved_(0, true);
}


recovery_window_c::recovery_window_c(QWidget *main_window, std::unique_ptr<engine_set_c> engines)
    : QWidget(nullptr), dialogs(default_page_dialogs()), main_window_(main_window),
      engines_(engines ? std::move(engines) : make_engine_set())
{
    register_recovery_item_type();
    setupUi(this);
    setAutoFillBackground(true); // the form's white palette fills the page, as on the other pages

    // The movie is parented to the page, so it is destroyed with the page.
    animation_ = new QMovie(QStringLiteral(":/images/recovery/ani.gif"), QByteArray(), this);
    lbl_anime->move(0, 0);
    lbl_anime->resize(130, 86);
    lbl_anime->setMovie(animation_);

    setup_table();
    setup_tree();
    filter_bar_ = new filter_bar_c(this);

    btn_back->resize(100, 30);
    btn_stop->resize(80, 30);
    btn_pause->resize(80, 30);
    btn_filter->resize(80, 30);
    btn_recovery->resize(100, 30);
    btn_back->setText(text_for("btn_back"));
    btn_stop->setText(text_for("btn_stop"));
    btn_pause->setText(text_for("btn_pause"));
    btn_filter->setText(text_for("btn_save_result"));
    btn_recovery->setText(text_for("btn_recovery"));
    // Where Stop stands while a scan runs: carries a stopped deep scan on.
    btn_continue_ = new QPushButton(this);
    btn_continue_->setObjectName(QStringLiteral("btn_continue"));
    btn_continue_->setFont(btn_pause->font());
    btn_continue_->setStyleSheet(btn_pause->styleSheet());
    btn_continue_->setText(text_for("btn_continue"));
    btn_continue_->setToolTip(text_for("continue_tip"));
    // The width follows the translated text: the size hint plus 16 px, at least 80. For example, a
    // hint of 90 gives 106.
    btn_continue_->resize(std::max(80, btn_continue_->sizeHint().width() + 16), 30);
    btn_continue_->hide();

    // Between the tree and the files: dragged, the tree takes the width, kept for the next start.
    if (app_settings)
        tree_width_ = app_settings->value(QStringLiteral("tree_width"), tree_width_).toInt();
    splitter_ = new drag_handle_c(this, [this](int dx, bool done) {
        const int before = tree_width_;
        // In a right-to-left layout the tree sits on the right, so dragging to the right narrows
        // it.
        tree_width_ += layoutDirection() == Qt::RightToLeft ? -dx : dx;
        // The synthetic resize with the unchanged size reruns the layout, which clamps
        // tree_width_. The returned difference is how much of dx survived that clamp.
        QResizeEvent again(size(), size());
        resizeEvent(&again);
        update();
        if (done && app_settings)
            app_settings->setValue(QStringLiteral("tree_width"), tree_width_);
        return tree_width_ - before;
    });
    splitter_->setObjectName(QStringLiteral("tree_splitter"));

    connect_signals();
    timer_.start(200);
    progress_.setup(QStringLiteral(":/images/partition_search/loding_on.png"), QColor(226, 240, 253));
    // The engines' config is loaded last, after their finished signals are connected.
    engines_->load_config();
}

recovery_window_c::~recovery_window_c()
{
    // The engine and recovery threads are stopped and joined before anything they could reach is
    // torn down.
    shutdown();
    // The preview reader is released here, while engines_ (destroyed only after this body) still
    // exists for it to read through.
    preview_reader_.reset();
    // The tree goes before its view: a current folder it forgets must not refill the table.
    if (tv_dirtree->selectionModel())
        disconnect(tv_dirtree->selectionModel(), nullptr, this, nullptr);
    // The table model was made without a parent, so nothing else deletes it.
    delete table_model_;
    delete tree_model_;
}

void recovery_window_c::setup_table()
{
    table_view_ = new MyQTableView(this);
    table_view_->setStyleSheet(QStringLiteral("QTableView{border-style: none;border: 1px solid #8bb8fe;}") +
                               scroll_bar_style());
    // The model holds a pointer to items_, so it reads the list directly rather than a copy.
    table_model_ = new recovery_model_c(&items_);
    table_view_->setModel(table_model_);
    table_view_->setItemDelegate(new recovery_delegate_c(table_view_));
    table_view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_view_->verticalHeader()->hide();
    table_view_->verticalHeader()->setDefaultSectionSize(30);
    header_view_ = new MyHeaderView(this);
    table_view_->setHorizontalHeader(header_view_);
    // There is no horizontal scroll bar because setup_columns stretches the name column to fill
    // the width.
    table_view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setup_columns();
    // The label is a child of the viewport, so it lies over the rows. It stays hidden until a
    // filter matches nothing.
    no_match_ = new QLabel(text_for("filter_no_match"), table_view_->viewport());
    no_match_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    no_match_->setWordWrap(true);
    // Clicks pass through the label to the table.
    no_match_->setAttribute(Qt::WA_TransparentForMouseEvents);
    no_match_->hide();
}

void recovery_window_c::setup_columns()
{
    // The name takes the width the others leave, so the columns fill the table without a
    // horizontal scroll bar. A new model resets the sections, so this runs after each one.
    header_view_->setMinimumSectionSize(33);
    // Every section is fixed except the name. The fixed widths add up to 33+80+90+90+100 = 393 px,
    // and the name gets whatever width is left.
    header_view_->setSectionResizeMode(QHeaderView::Fixed);
    header_view_->setSectionResizeMode(1, QHeaderView::Stretch);
    header_view_->resizeSection(0, 33);
    header_view_->resizeSection(2, 80);
    header_view_->resizeSection(3, 90);
    header_view_->resizeSection(4, 90);
    header_view_->resizeSection(5, 100);
}

void recovery_window_c::setup_tree()
{
    tv_dirtree->setStyleSheet(QStringLiteral("QTreeView  {\n    border-style: none;\n    border: 1px solid #8bb8fe;\n }\n") +
                              scroll_bar_style());
    set_tree_model(new TreeModel);
    tv_dirtree->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The tree's single column grows with its longest name and is scrolled per pixel rather than
    // clipped.
    tv_dirtree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tv_dirtree->header()->setStretchLastSection(false);
    tv_dirtree->header()->hide();
}

void recovery_window_c::connect_signals()
{
    // Kinds with no engine in the set are skipped. Each connection is queued, so
    // on_thread_finished runs on the page's thread after the engine thread has ended.
    for (engine_kind_e kind : {engine_ntfs, engine_fat, engine_deep, engine_exfat, engine_ext})
        if (recovery_base_c *engine = engines_->engine(kind))
            connect(engine, &QThread::finished, this, &recovery_window_c::on_thread_finished,
                    Qt::QueuedConnection);
    // The tree's current folder (a click or the keyboard) is followed through its selection model.
    connect(table_view_, &QTableView::clicked, this, &recovery_window_c::on_list_clicked);
    connect(table_view_, &MyQTableView::current_moved, this, &recovery_window_c::on_list_current);
    connect(table_view_, &MyQTableView::tick_pressed, this, &recovery_window_c::on_list_tick);
    // The filter catches Enter on the tree; see eventFilter.
    tv_dirtree->installEventFilter(this);
    connect(btn_recovery, &QPushButton::clicked, this, &recovery_window_c::on_recovery_clicked);
    connect(btn_pause, &QPushButton::clicked, this, &recovery_window_c::on_pause_clicked);
    connect(btn_stop, &QPushButton::clicked, this, &recovery_window_c::on_stop_clicked);
    connect(btn_continue_, &QPushButton::clicked, this, &recovery_window_c::on_continue_clicked);
    connect(btn_filter, &QPushButton::clicked, this, &recovery_window_c::on_save_result_clicked);
    // The back button is connected by slot name only when the main window has that slot. Otherwise
    // it stays unconnected.
    if (main_window_ && main_window_->metaObject()->indexOfSlot("on_click_recovery_back()") >= 0)
        connect(btn_back, SIGNAL(clicked()), main_window_, SLOT(on_click_recovery_back()));
    connect(&timer_, &QTimer::timeout, this, &recovery_window_c::on_timer);
    connect(header_view_, &MyHeaderView::check_all, this, &recovery_window_c::on_check_all);
    connect(header_view_, &MyHeaderView::sort_column, this, &recovery_window_c::on_sort_column);
    connect(filter_bar_, &filter_bar_c::filter_changed, this, &recovery_window_c::on_filter_changed);
}

void recovery_window_c::show_scan_buttons()
{
    // Pause gets its normal text back, and Continue, which stands where Stop does, is hidden.
    btn_pause->setText(text_for("btn_pause"));
    btn_pause->show();
    btn_stop->show();
    btn_continue_->hide();
}

void recovery_window_c::resizeEvent(QResizeEvent *event)
{
    const int w = event->size().width();
    const int h = event->size().height();
    // Buttons sit at fixed offsets: 49 px above the bottom, measured from the right edge where
    // noted, and the top row at y 29.
    btn_back->move(200, h - 49);
    btn_recovery->move(w - 300, h - 49);
    btn_pause->move(360, 29);
    btn_stop->move(470, 29);
    btn_continue_->move(470, 29);
    btn_filter->move(w - 130, 29);
    // The tree keeps the width the user dragged it to, and leaves the files at least half.
    tree_width_ = std::clamp(tree_width_, min_tree_width, std::max(min_tree_width, w / 2 - 19));
    const int x = right_x();
    // The filter row sits between the preview and the table.
    const int below_preview = preview_height(h) + 86;
    const int filter_height = filter_bar_->height_for(w - x - 10);
    filter_bar_->setGeometry(x, below_preview, w - x - 10, filter_height);
    // At h 700 the table gets int(557·0.6)=334 px, minus the filter row and a 4 px gap.
    table_view_->setGeometry(x, below_preview + filter_height + 4, w - x - 10,
                             int((h - 143) * (1 - preview_share(h))) - filter_height - 4);
    tv_dirtree->setGeometry(10, 79, tree_width_, h - 137);
    // The handle fills the gap between the tree's right edge and right_x(), which is always 9 px
    // because right_x() is tree_width_+19.
    splitter_->setGeometry(10 + tree_width_, 79, x - 10 - tree_width_, h - 137);
    QWidget::resizeEvent(event);
}

bool recovery_window_c::eventFilter(QObject *watched, QEvent *event)
{
    // Enter on a folder opens it: it unfolds and the keyboard goes on in its files.
    if (watched == tv_dirtree && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            const QModelIndex at = tv_dirtree->currentIndex();
            if (at.isValid())
                tv_dirtree->expand(at);
            // With no files, Enter only unfolds the folder, but it is still consumed.
            if (!items_.isEmpty()) {
                table_view_->setFocus(Qt::OtherFocusReason);
                table_view_->setCurrentIndex(table_model_->index(0, 1));
                // The first row's name cell is made current and passed straight to
                // on_list_current, so that file is previewed.
                on_list_current(table_model_->index(0, 1));
            }
            // Returning true keeps the tree view from handling Enter itself.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
