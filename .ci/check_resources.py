#!/usr/bin/env python3
"""Checks that a Windows program carries its version resource and its
application manifest, read from the file itself as Windows reads them.

    check_resources.py PROGRAM.exe VERSION

Passes (exit 0) when the version resource holds FileVersion and
ProductVersion equal to VERSION (and the same numbers in its fixed part),
ProductName, FileDescription, OriginalFilename (the program's file name) and
LegalCopyright, and the manifest (resource 1 of type 24) asks for asInvoker,
names Windows 7, 8, 8.1 and 10/11 as supported and is longPathAware."""

import struct
import sys
import xml.etree.ElementTree as tree

RT_VERSION, RT_MANIFEST = 16, 24
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}


def resources(image):
    """{(type, id): bytes} of the first language of each resource with numeric type and id."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        sys.exit("not a PE image")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    resource_rva, _ = struct.unpack_from("<II", image, directories + 2 * 8)
    table = []
    for i in range(sections):
        _, virtual_size, rva, raw_size, raw_offset = struct.unpack_from(
            "<8sIIII", image, optional + optional_size + 40 * i)
        table.append((rva, max(virtual_size, raw_size), raw_offset))

    def offset(rva):
        for start, size, raw in table:
            if start <= rva < start + size:
                return rva - start + raw
        sys.exit(f"address {rva:#x} is in no section")

    if resource_rva == 0:
        return {}
    base = offset(resource_rva)

    def entries(at):
        named, numbered = struct.unpack_from("<12xHH", image, at)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", image, at + 16 + 8 * i)
            yield (None if name & 0x80000000 else name), target

    found = {}
    for kind, types in entries(base):
        for ident, names in entries(base + (types & 0x7FFFFFFF)):
            for _, leaf in entries(base + (names & 0x7FFFFFFF)):
                rva, size = struct.unpack_from("<II", image, base + leaf)
                if kind is not None and ident is not None:
                    found.setdefault((kind, ident), image[offset(rva):offset(rva) + size])
                break
    return found


def version_block(data, at=0):
    """(key, value bytes, children) of the version block at `at`."""
    length, value_length, text = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if text else value_length
    value = data[value_at:value_at + value_size]
    children = []
    child = (value_at + value_size + 3) & ~3
    while child < end:
        block = version_block(data, child)
        children.append(block[:3])
        child = (child + block[3] + 3) & ~3
    return key, value, children, length


def version_strings(data):
    key, fixed, children, _ = version_block(data)
    if key != "VS_VERSION_INFO" or struct.unpack_from("<I", fixed)[0] != 0xFEEF04BD:
        sys.exit("the version resource is not a VS_VERSION_INFO")
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<8xIIII", fixed)
    strings = {}
    for name, _, tables in children:
        if name == "StringFileInfo":
            for _, _, values in tables:
                for value_name, value, _ in values:
                    strings[value_name] = value.decode("utf-16-le").rstrip("\0")
    numbers = lambda ms, ls: f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    return strings, numbers(file_ms, file_ls), numbers(product_ms, product_ls)


def main():
    program, version = sys.argv[1], sys.argv[2]
    with open(program, "rb") as f:
        found = resources(f.read())
    problems = []
    if (RT_VERSION, 1) not in found:
        problems.append("no version resource")
    else:
        strings, file_numbers, product_numbers = version_strings(found[(RT_VERSION, 1)])
        print(f"{program}: version resource {strings}, fixed {file_numbers} / {product_numbers}")
        expected = {"FileVersion": version, "ProductVersion": version,
                    "OriginalFilename": program.replace("\\", "/").rsplit("/", 1)[-1]}
        for name in ("ProductName", "FileDescription", "LegalCopyright"):
            if not strings.get(name):
                problems.append(f"{name} is missing or empty")
        for name, value in expected.items():
            if strings.get(name) != value:
                problems.append(f"{name} is {strings.get(name)!r}, not {value!r}")
        for numbers in (file_numbers, product_numbers):
            if numbers != version + ".0":
                problems.append(f"fixed version {numbers}, not {version}.0")
    if (RT_MANIFEST, 1) not in found:
        problems.append("no application manifest (resource 1 of type 24)")
    else:
        root = tree.fromstring(found[(RT_MANIFEST, 1)])
        levels = [e.get("level") for e in root.iter() if e.tag.endswith("}requestedExecutionLevel")]
        systems = {e.get("Id") for e in root.iter() if e.tag.endswith("}supportedOS")}
        long_paths = [e.text for e in root.iter() if e.tag.endswith("}longPathAware")]
        print(f"{program}: manifest asks for {levels}, supports "
              f"{sorted(SUPPORTED_OS.get(i, i) for i in systems)}, longPathAware {long_paths}")
        if levels != ["asInvoker"]:
            problems.append(f"execution level {levels}, not asInvoker")
        for ident, name in SUPPORTED_OS.items():
            if ident not in systems:
                problems.append(f"{name} is not named as supported")
        if [text.strip().lower() for text in long_paths] != ["true"]:
            problems.append(f"longPathAware is {long_paths}")
    for problem in problems:
        print(f"error: {program}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
