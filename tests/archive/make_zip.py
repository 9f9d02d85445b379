#!/usr/bin/env python3
"""Writes a zip archive for the archive tests from a JSON description.

usage: make_zip.py OUT.zip DESCRIPTION.json
       make_zip.py JOBS.json       (a list of descriptions, each with "out": the archive's path)

{"writer": "zipfile" | "raw",       zipfile: Python's own writer; raw: headers packed here (for what zipfile cannot
                                      write: Zstandard and XZ entries, an encrypted flag, a wrong CRC, ZIP64 records,
                                      names holding NUL)
 "streaming": false,                zipfile only: write to an unseekable stream, so entries get data descriptors
 "zip64": false,                    raw only: ZIP64 extra fields and end records
 "entries": [{"name": "a.txt",
              "text": "..." | "hex": "..." | "file": "/path" | "blanks": N (zipfile only: N spaces, streamed),
              "method": "stored" | "deflate" | "bzip2" | "lzma" | "zstd" | "xz",
              "create_system": 3, "external_attr": 0, "encrypted": false, "bad_crc": false}]}
"""
import bz2
import json
import lzma
import struct
import subprocess
import sys
import zipfile
import zlib

METHODS = {"stored": 0, "deflate": 8, "bzip2": 12, "lzma": 14, "zstd": 93, "xz": 95}
DOS_TIME, DOS_DATE = 0, (44 << 9) | (1 << 5) | 1  # 2024-01-01 00:00:00


def entry_bytes(entry):
    if "text" in entry:
        return entry["text"].encode("utf-8")
    if "hex" in entry:
        return bytes.fromhex(entry["hex"])
    if "file" in entry:
        with open(entry["file"], "rb") as f:
            return f.read()
    return b""


def compress(method, data):
    if method == "stored":
        return data
    if method == "deflate":
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        return c.compress(data) + c.flush()
    if method == "bzip2":
        return bz2.compress(data)
    if method == "lzma":
        c = lzma.LZMACompressor(lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 20}])
        props = lzma._encode_filter_properties({"id": lzma.FILTER_LZMA1, "dict_size": 1 << 20})
        return struct.pack("<BBH", 9, 4, len(props)) + props + c.compress(data) + c.flush()
    if method == "zstd":
        return subprocess.run(["zstd", "-q", "-c", "-"], input=data, stdout=subprocess.PIPE, check=True).stdout
    if method == "xz":
        return subprocess.run(["xz", "-c", "-"], input=data, stdout=subprocess.PIPE, check=True).stdout
    raise SystemExit("unknown method " + method)


def write_raw(out, description):
    zip64 = description.get("zip64", False)
    body, directory = bytearray(), bytearray()
    entries = description["entries"]
    for entry in entries:
        name = entry["name"].encode("utf-8")
        data = entry_bytes(entry)
        method = entry.get("method", "stored")
        packed = compress(method, data)
        crc = zlib.crc32(data)
        if entry.get("bad_crc"):
            crc ^= 0x00000001
        flags = (0x800 if not name.isascii() else 0) | (1 if entry.get("encrypted") else 0)
        if method == "lzma":
            flags |= 2
        offset = len(body)
        if zip64:
            local_extra = struct.pack("<HHQQ", 1, 16, len(data), len(packed))
            sizes = (0xFFFFFFFF, 0xFFFFFFFF)
        else:
            local_extra = b""
            sizes = (len(packed), len(data))
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45 if zip64 else 20, flags, METHODS[method], DOS_TIME,
                            DOS_DATE, crc, sizes[0], sizes[1], len(name), len(local_extra)) + name + local_extra
        body += packed
        if zip64:
            extra = struct.pack("<HHQQQ", 1, 24, len(data), len(packed), offset)
            fields = (0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
        else:
            extra = b""
            fields = (len(packed), len(data), offset)
        made_by = (entry.get("create_system", 3) << 8) | 45
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, made_by, 45 if zip64 else 20, flags,
                                 METHODS[method], DOS_TIME, DOS_DATE, crc, fields[0], fields[1], len(name),
                                 len(extra), 0, 0, 0, entry.get("external_attr", 0), fields[2]) + name + extra
    directory_offset = len(body)
    tail = bytearray()
    if zip64:
        zip64_offset = directory_offset + len(directory)
        tail += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, len(entries), len(entries), len(directory),
                            directory_offset)
        tail += struct.pack("<IIQI", 0x07064B50, 0, zip64_offset, 1)
        tail += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    else:
        tail += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(directory),
                            directory_offset, 0)
    with open(out, "wb") as f:
        f.write(body + directory + tail)


class Unseekable:
    def __init__(self, f):
        self.f = f

    def write(self, data):
        return self.f.write(data)

    def flush(self):
        self.f.flush()


def write_zipfile(out, description):
    compressions = {"stored": zipfile.ZIP_STORED, "deflate": zipfile.ZIP_DEFLATED, "bzip2": zipfile.ZIP_BZIP2,
                    "lzma": zipfile.ZIP_LZMA}
    with open(out, "wb") as raw:
        target = Unseekable(raw) if description.get("streaming") else raw
        with zipfile.ZipFile(target, "w") as zf:
            for entry in description["entries"]:
                info = zipfile.ZipInfo(entry["name"], date_time=(2024, 1, 1, 0, 0, 0))
                info.compress_type = compressions[entry.get("method", "stored")]
                if "create_system" in entry:
                    info.create_system = entry["create_system"]
                if "external_attr" in entry:
                    info.external_attr = entry["external_attr"]
                if "blanks" in entry:
                    # Written a block at a time, so a huge entry never sits in memory or on disk uncompressed.
                    with zf.open(info, "w", force_zip64=True) as member:
                        left = entry["blanks"]
                        block = b" " * (1 << 20)
                        while left > 0:
                            member.write(block[:min(left, len(block))])
                            left -= len(block)
                    continue
                with warnings_quiet():
                    zf.writestr(info, entry_bytes(entry))


class warnings_quiet:
    def __enter__(self):
        import warnings
        self.catch = warnings.catch_warnings()
        self.catch.__enter__()
        warnings.simplefilter("ignore")

    def __exit__(self, *exc):
        self.catch.__exit__(*exc)


def write(out, description):
    if description.get("writer", "zipfile") == "raw":
        write_raw(out, description)
    else:
        write_zipfile(out, description)


def main():
    with open(sys.argv[-1], encoding="utf-8") as f:
        description = json.load(f)
    if len(sys.argv) == 3:
        write(sys.argv[1], description)
    else:
        for job in description:
            write(job["out"], job)


if __name__ == "__main__":
    main()
