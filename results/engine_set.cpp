/*
 * Builds the page's engine set. Each engine whose header is found at build time becomes a by-value
 * member of one object, and each engine_set_c query is answered from that member. When an engine
 * is absent, the query gets null, empty, zero or -1 instead. make_engine_set hands the page this
 * object, so the page never names a concrete engine type. The roots, records and category lists it
 * returns point into the indexes and records of engines the set owns.
 */
#include "results/engine_set.h"

// The concrete engines are built on their own; the page works with whichever are present.
#if __has_include("engines/fat/fat_recovery.h")
#include "engines/fat/fat_recovery.h"
// Each flag is defined only when its header is found, so a build without an engine drops the
// matching cases, overrides and members instead of failing to compile.
#define VORN_HAVE_FAT 1
#endif
#if __has_include("engines/ntfs/ntfs_recovery.h")
#include "engines/ntfs/ntfs_recovery.h"
#define VORN_HAVE_NTFS 1
#endif
#if __has_include("engines/exfat/exfat_recovery.h")
#include "engines/exfat/exfat_recovery.h"
#define VORN_HAVE_EXFAT 1
#endif
#if __has_include("engines/ext/ext_recovery.h")
#include "engines/ext/ext_recovery.h"
#define VORN_HAVE_EXT 1
#endif
#if __has_include("engines/carve/raw_recovery.h")
#include "engines/carve/raw_recovery.h"
#define VORN_HAVE_RAW 1
#endif

namespace {

// The switch in engine() and the member list at the bottom are guarded by the same flags, so a
// case never names a member that is not compiled in.
class program_engines_c final : public engine_set_c {
public:
    recovery_base_c *engine(engine_kind_e kind) override
    {
        // Kinds whose engine is not built in fall to default and give null, which is how the page
        // learns an engine is absent.
        switch (kind) {
#ifdef VORN_HAVE_FAT
        case engine_fat: return &fat_;
#endif
#ifdef VORN_HAVE_NTFS
        case engine_ntfs: return &ntfs_;
#endif
#ifdef VORN_HAVE_RAW
        case engine_deep: return &raw_;
#endif
#ifdef VORN_HAVE_EXFAT
        case engine_exfat: return &exfat_;
#endif
#ifdef VORN_HAVE_EXT
        case engine_ext: return &ext_;
#endif
        default: return nullptr;
        }
    }

    const fat_entry_s *fat_root() override
    {
#ifdef VORN_HAVE_FAT
        // find is used rather than indexing, so a scan that produced no root under key 0 gives
        // null.
        auto it = fat_.index().find(0);
        return it == fat_.index().end() ? nullptr : &it.value();
#else
        return nullptr;
#endif
    }

    const ntfs_entry_s *ntfs_root() override
    {
#ifdef VORN_HAVE_NTFS
        auto it = ntfs_.found_index().find(ntfs_root_record);
        return it == ntfs_.found_index().end() ? nullptr : &it.value();
#else
        return nullptr;
#endif
    }

    const exfat_entry_s *exfat_root() override
    {
#ifdef VORN_HAVE_EXFAT
        auto it = exfat_.index().find(0);
        return it == exfat_.index().end() ? nullptr : &it.value();
#else
        return nullptr;
#endif
    }

    const ext_entry_s *ext_root() override
    {
#ifdef VORN_HAVE_EXT
        auto it = ext_.index().find(ext_root_id);
        return it == ext_.index().end() ? nullptr : &it.value();
#else
        return nullptr;
#endif
    }

    QList<raw_category_s> raw_categories() override
    {
        QList<raw_category_s> out;
#ifdef VORN_HAVE_RAW
        // Each category pairs a copy of the extension's bytes with the address of the engine's own
        // id list. The address is passed as const void * so the interface need not name the
        // engine's container type; category_ids casts it back.
        for (const auto &[extension, ids] : raw_.by_extension)
            out.append({QByteArray(extension.data(), qsizetype(extension.size())), &ids});
#endif
        return out;
    }

    const raw_entry_s *raw_record(int64_t position) override
    {
#ifdef VORN_HAVE_RAW
        // The position is compared as unsigned against the record count, so a negative position
        // wraps to a huge value and fails too. With 10 records, positions -1 and 10 both give
        // null.
        if (position >= 0 && uint64_t(position) < uint64_t(raw_.records.size()))
            return &raw_.records[size_t(position)];
#else
        Q_UNUSED(position);
#endif
        return nullptr;
    }

