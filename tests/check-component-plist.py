"""check-component-plist.py COMPONENT VERSION: the Audio Unit component's Info.plist,
parsed as hosts parse it: the bundle keys, and one AudioComponents entry registering the
effect under its codes, name, version integer, factory and sandbox flag. No Component
Manager resource (.rsrc) may ship: Logic on Apple silicon would then load the component
under Rosetta."""
import pathlib
import plistlib
import sys

component = pathlib.Path(sys.argv[1])
major, minor, patch = (int(part) for part in sys.argv[2].split("."))
contents = component / "Contents"
failures = []

with open(contents / "Info.plist", "rb") as file:
    plist = plistlib.load(file)

expected_bundle = {
    "CFBundleExecutable": "Mireline",
    "CFBundlePackageType": "BNDL",
    "CFBundleShortVersionString": sys.argv[2],
}
for key, value in expected_bundle.items():
    if plist.get(key) != value:
        failures.append(f"{key} is {plist.get(key)!r}, expected {value!r}")
if not (contents / "MacOS" / str(plist.get("CFBundleExecutable"))).is_file():
    failures.append("CFBundleExecutable names no file in Contents/MacOS")

entries = plist.get("AudioComponents")
if not isinstance(entries, list) or len(entries) != 1:
    failures.append(f"AudioComponents is {entries!r}, expected one entry")
else:
    entry = entries[0]
    expected_entry = {
        "type": "aufx",
        "subtype": "Crvp",
        "manufacturer": "Srvn",
        "name": "Sarovent: Corvantine phaser example",
        "version": major << 16 | minor << 8 | patch,
        "factoryFunction": "MirelineAUFactory",
        "sandboxSafe": True,
    }
    for key, value in expected_entry.items():
        if entry.get(key) != value or type(entry.get(key)) is not type(value):
            failures.append(f"AudioComponents[0].{key} is {entry.get(key)!r}, expected {value!r}")
    tags = entry.get("tags")
    if not isinstance(tags, list) or not tags or not all(isinstance(tag, str) for tag in tags):
        failures.append(f"AudioComponents[0].tags is {tags!r}, expected a list of strings")
    # Hosts split the name once at ": ", into maker and product.
    if entry.get("name", "").count(":") != 1:
        failures.append("the name carries a colon in its product part")

resources = sorted(str(path.relative_to(component)) for path in component.rglob("*.rsrc"))
if resources:
    failures.append(f"Component Manager resources ship: {resources}")

for failure in failures:
    print(failure)
if not failures:
    print(f"{component}: one aufx component, Crvp by Srvn, version {sys.argv[2]}; no .rsrc")
sys.exit(1 if failures else 0)
