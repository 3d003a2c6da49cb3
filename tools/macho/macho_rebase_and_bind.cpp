// The fixups of LC_DYLD_INFO_ONLY, each stream read as its opcode table: rebases move the
// image's own pointers by its slide, binds write the imports' addresses.
#include "macho_loader.h"

#include <algorithm>

namespace macho {

// The segment and offset of a fixup's location, checked to hold a whole pointer.
bool MachOLoader::locate(const Stream& stream, size_t opcodeAt, uint64_t segmentIndex, uint64_t offset,
                         uint8_t** where) {
    // The callers start segment at all ones, so a fixup that comes before any opcode has set a
    // segment is refused here as well.
    if (segmentIndex >= segments_.size())
        return fail(stream.where(opcodeAt) + ": segment " + std::to_string(segmentIndex) + " does not exist");
    // Opcodes number the segments in the order of the file, but map() sorts segments_ by address,
    // so the index must go into the copy map() took before sorting. If the file lists A at 0x8000
    // and then B at 0x4000, index 0 means A, while segments_[0] is B. Both vectors hold the same
    // segments once map() has run, which is why the size check above covers this one.
    const Segment& s = segmentsInFileOrder_[segmentIndex];
    if (!fits(offset, 8, s.vmsize))
        return fail(stream.where(opcodeAt) + ": offset " + hex(offset) + " lies outside segment " + s.name);
    // A pointer is fixed up to be read; the image's own code would fault on it.
    if (!(s.initprot & macho::kProtRead))
        return fail(stream.where(opcodeAt) + ": a pointer in segment " + s.name + ", whose protection " +
                    hex(s.initprot) + " lets nothing read it");
    *where = at(s.vmaddr + offset);
    return true;
}

// On failure *into keeps its old value, since uleb stores its result only after the last byte has
// been accepted.
bool MachOLoader::number(Stream& s, size_t opcodeAt, uint64_t* into) {
    return s.uleb(into) || fail(s.where(opcodeAt) + ": number runs past the end or beyond 64 bits");
}

// count fixups, each followed by a step of skip and a pointer's 8 bytes. No valid
// stream repeats more often than the image has pointers.
template <class Fixup>
bool MachOLoader::repeat(const Stream& s, size_t opcodeAt, uint64_t count, uint64_t skip, uint64_t* offset,
                         Fixup& fixup) {
    if (count > image_->mappingSize / 8)
        return fail(s.where(opcodeAt) + ": repeat count " + std::to_string(count) + " exceeds the image");
    for (uint64_t i = 0; i < count; ++i)
        if (!fixup(opcodeAt) || !advance(s, opcodeAt, offset, skip) || !advance(s, opcodeAt, offset, 8)) return false;
    return true;
}

bool MachOLoader::advance(const Stream& s, size_t opcodeAt, uint64_t* offset, uint64_t by) {
    if (by > kMaxImageBytes || *offset > kMaxImageBytes)
        return fail(s.where(opcodeAt) + ": offset runs past the image");
    *offset += by;
    return true;
}

// The pointer at segment+offset moved by the image's slide.
bool MachOLoader::rebaseAt(const Stream& s, size_t opcodeAt, uint8_t type, uint64_t segment, uint64_t offset) {
    if (type != macho::kRebaseTypePointer)
        return fail(s.where(opcodeAt) + ": rebase type " + std::to_string(type) + " is not a pointer's");
    uint8_t* where;
    if (!locate(s, opcodeAt, segment, offset, &where)) return false;
    uint64_t value;
    // Nothing has checked the offset for alignment, so the pointer is copied out and back with
    // memcpy rather than read through a uint64_t*.
    std::memcpy(&value, where, 8);
    // The slide is the mapping's address less the lowest segment address: with lowest_ 0x4000 and
    // the mapping at 0x7f0000000000, a stored 0x4010 becomes 0x7f0000000010. If the mapping lies
    // below lowest_, the unsigned difference wraps and the sum still comes out right.
    value += reinterpret_cast<uint64_t>(image_->mapping) - lowest_;
    // This works in segments that end up read-only because map() leaves the whole mapping
    // writable; fixups have to be finished before protect() runs.
    std::memcpy(where, &value, 8);
    return true;
}

bool MachOLoader::rebase() {
    Stream s = stream(info_.rebaseOff, info_.rebaseSize, "rebase info");
    uint8_t type = 0;
    uint64_t segment = ~uint64_t{0}, offset = 0;
    const auto rebaseHere = [&](size_t at) { return rebaseAt(s, at, type, segment, offset); };
    return s.eachOpcode([&](uint8_t op, uint8_t immediate, size_t at) {
        uint64_t count = 0, skip = 0;
        switch (op) {
            case macho::kRebaseDone: return Step::kEnd;
            case macho::kRebaseSetTypeImm: type = immediate; return Step::kNext;
            case macho::kRebaseSetSegmentAndOffsetUleb: segment = immediate; return nextIf(number(s, at, &offset));
            case macho::kRebaseAddAddrUleb: return nextIf(number(s, at, &skip) && advance(s, at, &offset, skip));
            case macho::kRebaseAddAddrImmScaled: return nextIf(advance(s, at, &offset, immediate * 8u));
            case macho::kRebaseDoRebaseImmTimes: return nextIf(repeat(s, at, immediate, 0, &offset, rebaseHere));
            case macho::kRebaseDoRebaseUlebTimes:
                return nextIf(number(s, at, &count) && repeat(s, at, count, 0, &offset, rebaseHere));
            case macho::kRebaseDoRebaseAddAddrUleb:
                return nextIf(number(s, at, &skip) && repeat(s, at, 1, skip, &offset, rebaseHere));
            case macho::kRebaseDoRebaseUlebTimesSkippingUleb:
                return nextIf(number(s, at, &count) && number(s, at, &skip) &&
                              repeat(s, at, count, skip, &offset, rebaseHere));
            default: return refuse(s.where(at) + ": rebase opcode " + hex(op | immediate) + " is not handled");
        }
    });
}

// The address an import binds to; a missing weak import binds to null, as with dyld.
bool MachOLoader::resolve(const Stream& s, size_t opcodeAt, int64_t library, const std::string& symbol, uint8_t flags,
                          uint64_t* address) {
    const auto own = image_->exports.find(symbol);
    const uint64_t ownAddress =
        own == image_->exports.end() ? 0 : reinterpret_cast<uint64_t>(image_->header + own->second);
    const std::string named = s.where(opcodeAt) + ": " + symbol;
    void* system = nullptr;
    std::string from;  // where the symbol was looked for, for the message
    if (library > 0) {
        if (static_cast<uint64_t>(library) > libraries_.size())
            return fail(named + " binds to library " + std::to_string(library) + ", but the file loads " +
                        std::to_string(libraries_.size()));
        const Library& linked = libraries_[static_cast<size_t>(library - 1)];
        system = linked.lookup(symbol);
        from = linked.name;
    } else if (library == macho::kBindSpecialDylibSelf || library == macho::kBindSpecialDylibFlatLookup) {
        if (ownAddress) {
            *address = ownAddress;
            return true;
        }
        if (library == macho::kBindSpecialDylibFlatLookup)
            for (const Library& each : libraries_)
                if (!system) system = each.lookup(symbol);
        from = "any library the file loads";
    } else {
        return fail(named + " binds to " +
                    (library == macho::kBindSpecialDylibMainExecutable ? std::string("the main executable")
                                                                       : "library ordinal " + std::to_string(library)) +
                    ", which this loader does not provide");
    }
    if (!system && !(flags & macho::kBindSymbolFlagsWeakImport))
        return fail(named + " is not an import this loader provides (its stand-in for " + from +
                    " has none of that name)");
    *address = reinterpret_cast<uint64_t>(system);
    return true;
}

// One bind at segment+offset: the import's address, plus its addend, written there.
bool MachOLoader::bindAt(const Stream& s, size_t opcodeAt, const Import& import, uint64_t segment, uint64_t offset,
                         BindKind kind) {
    if (import.type != macho::kBindTypePointer)
        return fail(s.where(opcodeAt) + ": bind type " + std::to_string(import.type) + " is not a pointer's");
    if (import.symbol.empty()) return fail(s.where(opcodeAt) + ": a bind with no symbol");
    uint8_t* where;
    // Weak binds are checked for a valid location as well, even though nothing is written for
    // them.
    if (!locate(s, opcodeAt, segment, offset, &where)) return false;
    // No other image here defines weak symbols, so each location keeps the image's
    // own definition, which dyld would find first too.
    if (kind == kWeak) return true;
    uint64_t address = 0;
    if (!resolve(s, opcodeAt, import.library, import.symbol, import.flags, &address)) return false;
    // The addend is left off a missing weak import, so code that tests the pointer still sees
    // null: with an addend of 8 it would otherwise see 8.
    if (address) address += static_cast<uint64_t>(import.addend);
    std::memcpy(where, &address, 8);
    return true;
}

bool MachOLoader::bind(uint32_t off, uint32_t size, BindKind kind) {
    static const char* const kWhat[] = {"bind info", "lazy bind info", "weak bind info"};
    Stream s = stream(off, size, kWhat[kind]);
    Import import;
    uint64_t segment = ~uint64_t{0}, offset = 0;
    const auto bindHere = [&](size_t at) { return bindAt(s, at, import, segment, offset, kind); };
    return s.eachOpcode([&](uint8_t op, uint8_t immediate, size_t at) {
        uint64_t ordinal = 0, count = 0, skip = 0;
        switch (op) {
            case macho::kBindDone:
                // Lazy binds end each entry with DONE; the others end the stream with it.
                return kind == kLazy ? Step::kNext : Step::kEnd;
            case macho::kBindSetDylibOrdinalImm: import.library = immediate; return Step::kNext;
            case macho::kBindSetDylibOrdinalUleb:
                if (!number(s, at, &ordinal)) return Step::kFailed;
                import.library = static_cast<int64_t>(std::min<uint64_t>(ordinal, INT32_MAX));
                return Step::kNext;
            case macho::kBindSetDylibSpecialImm:
                import.library = immediate ? static_cast<int8_t>(macho::kOpcodeMask | immediate) : 0;
                return Step::kNext;
            case macho::kBindSetSymbolTrailingFlagsImm:
                import.flags = immediate;
                return nextIf(s.cstring(&import.symbol) || fail(s.where(at) + ": symbol name runs past the end"));
            case macho::kBindSetTypeImm: import.type = immediate; return Step::kNext;
            case macho::kBindSetAddendSleb:
                return nextIf(s.sleb(&import.addend) || fail(s.where(at) + ": number runs past the end"));
            case macho::kBindSetSegmentAndOffsetUleb: segment = immediate; return nextIf(number(s, at, &offset));
            case macho::kBindAddAddrUleb: return nextIf(number(s, at, &skip) && advance(s, at, &offset, skip));
            case macho::kBindDoBind: return nextIf(repeat(s, at, 1, 0, &offset, bindHere));
            case macho::kBindDoBindAddAddrUleb:
                return nextIf(number(s, at, &skip) && repeat(s, at, 1, skip, &offset, bindHere));
            case macho::kBindDoBindAddAddrImmScaled: return nextIf(repeat(s, at, 1, immediate * 8u, &offset, bindHere));
            case macho::kBindDoBindUlebTimesSkippingUleb:
                return nextIf(number(s, at, &count) && number(s, at, &skip) &&
                              repeat(s, at, count, skip, &offset, bindHere));
            case macho::kBindThreaded: return refuse(s.where(at) + ": threaded binds (arm64e) are not handled");
            default: return refuse(s.where(at) + ": bind opcode " + hex(op | immediate) + " is not handled");
        }
    });
}

}  // namespace macho