    QString raw_name(int64_t position) override
    {
#ifdef VORN_HAVE_RAW
        return raw_.display_name(position);
#else
        Q_UNUSED(position);
        return {};
#endif
    }

#ifdef VORN_HAVE_RAW
    // These overrides exist only with the deep scan. Without it the base class's defaults apply:
    // empty counts, false, and setters that do nothing.
    QList<QPair<QByteArray, int64_t>> raw_live_counts() override
    {
        QList<QPair<QByteArray, int64_t>> out;
        for (const raw_kind_count_s &kind : raw_.live_counts())
            out.append({QByteArray(kind.extension.data(), qsizetype(kind.extension.size())), kind.count});
        return out;
    }
    bool raw_stopped_early() override { return raw_.stopped_early(); }
    void set_raw_resume(bool on) override { raw_.set_resume(on); }
    void set_raw_free_only(bool on) override { raw_.set_free_only(on); }
    bool raw_scanned_free_only() override { return raw_.scanned_free_only(); }
#endif

    int64_t raw_date(int64_t position) override
    {
#ifdef VORN_HAVE_RAW
        return raw_.metadata_date(position);
#else
        Q_UNUSED(position);
        return 0;
#endif
    }

    std::span<const int64_t> category_ids(const void *ids) override
    {
#ifdef VORN_HAVE_RAW
        if (ids) {
            // The pointer must be one handed out by raw_categories, since it is cast back to the
            // exact type of a by_extension value.
            const auto &list = *static_cast<const decltype(raw_.by_extension.begin()->second) *>(ids);
            return {list.data(), size_t(list.size())};
        }
#else
        Q_UNUSED(ids);
#endif
        // A null ids, or a build without the deep scan, gives an empty span.
        return {};
    }

    // Only the deep scan has a scan file; without it saving reports -1.
    int32_t save_results(const QString &path) override
    {
#ifdef VORN_HAVE_RAW
        return raw_.save_results(path);
#else
        Q_UNUSED(path);
        return -1;
#endif
    }

    // Replaces the base version, which only joins folder and name into a path. Here the engine
    // writes below the already judged folder handle and honours overwrite itself.
    int32_t save_results(const output_dir_c &folder, const QString &name, bool overwrite) override
    {
#ifdef VORN_HAVE_RAW
        return raw_.save_results(folder, name, overwrite);
#else
        Q_UNUSED(folder);
        Q_UNUSED(name);
        Q_UNUSED(overwrite);
        return -1;
#endif
    }

    QString load_results(const QString &path) override
    {
#ifdef VORN_HAVE_RAW
        return raw_.load_results(path);
#else
        Q_UNUSED(path);
        return {};
#endif
    }

#ifdef VORN_HAVE_RAW
    // Without the deep scan the base class gives an empty reason.
    QString scan_file_error() override { return raw_.last_error(); }
#endif

    void load_config() override
    {
#ifdef VORN_HAVE_RAW
        // Only the deep scan reads a carving configuration; with it absent this does nothing.
        sc_load_config("Vornrecovery.conf");
#endif
    }

private:
#ifdef VORN_HAVE_FAT
    fat_recovery_c fat_;
#endif
#ifdef VORN_HAVE_NTFS
    ntfs_recovery_c ntfs_;
#endif
#ifdef VORN_HAVE_RAW
    raw_recovery_c raw_;
#endif
#ifdef VORN_HAVE_EXFAT
    exfat_recovery_c exfat_;
#endif
#ifdef VORN_HAVE_EXT
    ext_recovery_c ext_;
#endif
};

} // namespace

// Without the deep scan no file system is reported as one whose free space can be kept to.
bool free_only_known(const QString &file_system)
{
#ifdef VORN_HAVE_RAW
    return raw_used_map_c::known(file_system);
#else
    Q_UNUSED(file_system);
    return false;
#endif
}

// Each call builds a fresh set with its own engines, owned by the caller.
std::unique_ptr<engine_set_c> make_engine_set() { return std::make_unique<program_engines_c>(); }
