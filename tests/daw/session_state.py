"""The plug-in's state as Ardour 7 keeps it in a session file, and Ardour's own copies of
the parameter values beside it."""
import base64
import struct
import xml.etree.ElementTree as ET


def _processor(tree, plugin_name):
    for proc in tree.iter("Processor"):
        if proc.get("type") == "vst3" and proc.get("name") == plugin_name:
            return proc
    raise ValueError(f"the session has no VST3 processor named {plugin_name!r}")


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
