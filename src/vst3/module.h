// Module-wide state: entries not yet matched by an exit, and where the module sits.
#pragma once

// Valid only while the module is entered; null otherwise.
const char* moduleBinDir();   // directory holding the module file, no trailing separator
const char* moduleDataDir();  // the bundle's Contents/Resources
