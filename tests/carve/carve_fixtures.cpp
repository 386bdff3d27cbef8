/*
 * Produces inputs for carving tests. make_fixture turns each kind named in fixture_kinds into
 * bytes in one of three ways: it builds them in memory with the build_ functions, it has an
 * outside tool (convert, ffmpeg, python3, qemu-img and others) write a file into dir and reads it
 * back, or it reads a file a system package installs. The tool and system-file paths set the
 * fixture's skip text when a tool is missing, fails or writes nothing, so a test can skip rather
 * than fail. Some kinds reuse files that others leave in dir (tone.wav, a.ogg), so calls for one
 * dir share that folder. carve_memory runs the engine over an image held in memory and collects
 * what its callbacks report.
 */
#include "tests/carve/carve_fixtures.h"

#include "engines/carve/sc_api.h"
#include "platform/source.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <cstring>
#include <random>

namespace {

// Writes v's four bytes, lowest first, over b[at] to b[at + 3]: 0x12345678 gives 78 56 34 12.
// These helpers overwrite existing bytes and never grow b, so the range must already lie inside
// it.
void put32le(QByteArray &b, qsizetype at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i));
}
// Two-byte counterpart of put32le, low byte first: 13 becomes 0D 00.
void put16le(QByteArray &b, qsizetype at, uint16_t v)
{
    b[at] = char(v);
    b[at + 1] = char(v >> 8);
}
// Highest byte first, as box sizes need: 0x200 gives 00 00 02 00.
QByteArray be32(uint32_t v)
{
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (24 - 8 * i));
    return b;
}
// Little-endian four bytes in a new array, used for the RIFF and LIST sizes in build_avi.
QByteArray le32(uint32_t v)
{
    QByteArray b(4, 0);
    put32le(b, 0, v);
    return b;
}
// One ISO base media box: a big-endian size that counts the box's own 8-byte header, then the
// four-character type, then the body. A 100-byte body gives a size of 108. Exactly 4 chars are
// copied from type, so it must point at least that many.
QByteArray box(const char *type, const QByteArray &body)
{
    return be32(uint32_t(body.size() + 8)) + QByteArray(type, 4) + body;
}

QString path_in(const QString &dir, const QString &name) { return QDir(dir).filePath(name); }

// A second of 8 kHz mono sound, as a WAV file (input for the audio encoders).
QString make_wav(const QString &dir)
{
    // Made once per folder and then reused: the mp3, flac, ogg, 7z, gz and cab kinds all encode
    // this same file, so an existing tone.wav is not written again.
    const QString wav = path_in(dir, QStringLiteral("tone.wav"));
    if (!QFile::exists(wav)) {
        // Writes 16000 frames at 8000 frames a second as 16-bit little-endian signed samples,
        // which is 32000 bytes of sound. The two sines peak at 8000 + 3000 = 11000, which is
        // inside the 16-bit range, so to_bytes cannot overflow.
        const QString script = QStringLiteral(
            "import wave,math,sys\n"
            "w=wave.open(sys.argv[1],'wb'); w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)\n"
            "w.writeframes(b''.join(int(8000*math.sin(i*0.07)+3000*math.sin(i*0.31)).to_bytes(2,'little',signed=True) for i in range(16000)))\n"
            "w.close()\n");
        // The exit status is ignored. A failed run leaves no tone.wav; callers then see it as
        // their own tool failing or, for the wav kind, as an empty read with its own skip text.
        test_run_tool(QStringLiteral("python3"), {QStringLiteral("-c"), script, wav});
    }
    return wav;
}

// Runs a tool that writes out; returns its bytes or a skip reason.
fixture_s run_and_read(const QString &tool, const QStringList &args, const QString &out)
{
    // The checks run in order: tool missing, non-zero exit, empty output. Each one sets skip and
    // leaves bytes empty, so bytes is non-empty exactly when skip is empty.
    fixture_s f;
    if (!test_have_tool(tool)) {
        f.skip = tool + QStringLiteral(" is not installed");
        return f;
    }
    QByteArray log;
    if (test_run_tool(tool, args, &log) != 0) {
        // Only the first 300 bytes of the tool's log go into the reason.
        f.skip = tool + QStringLiteral(" failed: ") + QString::fromLocal8Bit(log.left(300));
        return f;
    }
    f.bytes = test_read_file(out);
    if (f.bytes.isEmpty())
        f.skip = tool + QStringLiteral(" wrote nothing");
    return f;
}

// A file a Debian package installs.
fixture_s system_file(const QString &path, bool text)
{
    fixture_s f;
    // An existing but empty file is reported like a missing one, since only the emptiness of the
    // read is checked.
    f.bytes = test_read_file(path);
    f.text = text;
    if (f.bytes.isEmpty())
        f.skip = path + QStringLiteral(" is not installed");
    return f;
}

