"""The built modules carry the hardening of a distribution build: immediate
binding with a read-only relocation segment, the stack protector, CET code
and its property note, and no unbounded libc copies.

The ELF file is read here directly (no binutils needed); on platforms whose
modules are not ELF files the test is skipped."""

import struct

import pytest

import vadid.splash
import vadid.timecode

PT_DYNAMIC, PT_NOTE, PT_GNU_RELRO = 2, 4, 0x6474E552
SHT_DYNSYM = 11
DT_NULL, DT_FLAGS, DT_FLAGS_1 = 0, 30, 0x6FFFFFFB
DF_BIND_NOW, DF_1_NOW = 0x8, 0x1
NT_GNU_PROPERTY_TYPE_0 = 5
GNU_PROPERTY_X86_FEATURE_1_AND = 0xC0000002
IBT, SHSTK = 0x1, 0x2
ENDBR64 = b"\xf3\x0f\x1e\xfa"


class Elf:
    """The parts of an ELF shared object that the checks read."""

    def __init__(self, path):
        with open(path, "rb") as fh:
            self.data = data = fh.read()
        if data[:4] != b"\x7fELF":
            pytest.skip(f"{path} is not an ELF file")
        self.is64 = data[4] == 2
        self.end = "<" if data[5] == 1 else ">"
        if self.is64:
            fields = self.unpack("HHIQQQIHHHHHH", 16)
        else:
            fields = self.unpack("HHIIIIIHHHHHH", 16)
        _, self.machine, _, _, phoff, shoff, _, _, phentsize, phnum, shentsize, shnum, _ = fields
        self.segments = [self.segment(phoff + i * phentsize) for i in range(phnum)]
        self.sections = [self.section(shoff + i * shentsize) for i in range(shnum)]

    def unpack(self, fmt, offset):
        return struct.unpack_from(self.end + fmt, self.data, offset)

    def segment(self, at):
        if self.is64:
            p_type, _, offset, vaddr, _, filesz, _, _ = self.unpack("IIQQQQQQ", at)
        else:
            p_type, offset, vaddr, _, filesz, _, _, _ = self.unpack("IIIIIIII", at)
        return p_type, offset, vaddr, filesz

    def section(self, at):
        if self.is64:
            _, sh_type, _, _, offset, size, link, _, _, entsize = self.unpack("IIQQQQIIQQ", at)
        else:
            _, sh_type, _, _, offset, size, link, _, _, entsize = self.unpack("IIIIIIIIII", at)
        return sh_type, offset, size, link, entsize

    def dynamic(self):
        """{tag: value} of the dynamic section."""
        (_, offset, _, size), = [s for s in self.segments if s[0] == PT_DYNAMIC]
        fmt, step = ("qQ", 16) if self.is64 else ("iI", 8)
        tags = {}
        for at in range(offset, offset + size, step):
            tag, value = self.unpack(fmt, at)
            if tag == DT_NULL:
                break
            tags[tag] = value
        return tags

    def symbols(self):
        """{name: (value, defined)} of the dynamic symbol table."""
        (_, offset, size, link, entsize), = [s for s in self.sections if s[0] == SHT_DYNSYM]
        strtab = self.sections[link][1]
        found = {}
        for at in range(offset, offset + size, entsize):
            if self.is64:
                name, _, _, shndx, value, _ = self.unpack("IBBHQQ", at)
            else:
                name, value, _, _, _, shndx = self.unpack("IIIBBH", at)
            text = self.data[strtab + name : self.data.index(b"\0", strtab + name)].decode()
            found[text] = (value, shndx != 0)
        return found

    def file_offset(self, vaddr):
        for p_type, offset, start, filesz in self.segments:
            if p_type == 1 and start <= vaddr < start + filesz:
                return offset + vaddr - start
        raise LookupError(hex(vaddr))

    def x86_features(self):
        """The IBT/SHSTK bits of the GNU property note, or None without one."""
        align = 8 if self.is64 else 4
        for p_type, offset, _, size in self.segments:
            if p_type != PT_NOTE:
                continue
            at = offset
            while at < offset + size:
                namesz, descsz, n_type = self.unpack("III", at)
                name = self.data[at + 12 : at + 12 + namesz]
                desc = at + 12 + -(-namesz // 4) * 4
                if n_type == NT_GNU_PROPERTY_TYPE_0 and name == b"GNU\0":
                    p = desc
                    while p < desc + descsz:
                        pr_type, pr_size = self.unpack("II", p)
                        if pr_type == GNU_PROPERTY_X86_FEATURE_1_AND:
                            return self.unpack("I", p + 8)[0]
                        p += 8 + -(-pr_size // align) * align
                at = desc + -(-descsz // 4) * 4
        return None


def loaded_c_library():
    """The path of the C library this process runs on, as mapped."""
    with open("/proc/self/maps") as fh:
        for line in fh:
            path = line.split()[-1]
            if "/libc.so" in path or "/libc-" in path:
                return path
    pytest.skip("no C library found in the process map")


MODULES = {"timecode": vadid.timecode, "splash": vadid.splash}
X86 = 62  # EM_X86_64


@pytest.fixture(params=sorted(MODULES))
def module(request):
    m = MODULES[request.param]
    return request.param, Elf(m.__file__)


def test_bound_now_with_read_only_relocations(module):
    _, elf = module
    tags = elf.dynamic()
    assert tags.get(DT_FLAGS, 0) & DF_BIND_NOW
    assert tags.get(DT_FLAGS_1, 0) & DF_1_NOW
    assert any(s[0] == PT_GNU_RELRO for s in elf.segments)


def test_stack_protector_and_no_unbounded_copies(module):
    _, elf = module
    imported = {n.split("@")[0] for n, (_, defined) in elf.symbols().items() if not defined}
    assert "__stack_chk_fail" in imported
    # Unbounded copies have no place here; where the compiler knows a buffer's
    # size, _FORTIFY_SOURCE turns the bounded ones into __*_chk calls.
    assert not imported & {"strcpy", "stpcpy", "strcat", "sprintf", "vsprintf", "gets"}


def x86_only(elf):
    if elf.machine != X86:
        pytest.skip("CET is an x86 feature")


def test_control_flow_protection_code(module):
    name, elf = module
    x86_only(elf)
    entry, defined = elf.symbols()["PyInit_" + name]
    assert defined
    at = elf.file_offset(entry)
    assert elf.data[at : at + 4] == ENDBR64


def test_control_flow_protection_note(module):
    _, elf = module
    x86_only(elf)
    # The linker keeps the note only when every object it links carries it,
    # the C library's start files included: a C library built without CET
    # (Debian's, for one) rules the note out for everything linked with it.
    path = loaded_c_library()
    if not (Elf(path).x86_features() or 0) & (IBT | SHSTK):
        pytest.skip(f"{path} is built without CET notes")
    assert (elf.x86_features() or 0) & (IBT | SHSTK) == IBT | SHSTK
