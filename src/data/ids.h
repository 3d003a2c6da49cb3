// The plug-in's identity towards hosts: its two class identifiers, the texts the factory
// reports and the names of its ports.
#pragma once

#include "data/params.h"
#include "data/version.h"
#include "data/wide_text.h"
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

// The factory's UTF-16 texts, as whole 64-unit arrays. Hosts reading the UTF-16 class
// information get the shorter SDK text.
using Text64W = WideText<64>;
inline constexpr Text64W dataProductNameW = wideText<64>(dataProductName);
inline constexpr Text64W dataVST3ControllerNameW = wideText<64>(dataVST3ControllerName);
inline constexpr Text64W dataProductVersionW = wideText<64>(dataProductVersion);
inline constexpr Text64W dataVST3SDKVersionW = wideText<64>("VST 3.7.12");

// The audio buses' names: the VST 3 buses' and the LV2 audio ports'.
inline constexpr char dataBusNameInput[] = "Input";
inline constexpr char dataBusNameOutput[] = "Output";
// The LV2 ports' symbols, the controls' by position. Hosts keep port values under these in
// their projects, so they never change.
inline constexpr char dataLv2SymbolInput[] = "in";
inline constexpr char dataLv2SymbolOutput[] = "out";
inline constexpr const char* dataLv2ControlSymbols[kParamCount] = {"rate", "amount", "center"};
