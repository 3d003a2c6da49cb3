#!/usr/bin/env python3
"""macho_signature.py FILE: checks the code signature of every slice of a Mach-O file (thin
or universal). An arm64 slice must carry one, since Apple silicon runs no unsigned code;
another slice is checked when it has one. A signature passes when its code directory's
SHA-256 page hashes equal the hashes of the slice's pages up to the directory's code limit,
which must end where the signature starts: a byte changed after signing (a strip, a patch)
makes the kernel kill the process that loads the module, and fails here.
Prints one line per slice; exits 0 when every slice passes, 1 otherwise.

The format is the one Apple publishes in its xnu sources (osfmk/kern/cs_blobs.h): the
load command LC_CODE_SIGNATURE points to a SuperBlob in __LINKEDIT, big-endian, which
indexes a CodeDirectory among its blobs."""
import hashlib
import struct
import sys

FAT_MAGIC = 0xCAFEBABE  # big-endian, 32-bit offsets
FAT_MAGIC_64 = 0xCAFEBABF
MH_MAGIC_64 = 0xFEEDFACF
LC_CODE_SIGNATURE = 0x1D
CPU_NAMES = {0x01000007: "x86_64", 0x0100000C: "arm64"}
CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CSSLOT_CODEDIRECTORY = 0
CS_HASHTYPE_SHA256 = 2
SHA256_BYTES = 32


class Bad(Exception):
    pass


def unpack(fmt, data, offset, what):
    size = struct.calcsize(fmt)
    if offset < 0 or offset + size > len(data):
        raise Bad(f"{what} at {offset:#x} runs past the end ({len(data)} bytes)")
    return struct.unpack_from(fmt, data, offset)


def slices(data):
    """(CPU name, bytes of the slice) for each slice of a thin or universal file."""
    (magic,) = unpack(">I", data, 0, "the magic number")
    if magic in (FAT_MAGIC, FAT_MAGIC_64):
        (count,) = unpack(">I", data, 4, "the slice count")
        entry = ">IIQQI4x" if magic == FAT_MAGIC_64 else ">IIIII"
        found = []
        for i in range(count):
            cpu, _, offset, size, _ = unpack(entry, data, 8 + i * struct.calcsize(entry), f"fat entry {i}")
            if offset + size > len(data):
                raise Bad(f"slice {i} at {offset:#x}+{size:#x} lies outside the file")
            found.append((CPU_NAMES.get(cpu, f"CPU {cpu:#x}"), data[offset:offset + size]))
        return found
    (cpu,) = unpack("<I", data, 4, "the CPU type")
    return [(CPU_NAMES.get(cpu, f"CPU {cpu:#x}"), data)]


def signature_command(image):
    """(dataoff, datasize) of LC_CODE_SIGNATURE, or None."""
    magic, _, _, _, ncmds, sizeofcmds = unpack("<6I", image, 0, "the Mach-O header")
    if magic != MH_MAGIC_64:
        raise Bad(f"not a 64-bit Mach-O slice (magic {magic:#x})")
    offset = 32
    for i in range(ncmds):
        cmd, cmdsize = unpack("<II", image, offset, f"load command {i}")
        if cmdsize < 8 or offset + cmdsize > 32 + sizeofcmds:
            raise Bad(f"load command {i} at {offset:#x} has size {cmdsize}")
        if cmd == LC_CODE_SIGNATURE:
            return unpack("<II", image, offset + 8, "LC_CODE_SIGNATURE")
        offset += cmdsize
    return None


def check_signature(image, dataoff, datasize):
    """A description of the valid signature; raises Bad naming the first fault."""
    if dataoff + datasize > len(image):
        raise Bad(f"the signature at {dataoff:#x}+{datasize:#x} lies outside the {len(image)}-byte slice")
    blob = image[dataoff:dataoff + datasize]
    magic, length, count = unpack(">III", blob, 0, "the signature's SuperBlob")
    if magic != CSMAGIC_EMBEDDED_SIGNATURE or length > datasize:
        raise Bad(f"the signature is no embedded-signature SuperBlob (magic {magic:#x}, length {length})")
    directory = None
    for i in range(count):
        kind, offset = unpack(">II", blob, 12 + 8 * i, f"blob index {i}")
        if kind == CSSLOT_CODEDIRECTORY:
            directory = offset
    if directory is None:
        raise Bad("the signature holds no code directory")
    (cd_magic, cd_length, version, flags, hash_offset, ident_offset, special_slots, code_slots, code_limit,
     hash_size, hash_type, _, page_log2) = unpack(">9I4B", blob, directory, "the code directory")
    if cd_magic != CSMAGIC_CODEDIRECTORY or directory + cd_length > length:
        raise Bad(f"the code directory at {directory:#x} is not one (magic {cd_magic:#x})")
    if hash_type != CS_HASHTYPE_SHA256 or hash_size != SHA256_BYTES:
        raise Bad(f"hash type {hash_type} of {hash_size} bytes, not SHA-256")
    if code_limit != dataoff:
        raise Bad(f"the code limit {code_limit:#x} is not where the signature starts ({dataoff:#x})")
    page = 1 << page_log2
    if code_slots != (code_limit + page - 1) // page:
        raise Bad(f"{code_slots} page hashes for {code_limit:#x} bytes of {page}-byte pages")
    if hash_offset < special_slots * hash_size or hash_offset + code_slots * hash_size > cd_length:
        raise Bad(f"the page hashes at {hash_offset:#x} lie outside the code directory")
    end = blob.find(b"\0", directory + ident_offset, directory + cd_length)
    if ident_offset >= cd_length or end < 0:
        raise Bad("the identifier lies outside the code directory")
    identifier = blob[directory + ident_offset:end].decode("utf-8", "replace")
    hashes = directory + hash_offset
    for slot in range(code_slots):
        want = blob[hashes + slot * hash_size:hashes + (slot + 1) * hash_size]
        got = hashlib.sha256(image[slot * page:min((slot + 1) * page, code_limit)]).digest()
        if got != want:
            raise Bad(f"page {slot} (bytes {slot * page:#x} to {min((slot + 1) * page, code_limit):#x}) "
                      "does not match its hash: the file changed after signing")
    return (f"{code_slots} pages of {page} bytes up to {code_limit:#x} match their SHA-256 hashes "
            f"(code directory version {version:#x}, flags {flags:#x}, identifier {identifier})")


def main(argv):
    if len(argv) != 2:
        print("usage: macho_signature.py FILE", file=sys.stderr)
        return 2
    path = argv[1]
    try:
        with open(path, "rb") as f:
            data = f.read()
        found = slices(data)
    except (OSError, Bad) as e:
        print(f"{path}: {e}")
        return 1
    failed = 0
    for cpu, image in found:
        try:
            command = signature_command(image)
            if command is None:
                if cpu == "arm64":
                    raise Bad("no LC_CODE_SIGNATURE: Apple silicon runs no unsigned code")
                print(f"{path} ({cpu}): not signed")
                continue
            print(f"{path} ({cpu}): signed: {check_signature(image, *command)}")
        except Bad as e:
            print(f"{path} ({cpu}): {e}")
            failed = 1
    return failed


if __name__ == "__main__":
    sys.exit(main(sys.argv))
