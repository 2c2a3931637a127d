"""Minimal ELF64 little-endian reader/writer for the build-time tools."""
import struct


class Section:
    def __init__(self, idx, name, sh_type, flags, addr, offset, size, link, entsize):
        self.idx, self.name, self.type, self.flags = idx, name, sh_type, flags
        self.addr, self.offset, self.size, self.link, self.entsize = addr, offset, size, link, entsize


class Elf:
    def __init__(self, path):
        self.path = path
        with open(path, 'rb') as f:
            self.data = bytearray(f.read())
        d = self.data
        if d[:4] != b'\x7fELF' or d[4] != 2 or d[5] != 1:
            raise ValueError('%s: not a little-endian ELF64 file' % path)
        (self.e_type, self.e_machine, _, self.e_entry, self.e_phoff, self.e_shoff, _,
         _, self.e_phentsize, self.e_phnum, self.e_shentsize, self.e_shnum,
         self.e_shstrndx) = struct.unpack_from('<HHIQQQIHHHHHH', d, 16)
        raw = []
        for i in range(self.e_shnum):
            raw.append(struct.unpack_from('<IIQQQQIIQQ', d, self.e_shoff + i * self.e_shentsize))
        shstr = raw[self.e_shstrndx]
        self.sections = []
        for i, (name, sh_type, flags, addr, off, size, link, _, _, entsize) in enumerate(raw):
            self.sections.append(Section(i, self._cstr(shstr[4] + name), sh_type, flags, addr, off,
                                         size, link, entsize))

    def _cstr(self, off):
        end = self.data.index(b'\0', off)
        return self.data[off:end].decode()

    def section(self, name):
        for s in self.sections:
            if s.name == name:
                return s
        return None

    def phdrs(self):
        out = []
        for i in range(self.e_phnum):
            off = self.e_phoff + i * self.e_phentsize
            out.append([off] + list(struct.unpack_from('<IIQQQQQQ', self.data, off)))
        return out

    def symbols(self):
        symtab = self.section('.symtab')
        if symtab is None:
            return {}
        strtab = self.sections[symtab.link]
        syms = {}
        for i in range(symtab.size // 24):
            name, info, other, shndx, value, size = struct.unpack_from(
                '<IBBHQQ', self.data, symtab.offset + i * 24)
            if name:
                syms[self._cstr(strtab.offset + name)] = (value, size, shndx)
        return syms

    def vaddr_to_offset(self, vaddr):
        for s in self.sections:
            if s.type != 8 and s.addr and s.addr <= vaddr < s.addr + s.size:
                return s.offset + vaddr - s.addr
        raise ValueError('address %#x is not in a loaded section' % vaddr)

    def write(self, path=None):
        with open(path or self.path, 'wb') as f:
            f.write(self.data)
