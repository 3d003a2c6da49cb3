// The plug-in's identity towards hosts: its two class identifiers and the texts the
// factory reports.
#pragma once

#include "data/version.h"
#include "vst3_abi.h"

inline constexpr TUID dataPluginCID = makeTuid(0x6386C323, 0x649C496A, 0xA53ADA2D, 0x0230B83E);
inline constexpr TUID dataControllerCID = makeTuid(0x5767693B, 0xFB5240CE, 0xB7CD1699, 0x6791B725);

inline constexpr char dataVendor[] = "Sarovent";
inline constexpr char dataVendorUrl[] = "https://www.sarovent.example";
inline constexpr char dataVendorEmail[] = "support@sarovent.example";
// The LV2 plug-in's name towards its hosts, under the vendor's address.
inline constexpr char dataLv2Uri[] = "https://www.sarovent.example/lv2/mireline";
inline constexpr char dataProductName[] = "Corvantine phaser example";
inline constexpr char dataVST3ControllerName[] = "Corvantine phaser example Controller";
inline constexpr char dataSubCategories[] = "Fx|Modulation";
inline constexpr char dataVST3SDKVersion[] = "VST VST 3.7.12 | Kalto";
inline constexpr char dataCategoryProcessor[] = "Audio Module Class";
inline constexpr char dataCategoryController[] = "Component Controller Class";

// UTF-16 texts are whole 64-unit arrays: the text, then zero units to the end.
using Text64W = TChar[64];
inline constexpr Text64W dataProductNameW = u"Corvantine phaser example";
inline constexpr Text64W dataVST3ControllerNameW = u"Corvantine phaser example Controller";
inline constexpr Text64W dataVST3SDKVersionW = u"VST 3.7.12";
