// Carved files named from their own metadata: real files tagged by exiftool, ffmpeg and zip are
// carved out of an image and listed, saved, loaded and written under their names by the command
// line, the engine and the results page's items alike; hostile metadata gives safe names.

#include "engines/carve/names/carve_name.h"
#include "engines/carve/names/name_text.h"
#include "engines/carve/raw_recovery.h"
#include "platform/source.h"
#include "results/engine_set.h"
#include "results/recovery_delegate.h"
#include "results/recovery_item.h"
#include "tests/carve/carve_fixtures.h"
#include "tests/support/test_tools.h"

#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct named_file_s {
    QByteArray bytes;
    QString name; // expected, with extension
};

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out += char(v & 0xFF);
    return out;
}
QByteArray be16(int v) { return bytes({v >> 8, v}); }
QByteArray le16(int v) { return bytes({v, v >> 8}); }
QByteArray le32(uint32_t v) { return le16(int(v & 0xFFFF)) + le16(int(v >> 16)); }
QByteArray be32(uint32_t v) { return be16(int(v >> 16)) + be16(int(v & 0xFFFF)); }

// A little-endian TIFF with IFD0 entries (tag, type, count, value or offset) followed by data.
QByteArray tiff(const QList<std::tuple<int, int, uint32_t, uint32_t>> &entries, const QByteArray &data = {})
{
    QByteArray t = QByteArray("II*\0", 4) + le32(8) + le16(int(entries.size()));
    for (const auto &[tag, type, count, value] : entries)
        t += le16(tag) + le16(type) + le32(count) + le32(value);
    return t + le32(0) + data;
}

// SOI, an EXIF APP1 segment holding tiff_bytes, and the end of the image.
QByteArray exif_jpeg(const QByteArray &tiff_bytes)
{
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff_bytes;
    return QByteArray("\xFF\xD8\xFF\xE1", 4) + be16(int(body.size()) + 2) + body + QByteArray("\xFF\xD9", 2);
}

// ID3v2.3 with one frame.
QByteArray id3_frame(const char *id, const QByteArray &body, uint32_t claimed = 0)
{
    const QByteArray frame = QByteArray(id, 4) + be32(claimed ? claimed : uint32_t(body.size())) + be16(0) + body;
    const int n = int(frame.size());
    return QByteArray("ID3\x03\x00\x00", 6) + bytes({n >> 21 & 0x7f, n >> 14 & 0x7f, n >> 7 & 0x7f, n & 0x7f}) + frame;
}

QByteArray pdf_with_info(const QByteArray &info)
{
    return "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n7 0 obj\n" + info +
           "\nendobj\ntrailer\n<< /Size 8 /Root 1 0 R /Info 7 0 R >>\n%%EOF\n";
}

QByteArray mp4_with_time(uint32_t created)
{
    const QByteArray mvhd = iso_box("mvhd", QByteArray(4, '\0') + be32(created) + be32(created) + QByteArray(88, '\0'));
    return iso_box("ftyp", QByteArray("isom\0\0\0\0isom", 12)) + iso_box("moov", mvhd);
}

// No '/', '\\', control or other forbidden characters, valid UTF-8, no trailing dot or space,
// short enough for any file system with room for a number and an extension.
bool safe_stem(const std::string &stem)
{
    const QString s = QString::fromStdString(stem);
    if (s.toStdString() != stem || stem.size() > name_max_bytes || s.endsWith(QLatin1Char('.')) ||
        s.endsWith(QLatin1Char(' ')) || s.startsWith(QLatin1Char('.')))
        return false;
    for (QChar c : s)
        if (c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c) || c.category() == QChar::Other_Format)
            return false;
    return true;
}

} // namespace

