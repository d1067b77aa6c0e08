/*
 * Gives names to the four-character codes and flag masks, so that writers pass constants instead
 * of spelling codes out at each use. A code is packed into one 32-bit number with its first
 * character in the lowest byte, which makes "CELL" 0x4C4C4543 and leaves the letters readable in
 * order once the number is stored little-endian. The constants are inline constexpr, so several
 * source files can include them without clashing definitions.
 */
#pragma once

// The record types, chunk ids and flag bits the sample data writes, as the
// little-endian values a reader compares them with.

#include "PluginBuilder.h"

#include <cstdint>

namespace SampleData
{
// Record types.
inline constexpr uint32_t kCELL = MakeFourCC("CELL");
inline constexpr uint32_t kCLMT = MakeFourCC("CLMT");
inline constexpr uint32_t kCONT = MakeFourCC("CONT");
inline constexpr uint32_t kDOOR = MakeFourCC("DOOR");
inline constexpr uint32_t kGLOB = MakeFourCC("GLOB");
inline constexpr uint32_t kGMST = MakeFourCC("GMST");
inline constexpr uint32_t kLAND = MakeFourCC("LAND");
inline constexpr uint32_t kMISC = MakeFourCC("MISC");
inline constexpr uint32_t kNAVM = MakeFourCC("NAVM");
// The underscore is the fourth character of the code itself, not a naming suffix, so it must stay
// in both the name and the string.
inline constexpr uint32_t kNPC_ = MakeFourCC("NPC_");
inline constexpr uint32_t kOTFT = MakeFourCC("OTFT");
inline constexpr uint32_t kREFR = MakeFourCC("REFR");
inline constexpr uint32_t kSTAT = MakeFourCC("STAT");
inline constexpr uint32_t kTES4 = MakeFourCC("TES4");
inline constexpr uint32_t kWRLD = MakeFourCC("WRLD");
inline constexpr uint32_t kWTHR = MakeFourCC("WTHR");

// Chunks.
inline constexpr uint32_t kACBS = MakeFourCC("ACBS");
inline constexpr uint32_t kATXT = MakeFourCC("ATXT");
inline constexpr uint32_t kBTXT = MakeFourCC("BTXT");
inline constexpr uint32_t kAIDT = MakeFourCC("AIDT");
inline constexpr uint32_t kCNAM = MakeFourCC("CNAM");
inline constexpr uint32_t kCNTO = MakeFourCC("CNTO");
inline constexpr uint32_t kCOCT = MakeFourCC("COCT");
// A chunk id has meaning only within its record type. DATA holds a setting's value, an item's
// value pair, a container's flag byte and float, or a weather's seven bytes.
inline constexpr uint32_t kDATA = MakeFourCC("DATA");
inline constexpr uint32_t kDNAM = MakeFourCC("DNAM");
inline constexpr uint32_t kDOFT = MakeFourCC("DOFT");
inline constexpr uint32_t kEDID = MakeFourCC("EDID");
inline constexpr uint32_t kFLTV = MakeFourCC("FLTV");
// Another shared id: a type byte in globals, a flag byte in doors and a texture path in climates.
inline constexpr uint32_t kFNAM = MakeFourCC("FNAM");
inline constexpr uint32_t kFULL = MakeFourCC("FULL");
inline constexpr uint32_t kGNAM = MakeFourCC("GNAM");
inline constexpr uint32_t kHEDR = MakeFourCC("HEDR");
inline constexpr uint32_t kINAM = MakeFourCC("INAM");
inline constexpr uint32_t kINTV = MakeFourCC("INTV");
inline constexpr uint32_t kLTMP = MakeFourCC("LTMP");
inline constexpr uint32_t kMAST = MakeFourCC("MAST");
inline constexpr uint32_t kMNAM = MakeFourCC("MNAM");
inline constexpr uint32_t kMODL = MakeFourCC("MODL");
inline constexpr uint32_t kNAM0 = MakeFourCC("NAM0");
inline constexpr uint32_t kNAM2 = MakeFourCC("NAM2");
inline constexpr uint32_t kNAM9 = MakeFourCC("NAM9");
inline constexpr uint32_t kNAMA = MakeFourCC("NAMA");
inline constexpr uint32_t kNAME = MakeFourCC("NAME");
inline constexpr uint32_t kNVNM = MakeFourCC("NVNM");
inline constexpr uint32_t kOBND = MakeFourCC("OBND");
inline constexpr uint32_t kOFST = MakeFourCC("OFST");
inline constexpr uint32_t kONAM = MakeFourCC("ONAM");
inline constexpr uint32_t kQNAM = MakeFourCC("QNAM");
inline constexpr uint32_t kSNAM = MakeFourCC("SNAM");
inline constexpr uint32_t kTNAM = MakeFourCC("TNAM");
inline constexpr uint32_t kVCLR = MakeFourCC("VCLR");
inline constexpr uint32_t kVHGT = MakeFourCC("VHGT");
inline constexpr uint32_t kVMAD = MakeFourCC("VMAD");
inline constexpr uint32_t kVNML = MakeFourCC("VNML");
inline constexpr uint32_t kVTXT = MakeFourCC("VTXT");
inline constexpr uint32_t kWCTR = MakeFourCC("WCTR");
inline constexpr uint32_t kWLST = MakeFourCC("WLST");
inline constexpr uint32_t kXCLC = MakeFourCC("XCLC");
inline constexpr uint32_t kXCLL = MakeFourCC("XCLL");
inline constexpr uint32_t kXCLW = MakeFourCC("XCLW");
inline constexpr uint32_t kXMRK = MakeFourCC("XMRK");
inline constexpr uint32_t kXSCL = MakeFourCC("XSCL");
inline constexpr uint32_t kZNAM = MakeFourCC("ZNAM");

// Header and record flags.
inline constexpr uint32_t kMasterFileFlag = 0x00000001;
// Each flag is a single bit, so flags combine with OR: a file that is both master and light has
// 0x00000201.
inline constexpr uint32_t kLightFileFlag = 0x00000200;
inline constexpr uint32_t kPersistentFlag = 0x00000400;
// Base statistics flags of an actor.
inline constexpr uint32_t kFemaleActorFlag = 0x00000001;
// These bits belong to the flags that open an actor's ACBS chunk, not to the record flags. The
// value 0x00000001 occurs in both sets with different meanings, so the two must not be mixed. A
// female, unique and protected actor has 0x00000821.
inline constexpr uint32_t kUniqueActorFlag = 0x00000020;
inline constexpr uint32_t kProtectedActorFlag = 0x00000800;
} // namespace SampleData
