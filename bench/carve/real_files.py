"""Real pictures, documents, movies and archives made by the distribution's tools (ImageMagick,
exiftool, ffmpeg, gzip, zip), 20 KiB to a few MiB each, with the dates their metadata carries,
and ext2/3/4 images filled with them through the kernel driver. Shared by the benchmarks."""

import glob, hashlib, os, random, shutil, subprocess, tempfile


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False, **kw)


def sha1_of(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def source_pictures(n, seed=3):
    found = []
    for root in ("/usr/share/icons", "/usr/share/pixmaps", "/usr/share/doc", "/usr/share/backgrounds",
                 "/usr/share/wallpapers", "/usr/lib/python3"):
        for dirpath, _, names in os.walk(root):
            for name in names:
                if name.endswith(".png"):
                    p = os.path.join(dirpath, name)
                    if not os.path.islink(p) and os.path.getsize(p) > 3000:
                        found.append(p)
    found.sort()
    random.Random(seed).shuffle(found)
    return found[:n]


def make_files(gen, count=48, seed=5):
    """Returns paths of generated files of every kind, cached in gen."""
    os.makedirs(gen, exist_ok=True)
    rnd = random.Random(seed)
    out = []
    pictures = source_pictures(count, seed)
    docs = sorted(glob.glob("/usr/share/doc/*/copyright"))
    for i, src in enumerate(pictures):
        # Pictures between ~20 KiB and a few MiB: the size of a phone photo at the top.
        side = rnd.choice((320, 640, 1024, 1600, 2400))
        jpg = os.path.join(gen, "p%03d.jpg" % i)
        if not os.path.exists(jpg):
            run(["convert", src, "-resize", "%dx%d!" % (side, side * 3 // 4), "-attenuate", "0.4",
                 "+noise", "Gaussian", "-quality", str(rnd.choice((80, 90, 95))), jpg])
            run(["exiftool", "-q", "-overwrite_original", "-Model=Bench Camera",
                 "-DateTimeOriginal=2019:%02d:%02d 10:%02d:00" % (1 + i % 12, 1 + i % 28, i % 60), jpg])
        out.append(jpg)
        if i % 4 == 0:
            pdf = os.path.join(gen, "d%03d.pdf" % i)
            if not os.path.exists(pdf):
                run(["img2pdf", "-o", pdf, jpg])
                run(["exiftool", "-q", "-overwrite_original", "-Title=Report %d" % i,
                     "-CreateDate=2018:05:%02d 09:00:00" % (1 + i % 28), pdf])
            out.append(pdf)
        if i % 4 == 1:
            png = os.path.join(gen, "q%03d.png" % i)
            if not os.path.exists(png):
                run(["convert", jpg, "-resize", "50%", png])
            out.append(png)
        if i % 6 == 2 and shutil.which("ffmpeg"):
            mp4 = os.path.join(gen, "m%03d.mp4" % i)
            if not os.path.exists(mp4):
                run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc=duration=%d:size=320x240:rate=25" % (2 + i % 5), "-c:v", "mpeg4", "-q:v", "5",
                     "-metadata", "creation_time=2017-0%d-11T08:30:00Z" % (1 + i % 9), mp4])
            out.append(mp4)
        if i % 6 == 3 and docs:
            chunk = docs[(i * 7) % len(docs):][:30]
            gz = os.path.join(gen, "t%03d.txt.gz" % i)
            zp = os.path.join(gen, "z%03d.zip" % i)
            if not os.path.exists(gz):
                with open(gz, "wb") as f:
                    cat = b"".join(open(c, "rb").read() for c in chunk)
                    f.write(subprocess.run(["gzip", "-9n"], input=cat, stdout=subprocess.PIPE).stdout)
            if not os.path.exists(zp):
                run(["zip", "-q", "-j", zp] + chunk)
            out += [gz, zp]
    return [p for p in out if os.path.exists(p) and os.path.getsize(p) > 0]


class loop_mount:
    """The image on a loop device of its own, mounted through the kernel driver on a fresh folder."""

    def __init__(self, image, fstype):
        self.image, self.fstype = image, fstype

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="vorn-bench-mnt-")
        self.loop = run(["losetup", "-f", "--show", self.image]).stdout.decode().strip()
        r = run(["mount", "-t", self.fstype, self.loop, self.dir])
        if r.returncode != 0:
            self.__exit__()
            raise RuntimeError(r.stderr.decode())
        return self.dir

    def __exit__(self, *exc):
        run(["sync"])
        run(["umount", self.dir])
        if self.loop:
            run(["losetup", "-d", self.loop])
        os.rmdir(self.dir)


def make_ext_image(image, fstype, block, mib, files, seed=9):
    """An ext2/3/4 image of mib MiB with block-byte blocks, filled with files, every third of them
    deleted and more copied into the holes. Returns {name: sha1} of every file written."""
    with open(image, "wb") as f:
        f.truncate(mib * 1024**2)
    if run(["mke2fs", "-q", "-F", "-t", fstype, "-b", str(block), image]).returncode != 0:
        return None
    rnd = random.Random(seed)
    files = list(files)
    rnd.shuffle(files)
    written = {}
    budget = mib * 1024**2 * 3 // 4
    with loop_mount(image, fstype) as mnt:
        used, first, written_paths = 0, [], set()
        while files and used + os.path.getsize(files[0]) < budget:
            p = files.pop(0)
            name = "f%04d%s" % (len(first), os.path.splitext(p)[1])
            shutil.copyfile(p, os.path.join(mnt, name))
            written[name] = sha1_of(p)
            written_paths.add(p)
            first.append(name)
            used += os.path.getsize(p)
        run(["sync"])
        for name in first[::3]:
            os.remove(os.path.join(mnt, name))
        run(["sync"])
        # Then more, into the holes (some in pieces): what is left, then the first ones again.
        again = files + sorted(written_paths)
        rnd.shuffle(again)
        for i, p in enumerate(again[:len(first)]):
            name = "s%04d%s" % (i, os.path.splitext(p)[1])
            try:
                shutil.copyfile(p, os.path.join(mnt, name))
            except OSError:
                break
            written[name] = sha1_of(p)
    return written