// One second of test pattern and tone through ffmpeg.
fixture_s ffmpeg_clip(const QString &dir, const QString &name, const QStringList &output)
{
    const QString out = path_in(dir, name);
    // Sets up two generated inputs, each one second long: input 0 is a 160x120 test picture at 25
    // frames a second and input 1 is a sine tone. The caller's options, such as -map 1:a or -map
    // 0:v, pick between them.
    QStringList args{QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc=duration=1:size=160x120:rate=25"),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("sine=duration=1")};
    // The caller's codec and container options must come after the inputs and before the output
    // path, because ffmpeg applies options to the file that follows them.
    args << output << out;
    return run_and_read(QStringLiteral("ffmpeg"), args, out);
}

fixture_s python_zip(const QString &dir, const QString &name, const QString &entries, bool stream)
{
    // entries: python list of (name, data, stored)
    const QString out = path_in(dir, name);
    // entries reaches the script as Python source through %1, as a list of (name, data, stored)
    // tuples; the stream choice arrives through %2. With stream true the archive goes through W, a
    // raw stream that only writes: RawIOBase reports it as not seekable, so zipfile cannot go back
    // to fill in sizes and writes them after each entry's data instead.
    const QString script = QStringLiteral(
        "import zipfile,sys,io\n"
        "entries=%1\n"
        "class W(io.RawIOBase):\n"
        "  def __init__(s,f): s.f=f\n"
        "  def writable(s): return True\n"
        "  def write(s,b): return s.f.write(b)\n"
        "f=open(sys.argv[1],'wb')\n"
        "target=W(f) if %2 else f\n"
        "z=zipfile.ZipFile(target,'w')\n"
        "for n,d,stored in entries:\n"
        "  z.writestr(n,d,zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED)\n"
        "z.close(); f.close()\n").arg(entries, stream ? QStringLiteral("True") : QStringLiteral("False"));
    return run_and_read(QStringLiteral("python3"), {QStringLiteral("-c"), script, out}, out);
}

fixture_s convert_image(const QString &dir, const QString &pattern, const QString &name, const QStringList &extra = {})
{
    // Fixes the size at 40x30 pixels for every convert_image caller. extra is placed before the
    // pattern, as make_picture describes.
    return make_picture(dir, pattern, name, QStringLiteral("40x30"), extra);
}

// Wraps bytes built in memory; skip stays empty, since nothing here can fail.
fixture_s bytes(const QByteArray &b)
{
    fixture_s f;
    f.bytes = b;
    return f;
}

// Files that packages install and several fixtures read. zran.c feeds the disk images and the tar,
// cab and c source kinds. The font feeds bz2, zstd and the mail attachment, and xz reads the same
// path. If one is missing, the tool or read that needs it fails and the fixture is skipped.
const QString zran_c = QStringLiteral("/usr/share/doc/zlib1g-dev/examples/zran.c");
const QString font = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");

// A disk image of a real file, converted by qemu-img.
fixture_s qemu_image(const QString &dir, const QString &name, const QStringList &format)
{
    const QString out = path_in(dir, name);
    // Removing any earlier image first means the bytes read back can only come from this run.
    QFile::remove(out);
    QStringList args{QStringLiteral("convert"), QStringLiteral("-f"), QStringLiteral("raw")};
    args << format << zran_c << out;
    return run_and_read(QStringLiteral("qemu-img"), args, out);
}

// A camera-like TIFF: convert's picture with the maker's tags written by exiftool, then the
// header's magic number set where the maker uses its own.
fixture_s camera_raw(const QString &dir, const QString &ext)
{
    // Starts from a 40x30 gradient TIFF. If convert fails, its fixture and skip reason are
    // returned unchanged.
    fixture_s tif = convert_image(dir, QStringLiteral("gradient:red-blue"), QStringLiteral("cam-") + ext + QStringLiteral(".tif"));
    if (tif.bytes.isEmpty())
        return tif;
    // This is the same path convert_image wrote. exiftool edits the file in place
    // (-overwrite_original), so run_and_read reads the tagged file back from there.
    const QString path = path_in(dir, QStringLiteral("cam-") + ext + QStringLiteral(".tif"));
    // Any extension not listed here, dng included, gets Adobe as its maker.
    const QString maker = ext == QLatin1String("nef") ? QStringLiteral("NIKON CORPORATION")
                        : ext == QLatin1String("arw") ? QStringLiteral("SONY")
                        : ext == QLatin1String("orf") ? QStringLiteral("OLYMPUS CORPORATION")
                        : ext == QLatin1String("rw2") ? QStringLiteral("Panasonic")
                        : ext == QLatin1String("cr2") ? QStringLiteral("Canon") : QStringLiteral("Adobe");
    QStringList args{QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-Make=") + maker,
                     QStringLiteral("-DateTimeOriginal=2020:08:27 23:16:12")};
    // Only dng gets a DNGVersion tag on top of the maker and capture time.
    if (ext == QLatin1String("dng"))
        args << QStringLiteral("-DNGVersion=1.4.0.0");
    args << path;
    fixture_s f = run_and_read(QStringLiteral("exiftool"), args, path);
    // The header edits apply only to a little-endian file, one starting with II. For orf and rw2,
    // bytes 2 and 3, the header's magic, are replaced.
    if (f.bytes.size() > 4 && f.bytes.startsWith("II")) {
        if (ext == QLatin1String("orf"))
            f.bytes.replace(2, 2, "RO");
        if (ext == QLatin1String("rw2"))
            f.bytes.replace(2, 2, QByteArray("U\0", 2));
        // Canon's marker after the header, where convert leaves pixels (its first IFD is further on).
        const uint32_t first_ifd = uint32_t(uint8_t(f.bytes[4])) | uint32_t(uint8_t(f.bytes[5])) << 8 |
                                   uint32_t(uint8_t(f.bytes[6])) << 16 | uint32_t(uint8_t(f.bytes[7])) << 24;
        // first_ifd is read little-endian from bytes 4 to 7, so 10 00 00 00 gives 16. Only when it
        // is 16 or more do bytes 8 to 11 lie before the first IFD, so the marker lands on pixel
        // data. With the IFD at 8, those bytes would be its entry count and the start of its first
        // tag, so no marker is written.
        if (ext == QLatin1String("cr2") && first_ifd >= 16)
            f.bytes.replace(8, 4, QByteArray("CR\x02\0", 4));
    }
    return f;
}

// The leading lines of a text file, up to about n bytes.
fixture_s text_head(const QString &path, qsizetype n)
{
    // Keeps whole lines only. The cut falls just after the last newline at or before index n: with
    // n 40000 and that newline at 39990, 39991 bytes remain. With no newline in that range nothing
    // is kept. A file of n bytes or fewer is returned whole.
    fixture_s f = system_file(path, true);
    if (f.bytes.size() > n)
        f.bytes.truncate(f.bytes.lastIndexOf('\n', n) + 1);
    return f;
}

fixture_s python_mail(const QString &dir, bool mbox)
{
    const QString out = path_in(dir, mbox ? QStringLiteral("a.mbox") : QStringLiteral("a.eml"));
    // mailbox.mbox appends to an existing file, so an earlier a.mbox is removed; otherwise the
    // mailbox would grow past three messages on each run.
    QFile::remove(out);
    // argv[1] is the output, argv[2] the font, whose first 3000 bytes become each message's
    // attachment, and argv[3] chooses between mbox and a single message. Each body is one line
    // repeated 20 times: % binds before *, so the week number is filled in first and the result is
    // then repeated.
    const QString script = QStringLiteral(
        "import email.message,email.utils,mailbox,sys\n"
        "def msg(i):\n"
        "  m=email.message.EmailMessage()\n"
        "  m['From']='Ann Example <ann@example.org>'; m['To']='bob@example.org'\n"
        "  m['Subject']='Report %d'%i; m['Date']=email.utils.formatdate(1600000000+i*3600)\n"
        "  m['Message-ID']='<%d.report@example.org>'%i\n"
        "  m.set_content('The figures for week %d are attached.\\n'%i*20)\n"
        "  m.add_attachment(open(sys.argv[2],'rb').read()[:3000],maintype='application',subtype='octet-stream',filename='part.bin')\n"
        "  return m\n"
        "if sys.argv[3]=='mbox':\n"
        "  b=mailbox.mbox(sys.argv[1])\n"
        "  for i in range(3): b.add(msg(i))\n"
        "  b.close()\n"
        "else:\n"
        "  open(sys.argv[1],'wb').write(bytes(msg(0)))\n");
    return run_and_read(QStringLiteral("python3"), {QStringLiteral("-c"), script, out, font,
                        mbox ? QStringLiteral("mbox") : QStringLiteral("eml")}, out);
}

// Second half of make_fixture's dispatch. It returns false for a kind it does not know and leaves
// f untouched. It returns true once it has set f, whatever that fixture's skip says.
bool more_fixtures(const QString &kind, const QString &dir, fixture_s &f)
{
    const QString gradient = QStringLiteral("gradient:red-blue");
    if (kind == QLatin1String("webp"))
        f = convert_image(dir, gradient, QStringLiteral("a.webp"));
    else if (kind == QLatin1String("bz2")) {
        const QString out = path_in(dir, QStringLiteral("font.bz2"));
        // The script reads argv[1] and writes argv[2], so the font comes before out in the
        // argument list.
        const QString script = QStringLiteral("import bz2,sys\nopen(sys.argv[2],'wb').write(bz2.compress(open(sys.argv[1],'rb').read()))\n");
        f = run_and_read(QStringLiteral("python3"), {QStringLiteral("-c"), script, font, out}, out);
    } else if (kind == QLatin1String("zstd")) {
        const QString out = path_in(dir, QStringLiteral("font.zst"));
        f = run_and_read(QStringLiteral("zstd"), {QStringLiteral("-q"), QStringLiteral("-f"), font, QStringLiteral("-o"), out}, out);
    } else if (kind == QLatin1String("tar")) {
        const QString out = path_in(dir, QStringLiteral("a.tar"));
        // -C makes tar store zran.c and zran.h under their bare names instead of the folder's full
        // path.
        f = run_and_read(QStringLiteral("tar"), {QStringLiteral("-cf"), out, QStringLiteral("-C"),
                         QStringLiteral("/usr/share/doc/zlib1g-dev/examples"), QStringLiteral("zran.c"), QStringLiteral("zran.h")}, out);
    } else if (kind == QLatin1String("cab")) {
        const QString out = path_in(dir, QStringLiteral("a.cab"));
        QFile::remove(out);
        // The cabinet holds two files, the C source and the WAV; make_wav writes the WAV first if
        // it is missing.
        f = run_and_read(QStringLiteral("gcab"), {QStringLiteral("-c"), QStringLiteral("-z"), QStringLiteral("-n"), out, zran_c, make_wav(dir)}, out);
    } else if (kind == QLatin1String("flv"))
        f = ffmpeg_clip(dir, QStringLiteral("a.flv"), {"-c:v", "flv", "-c:a", "aac", "-f", "flv"});
    else if (kind == QLatin1String("wmv"))
        f = ffmpeg_clip(dir, QStringLiteral("a.wmv"), {"-c:v", "wmv2", "-c:a", "wmav2", "-f", "asf"});
    else if (kind == QLatin1String("wma"))
        f = ffmpeg_clip(dir, QStringLiteral("a.wma"), {"-map", "1:a", "-c:a", "wmav2", "-f", "asf"});
    else if (kind == QLatin1String("aac adts"))
        f = ffmpeg_clip(dir, QStringLiteral("a.aac"), {"-map", "1:a", "-c:a", "aac", "-f", "adts"});
    else if (kind == QLatin1String("midi")) {
        // The ABC text is a short two-voice tune. If the file cannot be opened, no file is
        // written, abc2midi fails and run_and_read reports that as the skip.
        const QString abc = path_in(dir, QStringLiteral("tune.abc")), out = path_in(dir, QStringLiteral("tune.mid"));
        QFile file(abc);
        if (file.open(QIODevice::WriteOnly))
            file.write("X:1\nT:Scale\nM:4/4\nL:1/8\nQ:1/4=120\nK:C\nV:1\nCDEF GABc|cBAG FEDC|]\nV:2\nC,4 G,4|E,4 C,4|]\n");
        file.close();
        f = run_and_read(QStringLiteral("abc2midi"), {abc, QStringLiteral("-o"), out}, out);
    } else if (kind == QLatin1String("ppm") || kind == QLatin1String("pgm") || kind == QLatin1String("pbm"))
        f = convert_image(dir, gradient, QStringLiteral("a.") + kind);
    else if (kind == QLatin1String("ico"))
        f = convert_image(dir, gradient, QStringLiteral("a.ico"));
    else if (kind == QLatin1String("cur")) { // convert writes icons: the type field makes a cursor
        f = convert_image(dir, gradient, QStringLiteral("c.ico"));
        // Only files longer than the 6-byte header are changed; byte 2 is the low byte of the type
        // field.
        if (f.bytes.size() > 6)
            f.bytes[2] = 2;
    }
    else if (kind == QLatin1String("xcf"))
        f = system_file(QStringLiteral("/usr/share/plymouth/themes/emerald/glow.xcf"), false);
    else if (kind == QLatin1String("qcow2"))
        f = qemu_image(dir, QStringLiteral("a.qcow2"), {QStringLiteral("-O"), QStringLiteral("qcow2")});
    else if (kind == QLatin1String("vmdk"))
        f = qemu_image(dir, QStringLiteral("a.vmdk"), {QStringLiteral("-O"), QStringLiteral("vmdk")});
    else if (kind == QLatin1String("vmdk stream-optimized"))
        f = qemu_image(dir, QStringLiteral("s.vmdk"), {QStringLiteral("-O"), QStringLiteral("vmdk"), QStringLiteral("-o"), QStringLiteral("subformat=streamOptimized")});
    else if (kind == QLatin1String("vhd dynamic"))
        f = qemu_image(dir, QStringLiteral("a.vhd"), {QStringLiteral("-O"), QStringLiteral("vpc")});
    else if (kind == QLatin1String("mp4 ffmpeg"))
        f = ffmpeg_clip(dir, QStringLiteral("f.mp4"), {"-c:v", "libx264", "-c:a", "aac", "-f", "mp4"});
    else if (kind == QLatin1String("mov ffmpeg"))
        f = ffmpeg_clip(dir, QStringLiteral("f.mov"), {"-c:v", "libx264", "-c:a", "aac", "-f", "mov"});
    else if (kind == QLatin1String("m4a ffmpeg"))
        f = ffmpeg_clip(dir, QStringLiteral("f.m4a"), {"-map", "1:a", "-c:a", "aac", "-f", "ipod"});
    else if (kind == QLatin1String("3gp ffmpeg"))
        f = ffmpeg_clip(dir, QStringLiteral("f.3gp"), {"-c:v", "libx264", "-c:a", "aac", "-f", "3gp"});
    else if (kind == QLatin1String("avif ffmpeg"))
        f = ffmpeg_clip(dir, QStringLiteral("f.avif"), {"-map", "0:v", "-frames:v", "1", "-c:v", "libaom-av1", "-cpu-used", "8", "-f", "avif"});
    else if (kind == QLatin1String("iso 9660")) {
        const QString out = path_in(dir, QStringLiteral("a.iso"));
        // -R and -J add Rock Ridge and Joliet names. The image holds the whole examples folder.
        f = run_and_read(QStringLiteral("genisoimage"), {QStringLiteral("-quiet"), QStringLiteral("-R"), QStringLiteral("-J"),
                         QStringLiteral("-o"), out, QStringLiteral("/usr/share/doc/zlib1g-dev/examples")}, out);
    } else if (kind == QLatin1String("c source"))
        f = system_file(zran_c, true);
    else if (kind == QLatin1String("csv"))
        f = system_file(QStringLiteral("/usr/share/distro-info/debian.csv"), true);
    else if (kind == QLatin1String("log"))
        f = text_head(QStringLiteral("/var/log/dpkg.log"), 40000);
    else if (kind == QLatin1String("eml") || kind == QLatin1String("mbox")) {
        f = python_mail(dir, kind == QLatin1String("mbox"));
        // Marked as text here, because python_mail goes through run_and_read, which does not set
        // text.
        f.text = true;
    } else if (kind == QLatin1String("nef") || kind == QLatin1String("arw") || kind == QLatin1String("dng") ||
               kind == QLatin1String("orf") || kind == QLatin1String("rw2") || kind == QLatin1String("cr2"))
        f = camera_raw(dir, kind);
    else
        return false;
    return true;
}

} // namespace

