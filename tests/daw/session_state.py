"""The plug-in's state as Ardour 7 keeps it in a session file, and Ardour's own copies of
the parameter values beside it: for VST 3 the processor's state blob and the copies, for
LV2 the port values, which are all the state an LV2 plug-in without a state interface has."""
import base64
import os
import struct
import xml.etree.ElementTree as ET


def _processor(tree, plugin_name, kind="vst3"):
    for proc in tree.iter("Processor"):
        if proc.get("type") == kind and proc.get("name") == plugin_name:
            return proc
    raise ValueError(f"the session has no {kind} processor named {plugin_name!r}")


def saved_state(session_file, plugin_name):
    """(class identifier, {chunk id: bytes}) from the base64 <chunk> of the processor: a
    VST 3 preset container, "VST3", a version, the class identifier in 32 hex digits and
    the offset of the chunk list ("List", a count, then id, offset and size of each chunk;
    "Comp" is the processor's state, "Cont" the controller's). No <chunk>: (None, {})."""
    chunk = _processor(ET.parse(session_file), plugin_name).find("vst3/chunk")
    if chunk is None or not chunk.text:
        return None, {}
    data = base64.b64decode(chunk.text)
    if data[:4] != b"VST3":
        raise ValueError(f"the saved state starts with {data[:4]!r}, not a VST3 container")
    class_id = data[8:40].decode("ascii")
    (list_at,) = struct.unpack_from("<q", data, 40)
    if data[list_at:list_at + 4] != b"List":
        raise ValueError(f"no chunk list at offset {list_at} of the saved state")
    (count,) = struct.unpack_from("<i", data, list_at + 4)
    chunks = {}
    for i in range(count):
        chunk_id, offset, size = struct.unpack_from("<4sqq", data, list_at + 8 + 20 * i)
        chunks[chunk_id.decode("ascii")] = data[offset:offset + size]
    return class_id, chunks


def saved_ports(session_file, plugin_name):
    """(the LV2 plug-in's URI, {port symbol: value}) as the session saved them."""
    proc = _processor(ET.parse(session_file), plugin_name, "lv2")
    return proc.get("unique-id"), {port.get("symbol"): float(port.get("value")) for port in proc.findall("lv2/Port")}


def overwrite_host_copies(session_file, plugin_name, values):
    """Writes values (plain, by parameter title) over Ardour's own copies in the session
    file: each parameter's <Controllable> and the <Port> at its parameter index."""
    tree = ET.parse(session_file)
    proc = _processor(tree, plugin_name)
    controls = {c.get("name"): c for c in proc.findall("Controllable")}
    ports = proc.findall("vst3/Port")
    for label, value in values.items():
        control = controls[label]
        control.set("value", repr(value))
        ports[int(control.get("parameter"))].set("value", repr(value))
    tree.write(session_file, encoding="UTF-8", xml_declaration=True)


# Ardour 7 keeps positions and lengths on the timeline in superclock ticks ("a" + count).
SUPERCLOCK_TICKS_PER_SECOND = 282240000


def _audio_time(samples, rate_hz):
    return "a%d" % (samples * SUPERCLOCK_TICKS_PER_SECOND // rate_hz)


def add_audio_region(session_file, track_name, audio_file, frames, rate_hz):
    """Puts the mono audio file (already in the session's audiofiles folder) on the
    track's playlist at the start, whole and without fades, and sets the session range
    to it: what an import of the file as one region would have saved. New objects get
    identifiers above the session's counter, which is moved past them."""
    tree = ET.parse(session_file)
    session = tree.getroot()
    next_id = int(session.get("id-counter"))

    def new_id():
        nonlocal next_id
        next_id += 1
        return str(next_id - 1)

    playlist = next(p for p in session.iter("Playlist") if p.get("name") == track_name)
    source_id = new_id()
    ET.SubElement(session.find("Sources"), "Source", {
        "name": os.path.basename(audio_file), "type": "audio", "flags": "", "id": source_id,
        "natural-position": "a0", "captured-for": "", "channel": "0", "origin": "", "gain": "1"})
    length = _audio_time(frames, rate_hz)
    region = {
        "muted": "0", "opaque": "1", "locked": "0", "video-locked": "0", "automatic": "0",
        "import": "1", "external": "0", "sync-marked": "0", "left-of-split": "0", "right-of-split": "0",
        "hidden": "0", "position-locked": "0", "valid-transients": "0", "start": "a0",
        "length": length + "@a0", "sync-position": "a0", "ancestral-start": "a0", "ancestral-length": "a0@a0",
        "stretch": "1", "shift": "1", "layering-index": "0", "tags": "", "contents": "0",
        "envelope-active": "0", "default-fade-in": "0", "default-fade-out": "0",
        "fade-in-active": "0", "fade-out-active": "0", "scale-amplitude": "1", "type": "audio",
        "first-edit": "nothing", "source-0": source_id, "master-source-0": source_id, "channels": "1"}
    name = os.path.splitext(os.path.basename(audio_file))[0]
    ET.SubElement(session.find("Regions"), "Region",
                  dict(region, name=name, id=new_id(), **{"whole-file": "1"}))
    ET.SubElement(playlist, "Region", dict(region, name=name + ".1", id=new_id(), **{"whole-file": "0"}))
    locations = session.find("Locations")
    for old in [loc for loc in locations if "IsSessionRange" in loc.get("flags", "")]:
        locations.remove(old)
    ET.SubElement(locations, "Location", {"id": new_id(), "name": "session", "start": "a0", "end": length,
                                          "flags": "IsSessionRange", "locked": "0", "cue": "0"})
    session.set("id-counter", str(next_id))
    tree.write(session_file, encoding="UTF-8", xml_declaration=True)
