"""The built modules carry the hardening of a distribution build: immediate
binding with a read-only relocation segment, the stack protector, CET code
and its property note, and no unbounded libc copies.

The ELF headers are read with pyelftools; on platforms whose modules are not
ELF files the test is skipped."""

import contextlib

import pytest
from elftools.elf import elffile

import vadid.splash
import vadid.timecode

DF_BIND_NOW, DF_1_NOW = 0x8, 0x1
IBT, SHSTK = 0x1, 0x2
ENDBR64 = b"\xf3\x0f\x1e\xfa"


def open_elf(path, stack):
    fh = stack.enter_context(open(path, "rb"))
    if fh.read(4) != b"\x7fELF":
        pytest.skip(f"{path} is not an ELF file")
    fh.seek(0)
    return elffile.ELFFile(fh)


def dynamic_tags(elf):
    """{tag name: value} of the dynamic section."""
    (dynamic,) = [s for s in elf.iter_segments() if s["p_type"] == "PT_DYNAMIC"]
    return {tag.entry.d_tag: tag.entry.d_val for tag in dynamic.iter_tags()}


def dynamic_symbols(elf):
    """{name without version: symbol} of the dynamic symbol table."""
    return {sym.name.split("@")[0]: sym for sym in elf.get_section_by_name(".dynsym").iter_symbols()}


def x86_features(elf):
    """The IBT/SHSTK bits of the GNU property note, or None without one."""
    for segment in elf.iter_segments():
        if segment["p_type"] != "PT_NOTE":
            continue
        for note in segment.iter_notes():
            if note["n_type"] != "NT_GNU_PROPERTY_TYPE_0":
                continue
            for prop in note["n_desc"]:
                if prop.pr_type == "GNU_PROPERTY_X86_FEATURE_1_AND":
                    return prop.pr_data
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


@pytest.fixture(params=sorted(MODULES))
def module(request):
    with contextlib.ExitStack() as stack:
        yield request.param, open_elf(MODULES[request.param].__file__, stack)


def test_bound_now_with_read_only_relocations(module):
    _, elf = module
    tags = dynamic_tags(elf)
    assert tags.get("DT_FLAGS", 0) & DF_BIND_NOW
    assert tags.get("DT_FLAGS_1", 0) & DF_1_NOW
    assert any(s["p_type"] == "PT_GNU_RELRO" for s in elf.iter_segments())


def test_stack_protector_and_no_unbounded_copies(module):
    _, elf = module
    imported = {name for name, sym in dynamic_symbols(elf).items() if sym["st_shndx"] == "SHN_UNDEF"}
    assert "__stack_chk_fail" in imported
    # Unbounded copies have no place here; where the compiler knows a buffer's
    # size, _FORTIFY_SOURCE turns the bounded ones into __*_chk calls.
    assert not imported & {"strcpy", "stpcpy", "strcat", "sprintf", "vsprintf", "gets"}


def x86_only(elf):
    if elf.header["e_machine"] != "EM_X86_64":
        pytest.skip("CET is an x86 feature")


def test_control_flow_protection_code(module):
    name, elf = module
    x86_only(elf)
    entry = dynamic_symbols(elf)["PyInit_" + name]
    assert entry["st_shndx"] != "SHN_UNDEF"
    (at,) = elf.address_offsets(entry["st_value"])
    elf.stream.seek(at)
    assert elf.stream.read(4) == ENDBR64


def test_control_flow_protection_note(module):
    _, elf = module
    x86_only(elf)
    # The linker keeps the note only when every object it links carries it,
    # the C library's start files included: a C library built without CET
    # (Debian's, for one) rules the note out for everything linked with it.
    path = loaded_c_library()
    with open(path, "rb") as fh:
        libc_features = x86_features(elffile.ELFFile(fh))
    if not (libc_features or 0) & (IBT | SHSTK):
        pytest.skip(f"{path} is built without CET notes")
    assert (x86_features(elf) or 0) & (IBT | SHSTK) == IBT | SHSTK