// Builds convert's arguments in this order: -size, the caller's extra settings, the pattern, an
// optional PNG define, then the output. For example, size 40x30, extra -seed 3 and pattern
// plasma:fractal run convert -size 40x30 -seed 3 plasma:fractal dir/a.jpg.
fixture_s make_picture(const QString &dir, const QString &pattern, const QString &name, const QString &size,
                       const QStringList &extra)
{
    const QString out = path_in(dir, name);
    // Settings such as -seed act on the pattern only when they come before it.
    QStringList args{QStringLiteral("-size"), size};
    args << extra << pattern;
    // ImageMagick stamps a PNG with the time it was made: without that the bytes, and with them
    // what lies between two fragments in a fixture, are the same on every run.
    if (name.endsWith(QLatin1String(".png")))
        args << QStringLiteral("-define") << QStringLiteral("png:exclude-chunks=date,time");
    args << out;
    return run_and_read(QStringLiteral("convert"), args, out);
}

// Gives other tests the file's box builder, with the same size rule: body length plus 8.
QByteArray iso_box(const char *type, const QByteArray &body) { return box(type, body); }

// A BMP of bytes bytes in total: random content whose first 54 bytes are cleared and then
// overwritten by a header stating 64x64 pixels, 24 bits, pixels from offset 54. bytes must be at
// least 54 for the memset. The size field at offset 2 records bytes as given; the stated image
// takes 54 + 64 * 64 * 3 = 12342 bytes, so anything beyond that is trailing random data.
QByteArray build_bmp(qsizetype bytes, uint32_t seed)
{
    QByteArray b = random_bytes(bytes, seed);
    std::memset(b.data(), 0, 54);
    b[0] = 'B';
    b[1] = 'M';
    qToLittleEndian<quint32>(quint32(bytes), b.data() + 2);
    qToLittleEndian<quint32>(54, b.data() + 10);
    qToLittleEndian<quint32>(40, b.data() + 14);
    qToLittleEndian<quint32>(64, b.data() + 18);
    qToLittleEndian<quint32>(64, b.data() + 22);
    qToLittleEndian<quint16>(1, b.data() + 26);
    qToLittleEndian<quint16>(24, b.data() + 28);
    return b;
}

