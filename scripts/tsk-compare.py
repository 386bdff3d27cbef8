#!/usr/bin/env python3
"""Differential test of the quick scans against The Sleuth Kit over random disk histories.

From a seed this makes a volume (FAT12/16/32 at several cluster sizes with mtools, exFAT with
exfat-fuse and NTFS with ntfs-3g on a loop device, ext2/3/4 at 1 and 4 KiB blocks through the
kernel driver), plays a random history on it through the real tools (folders made, real files
of varied size copied into several folders in turn, folders grown and shrunk, files and whole
trees deleted, new files copied over the freed space), then recovers every deleted file with
fls/icat and with vornrecovery-cli and compares both with the files that were deleted. On
ext2/3/4, where fls lists deleted files without their blocks, the peers are ext4magic -r and
extundelete --restore-all instead (a file counts for them when either recovers it).

  tsk-compare.py --cli build/bin/vornrecovery-cli --fs fat16 --seed 7
  tsk-compare.py --cli ... --fs all --seeds 0-99          # a campaign: totals at the end

With --more, histories also take constructions a plain history lacks (each on the file systems
that have it): files and folders moved or renamed before they are deleted, entries deleted as
writers do that mark them with 0 instead of 0xE5 (FAT, last in a history), hard links (ext, NTFS),
sparse files whose data lies past the volume's size (ext), temporary files written with O_DIRECT
and removed within one journal commit (ext), volumes copied while mounted after a commit,
before the kernel wrote the blocks back (ext; the copy is what is scanned), named streams written
over the clusters of files just deleted (NTFS), and a FAT volume filled to its end and emptied
again, so that later files wrap round the volume's end. Without it the histories of a seed stay
what they were.

A file counts as exact when a recovered file has its bytes, with long name when that file also
has its name, at path when it has its whole path. The exit status is 1 when a seed shows a
loss: a file TSK recovers exact that we do not, or one TSK names in full that we do not (and with
--whole-wrong-is-loss one we list as whole at its path but write other bytes for; such files are
always printed and counted).
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

FILE_SYSTEMS = ["fat12", "fat16", "fat32", "exfat", "ntfs", "ext2", "ext3", "ext4"]
WORDS = ["Holiday", "photo", "Report", "draft", "Music", "track", "notes", "Scan", "copy",
         "final", "Budget", "IMG", "letter", "Backup", "data", "Sommer", "élan", "v2"]
EXTS = [".jpg", ".png", ".txt", ".pdf", ".bin", ".doc", ".mp3", ".gz"]


def run(cmd, check=True, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if check and r.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(cmd), r.stderr.decode(errors="replace")))
    return r


def sample_files():
    """Real files to copy: pictures, documents and archives that come with the system."""
    found = []
    for root in ("/usr/share/pixmaps", "/usr/share/icons", "/usr/share/doc", "/usr/share/common-licenses"):
        for d, _, names in os.walk(root):
            for n in names:
                p = os.path.join(d, n)
                if os.path.isfile(p) and not os.path.islink(p):
                    found.append(p)
            if len(found) > 4000:
                break
    found.sort()
    return found


class History:
    """A random history of folders and files; every file's bytes are unique."""

    def __init__(self, rng, samples, fs):
        self.rng = rng
        self.samples = samples
        self.fs = fs
        self.dirs = [""]          # live folders ("" is the root)
        self.live = {}            # path -> bytes
        self.deleted = {}         # path -> bytes of files deleted
        self.count = 0
        self.sparse_done = False
        self.wrapped = False
        self.zero_marks = False

    def name(self, ext=True):
        r = self.rng
        self.count += 1
        parts = [r.choice(WORDS) for _ in range(r.randint(1, 4))]
        if self.fs.startswith("fat") and r.random() < 0.2:
            return ("F%05d" % self.count) + (r.choice([".TXT", ".BIN", ".JPG"]) if ext else "")
        stem = " ".join(parts) + " %d" % self.count
        return stem + (r.choice(EXTS) if ext else "")

    def content(self):
        r = self.rng
        kind = r.random()
        if kind < 0.05:
            return b""
        small = self.fs == "fat12"  # a few MiB: larger files would fill it at once
        if kind < 0.6 and self.samples:
            with open(r.choice(self.samples), "rb") as f:
                data = f.read(r.choice([4096, 20000] if small else [4096, 20000, 200000]))
        else:
            data = r.randbytes(r.choice([100, 900, 3000, 12000] if small else [100, 900, 3000, 12000, 70000]))
        tag = ("#%d#" % self.count).encode()
        return data + tag + r.randbytes(r.randint(0, 600))


