#!/usr/bin/env python3
"""Partition search beside TestDisk on disks made by the real tools.

Builds a set of disk images with sfdisk, sgdisk, parted and each file system's mkfs, damages them
as users do (a wiped MBR or GPT, a partition deleted from an intact table, a damaged boot sector,
labels of other systems), then runs `vornrecovery-cli partitions --all --json IMAGE` and
`testdisk /log /cmd IMAGE analyze,search` on each. A find is correct when it starts and ends
where a partition of the disk as made did. Prints one line a disk and the totals; ours should be
a superset of TestDisk's correct finds.

Usage: bench/partition/testdisk_compare.py BUILD_DIR [--keep DIR]
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

MIB = 1024 * 1024


def run(*args, stdin=None, check=True, cwd=None):
    r = subprocess.run(args, input=stdin, capture_output=True, text=True, cwd=cwd)
    if check and r.returncode != 0:
        raise RuntimeError(f"{' '.join(args)}: {r.stdout}{r.stderr}")
    return r


def sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def mkfs(fs, path, sector_size=512, hidden=0):
    cmds = {
        "fat32": ["mkfs.fat", "-F", "32", "-s", "1", "-h", str(hidden)],
        "fat16": ["mkfs.fat", "-F", "16", "-s", "1", "-h", str(hidden)],
        "exfat": ["mkfs.exfat"],
        "ntfs": ["mkntfs", "-F", "-Q", "-q", "-p", str(hidden), "-H", "255", "-S", "63"],
        "ext4": ["mkfs.ext4", "-q", "-F"],
        "ext4-4k": ["mkfs.ext4", "-q", "-F", "-b", "4096"],
        "btrfs": ["mkfs.btrfs", "-q", "-f"],
        "xfs": ["mkfs.xfs", "-q", "-f"],
    }
    cmd = list(cmds[fs])
    if sector_size != 512 and fs.startswith("fat"):
        cmd += ["-S", str(sector_size)]
    run(*cmd, path)


def place(image, fs, start, sectors, sector_size=512):
    """Formats sectors 512-byte sectors at 512-byte sector start of image with fs."""
    part = image + ".part"
    sparse(part, sectors * 512)
    mkfs(fs, part, sector_size, start * 512 // sector_size)
    run("dd", f"if={part}", f"of={image}", "bs=1M", f"seek={start * 512}", "oflag=seek_bytes",
        "conv=notrunc,sparse", "status=none")
    os.remove(part)


def use_ext4(image, start, sectors):
    """Mounts and writes to an ext4 so its journal holds copies of its superblock."""
    dev = run("losetup", "-f", "--show", "-o", str(start * 512), "--sizelimit", str(sectors * 512),
              image).stdout.strip()
    mnt = tempfile.mkdtemp()
    try:
        run("mount", dev, mnt)
        for i in range(24):
            with open(os.path.join(mnt, f"f{i}"), "wb") as f:
                f.write(bytes([65 + i]) * 300000)
        run("sync")
        run("umount", mnt)
    finally:
        run("losetup", "-d", dev, check=False)
        os.rmdir(mnt)


def zero(image, sector, count=1, unit=512):
    with open(image, "r+b") as f:
        f.seek(sector * unit)
        f.write(b"\0" * (count * unit))


def table(image, label, parts, sector_size=512):
    """Writes a table with sfdisk; parts are (fs, start, sectors) in 512-byte sectors."""
    types = {"fat32": "c", "fat16": "e", "exfat": "7", "ntfs": "7", "extended": "5"}
    guid_win, guid_linux = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "0FC63DAF-8483-4772-8E79-3D69D8477DE4"
    per = sector_size // 512
    if per != 1:
        # sfdisk here knows 512-byte sectors only: the MBR's entries by hand, in the disk's unit.
        with open(image, "r+b") as f:
            mbr = bytearray(512)
            for i, (fs, start, sectors) in enumerate(parts[:4]):
                e = 446 + 16 * i
                mbr[e + 4] = int(types.get(fs, "83"), 16)
                mbr[e + 8:e + 12] = (start // per).to_bytes(4, "little")
                mbr[e + 12:e + 16] = (sectors // per).to_bytes(4, "little")
            mbr[510:512] = b"\x55\xaa"
            f.write(mbr)
        return
    lines = [f"label: {label}"]
    for fs, start, sectors in parts:
        t = types.get(fs, "83") if label == "dos" else (guid_win if fs in ("fat32", "fat16", "exfat", "ntfs") else guid_linux)
        lines.append(f"start={start}, size={sectors}, type={t}")
    run("sfdisk", "-q", image, stdin="\n".join(lines) + "\n")


def disk(folder, name, size, label, parts, used=False, sector_size=512):
    image = os.path.join(folder, name + ".img")
    sparse(image, size)
    if label:
        table(image, label, parts, sector_size)
    for fs, start, sectors in parts:
        if fs != "extended":
            place(image, fs, start, sectors, sector_size)
            if used and fs.startswith("ext4"):
                use_ext4(image, start, sectors)
    return image


def data_parts(parts):
    return [(s, s + n - 1) for fs, s, n in parts if fs != "extended"]


def build(folder):
    """(name, image, the partitions the disk has: (start, end) in 512-byte sectors)."""
    out = []
    three = [("fat32", 2048, 65536), ("ext4", 67584, 131072), ("ntfs", 198656, 65536)]

    def add(name, image, parts):
        out.append((name, image, data_parts(parts)))

    p = [("ext4", 2048, 131072)]
    img = disk(folder, "ext4-64m-wiped", 128 * MIB, "dos", p, used=True); zero(img, 0); add("ext4 64 MiB, MBR wiped", img, p)
    img = disk(folder, "ext4-64m-intact", 128 * MIB, "dos", p, used=True); add("ext4 64 MiB, MBR intact", img, p)
    img = os.path.join(folder, "ext4-bare.img"); sparse(img, 64 * MIB); mkfs("ext4", img); use_ext4(img, 0, 131072)
    add("ext4 64 MiB, bare", img, [("ext4", 0, 131072)])
    p = [("ext4-4k", 2048, 4194304)]
    img = disk(folder, "ext4-2g", 2049 * MIB, "dos", p, used=True); zero(img, 0); add("ext4 2 GiB 4 KiB blocks, MBR wiped", img, p)
    img = disk(folder, "three-wiped", 160 * MIB, "dos", three, used=True); zero(img, 0); add("FAT32+ext4+NTFS, MBR wiped", img, three)
    p = [("exfat", 2048, 131072), ("fat16", 133120, 61440)]
    img = disk(folder, "exfat-fat16", 100 * MIB, "dos", p); zero(img, 0); add("exFAT+FAT16, MBR wiped", img, p)
    p = [("ext4", 2048, 131072), ("ntfs", 133120, 65536)]
    img = disk(folder, "gpt-wiped", 128 * MIB, "gpt", p, used=True); zero(img, 0, 2); zero(img, 128 * MIB // 512 - 1)
    add("GPT ext4+NTFS, both headers wiped", img, p)
    img = disk(folder, "mbr-del2", 200 * MIB, "dos", three); run("sfdisk", "-q", "--delete", img, "2")
    add("MBR, 1 of 3 deleted", img, three)
    img = disk(folder, "mbr-del23", 200 * MIB, "dos", three); run("sfdisk", "-q", "--delete", img, "2", "3")
    add("MBR, 2 of 3 deleted", img, three)
    img = disk(folder, "gpt-del2", 200 * MIB, "gpt", three); run("sgdisk", "-d", "2", img)
    add("GPT, 1 of 3 deleted (sgdisk)", img, three)
    six = [("fat32", 2048, 65536), ("ext4", 67584, 65536), ("extended", 133120, 276480), ("fat16", 135168, 61440),
           ("exfat", 198656, 65536), ("fat32", 266240, 65536), ("ntfs", 333824, 65536)]
    img = disk(folder, "chain-del2", 200 * MIB, "dos", six); run("sfdisk", "-q", "--delete", img, "8", "6")
    add("extended chain, 2 of 6 deleted", img, six)
    img = disk(folder, "chain-wiped", 200 * MIB, "dos", six); zero(img, 0)
    add("extended chain, MBR wiped", img, six)
    for fs, damaged in (("fat32", 0), ("exfat", 0), ("ntfs", 0), ("fat32", 6)):
        p = [(fs, 2048, 131072)]
        img = disk(folder, f"boot-{fs}-{damaged}", 100 * MIB, "dos", p); zero(img, 2048 + damaged); zero(img, 0)
        add(f"{fs} {'boot sector' if damaged == 0 else 'backup'} damaged, MBR wiped", img, p)
    p = [("fat32", 2048, 98304)]
    img = disk(folder, "fat32-4k", 64 * MIB, "dos", p, sector_size=4096); zero(img, 0)
    add("FAT32 on 4096-byte sectors, MBR wiped", img, p)
    p = [("xfs", 2048, 614400), ("btrfs", 616448, 262144)]
    img = disk(folder, "xfs-btrfs", 440 * MIB, "dos", p); zero(img, 0); add("XFS+btrfs, MBR wiped", img, p)
    for label in ("amiga", "bsd", "pc98", "atari"):
        img = os.path.join(folder, f"{label}.img"); sparse(img, 64 * MIB)
        kind = ["primary"] if label == "atari" else []
        run("parted", "-s", img, "mklabel", label, "mkpart", *kind, "fat32", "4096s", "69631s")
        place(img, "fat32", 4096, 65536)
        add(f"{label} label", img, [("fat32", 4096, 65536)])
    return out


def ours(cli, image):
    r = run(cli, "partitions", "--all", "--json", image, check=False)
    rows = json.loads(r.stdout[r.stdout.index("{"):])["partitions"] if "{" in r.stdout else []
    return [(x["start_sector"], x["end_sector"]) for x in rows], \
           [(x["start_sector"], x["end_sector"]) for x in rows if x["chosen"] or x.get("in_table") or x.get("deleted")]


def testdisk(image, folder):
    for f in ("testdisk.log",):
        if os.path.exists(os.path.join(folder, f)):
            os.remove(os.path.join(folder, f))
    run("testdisk", "/log", "/cmd", image, "analyze,search", check=False, cwd=folder)
    log = open(os.path.join(folder, "testdisk.log"), errors="replace").read()
    geo = re.search(r"CHS \d+ (\d+) (\d+)", log)
    heads, spt = (int(geo.group(1)), int(geo.group(2))) if geo else (255, 63)
    finds = set()
    for block in log.split("search_part()")[1:]:
        block = block.split("interface_write()")[0]
        for m in re.finditer(r"^\s+\S.*?\s(\d+)\s+(\d+)\s+(\d+)\s+\d+\s+\d+\s+\d+\s+(\d+)(?:\s+\[.*\])?\s*$", block, re.M):
            c, h, s, size = map(int, m.groups())
            start = (c * heads + h) * spt + s - 1
            finds.add((start, start + size - 1))
        # On GPT disks the lines give first sector, last sector and size instead.
        for m in re.finditer(r"^\s+\S.*?\s(\d+)\s+(\d+)\s+(\d+)(?:\s+\[.*\])?\s*$", block, re.M):
            first, last, size = map(int, m.groups())
            if size > 0 and last == first + size - 1:
                finds.add((first, last))
    return sorted(finds)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    cli = os.path.join(sys.argv[1], "bin", "vornrecovery-cli")
    keep = sys.argv[3] if len(sys.argv) > 3 and sys.argv[2] == "--keep" else None
    folder = keep or tempfile.mkdtemp(prefix="vorn-testdisk-")
    os.environ["XDG_CONFIG_HOME"] = os.path.join(folder, "config")
    totals = dict(truth=0, ours=0, ours_extra=0, td=0, td_wrong=0, missed=0)
    print(f"{'disk':44} {'parts':>5} {'ours ok':>7} {'ours +':>6} {'TD ok':>5} {'TD wrong':>8}  superset")
    try:
        for name, image, truth in build(folder):
            listed, offered = ours(cli, image)
            td = testdisk(image, folder)
            truth_set = set(truth)
            ours_ok = truth_set & set(listed)
            td_ok = truth_set & set(td)
            superset = td_ok <= set(listed)
            totals["truth"] += len(truth_set)
            totals["ours"] += len(ours_ok)
            totals["ours_extra"] += len(set(offered) - truth_set)
            totals["td"] += len(td_ok)
            totals["td_wrong"] += len(set(td) - truth_set)
            totals["missed"] += 0 if superset else 1
            print(f"{name:44} {len(truth_set):5} {len(ours_ok):7} {len(set(offered) - truth_set):6} {len(td_ok):5} "
                  f"{len(set(td) - truth_set):8}  {'yes' if superset else 'NO'}")
    finally:
        if not keep:
            shutil.rmtree(folder, ignore_errors=True)
    print(f"{'total':44} {totals['truth']:5} {totals['ours']:7} {totals['ours_extra']:6} {totals['td']:5} "
          f"{totals['td_wrong']:8}  {'yes' if totals['missed'] == 0 else 'NO (%d disks)' % totals['missed']}")
    print("ours ok: partitions of the disk ours lists; ours +: finds ours offers (chosen, in the table or to add) "
          "that are no partition of the disk; TD: TestDisk's finds after analyze,search.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