// The same seed always gives the same bytes, so fixtures built from it do not change between runs.
// Each 32-bit draw fills a whole 4-byte word in host byte order, and each tail byte takes the low
// byte of one more draw. For n 10, two draws fill bytes 0 to 7 and two more give bytes 8 and 9.
QByteArray random_bytes(qsizetype n, uint32_t seed)
{
    std::mt19937 gen(seed);
    QByteArray b(n, 0);
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint32_t v = gen();
        std::memcpy(b.data() + i, &v, 4);
    }
    for (; i < n; ++i)
        b[i] = char(gen() & 0xFF);
    return b;
}

// Pairs a kind name, as make_fixture and more_fixtures take it, with the file extension tied to
// it. Several kinds share an extension, such as the five jpg kinds.
QList<QPair<QString, QString>> fixture_kinds()
{
    return {
        {"jpg", "jpg"}, {"jpg exif thumbnail", "jpg"}, {"jpg progressive", "jpg"}, {"jpg progressive, sectors of zeros", "jpg"}, {"jpg flat, uniform sectors", "jpg"}, {"png", "png"},
        {"gif", "gif"}, {"gif animated", "gif"}, {"bmp", "bmp"}, {"bmp3", "bmp"}, {"tif", "tif"},
        {"tif big-endian lzw", "tif"}, {"psd", "psd"}, {"pdf", "pdf"}, {"pdf incremental", "pdf"},
        {"zip", "zip"}, {"zip data descriptors", "zip"}, {"zip large directory", "zip"}, {"docx", "docx"}, {"xlsx", "xlsx"},
        {"pptx", "pptx"}, {"odt", "odt"}, {"ods", "ods"}, {"odp", "odp"}, {"epub", "epub"},
        {"jar", "jar"}, {"apk", "apk"}, {"doc", "doc"}, {"xls", "xls"}, {"ppt", "ppt"}, {"msg", "msg"},
        {"rtf", "rtf"}, {"mp3", "mp3"}, {"mp3 id3", "mp3"}, {"wav", "wav"}, {"avi", "avi"},
        {"mp4", "mp4"}, {"mov", "mov"}, {"m4a", "m4a"}, {"3gp", "3gp"}, {"mkv", "mkv"}, {"webm", "webm"},
        {"flac", "flac"}, {"ogg", "ogg"}, {"7z", "7z"}, {"rar4", "rar"}, {"rar5", "rar"}, {"gz", "gz"},
        {"sqlite", "sqlite"}, {"exe", "exe"}, {"dll", "dll"}, {"mpeg-1 ps", "mpg"}, {"dvd vob", "mpg"},
        {"mpeg-ts", "ts"}, {"sh script", "sh"}, {"python script", "py"}, {"html", "html"}, {"xml", "xml"},
        {"svg", "svg"}, {"elf executable", "elf"}, {"elf library", "elf"}, {"truetype font", "ttf"}, {"xz", "xz"}, {"xz blocks, stored chunks, sha-256", "xz"},
        {"webp", "webp"}, {"bz2", "bz2"}, {"zstd", "zst"}, {"tar", "tar"}, {"cab", "cab"}, {"flv", "flv"},
        {"wmv", "wmv"}, {"wma", "wma"}, {"aac adts", "aac"}, {"midi", "mid"}, {"ppm", "ppm"}, {"pgm", "pgm"},
        {"pbm", "pbm"}, {"ico", "ico"}, {"xcf", "xcf"}, {"qcow2", "qcow2"}, {"vmdk", "vmdk"},
        {"vmdk stream-optimized", "vmdk"}, {"vhd dynamic", "vhd"}, {"c source", "c"}, {"csv", "csv"},
        {"log", "log"}, {"eml", "eml"}, {"mbox", "mbox"}, {"nef", "nef"}, {"arw", "arw"}, {"dng", "dng"},
        {"orf", "orf"}, {"rw2", "rw2"}, {"cr2", "cr2"}, {"cur", "cur"}, {"iso 9660", "iso"},
        {"mp4 ffmpeg", "mp4"}, {"mov ffmpeg", "mov"}, {"m4a ffmpeg", "m4a"}, {"3gp ffmpeg", "3gp"}, {"avif ffmpeg", "avif"},
    };
}