class test_carve_names : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;

    QString path(const QString &name) const { return dir_.filePath(name); }

    static int cli(const QStringList &args, QByteArray *out = nullptr)
    {
        return test_run_tool(test_bin_dir() + QStringLiteral("/vornrecovery-cli"), args, out);
    }

    // Runs a tool that writes file name; its bytes, or empty (the failure is logged).
    QByteArray made(const QString &tool, const QStringList &args, const QString &name)
    {
        QByteArray log;
        if (test_run_tool(tool, args, &log) != 0) {
            qWarning("%s failed: %s", qPrintable(tool), log.constData());
            return {};
        }
        return test_read_file(path(name));
    }
    QByteArray ffmpeg(const QStringList &input, const QStringList &output, const QString &name)
    {
        return made(QStringLiteral("ffmpeg"),
                    QStringList{"-loglevel", "error", "-y", "-f", "lavfi"} + input + output + QStringList{path(name)}, name);
    }
    QByteArray exiftool(const QString &name, const QStringList &tags)
    {
        return made(QStringLiteral("exiftool"), QStringList{"-q", "-overwrite_original"} + tags + QStringList{path(name)}, name);
    }
    QByteArray zip(const QString &name, const QList<QPair<QString, QByteArray>> &members)
    {
        const QString folder = path(name + QStringLiteral(".d"));
        QStringList args{QStringLiteral("-q"), QStringLiteral("-X"), path(name)};
        for (const auto &[member, bytes] : members) {
            QDir().mkpath(QFileInfo(folder + QLatin1Char('/') + member).path());
            test_write_file(folder + QLatin1Char('/') + member, bytes);
            args << member;
        }
        QByteArray log;
        const QStringList shell{QStringLiteral("-c"), QStringLiteral("cd \"$0\" && zip \"$@\""), folder};
        return test_run_tool(QStringLiteral("sh"), shell + args, &log) == 0
                   ? test_read_file(path(name))
                   : QByteArray();
    }

    // Real files, each with the name it must be carved under (index: its place on the disk).
    QList<named_file_s> real_files()
    {
        QList<named_file_s> files;
        const QStringList picture{"-i", "testsrc=size=160x120", "-frames:v", "1"};
        const QStringList clip{"-i", "testsrc=size=160x120:duration=1", "-c:v", "libx264"};
        const QStringList tone{"-i", "sine=duration=1"};

        ffmpeg(picture, {}, QStringLiteral("camera.jpg"));
        const QByteArray camera = exiftool(QStringLiteral("camera.jpg"), {"-DateTimeOriginal=2020:08:27 23:16:12", "-Make=Canon", "-Model=Canon EOS 5D"});
        files << named_file_s{camera, QStringLiteral("2020-08-27 23-16-12 Canon EOS 5D.jpg")};
        ffmpeg(QStringList{"-i", "testsrc=size=200x100"} + picture.mid(2), {}, QStringLiteral("model.jpg"));
        files << named_file_s{exiftool(QStringLiteral("model.jpg"), {"-Model=NIKON D750"}), QStringLiteral("NIKON D750.jpg")};
        files << named_file_s{ffmpeg(QStringList{"-i", "testsrc=size=96x96"} + picture.mid(2), {}, QStringLiteral("plain.jpg")),
                              QStringLiteral("00000002.jpg")};
        files << named_file_s{camera, QStringLiteral("2020-08-27 23-16-12 Canon EOS 5D (2).jpg")};
        ffmpeg(picture, {"-compression_algo", "raw"}, QStringLiteral("scan.tif"));
        files << named_file_s{exiftool(QStringLiteral("scan.tif"), {"-DateTimeOriginal=2015:01:02 03:04:05", "-Model=DSC-RX100"}),
                              QStringLiteral("2015-01-02 03-04-05 DSC-RX100.tif")};
        files << named_file_s{ffmpeg(tone, {"-metadata", "artist=Some Artist", "-metadata", "title=Song/Title: One"}, QStringLiteral("v24.mp3")),
                              QStringLiteral("Some Artist - Song_Title_ One.mp3")};
        files << named_file_s{ffmpeg(tone, {"-id3v2_version", "3", "-metadata", "artist=Björk", "-metadata", "title=Jóga"}, QStringLiteral("v23.mp3")),
                              QStringLiteral("Björk - Jóga.mp3")};
        files << named_file_s{ffmpeg(clip, {"-metadata", "creation_time=2019-05-04T10:20:30Z"}, QStringLiteral("clip.mp4")),
                              QStringLiteral("2019-05-04 10-20-30.mp4")};
        files << named_file_s{ffmpeg(clip, {"-metadata", "creation_time=2011-12-13T14:15:16Z", "-f", "mov"}, QStringLiteral("clip.mov")),
                              QStringLiteral("2011-12-13 14-15-16.mov")};
        // A title in UTF-16 with a direction override that would show "exe.jpg" reversed.
        test_write_file(path(QStringLiteral("doc.pdf")), build_pdf(false));
        files << named_file_s{exiftool(QStringLiteral("doc.pdf"), {"-Title=Résumé \u202Egpj.exe"}), QStringLiteral("Résumé gpj.exe.pdf")};
        files << named_file_s{
            zip(QStringLiteral("a.odt"),
                {{"mimetype", "application/vnd.oasis.opendocument.text"},
                 {"meta.xml", "<?xml version=\"1.0\"?><office:document-meta xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                              "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\">"
                              "<office:meta><meta:creation-date>2021-02-03T04:05:06</meta:creation-date>"
                              "<dc:title>Quarterly &amp; Annual\nReport</dc:title></office:meta></office:document-meta>"},
                 {"content.xml", QByteArray(4000, ' ') + "<office:document-content/>"}}),
            QStringLiteral("Quarterly & Annual Report.odt")};
        files << named_file_s{
            zip(QStringLiteral("b.docx"),
                {{"[Content_Types].xml", "<Types/>"},
                 {"word/document.xml", QByteArray(3000, ' ') + "<w:document/>"},
                 {"docProps/core.xml", "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                                       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\">"
                                       "<dc:title></dc:title><dcterms:created>2018-07-06T05:04:03Z</dcterms:created></cp:coreProperties>"}}),
            QStringLiteral("2018-07-06 05-04-03.docx")};
        return files;
    }

    static QStringList names_of(const QList<found_row_s> &rows)
    {
        QStringList names;
        for (const found_row_s &row : rows)
            names << row.name;
        names.sort();
        return names;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    // The files carved from an image are listed under their metadata names by the command line,
    // written under them by recover --load, and shown under them by the results page's items;
    // the names come back with the scan file, and without the file beside it the numbers stand.
    void names_from_metadata()
    {
        VORN_REQUIRE_TOOL("exiftool");
        VORN_REQUIRE_TOOL("ffmpeg");
        VORN_REQUIRE_TOOL("zip");
        const QList<named_file_s> files = real_files();
        QByteArray disk = random_bytes(4096, 1);
        QStringList expected;
        for (const named_file_s &f : files) {
            QVERIFY2(!f.bytes.isEmpty(), qPrintable(f.name));
            disk += f.bytes + QByteArray((-f.bytes.size()) & 511, '\0') + random_bytes(4096, uint32_t(disk.size()));
            expected << f.name;
        }
        expected.sort();
        const QString img = path(QStringLiteral("named.img"));
        const QString sav = path(QStringLiteral("named.sav"));
        QVERIFY(test_write_file(img, disk));

        QByteArray out;
        const int status = cli({QStringLiteral("scan"), QStringLiteral("--deep"), QStringLiteral("--json"), QStringLiteral("--save"), sav, img}, &out);
        QVERIFY2(status == 0, qPrintable(QString::number(status) + QString::fromUtf8(out)));
        const QJsonArray listed = QJsonDocument::fromJson(out.mid(out.indexOf('{'))).object().value(QStringLiteral("files")).toArray();
        QStringList json_names;
        for (const QJsonValue &f : listed)
            json_names << f.toObject().value(QStringLiteral("name")).toString();
        json_names.sort();
        QCOMPARE(json_names, expected);
        QVERIFY(QFile::exists(sav + QStringLiteral(".names")));

        const QString dest = path(QStringLiteral("out"));
        const int64_t written_after = QDateTime::currentSecsSinceEpoch() - 2; // file times may be rounded
        QCOMPARE(cli({QStringLiteral("recover"), QStringLiteral("--load"), sav, QStringLiteral("--out"), dest}), 0);
        for (const named_file_s &f : files) {
            const QString ext = QFileInfo(f.name).suffix();
            QCOMPARE(test_read_file(dest + QLatin1Char('/') + ext + QLatin1Char('/') + f.name), f.bytes);
        }

        // The results page's items of each category carry the same names.
        std::unique_ptr<engine_set_c> engines = make_engine_set();
        QCOMPARE(engines->load_results(sav), img);
        QStringList item_names;
        QHash<QString, int64_t> item_dates;
        for (const raw_category_s &category : engines->raw_categories())
            for (const recovery_item_s &item : items_of(*engines, category.ids)) {
                item_names << item.name;
                item_dates[item.name] = item.date1;
            }
        item_names.sort();
        QCOMPARE(item_names, expected);

        // The date the metadata gives is the file's modified time: listed, shown after a load,
        // and set on the written file. EXIF dates are the camera's wall-clock time.
        const auto local = [](int y, int mo, int d, int h, int mi, int s) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s)).toSecsSinceEpoch();
        };
        const auto utc = [](int y, int mo, int d, int h, int mi, int s) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toSecsSinceEpoch();
        };
        const QList<QPair<QString, int64_t>> dated = {
            {QStringLiteral("2020-08-27 23-16-12 Canon EOS 5D.jpg"), local(2020, 8, 27, 23, 16, 12)},
            {QStringLiteral("2015-01-02 03-04-05 DSC-RX100.tif"), local(2015, 1, 2, 3, 4, 5)},
            {QStringLiteral("2019-05-04 10-20-30.mp4"), utc(2019, 5, 4, 10, 20, 30)},
            {QStringLiteral("Quarterly & Annual Report.odt"), utc(2021, 2, 3, 4, 5, 6)},
            {QStringLiteral("2018-07-06 05-04-03.docx"), utc(2018, 7, 6, 5, 4, 3)},
            {QStringLiteral("NIKON D750.jpg"), 0},
            {QStringLiteral("00000002.jpg"), 0},
        };
        QHash<QString, int64_t> listed_dates;
        QSet<QString> listed_with_date;
        for (const QJsonValue &f : listed) {
            const QString name = f.toObject().value(QStringLiteral("name")).toString();
            listed_dates[name] = f.toObject().value(QStringLiteral("modified_time")).toInteger(0);
            if (!f.toObject().value(QStringLiteral("modified")).isNull()) {
                listed_with_date << name;
                // The text is the same instant as the seconds, in UTC.
                const QString text = f.toObject().value(QStringLiteral("modified")).toString();
                QVERIFY2(text.endsWith(QLatin1Char('Z')), qPrintable(text));
                QCOMPARE(QDateTime::fromString(text, Qt::ISODate).toSecsSinceEpoch(), listed_dates[name]);
            }
        }
        for (const auto &[name, date] : dated) {
            QCOMPARE(listed_dates.value(name, -1), date);
            QCOMPARE(item_dates.value(name, -1), date);
            const QFileInfo written(dest + QLatin1Char('/') + QFileInfo(name).suffix() + QLatin1Char('/') + name);
            if (date) {
                QCOMPARE(written.lastModified().toSecsSinceEpoch(), date);
                QVERIFY(!recovery_delegate_c::date_text(date).isEmpty());
            } else {
                // No date of its own: shown as unknown (never as 1970-01-01), and the written
                // file keeps the time it was written.
                QVERIFY2(!listed_with_date.contains(name), qPrintable(name));
                QCOMPARE(recovery_delegate_c::date_text(item_dates.value(name)), QString());
                QVERIFY(written.lastModified().toSecsSinceEpoch() >= written_after);
            }
        }

        // A scan file without the names beside it lists its records by number.
        QVERIFY(QFile::remove(sav + QStringLiteral(".names")));
        raw_recovery_c bare;
        QCOMPARE(bare.load_results(sav), img);
        const QList<found_row_s> rows = bare.found_rows();
        QCOMPARE(rows.size(), files.size());
        for (const found_row_s &row : rows)
            QCOMPARE(row.name, raw_recovery_c::file_name_of(bare.records[size_t(row.id)]));
    }

    // Metadata written to mislead: every name that comes out is safe, and lengths and counts
    // that point outside the file give no name instead of reading elsewhere.
    void hostile_metadata_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("name");
        const QByteArray date("2020:08:27 23:16:12\0", 20);
        QTest::newRow("model with a path") << "jpg" << exif_jpeg(tiff({{0x110, 2, 21, 26}}, "../../etc/passwd\x01\x1b[0m\0"))
                                           << "_.._etc_passwd [0m";
        QTest::newRow("model count past the segment") << "jpg" << exif_jpeg(tiff({{0x132, 2, 20, 50}, {0x110, 2, 0xFFFFFFF0, 38}}, QByteArray(12, 'x') + date))
                                                      << "2020-08-27 23-16-12";
        QTest::newRow("IFD count beyond any file") << "tif" << tiff({{0x110, 2, 4, 0x41414141}}).replace(8, 2, le16(0xFFFF)) << "";
        QTest::newRow("Exif IFD pointing at itself") << "tif" << tiff({{0x8769, 4, 1, 8}, {0x110, 2, 4, 0x00585858}}) << "XXX";
        QTest::newRow("unset camera clock") << "jpg" << exif_jpeg(tiff({{0x9003, 2, 20, 26}}, QByteArray("0000:00:00 00:00:00\0", 20))) << "";
        QTest::newRow("Windows device name") << "pdf" << pdf_with_info("<< /Title (CON) >>") << "_CON";
        QTest::newRow("dots and spaces only") << "pdf" << pdf_with_info("<< /Title ( . .. ) >>") << "";
        QTest::newRow("trailing dots, inner controls") << "pdf" << pdf_with_info("<< /Title (Report\\r\\n\\000two...) >>") << "Report two";
        QTest::newRow("UTF-16 with a lone surrogate") << "pdf" << pdf_with_info("<< /Title <FEFF0041D800004200> >>") << "A_B";
        QTest::newRow("very long title") << "pdf" << pdf_with_info("<< /Title (" + QByteArray(5000, 'w') + ") >>") << QString(120, QLatin1Char('w'));
        QTest::newRow("Info object missing") << "pdf" << pdf_with_info("").replace("7 0 obj", "8 0 obj") << "";
        QTest::newRow("unterminated string") << "pdf" << pdf_with_info("<< /Title (never ends") << "";
        QTest::newRow("ID3 invalid UTF-8") << "mp3" << id3_frame("TIT2", QByteArray("\x03\xff\xfeok/\xc3", 7)) << "__ok__";
        QTest::newRow("ID3 frame longer than the tag") << "mp3" << id3_frame("TIT2", "\x00title", 0x7FFFFFFF) << "";
        // Canon CR3: the model in CMT1's IFD0, the time taken in CMT2's Exif IFD, inside Canon's box.
        const QByteArray canon("\x85\xc0\xb6\x87\x82\x0f\x11\xe0\x81\x11\xf4\xce\x46\x2b\x6a\x48", 16);
        const QByteArray cmt = iso_box("CMT1", tiff({{0x110, 2, 12, 26}}, "Canon EOS R5")) +
                               iso_box("CMT2", tiff({{0x9003, 2, 20, 26}}, date));
        const QByteArray ftyp = iso_box("ftyp", QByteArray("crx \0\0\0\1crx isom", 16));
        QTest::newRow("CR3") << "cr3" << ftyp + iso_box("moov", iso_box("uuid", QByteArray(16, 'x')) + iso_box("uuid", canon + cmt))
                             << "2020-08-27 23-16-12 Canon EOS R5";
        QTest::newRow("CR3 box larger than the movie") << "cr3" << ftyp + iso_box("moov", iso_box("uuid", canon + cmt)).replace(8, 4, be32(0x7FFFFFF0))
                                                       << "";
        QTest::newRow("movie time unset") << "mp4" << mp4_with_time(0) << "";
        QTest::newRow("movie time") << "mp4" << mp4_with_time(3681000000u) << "2020-08-23 04-00-00";
        QByteArray bad_zip = QByteArray("PK\x03\x04", 4) + QByteArray(60, '\0') + "PK\x05\x06" + QByteArray(6, '\0') +
                             le32(0xFFFFFFF0) + le32(4) + le16(0);
        QTest::newRow("ZIP directory beyond the file") << "docx" << bad_zip << "";
    }
    void hostile_metadata()
    {
        QFETCH(QString, extension);
        QFETCH(QByteArray, file);
        QFETCH(QString, name);
        const memory_source_c source(file);
        std::vector<uint8_t> cache;
        carve_cursor_c cur(source, 0, source.size(), cache);
        const std::string got = carve_name_of(extension.toStdString(), cur);
        QCOMPARE(QString::fromStdString(got), name);
        QVERIFY(got.empty() || safe_stem(got));
    }

    // A movie whose boxes claim more than is its own is cut where a picture's header stands
    // inside it: its name is read again from what is left, so the creation time of a movie
    // header past the cut (another file's bytes now) is not taken. The picture keeps its name.
    void cut_file_is_named_from_its_own_bytes()
    {
        VORN_REQUIRE_TOOL("exiftool");
        VORN_REQUIRE_TOOL("ffmpeg");
        ffmpeg({"-i", "testsrc=size=64x48", "-frames:v", "1"}, {}, QStringLiteral("cut.jpg"));
        const QByteArray picture = exiftool(QStringLiteral("cut.jpg"), {"-Model=Cam 1"});
        QVERIFY(!picture.isEmpty());
        const QByteArray ftyp = iso_box("ftyp", QByteArray("isom\0\0\0\0isom", 12));
        QByteArray mdat_body(512 - (ftyp.size() + 8), '\x11');
        mdat_body += picture + QByteArray((-picture.size()) & 511, '\0') + random_bytes(8192, 7);
        const QByteArray mvhd = iso_box("mvhd", QByteArray(4, '\0') + be32(3681000000u) + be32(3681000000u) + QByteArray(88, '\0'));
        // The movie header comes last and is the largest box: nothing after it proves the extent.
        const QByteArray movie = ftyp + iso_box("mdat", mdat_body) + iso_box("moov", mvhd + iso_box("free", QByteArray(20000, '\0')));
        const QString img = path(QStringLiteral("cut.img"));
        QVERIFY(test_write_file(img, movie + random_bytes(8192, 8)));
        raw_recovery_c e;
        e.set_volume(test_opened(volume_item_s{img, img}));
        e.start();
        QVERIFY(e.wait(60000));
        QCOMPARE(names_of(e.found_rows()), (QStringList{"00000000.mp4", "Cam 1.jpg"}));
        QVERIFY(e.is_partial(0));
    }

    // Equal names in one extension's folder are told apart, also when they differ only in case
    // or match a record number's name; other folders and hostile lines beside a scan file do not
    // disturb them.
    void unique_names_and_sidecar()
    {
        // A scan file is bound to its source: the records point into a (blank) image that exists.
        const QString source = path(QStringLiteral("blank.img"));
        QVERIFY(test_make_sparse_file(source, 1 << 20));
        raw_recovery_c e;
        e.set_volume(test_opened(volume_item_s{QString(), source}));
        const char *extensions[] = {"jpg", "jpg", "jpg", "pdf", "jpg", "jpg"};
        for (int i = 0; i < 6; ++i)
            raw_recovery_c::on_found(&e, extensions[i], 512 * i, 100);
        e.set_name(0, QStringLiteral("Holiday"));
        e.set_name(1, QStringLiteral("holiday"));
        e.set_name(3, QStringLiteral("Holiday"));
        e.set_name(4, QStringLiteral("00000005"));
        const QStringList expected{"00000002.jpg", "00000005 (2).jpg", "00000005.jpg", "Holiday.jpg", "Holiday.pdf", "holiday (2).jpg"};
        QCOMPARE(names_of(e.found_rows()), expected);

        const QString sav = path(QStringLiteral("unique.sav"));
        QCOMPARE(e.save_results(sav), 0);
        raw_recovery_c back;
        back.load_results(sav);
        QCOMPARE(names_of(back.found_rows()), expected);

        // Lines that name no record, have no tab or carry a path are skipped or made safe.
        QFile side(sav + QStringLiteral(".names"));
        QVERIFY(side.open(QIODevice::Append));
        side.write("99\tfar away\nnot a line\n2\t../../x\x01y.\n-1\tminus\n");
        side.close();
        back.load_results(sav);
        QCOMPARE(back.display_name(2), QStringLiteral("_.._x y.jpg"));
        QCOMPARE(back.found_rows().size(), 6);

        // Saved again without names: the file beside it goes.
        raw_recovery_c numbers;
        numbers.set_volume(test_opened(volume_item_s{QString(), source}));
        raw_recovery_c::on_found(&numbers, "jpg", 0, 100);
        QCOMPARE(numbers.save_results(sav), 0);
        QVERIFY(!QFile::exists(sav + QStringLiteral(".names")));
    }
};

QTEST_GUILESS_MAIN(test_carve_names)
#include "test_carve_names.moc"
