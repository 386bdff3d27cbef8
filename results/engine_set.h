#pragma once
// The engines the results page owns, and what the page reads from a finished engine beyond the
// common contract: the roots of the quick-scan indexes and the deep scan's records and categories.
// The page talks to engines only through this interface, so tests can hand it engines of their own.

#include "engines/engine_factory.h"
#include "engines/ext/ext_entry.h"
#include "engines/found_entries.h"
#include "engines/recovery_base.h"
#include "platform/output_file.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <cstdint>
#include <memory>
#include <span>

// One extension category of a deep scan: its text and the engine's list of record indexes.
struct raw_category_s {
    QByteArray extension;
    const void *ids = nullptr; // the engine's list; read it with engine_set_c::category_ids
};

class engine_set_c {
public:
    virtual ~engine_set_c() = default;

    // The engine of kind (fat, ntfs, deep, exfat, ext); null when that engine is not built in.
    virtual recovery_base_c *engine(engine_kind_e kind) = 0;

    // After the engine's thread has ended (or a load): the index roots, null when absent.
    virtual const fat_entry_s *fat_root() = 0;     // key 0
    virtual const ntfs_entry_s *ntfs_root() = 0;   // record 5
    virtual const exfat_entry_s *exfat_root() { return nullptr; } // key 0
    virtual const ext_entry_s *ext_root() { return nullptr; }     // ext_root_id
    // Deep scan: the categories in the map's order, one record by position, the ids of one category.
    virtual QList<raw_category_s> raw_categories() = 0;
    virtual const raw_entry_s *raw_record(int64_t position) = 0;
    virtual std::span<const int64_t> category_ids(const void *ids) = 0;
    // The name a deep-scan record is shown and written under (from its own metadata where it
    // carried one); empty for the record number's name.
    virtual QString raw_name(int64_t position) { Q_UNUSED(position); return {}; }
    // The date its own metadata gives a carved file (seconds since 1970, UTC), 0 for none.
    virtual int64_t raw_date(int64_t position) { Q_UNUSED(position); return 0; }

    // While the deep scan runs: how many files of each kind it found so far (extension, count),
    // in the categories' order; a consistent count taken at one moment.
    virtual QList<QPair<QByteArray, int64_t>> raw_live_counts() { return {}; }
    // Whether the deep scan's results are those of a scan stopped before its end (by Stop, or
    // loaded from such a scan's file), which can be carried on; and asking the next run to.
    virtual bool raw_stopped_early() { return false; }
    virtual void set_raw_resume(bool on) { Q_UNUSED(on); }
    // The deep scans that follow keep to the free space of the volume's file system; whether the
    // last one did (its file system's map could be read).
    virtual void set_raw_free_only(bool on) { Q_UNUSED(on); }
    virtual bool raw_scanned_free_only() { return false; }

    // Scan file of the deep scan: 0 written / -1; the stored device path or empty.
    virtual int32_t save_results(const QString &path) = 0;
    // The same below an opened (and judged) folder; an existing file is replaced only when it is
    // an earlier scan file and overwrite is set.
    virtual int32_t save_results(const output_dir_c &folder, const QString &name, bool overwrite)
    {
        Q_UNUSED(overwrite);
        return save_results(QString::fromLocal8Bit(folder.path()) + QLatin1Char('/') + name);
    }
    virtual QString load_results(const QString &path) = 0;
    // Why the last save or load failed (empty when not known).
    virtual QString scan_file_error() { return {}; }
    // Carving configuration, loaded once when the page is built.
    virtual void load_config() = 0;
};

// Whether a deep scan of a volume of this file system can keep to its free space.
bool free_only_known(const QString &file_system);

// The program's own engines (those that are built in).
std::unique_ptr<engine_set_c> make_engine_set();