// Dispatches in three stages: the chain of tests here, then more_fixtures, then exe and dll. A
// kind none of them knows comes back with no bytes and an unknown-fixture skip.
fixture_s make_fixture(const QString &kind, const QString &dir)
{
    const QString gradient = QStringLiteral("gradient:red-blue");
    // -seed 3 comes before plasma:fractal, so the random fractal is the same on every run.
    if (kind == QLatin1String("jpg"))
        return convert_image(dir, QStringLiteral("plasma:fractal"), QStringLiteral("a.jpg"), {QStringLiteral("-seed"), QStringLiteral("3")});
    if (kind == QLatin1String("jpg progressive"))
        return convert_image(dir, gradient, QStringLiteral("p.jpg"), {QStringLiteral("-interlace"), QStringLiteral("Plane")});
    // At 1200x900 and quality 95 this picture is far larger than the 40x30 default.
    if (kind == QLatin1String("jpg progressive, sectors of zeros")) // refinement scans of a smooth picture
        return make_picture(dir, QStringLiteral("gradient:white-black"), QStringLiteral("pz.jpg"), QStringLiteral("1200x900"),
                            {QStringLiteral("-interlace"), QStringLiteral("Plane"), QStringLiteral("-quality"), QStringLiteral("95")});
    if (kind == QLatin1String("jpg flat, uniform sectors")) // looks cut until it is decoded
        return make_picture(dir, QStringLiteral("xc:white"), QStringLiteral("flat.jpg"), QStringLiteral("1200x900"),
                            {QStringLiteral("-quality"), QStringLiteral("95")});
    // Two convert runs: a gradient for the outer picture and plain green for the thumbnail. If
    // either fails, that fixture is returned with its skip reason.
    if (kind == QLatin1String("jpg exif thumbnail")) {
        const fixture_s outer = convert_image(dir, gradient, QStringLiteral("outer.jpg"));
        const fixture_s thumb = convert_image(dir, QStringLiteral("xc:green"), QStringLiteral("thumb.jpg"));
        if (outer.bytes.isEmpty() || thumb.bytes.isEmpty())
            return outer.bytes.isEmpty() ? outer : thumb;
        return bytes(build_jpeg_with_thumbnail(outer.bytes, thumb.bytes));
    }
    if (kind == QLatin1String("png"))
        return convert_image(dir, gradient, QStringLiteral("a.png"));
    if (kind == QLatin1String("gif"))
        return convert_image(dir, gradient, QStringLiteral("a.gif"));
    if (kind == QLatin1String("gif animated")) {
        const QString out = path_in(dir, QStringLiteral("anim.gif"));
        // Three 20x20 frames, red, blue and green; -loop 0 makes the GIF repeat without end.
        return run_and_read(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("20x20"),
                            QStringLiteral("xc:red"), QStringLiteral("xc:blue"), QStringLiteral("xc:green"),
                            QStringLiteral("-loop"), QStringLiteral("0"), out}, out);
    }
    if (kind == QLatin1String("bmp"))
        return convert_image(dir, gradient, QStringLiteral("a.bmp"));
    if (kind == QLatin1String("bmp3"))
        return convert_image(dir, gradient, QStringLiteral("bmp3:b3.bmp"));
    if (kind == QLatin1String("tif")) {
        fixture_s f = convert_image(dir, gradient, QStringLiteral("a.tif"));
        return f;
    }
    if (kind == QLatin1String("tif big-endian lzw"))
        return convert_image(dir, QStringLiteral("plasma:"), QStringLiteral("b.tif"),
                             {QStringLiteral("-endian"), QStringLiteral("MSB"), QStringLiteral("-compress"), QStringLiteral("lzw")});
    if (kind == QLatin1String("psd"))
        return convert_image(dir, gradient, QStringLiteral("a.psd"));
    if (kind == QLatin1String("pdf"))
        return bytes(build_pdf(false));
    if (kind == QLatin1String("pdf incremental"))
        return bytes(build_pdf(true));

    // Python source for 10240 bytes, the values 0 to 255 repeated 40 times, used as entry data in
    // several archives.
    const QString filler = QStringLiteral("bytes(range(256))*40");
    if (kind == QLatin1String("zip"))
        return python_zip(dir, QStringLiteral("a.zip"), QStringLiteral("[('a.txt',b'hello '*500,False),('b.bin',%1,True)]").arg(filler), false);
    if (kind == QLatin1String("zip data descriptors"))
        return python_zip(dir, QStringLiteral("dd.zip"), QStringLiteral("[('a.txt',b'hello '*500,False),('PK.bin',b'PK\\x03\\x04'*300,False)]"), true);
    if (kind == QLatin1String("zip large directory")) // the directory spans several of the walker's reads
        return python_zip(dir, QStringLiteral("many.zip"),
                          QStringLiteral("[('folder/entry-%05d.txt'%i,b'x'*(i%7),True) for i in range(12000)]"), false);
    if (kind == QLatin1String("docx") || kind == QLatin1String("xlsx") || kind == QLatin1String("pptx")) {
        // The three Office kinds share one layout: content types, relationships and one main part,
        // whose path depends on the kind.
        const QString folder = kind == QLatin1String("docx") ? QStringLiteral("word/document.xml")
                             : kind == QLatin1String("xlsx") ? QStringLiteral("xl/workbook.xml")
                                                             : QStringLiteral("ppt/presentation.xml");
        return python_zip(dir, QStringLiteral("o.") + kind,
                          QStringLiteral("[('[Content_Types].xml',b'<Types/>'*50,False),('_rels/.rels',b'<r/>',False),('%1',b'<x/>'*300,False)]").arg(folder), false);
    }
    if (kind == QLatin1String("odt") || kind == QLatin1String("ods") || kind == QLatin1String("odp") || kind == QLatin1String("epub")) {
        const QString mime = kind == QLatin1String("odt") ? QStringLiteral("application/vnd.oasis.opendocument.text")
                           : kind == QLatin1String("ods") ? QStringLiteral("application/vnd.oasis.opendocument.spreadsheet")
                           : kind == QLatin1String("odp") ? QStringLiteral("application/vnd.oasis.opendocument.presentation")
                                                          : QStringLiteral("application/epub+zip");
        // mimetype is the first entry and is stored, holding the kind's media type as plain bytes,
        // as these formats expect of that entry.
        return python_zip(dir, QStringLiteral("d.") + kind,
                          QStringLiteral("[('mimetype',b'%1',True),('content.xml',b'<c/>'*400,False),('META-INF/manifest.xml',b'<m/>',False)]").arg(mime), false);
    }
    if (kind == QLatin1String("jar"))
        return python_zip(dir, QStringLiteral("a.jar"), QStringLiteral("[('META-INF/MANIFEST.MF',b'Manifest-Version: 1.0\\n',False),('A.class',%1,False)]").arg(filler), false);
    if (kind == QLatin1String("apk"))
        return python_zip(dir, QStringLiteral("a.apk"), QStringLiteral("[('AndroidManifest.xml',%1,False),('classes.dex',b'dex\\n035'*100,False),('META-INF/MANIFEST.MF',b'M',False)]").arg(filler), false);
    // Compound files with one regular stream each, of 9000, 5000, 7000 and 4200 bytes; see
    // build_ole.
    if (kind == QLatin1String("doc"))
        return bytes(build_ole(u"WordDocument", 9000));
    if (kind == QLatin1String("xls"))
        return bytes(build_ole(u"Workbook", 5000));
    if (kind == QLatin1String("ppt"))
        return bytes(build_ole(u"PowerPoint Document", 7000));
    if (kind == QLatin1String("msg"))
        return bytes(build_ole(u"__substg1.0_0037001F", 4200));
    if (kind == QLatin1String("rtf"))
        return bytes(build_rtf());

    if (kind == QLatin1String("mp3") || kind == QLatin1String("mp3 id3")) {
        // The id3 variant writes t.mp3, so both variants can sit in dir together; it also adds an
        // ID3v2 tag titled Tone.
        const QString out = path_in(dir, kind == QLatin1String("mp3") ? QStringLiteral("a.mp3") : QStringLiteral("t.mp3"));
        QStringList args{QStringLiteral("--quiet")};
        if (kind == QLatin1String("mp3 id3"))
            args << QStringLiteral("--add-id3v2") << QStringLiteral("--tt") << QStringLiteral("Tone");
        args << make_wav(dir) << out;
        return run_and_read(QStringLiteral("lame"), args, out);
    }
    if (kind == QLatin1String("wav")) {
        fixture_s f;
        // Reads the shared tone.wav as it is; the skip names python3 because python3 wrote that
        // file.
        f.bytes = test_read_file(make_wav(dir));
        if (f.bytes.isEmpty())
            f.skip = QStringLiteral("python3 could not write a WAV file");
        return f;
    }
    if (kind == QLatin1String("avi"))
        return bytes(build_avi());
    // The four MP4-family kinds differ only in the brand written into ftyp.
    if (kind == QLatin1String("mp4"))
        return bytes(build_mp4("isom"));
    if (kind == QLatin1String("mov"))
        return bytes(build_mp4("qt  "));
    if (kind == QLatin1String("m4a"))
        return bytes(build_mp4("M4A "));
    if (kind == QLatin1String("3gp"))
        return bytes(build_mp4("3gp5"));
    if (kind == QLatin1String("flac")) {
        const QString out = path_in(dir, QStringLiteral("a.flac"));
        return run_and_read(QStringLiteral("flac"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), out, make_wav(dir)}, out);
    }
    if (kind == QLatin1String("ogg")) {
        const QString out = path_in(dir, QStringLiteral("a.ogg"));
        return run_and_read(QStringLiteral("oggenc"), {QStringLiteral("-Q"), QStringLiteral("-o"), out, make_wav(dir)}, out);
    }
    if (kind == QLatin1String("mkv") || kind == QLatin1String("webm")) {
        // mkvmerge remuxes the Ogg file, so the ogg fixture is made first. It leaves a.ogg in dir,
        // the path used below, and its skip is passed on if it failed.
        const fixture_s ogg = make_fixture(QStringLiteral("ogg"), dir);
        if (ogg.bytes.isEmpty())
            return ogg;
        const QString out = path_in(dir, QStringLiteral("a.") + kind);
        QStringList args{QStringLiteral("-q")};
        if (kind == QLatin1String("webm"))
            args << QStringLiteral("--webm");
        args << QStringLiteral("-o") << out << path_in(dir, QStringLiteral("a.ogg"));
        return run_and_read(QStringLiteral("mkvmerge"), args, out);
    }
    if (kind == QLatin1String("7z")) {
        const QString out = path_in(dir, QStringLiteral("a.7z"));
        // 7z a adds to an existing archive, so the old one is removed to keep a single entry.
        QFile::remove(out);
        return run_and_read(QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-bd"), out, make_wav(dir)}, out);
    }
    if (kind == QLatin1String("rar4"))
        return bytes(build_rar4());
    if (kind == QLatin1String("rar5"))
        return bytes(build_rar5());
    if (kind == QLatin1String("gz")) {
        const QString out = path_in(dir, QStringLiteral("tone.wav.gz"));
        QFile::remove(out);
        // gzip writes tone.wav.gz beside its input, which is out. -k keeps tone.wav for other
        // kinds, and -f overwrites an earlier .gz.
        return run_and_read(QStringLiteral("gzip"), {QStringLiteral("-k"), QStringLiteral("-f"), make_wav(dir)}, out);
    }
    if (kind == QLatin1String("sqlite")) {
        const QString out = path_in(dir, QStringLiteral("a.sqlite"));
        // On an existing database, create table t would fail, so the file is removed first.
        QFile::remove(out);
        // One row holds a 3000-byte random blob and the other a short text.
        return run_and_read(QStringLiteral("sqlite3"), {out, QStringLiteral(
            "create table t(a,b); insert into t values(1,randomblob(3000)); insert into t values(2,'x');")}, out);
    }
    if (kind == QLatin1String("mpeg-1 ps"))
        return ffmpeg_clip(dir, QStringLiteral("a.mpg"), {"-c:v", "mpeg1video", "-c:a", "mp2", "-f", "mpeg"});
    if (kind == QLatin1String("dvd vob"))
        return ffmpeg_clip(dir, QStringLiteral("a.vob"), {"-target", "pal-dvd", "-s", "160x120"});
    if (kind == QLatin1String("mpeg-ts"))
        return ffmpeg_clip(dir, QStringLiteral("a.ts"), {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"});
    if (kind == QLatin1String("sh script"))
        return system_file(QStringLiteral("/usr/bin/which.debianutils"), true);
    if (kind == QLatin1String("python script"))
        return system_file(QStringLiteral("/usr/bin/py3compile"), true);
    if (kind == QLatin1String("html"))
        return system_file(QStringLiteral("/usr/share/doc/base-passwd/users-and-groups.html"), true);
    if (kind == QLatin1String("xml"))
        return system_file(QStringLiteral("/etc/ImageMagick-6/policy.xml"), true);
    if (kind == QLatin1String("svg"))
        return system_file(QStringLiteral("/usr/share/desktop-base/lines-theme/login/background-nologo.svg"), true);
    if (kind == QLatin1String("xz")) { // the font compressed: real data, several blocks' worth
        const QString out = path_in(dir, QStringLiteral("font.xz"));
        // The script reads argv[1] and writes argv[2]; lzma.compress writes the .xz container by
        // default.
        const QString script = QStringLiteral("import lzma,sys\nopen(sys.argv[2],'wb').write(lzma.compress(open(sys.argv[1],'rb').read()))\n");
        return run_and_read(QStringLiteral("python3"), {QStringLiteral("-c"), script,
                            QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), out}, out);
    }
    if (kind == QLatin1String("xz blocks, stored chunks, sha-256")) { // random data is stored, not packed
        const QString out = path_in(dir, QStringLiteral("blocks.xz"));
        // 150000 random bytes from seed 1, followed by the font, go through xz with 65536-byte
        // blocks. The random part alone fills two full blocks and part of a third, since 2 * 65536
        // = 131072 is less than 150000. The pipeline runs under sh, so the output path is put in
        // single quotes.
        const QString script = QStringLiteral(
            "python3 -c \"import random,sys; sys.stdout.buffer.write(random.Random(1).randbytes(150000)"
            "+open('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf','rb').read())\" | "
            "xz --block-size=65536 --check=sha256 -T2 -c > '%1'").arg(out);
        return run_and_read(QStringLiteral("sh"), {QStringLiteral("-c"), script}, out);
    }
    if (kind == QLatin1String("elf executable"))
        return system_file(QStringLiteral("/usr/bin/true"), false);
    if (kind == QLatin1String("elf library"))
        return system_file(QStringLiteral("/usr/lib/x86_64-linux-gnu/libz.so.1"), false);
    if (kind == QLatin1String("truetype font"))
        return system_file(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), false);
    // The declaration inside the if keeps f local to this check; more_fixtures fills it only when
    // it knows the kind.
    if (fixture_s f; more_fixtures(kind, dir, f))
        return f;
    if (kind == QLatin1String("exe"))
        return bytes(build_pe(false));
    if (kind == QLatin1String("dll"))
        return bytes(build_pe(true));
    // Reached for any kind that no stage handles; the empty bytes and the skip text let the caller
    // skip.
    fixture_s none;
    none.skip = QStringLiteral("unknown fixture ") + kind;
    return none;
}

