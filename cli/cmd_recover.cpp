#include "cli/cli_deep.h"
#include "cli/cli_dfxml.h"
#include "cli/cli_filter.h"
#include "cli/cli_guard.h"
#include "cli/cli_progress.h"
#include "cli/cli_scan_run.h"
#include "cli/cli_util.h"
#include "cli/commands.h"
#include "engines/copy_plain_file.h"
#include "engines/found_paths.h"
#include "engines/fat/sector_layer.h"
#include "platform/bad_sectors.h"
#include "platform/output_file.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

namespace {

struct recover_counts_s {
    int written = 0;
    int partial = 0;
    int overwritten = 0;
    int doubtful = 0;
    int failed = 0;
    int renamed = 0; // written under a name fitted to the destination
    bool stopped = false;
};

QString files_text(int n) { return n == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(n); }

// Deleted files through the engine; live files (NTFS) from the mounted volume when it is
// mounted, else through the engine as well. Carved files have no path on the volume: always
// through the engine.
int32_t write_one(recovery_base_c &engine, const volume_item_s &volume, const found_row_s &row,
                  recovery_output_c &out, bool deep)
{
    if (!deep && !row.deleted && QFileInfo(volume.mount_point).isDir()) {
        QString source;
        // -1: nothing written, for instance when the file could not be opened without touching
        // its access time; the engine reads it through the device instead.
        if (engine.get_file_path(row.id, source) == 0)
            if (const int r = copy_live_file(source, volume.mount_point, out); r != copy_source_refused)
                return r;
    }
    return engine.write_file(row.id, out);
}

bool wanted(const found_row_s &row, bool deleted_only) { return !row.directory && (!deleted_only || row.deleted); }

// --dfxml: the report written beside the recovered files, one file object per file tried.
struct dfxml_report_s {
    recovery_output_c *file = nullptr;
    cli_trace_source_c *tracer = nullptr;
    int64_t image_offset = -1;
};

// The written file read back: its hashes, and where its bytes came from among the reads made
// while it was written (files up to 256 MiB; the runs of larger ones are left out).
cli_dfxml_file_s written_file_facts(const QString &path, const std::vector<cli_read_s> &reads, bool complete)
{
    cli_dfxml_file_s facts;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return facts;
    if (f.size() <= (qint64(256) << 20)) {
        const QByteArray bytes = f.readAll();
        cli_dfxml_hash(facts, bytes);
        if (complete && !reads.empty()) {
            uint64_t covered = 0;
            facts.runs = cli_find_runs(reads, bytes, &covered);
            facts.has_runs = true;
        }
        return facts;
    }
    QCryptographicHash md5(QCryptographicHash::Md5), sha1(QCryptographicHash::Sha1), sha256(QCryptographicHash::Sha256);
    while (!f.atEnd()) {
        const QByteArray piece = f.read(4 << 20);
        if (piece.isEmpty())
            return facts;
        md5.addData(piece);
        sha1.addData(piece);
        sha256.addData(piece);
    }
    facts.md5 = md5.result().toHex();
    facts.sha1 = sha1.result().toHex();
    facts.sha256 = sha256.result().toHex();
    return facts;
}

recover_counts_s write_rows(recovery_base_c &engine, const volume_item_s &volume, const QList<found_row_s> &rows,
                            const output_dir_c &out, const recovery_output_options_s &options, bool deleted_only,
                            bool deep, const dfxml_report_s &report)
{
    recover_counts_s counts;
    const QHash<int64_t, QString> paths = deep ? carved_row_paths(rows) : found_row_paths(rows);
    // What the progress shows: the bytes written of those the chosen files hold, and the files.
    std::atomic<uint64_t> written{0};
    std::atomic<int64_t> files_done{0};
    uint64_t total = 0;
    int64_t files = 0;
    for (const found_row_s &row : rows)
        if (wanted(row, deleted_only)) {
            total += row.size;
            ++files;
        }
    recovery_output_options_s counted = options;
    counted.written = &written;
    cli_progress_c progress("Recovering", [&] {
        cli_progress_s p;
        p.done = written.load(std::memory_order_relaxed);
        p.total = total;
        p.found = files_done.load(std::memory_order_relaxed);
        p.files_total = files;
        return p;
    });
    // Files are made durable in batches: one that fails then is taken back from what it was
    // counted as when it was written.
    output_batch_c batch;
    QHash<int64_t, std::pair<int *, QString>> counted_as; // files waiting: their count and path
    const auto take_back = [&] {
        for (const output_batch_c::failure_s &f : batch.take_failures()) {
            const auto [count, path] = counted_as.value(f.tag);
            if (count)
                --*count;
            cli_error(QStringLiteral("failed: %1: %2")
                          .arg(cli_escaped(count ? path : QString::fromLocal8Bit(f.path)), output_error_text(f.error)));
            ++counts.failed;
        }
        if (batch.waiting() == 0)
            counted_as.clear();
    };
    for (const found_row_s &row : rows) {
        if (!wanted(row, deleted_only))
            continue;
        ++files_done;
        if (options.stop && options.stop->load()) {
            counts.stopped = true;
            break;
        }
        // Made below the folder opened and judged at the start, never through its path again.
        bad_read_watch_c unreadable;
        recovery_output_c file(out, paths.value(row.id), counted);
        // The report reads each file back under its name as soon as it is written: no batch then.
        if (!report.file)
            file.set_batch(&batch, row.id);
        // The file's own time, as its entry gave it (an engine that knows better sets its own).
        if (row.modified_time > 0)
            file.set_modified_time(row.modified_time);
        if (report.tracer)
            report.tracer->start();
        int32_t r = write_one(engine, volume, row, file, deep);
        bool traced = false;
        const std::vector<cli_read_s> reads = report.tracer ? report.tracer->stop(&traced) : std::vector<cli_read_s>{};
        // Zeros where every byte was: that is no recovered file.
        if ((r == 0 || r == recover_partial) && unreadable.hit() && file.all_zero()) {
            file.set_error(QStringLiteral("none of its data could be read (it lies on unreadable sectors only)"));
            r = -1;
        }
        r = file.finish(r);
        if (file.stopped()) {
            counts.stopped = true; // the file in progress was dropped
            break;
        }
        if (r == 0 && unreadable.hit())
            r = recover_partial; // zeros stand where sectors could not be read
        if ((r == 0 || r == recover_partial) && file.link_as_file())
            cli_error(QStringLiteral("symbolic link written as a file holding its target (the destination has no "
                                     "links): %1")
                          .arg(cli_escaped(row.path)));
        if ((r == 0 || r == recover_partial) && file.name_changed()) {
            cli_error(QStringLiteral("name changed to fit the destination: %1 is written as %2")
                          .arg(cli_escaped(row.path), cli_escaped(file.final_path())));
            ++counts.renamed;
        }
        for (const QString &area : unreadable.describe())
            cli_error(QStringLiteral("%1: unreadable %2").arg(cli_escaped(row.path), area));
        if (r == 0 && row.condition == condition_overwritten) {
            cli_error(QStringLiteral("overwritten: %1: other files have taken over its data since it was deleted")
                          .arg(cli_escaped(row.path)));
            ++counts.overwritten;
            counted_as.insert(row.id, {&counts.overwritten, row.path});
        } else if (r == 0 && row.condition == condition_doubtful) {
            cli_error(QStringLiteral("doubtful: %1: %2")
                          .arg(cli_escaped(row.path),
                               row.reason.isEmpty() ? QStringLiteral("its data may not be its own")
                                                    : cli_escaped(row.reason)));
            ++counts.doubtful;
            counted_as.insert(row.id, {&counts.doubtful, row.path});
        } else if (r == 0) {
            ++counts.written;
            counted_as.insert(row.id, {&counts.written, row.path});
        } else if (r == recover_partial) {
            cli_error(QStringLiteral("partially recovered: %1").arg(cli_escaped(row.path)));
            ++counts.partial;
            counted_as.insert(row.id, {&counts.partial, row.path});
        } else {
            cli_error(QStringLiteral("failed: %1: %2").arg(cli_escaped(row.path), file.error_text()));
            ++counts.failed;
        }
        if (report.file) {
            cli_dfxml_file_s facts;
            if (r == 0 || r == recover_partial) {
                facts = written_file_facts(file.final_path(), reads, traced);
                facts.written_as = file.final_path();
                facts.outcome = r == 0 ? QStringLiteral("written") : QStringLiteral("partial");
            } else {
                facts.outcome = QStringLiteral("failed: ") + file.error_text();
            }
            const QByteArray text = cli_dfxml_file(row, facts, report.image_offset);
            report.file->write(text.constData(), uint64_t(text.size()));
        }
        take_back();
    }
    batch.flush();
    take_back();
    progress.finish();
    return counts;
}

// Warns before writing when the chosen files will not all fit.
void check_free_space(const QString &folder, const output_dir_c &out, const QList<found_row_s> &rows,
                      bool deleted_only)
{
    uint64_t needed = 0;
    for (const found_row_s &row : rows)
        if (wanted(row, deleted_only))
            needed += row.size;
    const int64_t free = out.free_bytes();
    if (free >= 0 && needed > uint64_t(free))
        cli_error(QStringLiteral("the chosen files need %1 bytes, but %2 has %3 bytes free: files that do not fit "
                                 "will fail")
                      .arg(needed).arg(cli_escaped(folder)).arg(free));
}

// Writing into the volume being recovered can overwrite the very files wanted back.
bool lies_on_volume(const QString &folder, const volume_item_s &volume)
{
    const QString device = QString::fromUtf8(QStorageInfo(folder).device());
    if (device.isEmpty() || volume.device_name.isEmpty())
        return false;
    const QString a = QFileInfo(device).canonicalFilePath();
    const QString b = QFileInfo(volume.device_name).canonicalFilePath();
    return !a.isEmpty() && a == b;
}

} // namespace

