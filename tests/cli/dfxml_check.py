#!/usr/bin/env python3
"""Reads a DFXML document of vornrecovery-cli with xml.etree and checks it against the image.

dfxml_check.py DFXML IMAGE EXPECTED_DIR [--written OUT_DIR]

- the root is <dfxml> in the DFXML namespace, with a version, metadata, creator and source;
- every regular file with byte runs: the runs follow each other from file offset 0 and add up to
  its size, and the image's bytes at their img_offset hash to the file's md5 and sha256;
- every file named in EXPECTED_DIR (matched by name; a FAT deleted name lost its first letter)
  is listed with byte runs, and the image's bytes at them are the file's bytes;
- with --written, the hashes of every written file are those of the file in OUT_DIR.
Prints one line per fault and exits 1 when there is one.
"""

import hashlib
import os
import sys
import xml.etree.ElementTree as ET

NS = "{http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML}"
OWN = "{urn:vornrecovery:dfxml:1}"


def main(argv):
    dfxml, image, expected_dir = argv[1:4]
    written_dir = argv[argv.index("--written") + 1] if "--written" in argv else None
    faults = []
    root = ET.parse(dfxml).getroot()
    if root.tag != NS + "dfxml" or not root.get("version"):
        faults.append("root is %s, version %r" % (root.tag, root.get("version")))
    for name in ("metadata", "creator", "source", "volume"):
        if root.find(NS + name) is None:
            faults.append("no <%s>" % name)
    if root.findtext(NS + "creator/" + NS + "program") != "vornrecovery-cli":
        faults.append("creator/program is not vornrecovery-cli")
    with open(image, "rb") as f:
        disk = f.read()
    expected = {}
    for name in os.listdir(expected_dir):
        with open(os.path.join(expected_dir, name), "rb") as f:
            expected[name] = f.read()
    seen = set()
    objects = root.findall(".//" + NS + "fileobject")
    if not objects:
        faults.append("no fileobject")
    for obj in objects:
        filename = obj.findtext(NS + "filename") or ""
        if obj.findtext(NS + "name_type") != "r":
            continue
        size = int(obj.findtext(NS + "filesize"))
        runs = obj.find(NS + "byte_runs")
        hashes = {h.get("type"): h.text for h in obj.findall(NS + "hashdigest")}
        data = None
        if runs is not None:
            data = b""
            for run in runs.findall(NS + "byte_run"):
                if int(run.get("file_offset")) != len(data):
                    faults.append("%s: a run at file offset %s after %d bytes" % (filename, run.get("file_offset"), len(data)))
                at, length = int(run.get("img_offset")), int(run.get("len"))
                data += disk[at:at + length]
            if len(data) != size:
                faults.append("%s: runs hold %d bytes of %d" % (filename, len(data), size))
            elif hashes.get("md5") != hashlib.md5(data).hexdigest() or hashes.get("sha256") != hashlib.sha256(data).hexdigest():
                faults.append("%s: the bytes at its runs do not have its hashes" % filename)
        base = filename.rsplit("/", 1)[-1]
        for name, content in expected.items():
            if base == name or (base[1:] == name[1:] and base.startswith("#")):
                seen.add(name)
                if data is None:
                    faults.append("%s: no byte runs" % filename)
                elif data != content:
                    faults.append("%s: the bytes at its runs are not the file's" % filename)
        if written_dir is not None and obj.findtext(OWN + "outcome") == "written":
            path = obj.findtext(OWN + "written_as")
            with open(path if os.path.isabs(path) else os.path.join(written_dir, path), "rb") as f:
                content = f.read()
            if hashes.get("sha1") != hashlib.sha1(content).hexdigest():
                faults.append("%s: its sha1 is not that of %s" % (filename, path))
    for name in sorted(set(expected) - seen):
        faults.append("%s is not listed" % name)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