// Scans image from memory with the given number of threads. It returns one carved_s for each
// callback call, in call order.
QList<carved_s> carve_memory(const QByteArray &image, int threads)
{
    QList<carved_s> found;
    sc_scan_params params;
    params.threads = threads;
    params.user = &found;
    // callback appends a new entry, while partial_callback and gap_callback change the last one.
    // They therefore assume at least one entry has been appended before they are called.
    params.callback = [](void *user, const char *ext, int64_t offset, int64_t size) {
        static_cast<QList<carved_s> *>(user)->append({QByteArray(ext), offset, size});
    };
    params.partial_callback = [](void *user) { static_cast<QList<carved_s> *>(user)->last().partial = true; };
    params.gap_callback = [](void *user, int64_t from, int64_t to) {
        carved_s &last = static_cast<QList<carved_s> *>(user)->last();
        last.gap_from = from;
        last.gap_to = to;
    };
    memory_source_c source(image);
    sc_scan_source(&params, source);
    return found;
}

// Lays out boxes as ftyp, free, mdat, then moov after the media data. Sizes: ftyp 28 (brand,
// 0x200, three compatible brands), free 16, mdat 3008, moov 216 (mvhd 108 plus trak 100 holding
// tkhd 92), 3268 bytes in all. The mvhd and tkhd bodies are filler bytes of 1 and 2. brand must
// point at 4 chars.
QByteArray build_mp4(const char *brand)
{
    const QByteArray ftyp = box("ftyp", QByteArray(brand, 4) + be32(0x200) + QByteArray("isomiso2mp41", 12));
    const QByteArray moov = box("moov", box("mvhd", QByteArray(100, 1)) + box("trak", box("tkhd", QByteArray(84, 2))));
    const QByteArray mdat = box("mdat", random_bytes(3000, 77));
    return ftyp + box("free", QByteArray(8, 0)) + mdat + moov;
}

