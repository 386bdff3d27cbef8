/*
 * Helpers for the window tests. A warning recorder takes over the global warning box hook for its
 * lifetime and answers each box from a queue. Mouse helpers build events with Qt's usual button
 * fields. Builders make volume and drive lists whose first item is a default-constructed header. A
 * loader writes a two-section language file and loads its English texts.
 */
#include "gui_fixture.h"

#include "app/translations.h"

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QWidget>

warning_recorder_c::warning_recorder_c(int default_answer) : fallback(default_answer)
{
    // The lambda captures this, so the hook is only valid while the recorder lives. Each box is
    // recorded, then answered with the oldest queued button, or with fallback once the queue is
    // empty.
    warning_box_hook = [this](const warning_request_s &r) {
        requests.append(r);
        return answers.isEmpty() ? fallback : answers.takeFirst();
    };
}

// Clearing the hook keeps later warning boxes from calling into a destroyed recorder. A second
// recorder overwrites the first one's hook, and destroying either recorder clears it.
warning_recorder_c::~warning_recorder_c() { warning_box_hook = nullptr; }

QStringList warning_recorder_c::keys() const
{
    QStringList out;
    for (const warning_request_s &r : requests)
        out.append(r.key);
    return out;
}

void send_mouse(QWidget *w, int type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    const QPointF global = w->mapToGlobal(QPointF(pos));
    // On press and double-click the held-buttons mask includes the pressed button, as Qt reports
    // it. On release the mask stays as passed, which defaults to no buttons.
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)
        buttons |= button;
    // Move events carry no triggering button, only the held mask.
    if (type == QEvent::MouseMove)
        button = Qt::NoButton;
    QMouseEvent event(QEvent::Type(type), QPointF(pos), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

void click_at(QWidget *w, QPoint pos)
{
    send_mouse(w, QEvent::MouseButtonPress, pos);
    send_mouse(w, QEvent::MouseButtonRelease, pos);
}

volume_item_s make_volume(const QString &device, const QString &label, const QString &mount,
                          uint64_t total, uint64_t free_bytes, const QString &fs)
{
    volume_item_s v;
    v.device_name = device;
    v.volume_name = device;
    v.label = label;
    v.mount_point = mount;
    v.total_bytes = total;
    v.free_bytes = free_bytes;
    v.file_system = fs;
    return v;
}

QList<volume_item_s> sample_volumes()
{
    // The second volume has 2 of 8 GiB free and the default file system. The third has no label,
    // uses the device as its mount point, and has 0 bytes free on NTFS.
    return {volume_item_s{},
            make_volume(QStringLiteral("/dev/sdb1"), QStringLiteral("USB"), QStringLiteral("/media/usb"),
                        8 * GiB, 2 * GiB),
            make_volume(QStringLiteral("/dev/sdc1"), QString(), QStringLiteral("/dev/sdc1"), 4 * GiB, 0,
                        QStringLiteral("NTFS"))};
}

drive_item_s make_drive(const QString &path, uint64_t size)
{
    drive_item_s d;
    d.device_path = path;
    d.size_bytes = size;
    auto g = std::make_shared<disk_geometry_s>();
    g->bytes_per_sector = 512;
    d.geometry = g;
    return d;
}

QList<drive_item_s> sample_drives(int count)
{
    // With count 2 this gives the header, then /dev/sda at 100 GiB and /dev/sdb at 200 GiB.
    QList<drive_item_s> list{drive_item_s{}};
    for (int i = 0; i < count; ++i)
        list.append(make_drive(QStringLiteral("/dev/sd%1").arg(QChar(u'a' + i)), (i + 1) * 100 * GiB));
    return list;
}

void load_test_language(const QString &dir)
{
    const QString path = dir + QStringLiteral("/language.ini");
    QFile f(path);
    // If the file cannot be opened, the path is still set and loaded below.
    if (f.open(QIODevice::WriteOnly)) {
        f.write("[English]\n"
                "local_disk=\"Local Disk\"\n"
                "recovery_free=\" free of \"\n"
                "volume_free_unknown=\"%1, free space unknown\"\n"
                "image_too_small=\"%1 holds only %2 bytes\"\n"
                "startup_warning=\"Still looking for disks.\"\n"
                "menu_help=\"Help\"\n"
                "menu_exit=\"Exit\"\n"
                "[Deutsch]\n"
                "local_disk=\"Lokaler Datenträger\"\n");
        f.close();
    }
    set_language_file(path);
    translations.clear();
    current_language_index = 0;
    load_language(QStringLiteral("English"), true);
}