int cmd_recover(const QStringList &args)
{
    QCommandLineParser parser;
    const QCommandLineOption out_option(QStringLiteral("out"), QStringLiteral("Folder to write into."),
                                        QStringLiteral("DIR"));
    const QCommandLineOption deleted_only(QStringLiteral("deleted-only"),
                                          QStringLiteral("Write deleted files only."));
    const QCommandLineOption overwrite(QStringLiteral("overwrite"),
                                       QStringLiteral("Replace files of the same name in DIR (by default a "
                                                      "new name is taken: \"name (2).ext\")."));
    parser.addOption(out_option);
    parser.addOption(deleted_only);
    parser.addOption(overwrite);
    const QCommandLineOption load(QStringLiteral("load"),
                                  QStringLiteral("Deep scan: take the results from a scan file instead of scanning."),
                                  QStringLiteral("FILE.sav"));
    parser.addOption(load);
    const QCommandLineOption unchecked = cli_unchecked_option();
    parser.addOption(unchecked);
    const QCommandLineOption dfxml(QStringLiteral("dfxml"),
                                   QStringLiteral("Also write DIR/vornrecovery.dfxml, a Digital Forensics XML report "
                                                  "of every file tried: its name, size, times, where its bytes lie on "
                                                  "the volume and in the image, the hashes of the file written, and "
                                                  "what became of it."));
    parser.addOption(dfxml);
    cli_scan_options_s options;
    options.add_to(parser);
    cli_filter_options_s filters;
    filters.add_to(parser);
    parser.addPositionalArgument(QStringLiteral("SOURCE"),
                                 QStringLiteral("Volume name, device node, mount point or image file."));
    parser.addPositionalArgument(QStringLiteral("[PATH|ID...]"),
                                 QStringLiteral("Write only these: paths as scan prints them (a folder brings "
                                                "what lies below it) or ids from scan --json."));
    int status = cli_ok;
    if (!cli_parse(parser, QStringLiteral("recover"),
                   QStringLiteral("recover SOURCE --out DIR [--partition N] [--deleted-only]: write the "
                                  "found files into DIR, keeping their folders.\n"
                                  "recover --deep SOURCE --out DIR, or recover --load FILE.sav --out DIR: write "
                                  "carved files as DIR/<extension>/<name>.<extension>, named from their own metadata "
                                  "(date and camera, title, artist) where they carry it, else by number.\n"
                                  "Paths or ids after SOURCE, and the filters --name, --kind, --min-size, "
                                  "--max-size, --since and --until, write only the files they name or let through."),
                   args, &status))
        return status;
    // An empty word where a path or id goes (an empty shell variable) names nothing: it must not
    // stand for "everything". A value given empty to an option is judged by that option.
    for (qsizetype i = 0; i < args.size(); ++i)
        if (args[i].isEmpty() && (i == 0 || !args[i - 1].startsWith(QLatin1String("--")) || args[i - 1].contains(QLatin1Char('=')))) {
            cli_error(QStringLiteral("an empty argument names no file; give a path as scan prints it, or an id"));
            return cli_usage;
        }
    const bool loading = parser.isSet(load);
    const QStringList positional = parser.positionalArguments();
    if ((!loading && positional.isEmpty()) || !parser.isSet(out_option)) {
        cli_error(QStringLiteral("recover takes one SOURCE and --out DIR; try 'recover --help'"));
        return cli_usage;
    }
    item_filter_s filter;
    if (const int bad = filters.read(parser, filter); bad != cli_ok)
        return bad;
    const QStringList selectors = positional.mid(loading ? 0 : 1);
    if (const QString bad = cli_bad_selector(selectors, loading); !bad.isEmpty()) {
        cli_error(QStringLiteral("'%1' is neither a path beginning with / nor an id; recover takes one SOURCE "
                                 "(none with --load), then paths or ids")
                      .arg(cli_escaped(bad)));
        return cli_usage;
    }
    if (parser.isSet(deleted_only) && (loading || parser.isSet(options.deep))) {
        cli_error(QStringLiteral("--deleted-only does not apply to a deep scan: carved files are neither live "
                                 "nor deleted"));
        return cli_usage;
    }
    if (parser.value(out_option).isEmpty()) {
        cli_error(QStringLiteral("--out takes a folder; an empty name is none"));
        return cli_usage;
    }
    // A source that cannot be read leaves no folder behind.
    if (const QString why = loading ? QString() : cli_source_problem(positional.first()); !why.isEmpty()) {
        cli_error(QStringLiteral("cannot open '%1': %2").arg(cli_escaped(positional.first()), why));
        return cli_refused;
    }
    cli_scan_s scan;
    scan.keep_live = !parser.isSet(deleted_only);
    scan.trace = parser.isSet(dfxml);
    // A scan file is read (and its source checked) before anything is made: a scan file whose
    // source changed leaves nothing behind.
    if (loading && cli_load_scan_file(parser.value(load), scan) != cli_ok)
        return cli_refused;
    // The destination is opened and judged once, before a scan that may take hours; every file is
    // made below that handle.
    // It is judged against the source by its name and by what the open source is.
    const QDir out(parser.value(out_option));
    // A folder this run makes is taken away again when the run writes nothing into it (a source
    // that cannot be scanned, a path that names nothing): a failed command leaves no trace.
    const bool out_existed = QFileInfo::exists(out.path());
    output_dir_c out_dir;
    const auto open_out = [&](cli_scan_s &opened) {
        return cli_guard_open_folder(out.path(),
                                     cli_guard_sources(loading ? opened.volume.device_name : positional.first(),
                                                       opened.volume),
                                     guard_recovering, parser.isSet(unchecked), out_dir) != cli_ok
                   ? int(cli_refused)
                   : int(cli_ok);
    };
    if (loading && open_out(scan) != cli_ok)
        return cli_refused;
    if (!loading)
        status = cli_scan_source(parser, options, parser.positionalArguments().first(), scan, open_out);
    QList<found_row_s> rows;
    if (status == cli_ok && lies_on_volume(out.absolutePath(), scan.volume)) {
        cli_error(QStringLiteral("'%1' lies on the volume being recovered; choose a folder on another disk")
                      .arg(cli_escaped(out.path())));
        status = cli_refused;
    } else if (status == cli_ok) {
        rows = cli_filter_rows(scan.engine->found_rows(), filter);
        if (!selectors.isEmpty())
            status = cli_select_rows(QList<found_row_s>(rows), selectors, rows);
    }
    if (status == cli_ok) {
        check_free_space(out.absolutePath(), out_dir, rows, parser.isSet(deleted_only));
        const cli_interrupt_c interrupt;
        const recovery_output_options_s output{parser.isSet(overwrite), &cli_interrupt_c::flag()};
        // The report is written as the files are, and finished even when the run is stopped: it
        // then tells what was written up to the stop.
        std::unique_ptr<recovery_output_c> report_file;
        dfxml_report_s report;
        if (parser.isSet(dfxml)) {
            QString image;
            if (!cli_dfxml_volume_place(scan, &image, &report.image_offset))
                report.image_offset = -1;
            report_file = std::make_unique<recovery_output_c>(out_dir, QStringLiteral("vornrecovery.dfxml"));
            const QByteArray head = cli_dfxml_begin(scan, QCoreApplication::arguments(), image, report.image_offset);
            report_file->write(head.constData(), uint64_t(head.size()));
            report.file = report_file.get();
            report.tracer = scan.tracer.get();
        }
        const recover_counts_s counts = write_rows(*scan.engine, scan.volume, rows, out_dir, output,
                                                   parser.isSet(deleted_only), scan.kind == engine_deep, report);
        if (report_file) {
            const QByteArray tail = cli_dfxml_end();
            report_file->write(tail.constData(), uint64_t(tail.size()));
            if (report_file->finish(0) != 0) {
                cli_error(QStringLiteral("cannot write the report vornrecovery.dfxml: %1").arg(report_file->error_text()));
                status = cli_failed;
            } else {
                cli_note(QStringLiteral("Report: %1").arg(cli_escaped(report_file->final_path())));
            }
        }
        if (counts.stopped)
            cli_error(QStringLiteral("stopped by the user; the file being written was dropped, the files "
                                     "counted below are whole"));
        cli_print(QStringLiteral("%1 written, %2 partially recovered (unreadable sectors), %3 overwritten, "
                                 "%4 failed, %5 doubtful\n")
                      .arg(files_text(counts.written))
                      .arg(counts.partial)
                      .arg(counts.overwritten)
                      .arg(counts.failed)
                      .arg(counts.doubtful));
        if (counts.renamed > 0)
            cli_print(QStringLiteral("%1 changed to fit the destination\n")
                          .arg(counts.renamed == 1 ? QStringLiteral("1 name") : QStringLiteral("%1 names").arg(counts.renamed)));
        if (counts.stopped || scan.stopped)
            status = cli_stopped;
        else if (status == cli_failed || counts.failed + counts.partial + counts.overwritten + counts.doubtful > 0)
            status = cli_failed;
    }
    if (!out_existed && status != cli_ok && status != cli_failed && status != cli_stopped)
        QDir().rmdir(out.path()); // only when still empty
    cli_report_bad_sectors();
    shutdown_sector_layer();
    return status;
}