// RIFF and LIST sizes are little-endian and count only what follows them. movi is 4 + 4 + 4 + 2000
// = 2012 bytes and hdrl is 4 + 64 = 68, so the RIFF body is 4 + (8 + 68) + (8 + 2012) = 2100 bytes
// and the file is 2108.
QByteArray build_avi()
{
    const QByteArray hdrl = QByteArray("hdrl") + box("avih", QByteArray(56, 0));
    QByteArray list = QByteArray("LIST") + le32(uint32_t(hdrl.size())) + hdrl;
    const QByteArray movi = QByteArray("movi") + QByteArray("00dc") + le32(2000) + random_bytes(2000, 5);
    list += QByteArray("LIST") + le32(uint32_t(movi.size())) + movi;
    const QByteArray body = QByteArray("AVI ") + list;
    return QByteArray("RIFF") + le32(uint32_t(body.size())) + body;
}

// Layout: the 7-byte signature, a 13-byte block of type 0x73, a 40-byte block of type 0x74 for
// tone.wav followed by 1500 random data bytes, and a 7-byte block of type 0x7B, giving 1567 bytes.
// Each block keeps its type at offset 2 and its header size at offset 5.
QByteArray build_rar4()
{
    QByteArray b("Rar!\x1A\x07\x00", 7);
    QByteArray main(13, 0); // archive header
    main[2] = char(0x73);
    put16le(main, 5, 13);
    b += main;
    const QByteArray name("tone.wav");
    const QByteArray data = random_bytes(1500, 9);
    // 32 fixed bytes then the name: packed size at 7 and unpacked size at 11, both 1500, and the
    // name length at 26. The header size is 32 + 8 = 40.
    QByteArray file(32 + name.size(), 0);
    file[2] = char(0x74);
    put16le(file, 3, 0x8000);
    put16le(file, 5, uint16_t(file.size()));
    put32le(file, 7, uint32_t(data.size()));
    put32le(file, 11, uint32_t(data.size()));
    put16le(file, 26, uint16_t(name.size()));
    file.replace(32, name.size(), name);
    b += file + data;
    QByteArray end(7, 0);
    end[2] = char(0x7B);
    put16le(end, 5, 7);
    return b + end;
}

QByteArray build_rar5()
{
    QByteArray b("Rar!\x1A\x07\x01\x00", 8);
    // Each block is four zero bytes, a one-byte header size, then type, flags, an optional data
    // size and fields. The size byte is a valid one-byte vint only while the header is under 128
    // bytes. Flag 2 adds the data size as a two-byte vint: 1200 gives 0x80 | 48 = 0xB0, then 1200
    // >> 7 = 9, since 9 * 128 + 48 = 1200. The second byte has no continuation bit, so data must
    // stay under 16384.
    auto block = [](uint8_t type, uint8_t flags, const QByteArray &fields, qsizetype data) {
        QByteArray h;
        h += char(type);
        h += char(flags);
        if (flags & 2) { // data size as a two-byte vint
            h += char(0x80 | (data & 0x7F));
            h += char(data >> 7);
        }
        h += fields;
        QByteArray out(4, 0);
        out += char(h.size());
        return out + h;
    };
    b += block(1, 0, QByteArray(1, 0), 0);
    const QByteArray data = random_bytes(1200, 21);
    // The file block's header is 16 bytes: type, flags, two size bytes and 12 bytes of fields
    // ending in tone.wav. The 1200 data bytes follow it.
    b += block(2, 2, QByteArray("\x00\x00\x00\x08tone.wav", 12), data.size()) + data;
    b += block(5, 0, QByteArray(1, 0), 0);
    return b;
}