class Volume:
    """Puts a history on a volume through the real tools."""

    def __init__(self, fs, image, rng, work, layouts=False):
        self.fs, self.image, self.rng, self.work = fs, image, rng, work
        self.layouts, self.options = layouts, []
        self.unclean = False  # copy the image while mounted, before write-back
        self.mount = None
        self.loop = None
        self.env = dict(os.environ, MTOOLS_SKIP_CHECK="1")

    def make(self):
        fs, r = self.fs, self.rng
        if fs.startswith("fat"):
            bits = int(fs[3:])
            spc = r.choice({12: [2, 4, 8], 16: [1, 2, 4, 8], 32: [1, 2, 8]}[bits])
            clusters = {12: 3800, 16: 9000, 32: 70000}[bits]
            size_kib = clusters * spc // 2 + (64 if bits < 32 else 1024)
            run(["mkfs.fat", "-C", "-F", str(bits), "-s", str(spc), self.image, str(size_kib)])
            return "FAT%d, %d sectors a cluster" % (bits, spc)
        size = 64 << 20
        with open(self.image, "wb") as f:
            f.truncate(size)
        if fs == "exfat":
            cs = r.choice(["4K", "32K"])
            run(["mkfs.exfat", "-c", cs, self.image])
            desc = "exFAT, %s clusters" % cs
        elif fs.startswith("ext"):
            block = r.choice(["1024", "4096"])
            cmd = ["mke2fs", "-q", "-F", "-t", fs, "-b", block]
            desc = "%s, %s-byte blocks" % (fs, block)
            if fs == "ext4" and r.random() < 0.3:  # the layout older systems made
                cmd += ["-O", "^metadata_csum,^64bit"]
                desc += ", no csum"
            if self.layouts:
                # Layouts other systems and other mke2fs settings make, one at a time.
                kinds = ["inode128", "noflex", "metabg"]
                if fs != "ext2":
                    kinds += ["datajournal"]
                if fs == "ext4":
                    kinds += ["inline", "bigalloc", "noextent", "nojournal"]
                if self.layouts != "all":
                    kinds = [k for k in kinds if k in self.layouts.split(",")] or kinds
                kind = r.choice(kinds)
                desc += ", " + kind
                if kind == "inode128":
                    cmd += ["-I", "128"]
                elif kind == "noflex":
                    cmd += ["-O", "^flex_bg"]
                elif kind == "metabg":
                    cmd += ["-O", "meta_bg,^resize_inode"]
                elif kind == "datajournal":
                    self.options = ["-o", "data=journal"]
                elif kind == "inline":
                    cmd += ["-O", "inline_data"]
                elif kind == "bigalloc":
                    cmd += ["-O", "bigalloc", "-C", str(int(block) * 4)]
                elif kind == "noextent":
                    cmd += ["-O", "^extent,^64bit"]
                elif kind == "nojournal":
                    cmd += ["-O", "^has_journal"]
            run(cmd + [self.image])
        else:
            cs = r.choice(["512", "4096"])
            run(["mkntfs", "-F", "-Q", "-c", cs, self.image])
            desc = "NTFS, %s-byte clusters" % cs
        self.loop = run(["losetup", "-f", "--show", self.image]).stdout.decode().strip()
        self.mount = tempfile.mkdtemp(prefix="vorn-tsk-")
        if fs == "exfat":
            run(["mount.exfat-fuse", self.loop, self.mount])
        elif fs.startswith("ext"):
            run(["mount", "-t", fs] + self.options + [self.loop, self.mount])
        else:
            run(["ntfs-3g", "-o", "streams_interface=windows", self.loop, self.mount])
        return desc

    def close(self):
        copy = None
        if self.mount and self.unclean:
            # after a commit (every 5 s by default; a loaded machine may be late), before the
            # 30 s write-back: a copy taken before the commit shows the last deletions undone
            time.sleep(12)
            copy = self.image + ".copy"
            shutil.copyfile(self.image, copy)
        if self.mount:
            run(["sync"], check=False)
            # a FUSE volume can be busy for a moment after its last write
            for attempt in range(10):
                if run(["umount", self.mount], check=False).returncode == 0:
                    break
                time.sleep(0.5 * (attempt + 1))
            os.rmdir(self.mount)
            self.mount = None
        if self.loop:
            run(["losetup", "-d", self.loop], check=False)
            self.loop = None
        if copy:
            os.replace(copy, self.image)

    def mt(self, tool, *args):
        run([tool, "-i", self.image] + list(args), env=self.env)

    def host(self, path):
        return os.path.join(self.mount, path)

    def mkdir(self, path):
        if self.mount:
            os.mkdir(self.host(path))
        else:
            self.mt("mmd", "::/" + path)

    def write(self, path, data):
        if self.mount:
            with open(self.host(path), "wb") as f:
                f.write(data)
        else:
            src = os.path.join(self.work, "src.bin")
            with open(src, "wb") as f:
                f.write(data)
            self.mt("mcopy", src, "::/" + path)

    def delete(self, path):
        if self.mount:
            os.remove(self.host(path))
        else:
            self.mt("mdel", "::/" + path)

    def move(self, path, to):
        if self.mount:
            os.rename(self.host(path), self.host(to))
        else:
            self.mt("mmove", "::/" + path, "::/" + to)

    def link(self, path, to):
        os.link(self.host(path), self.host(to))

    def sparse(self, path, offset, data):
        with open(self.host(path), "wb") as f:
            f.seek(offset)
            f.write(data)

    def temporary(self, size):
        """A file written straight to the disk and removed before the next commit."""
        p = self.host("tmp.part")
        run(["dd", "if=/dev/urandom", "of=" + p, "bs=4096", "count=%d" % max(1, size // 4096), "oflag=direct"],
            check=False)
        os.remove(p)

    def stream(self, path, name, data):
        """A named stream of a live file (ntfs-3g's windows interface: "file:stream")."""
        with open(self.host(path) + ":" + name, "wb") as f:
            f.write(data)

    def free_bytes(self):
        out = run(["mdir", "-i", self.image, "::/"], env=self.env).stdout.decode(errors="replace")
        for line in reversed(out.splitlines()):
            if "bytes free" in line:
                return int("".join(ch for ch in line.split("bytes free")[0] if ch.isdigit()))
        return 0

    def deltree(self, path):
        if self.mount:
            shutil.rmtree(self.host(path))
        else:
            self.mt("mdeltree", "::/" + path)


def more(h, vol):
    """One of the constructions --more adds; False when none applies now."""
    r = h.rng
    join = lambda d, n: d + "/" + n if d else n
    ext, mounted = vol.fs.startswith("ext"), vol.mount is not None
    kind = r.choice(["move", "move", "movedir", "movedir", "link", "sparse", "temporary", "stream", "wrap"])
    if kind == "move" and h.live:
        p = r.choice(sorted(h.live))
        d = r.choice(h.dirs)
        to = join(d, h.name() if r.random() < 0.5 else p.rsplit("/", 1)[-1])
        if to in h.live or to == p:
            return False
        vol.move(p, to)
        h.live[to] = h.live.pop(p)
        return True
    if kind == "movedir" and len(h.dirs) > 2:
        d = r.choice(h.dirs[1:])
        parent = r.choice([x for x in h.dirs if x != d and not x.startswith(d + "/")])
        to = join(parent, h.name(ext=False))
        vol.move(d, to)
        h.dirs = [to + x[len(d):] if x == d or x.startswith(d + "/") else x for x in h.dirs]
        for p in [x for x in h.live if x.startswith(d + "/")]:
            h.live[to + p[len(d):]] = h.live.pop(p)
        return True
    if kind == "link" and mounted and (ext or vol.fs == "ntfs") and h.live:
        p = r.choice(sorted(h.live))
        to = join(r.choice(h.dirs), h.name())
        vol.link(p, to)
        h.live[to] = h.live[p]
        return True
    if kind == "sparse" and ext and not h.sparse_done:
        h.sparse_done = True
        p = join(r.choice(h.dirs), h.name(ext=False) + ".img")
        offset = (64 << 20) + r.randint(0, 64) * 4096  # past the volume's end
        data = h.content() or b"x"
        vol.sparse(p, offset, data)
        h.live[p] = bytes(offset) + data
        return True
    if kind == "stream" and vol.fs == "ntfs" and mounted and len(h.live) > 1:
        # files deleted, then a live file's named stream takes their clusters
        keep = r.choice(sorted(h.live))
        gone = r.sample([p for p in sorted(h.live) if p != keep], min(len(h.live) - 1, r.randint(1, 3)))
        size = 0
        for p in gone:
            vol.delete(p)
            size += len(h.live[p])
            h.deleted[p] = h.live.pop(p)
        vol.stream(keep, "Zone%d" % h.count, r.randbytes(max(size, 4096)))
        h.count += 1
        return True
    if kind == "wrap" and vol.fs.startswith("fat") and not h.wrapped:
        # the volume filled to its end by one file, which goes again: the next files are placed
        # after it, round the volume's end
        h.wrapped = True
        free = vol.free_bytes()
        if free < 65536:
            return False
        vol.write("FILLER.BIN", bytes(free - 32768))
        vol.delete("FILLER.BIN")
        return True
    if kind == "temporary" and ext and h.live:
        # files deleted and committed, then their freed blocks written and given back at once
        gone = r.sample(sorted(h.live), min(len(h.live), r.randint(1, 4)))
        size = 0
        for p in gone:
            vol.delete(p)
            size += len(h.live[p])
            h.deleted[p] = h.live.pop(p)
        os.sync()
        vol.temporary(size + 65536)
        return True
    return False


def zero_marks(h, vol):
    """Deletes a few live files as writers do that mark a deleted entry with 0 instead of 0xE5:
    mtools deletes them, then every slot it marked gets 0. Last in a history, since mtools itself
    takes such a slot for the end of its folder."""
    r = h.rng
    gone = r.sample(sorted(h.live), min(len(h.live), r.randint(1, 6)))
    with open(vol.image, "rb") as f:
        before = f.read()
    for p in gone:
        vol.delete(p)
        h.deleted[p] = h.live.pop(p)
    with open(vol.image, "r+b") as f:
        after = bytearray(f.read())
        chunk = 4096
        for at in range(0, len(after), chunk):
            if after[at:at + chunk] == before[at:at + chunk]:
                continue
            for slot in range(at, min(at + chunk, len(after)), 32):
                if after[slot] == 0xE5 and before[slot] != 0xE5:
                    f.seek(slot)
                    f.write(b"\0")


def play(h, vol, steps, extra=False):
    r = h.rng
    join = lambda d, n: d + "/" + n if d else n
    if extra and vol.fs.startswith("fat") and r.random() < 0.4:
        h.zero_marks = True  # the history ends with deletions marked 0
    if extra and vol.fs.startswith("ext") and r.random() < 0.3:
        vol.unclean = True
    for _ in range(steps):
        if vol.fs.startswith("ext"):
            # each step its own journal transactions, its files on the disk before the next step
            # deletes them, as for files that lived a while
            os.sync()
        if extra and r.random() < 0.3 and more(h, vol):
            continue
        op = r.random()
        if op < 0.15 or len(h.dirs) < 3:
            d = join(r.choice(h.dirs), h.name(ext=False))
            vol.mkdir(d)
            h.dirs.append(d)
        elif op < 0.55:
            # files copied into several folders in turn, so each folder grows a cluster at a time
            # with its later clusters apart
            folders = r.sample(h.dirs, min(len(h.dirs), r.randint(2, 4)))
            for _ in range(r.randint(3, 12)):
                for d in folders:
                    p = join(d, h.name())
                    data = h.content()
                    vol.write(p, data)
                    h.live[p] = data
        elif op < 0.75 and h.live:
            for p in r.sample(sorted(h.live), min(len(h.live), r.randint(1, 8))):
                vol.delete(p)
                h.deleted[p] = h.live.pop(p)
        elif op < 0.85 and len(h.dirs) > 1:
            d = r.choice(h.dirs[1:])
            vol.deltree(d)
            gone = [x for x in h.dirs if x == d or x.startswith(d + "/")]
            h.dirs = [x for x in h.dirs if x not in gone]
            for p in [x for x in h.live if x.startswith(d + "/")]:
                h.deleted[p] = h.live.pop(p)
        else:
            # new files over the freed space
            d = r.choice(h.dirs)
            for _ in range(r.randint(1, 5)):
                p = join(d, h.name())
                data = h.content()
                vol.write(p, data)
                h.live[p] = data
    if h.zero_marks and h.live:
        zero_marks(h, vol)


def digest(data):
    return hashlib.sha1(data).hexdigest()


def tsk_recovered(image):
    """(path, sha1) of every deleted regular file fls lists, its bytes read with icat."""
    out = run(["fls", "-rdp", image], check=False).stdout.decode("utf-8", errors="replace")
    found = []
    for line in out.splitlines():
        head, _, path = line.partition("\t")
        kind = head.split()[0] if head else ""
        if not kind.endswith("/r") or "*" not in head:
            continue
        inode = head.split()[-1].rstrip(":")
        data = run(["icat", "-r", image, inode], check=False).stdout
        path = path.replace("$OrphanFiles/", "")
        found.append((path, digest(data)))
    return found


def peers_recovered_ext(image, work):
    """(path, sha1) of every file ext4magic -r or extundelete --restore-all writes."""
    found = []
    for tool, cmd in (("ext4magic", ["ext4magic", image, "-r", "-d", "out"]),
                      ("extundelete", ["extundelete", image, "--restore-all", "-o", "out"])):
        if not shutil.which(tool):
            continue
        cwd = os.path.join(work, tool)
        os.makedirs(cwd)
        if tool == "ext4magic":
            os.makedirs(os.path.join(cwd, "out"))
        try:
            subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        except subprocess.TimeoutExpired:
            pass
        out = os.path.join(cwd, "out")
        for d, _, names in os.walk(out):
            for n in names:
                p = os.path.join(d, n)
                if os.path.isfile(p) and not os.path.islink(p):
                    with open(p, "rb") as f:
                        found.append((os.path.relpath(p, out).replace("RECOVERED_FILES/", ""), digest(f.read())))
        shutil.rmtree(cwd, ignore_errors=True)
    return found


def ours_recovered(cli, image, out_dir):
    r = run([cli, "recover", image, "--out", out_dir, "--deleted-only"], check=False)
    found = []
    for d, _, names in os.walk(out_dir):
        for n in names:
            p = os.path.join(d, n)
            with open(p, "rb") as f:
                found.append((os.path.relpath(p, out_dir), digest(f.read())))
    return found, r.returncode


def ours_wrong(cli, image, out_dir, deleted):
    """Deleted files we list as whole (condition ok) at their own path but wrote other bytes for:
    a recovery that claims success and is not (each history's names are unique)."""
    r = run([cli, "scan", "--json", image], check=False)
    try:
        entries = json.loads(r.stdout.decode())["files"]
    except (ValueError, KeyError):
        return []
    wrong = []
    for e in entries:
        path = e.get("path", "").lstrip("/")
        if not e.get("deleted") or e.get("directory") or e.get("condition") != "ok" or path not in deleted:
            continue
        written = os.path.join(out_dir, path)
        if os.path.isfile(written):
            with open(written, "rb") as f:
                if digest(f.read()) != digest(deleted[path]):
                    wrong.append(path)
    return wrong


def score(deleted, recovered):
    """Per deleted path: (exact, long name, at path)."""
    by_hash = {}
    for path, h in recovered:
        by_hash.setdefault(h, []).append(path)
    result = {}
    for path, data in deleted.items():
        paths = by_hash.get(digest(data), [])
        base = path.rsplit("/", 1)[-1]
        if not data:  # empty files all share one digest: they count by name
            paths = [p for p in paths if p.rsplit("/", 1)[-1] == base]
        exact = bool(paths)
        named = any(p.rsplit("/", 1)[-1] == base for p in paths)
        placed = any(p == path for p in paths)
        result[path] = (exact, named, placed)
    return result


def one_seed(args, fs, seed, samples):
    rng = random.Random("%s-%d" % (fs, seed))
    work = tempfile.mkdtemp(prefix="vorn-tsk-work-")
    image = os.path.join(work, "volume.img")
    vol = Volume(fs, image, rng, work, args.layouts)
    try:
        desc = vol.make()
        h = History(rng, samples, fs)
        play(h, vol, args.steps, args.more)
    except BaseException:
        shutil.rmtree(work, ignore_errors=True)
        raise
    finally:
        vol.close()
    try:
        peers = peers_recovered_ext(image, work) if fs.startswith("ext") else tsk_recovered(image)
        tsk = score(h.deleted, peers)
        ours_list, code = ours_recovered(args.cli, image, os.path.join(work, "out"))
        ours = score(h.deleted, ours_list)
        lost = [p for p in h.deleted if (tsk[p][0] and not ours[p][0]) or (tsk[p][1] and not ours[p][1])]
        wrong = ours_wrong(args.cli, image, os.path.join(work, "out"), h.deleted)
        for p in wrong:
            print("    whole but wrong: %s" % p)
        if args.whole_wrong_is_loss:
            lost += [p for p in wrong if p not in lost]
        totals = [sum(v[i] for v in tsk.values()) for i in range(3)] + \
                 [sum(v[i] for v in ours.values()) for i in range(3)]
        print("%-6s seed %4d  %-28s deleted %4d  %s exact/named/path %4d %4d %4d  ours %4d %4d %4d%s"
              % (fs, seed, desc, len(h.deleted), "peers" if fs.startswith("ext") else "tsk", *totals, "  LOSS %d" % len(lost) if lost else ""))
        for p in lost[:10]:
            print("    lost: %s (tsk %s, ours %s)" % (p, tsk[p], ours[p]))
        if (lost or wrong or args.keep_all) and args.keep:
            kept = os.path.join(args.keep, "%s-%d.img" % (fs, seed))
            os.makedirs(args.keep, exist_ok=True)
            shutil.copyfile(image, kept)
            # What each deleted file held, by its path, to check a recovery against.
            for path, data in h.deleted.items():
                truth = os.path.join(args.keep, "%s-%d.deleted" % (fs, seed), path)
                os.makedirs(os.path.dirname(truth), exist_ok=True)
                with open(truth, "wb") as f:
                    f.write(data)
            print("    image kept: " + kept)
        return len(h.deleted), totals, len(lost), len(wrong)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def seeds_of(text):
    out = []
    for part in text.split(","):
        a, _, b = part.partition("-")
        out += list(range(int(a), int(b or a) + 1))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cli", required=True)
    ap.add_argument("--fs", default="all", help="one of %s, a comma list, or all" % ", ".join(FILE_SYSTEMS))
    ap.add_argument("--seed", type=int)
    ap.add_argument("--seeds", default="0")
    ap.add_argument("--steps", type=int, default=12)
    ap.add_argument("--layouts", nargs="?", const="all",
                    help="ext volumes in a less common layout each, from a comma list or all: inode128, "
                         "noflex, metabg, datajournal, inline, bigalloc, noextent, nojournal")
    ap.add_argument("--whole-wrong-is-loss", action="store_true",
                    help="count a file listed whole at its path whose bytes differ as a loss (on FAT and "
                         "exFAT a freed chain is guessed: such files can come from entries the history lost)")
    ap.add_argument("--more", action="store_true",
                    help="add moves, renames, FAT entries deleted with 0, hard links, sparse files past the "
                         "volume's end, temporary files removed within one commit and volumes copied before "
                         "write-back to the histories")
    ap.add_argument("--keep-all", action="store_true", help="with --keep: keep every seed's image")
    ap.add_argument("--keep", help="folder to keep the image of every seed that shows a loss")
    args = ap.parse_args()
    systems = FILE_SYSTEMS if args.fs == "all" else args.fs.split(",")
    for tool in ("fls", "icat") if any(not fs.startswith("ext") for fs in systems) else ():
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return 77
    if os.geteuid() != 0 and any(not fs.startswith("fat") for fs in systems):
        print("skipped: exFAT, NTFS and ext histories need a loop device and mounting (root)")
        return 77
    for tool in ["mkfs.fat", "mcopy"] if any(fs.startswith("fat") for fs in systems) else []:
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return 77
    seeds = [args.seed] if args.seed is not None else seeds_of(args.seeds)
    samples = sample_files()
    grand = [0] * 7
    losses = 0
    whole_wrong = 0
    for fs in systems:
        for seed in seeds:
            deleted, totals, lost, wrong = one_seed(args, fs, seed, samples)
            whole_wrong += wrong
            grand[0] += deleted
            for i in range(6):
                grand[i + 1] += totals[i]
            losses += 1 if lost else 0
    if len(systems) * len(seeds) > 1:
        print("totals: %d histories, %d deleted files; peer (TSK, on ext ext4magic+extundelete) exact %d, with long name %d, at path %d; "
              "ours exact %d, with long name %d, at path %d; histories with a loss: %d; files whole but wrong: %d"
              % (len(systems) * len(seeds), *grand, losses, whole_wrong))
    return 1 if losses else 0


if __name__ == "__main__":
    sys.exit(main())