// A 0x400-byte header area followed by random data for two sections: .text at 0x400 for 0x600
// bytes and .data at 0xA00 for 0x400. The file therefore ends at 0xE00, exactly where the appended
// 0x600 + 0x400 bytes end. dll changes only one COFF header field and the random seed.
QByteArray build_pe(bool dll)
{
    QByteArray b(0x400, 0);
    b[0] = 'M';
    b[1] = 'Z';
    // Offset 0x3C points at the PE signature at 0x80. The COFF header follows at 0x84, and the
    // optional header starts 20 bytes after that.
    put32le(b, 0x3C, 0x80);
    b.replace(0x80, 4, QByteArray("PE\0\0", 4));
    const qsizetype coff = 0x84;
    put16le(b, coff, 0x8664);
    put16le(b, coff + 2, 2);
    put16le(b, coff + 16, 240);
    put16le(b, coff + 18, dll ? 0x2022 : 0x0022);
    const qsizetype opt = coff + 20;
    put16le(b, opt, 0x20B);
    put32le(b, opt + 60, 0x400); // size of headers
    put32le(b, opt + 108, 16);   // number of data directories
    // Section headers start right after the 240-byte optional header declared at coff + 16, and
    // each is 40 bytes long.
    const qsizetype sections = opt + 240;
    const char *names[2] = {".text", ".data"};
    const uint32_t at[2] = {0x400, 0xA00}, sizes[2] = {0x600, 0x400};
    for (int i = 0; i < 2; ++i) {
        const qsizetype s = sections + 40 * i;
        // Names are copied without their terminator; the zeroed buffer pads them to 8 bytes.
        b.replace(s, qsizetype(strlen(names[i])), names[i]);
        put32le(b, s + 16, sizes[i]);
        put32le(b, s + 20, at[i]);
    }
    b += random_bytes(0x600 + 0x400, dll ? 31 : 32);
    return b;
}

QByteArray build_ole(const char16_t *stream_name, int stream_bytes)
{
    // Sectors: 0 FAT, 1 directory, 2.. the stream (a regular stream, not in the mini stream).
    const int ssz = 512;
    // Rounds up to whole 512-byte sectors, so 9000 bytes take 18 sectors (9216 bytes). The file is
    // the header, then the FAT in sector 0, the directory in sector 1 and the stream from sector
    // 2. Every caller's size, 4200 to 9000, reaches the 4096-byte cutoff written at offset 56.
    const int stream_sectors = (stream_bytes + ssz - 1) / ssz;
    QByteArray header(ssz, 0);
    header.replace(0, 8, QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    put16le(header, 24, 0x3E);
    put16le(header, 26, 3);
    put16le(header, 28, 0xFFFE);
    put16le(header, 30, 9);
    put16le(header, 32, 6);
    put32le(header, 44, 1);          // FAT sectors
    put32le(header, 48, 1);          // first directory sector
    put32le(header, 56, 4096);       // mini stream cutoff
    put32le(header, 60, 0xFFFFFFFE); // no mini FAT
    put32le(header, 68, 0xFFFFFFFE); // no DIFAT sectors
    // Only the first of the header's 109 FAT-location slots is used, naming sector 0.
    for (int i = 0; i < 109; ++i)
        put32le(header, 76 + 4 * i, i == 0 ? 0 : 0xFFFFFFFF);
    QByteArray fat(ssz, char(0xFF));
    put32le(fat, 0, 0xFFFFFFFD);
    put32le(fat, 4, 0xFFFFFFFE);
    // Chains the stream's sectors: entry 2 + i points at 3 + i and the last entry ends the chain.
    // With 18 sectors, entries 2 to 18 point onward and entry 19 ends it. The one FAT sector has
    // 128 entries, so stream_sectors can be at most 126.
    for (int i = 0; i < stream_sectors; ++i)
        put32le(fat, 4 * (2 + i), i + 1 < stream_sectors ? uint32_t(3 + i) : 0xFFFFFFFE);
    QByteArray dir(ssz, 0);
    // Writes directory entry n at 128 * n: the name as UTF-16 units, its length in bytes including
    // the terminator (Root Entry gives 2 * 11 = 22), the type, no siblings, a child only for the
    // root (entry 1), the start sector and the size.
    auto entry = [&dir](int n, const char16_t *name, uint8_t type, uint32_t start, uint32_t size) {
        const qsizetype e = 128 * n;
        int len = 0;
        for (; name[len]; ++len)
            put16le(dir, e + 2 * len, name[len]);
        put16le(dir, e + 64, uint16_t(2 * (len + 1)));
        dir[e + 66] = char(type);
        put32le(dir, e + 68, 0xFFFFFFFF);
        put32le(dir, e + 72, 0xFFFFFFFF);
        put32le(dir, e + 76, n == 0 ? 1 : 0xFFFFFFFF);
        put32le(dir, e + 116, start);
        put32le(dir, e + 120, size);
    };
    entry(0, u"Root Entry", 5, 0xFFFFFFFE, 0);
    entry(1, stream_name, 2, 2, uint32_t(stream_bytes));
    // Random content fills every sector of the stream; only the first stream_bytes of it count as
    // stream data.
    QByteArray stream = random_bytes(stream_sectors * ssz, 55);
    return header + fat + dir + stream;
}

// A two-object PDF with one xref section and trailer. With incremental, a third object is appended
// along with its own xref section and a trailer whose /Prev repeats the earlier startxref value,
// so the file has two %%EOF lines.
QByteArray build_pdf(bool incremental)
{
    QByteArray pdf("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"
                   "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                   "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
                   "xref\n0 3\n0000000000 65535 f \n0000000015 00000 n \n0000000064 00000 n \n"
                   "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n115\n%%EOF\n");
    if (incremental)
        pdf += "3 0 obj\n<< /Producer (update) >>\nendobj\n"
               "xref\n3 1\n0000000200 00000 n \ntrailer\n<< /Size 4 /Root 1 0 R /Prev 115 >>\n"
               "startxref\n260\n%%EOF\n";
    return pdf;
}

QByteArray build_rtf()
{
    // The groups balance only when the escaped braces count as text; counting them as braces would
    // break the nesting. A \* group is included as well.
    return QByteArray("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times;}}\n"
                      "{\\pard Braces \\{ and \\} are text, so is \\\\.\\par}\n"
                      "{\\*\\generator test;}\\par\n}\n");
}

// Puts the APP1 segment right after the outer picture's first two bytes, its SOI marker.
QByteArray build_jpeg_with_thumbnail(const QByteArray &outer, const QByteArray &thumbnail)
{
    // An APP1 segment holding a complete JPEG, right after SOI, as cameras write EXIF thumbnails.
    QByteArray payload = QByteArray("Exif\0\0", 6) + thumbnail;
    QByteArray app1("\xFF\xE1", 2);
    // The length is big-endian and counts itself plus the payload: a 1000-byte thumbnail gives a
    // payload of 1006, a length of 1008 and the bytes FF E1 03 F0. As a 16-bit field it allows a
    // thumbnail of at most 65535 - 2 - 6 = 65527 bytes.
    const int len = int(payload.size()) + 2;
    app1 += char(len >> 8);
    app1 += char(len & 0xFF);
    return outer.left(2) + app1 + payload + outer.mid(2);
}
