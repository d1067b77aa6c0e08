#pragma once

// The record types, chunk ids and flag bits the sample data writes, as the
// little-endian values a reader compares them with.

#include "PluginWriter.h"

#include <cstdint>

namespace SampleData
{
// Record types.
inline constexpr uint32_t kCELL = MakeTypeCode("CELL");
inline constexpr uint32_t kCLMT = MakeTypeCode("CLMT");
inline constexpr uint32_t kCONT = MakeTypeCode("CONT");
inline constexpr uint32_t kDOOR = MakeTypeCode("DOOR");
inline constexpr uint32_t kGLOB = MakeTypeCode("GLOB");
inline constexpr uint32_t kGMST = MakeTypeCode("GMST");
inline constexpr uint32_t kLAND = MakeTypeCode("LAND");
inline constexpr uint32_t kMISC = MakeTypeCode("MISC");
inline constexpr uint32_t kNAVM = MakeTypeCode("NAVM");
inline constexpr uint32_t kNPC_ = MakeTypeCode("NPC_");
inline constexpr uint32_t kOTFT = MakeTypeCode("OTFT");
inline constexpr uint32_t kREFR = MakeTypeCode("REFR");
inline constexpr uint32_t kSTAT = MakeTypeCode("STAT");
inline constexpr uint32_t kTES4 = MakeTypeCode("TES4");
inline constexpr uint32_t kWRLD = MakeTypeCode("WRLD");
inline constexpr uint32_t kWTHR = MakeTypeCode("WTHR");

// Chunks.
inline constexpr uint32_t kACBS = MakeTypeCode("ACBS");
inline constexpr uint32_t kATXT = MakeTypeCode("ATXT");
inline constexpr uint32_t kBTXT = MakeTypeCode("BTXT");
inline constexpr uint32_t kAIDT = MakeTypeCode("AIDT");
inline constexpr uint32_t kCNAM = MakeTypeCode("CNAM");
inline constexpr uint32_t kCNTO = MakeTypeCode("CNTO");
inline constexpr uint32_t kCOCT = MakeTypeCode("COCT");
inline constexpr uint32_t kDATA = MakeTypeCode("DATA");
inline constexpr uint32_t kDNAM = MakeTypeCode("DNAM");
inline constexpr uint32_t kDOFT = MakeTypeCode("DOFT");
inline constexpr uint32_t kEDID = MakeTypeCode("EDID");
inline constexpr uint32_t kFLTV = MakeTypeCode("FLTV");
inline constexpr uint32_t kFNAM = MakeTypeCode("FNAM");
inline constexpr uint32_t kFULL = MakeTypeCode("FULL");
inline constexpr uint32_t kGNAM = MakeTypeCode("GNAM");
inline constexpr uint32_t kHEDR = MakeTypeCode("HEDR");
inline constexpr uint32_t kINAM = MakeTypeCode("INAM");
inline constexpr uint32_t kINTV = MakeTypeCode("INTV");
inline constexpr uint32_t kLTMP = MakeTypeCode("LTMP");
inline constexpr uint32_t kMAST = MakeTypeCode("MAST");
inline constexpr uint32_t kMNAM = MakeTypeCode("MNAM");
inline constexpr uint32_t kMODL = MakeTypeCode("MODL");
inline constexpr uint32_t kNAM0 = MakeTypeCode("NAM0");
inline constexpr uint32_t kNAM2 = MakeTypeCode("NAM2");
inline constexpr uint32_t kNAM9 = MakeTypeCode("NAM9");
inline constexpr uint32_t kNAMA = MakeTypeCode("NAMA");
inline constexpr uint32_t kNAME = MakeTypeCode("NAME");
inline constexpr uint32_t kNVNM = MakeTypeCode("NVNM");
inline constexpr uint32_t kOBND = MakeTypeCode("OBND");
inline constexpr uint32_t kOFST = MakeTypeCode("OFST");
inline constexpr uint32_t kONAM = MakeTypeCode("ONAM");
inline constexpr uint32_t kQNAM = MakeTypeCode("QNAM");
inline constexpr uint32_t kSNAM = MakeTypeCode("SNAM");
inline constexpr uint32_t kTNAM = MakeTypeCode("TNAM");
inline constexpr uint32_t kVCLR = MakeTypeCode("VCLR");
inline constexpr uint32_t kVHGT = MakeTypeCode("VHGT");
inline constexpr uint32_t kVMAD = MakeTypeCode("VMAD");
inline constexpr uint32_t kVNML = MakeTypeCode("VNML");
inline constexpr uint32_t kVTXT = MakeTypeCode("VTXT");
inline constexpr uint32_t kWCTR = MakeTypeCode("WCTR");
inline constexpr uint32_t kWLST = MakeTypeCode("WLST");
inline constexpr uint32_t kXCLC = MakeTypeCode("XCLC");
inline constexpr uint32_t kXCLL = MakeTypeCode("XCLL");
inline constexpr uint32_t kXCLW = MakeTypeCode("XCLW");
inline constexpr uint32_t kXMRK = MakeTypeCode("XMRK");
inline constexpr uint32_t kXSCL = MakeTypeCode("XSCL");
inline constexpr uint32_t kZNAM = MakeTypeCode("ZNAM");

// Header and record flags.
inline constexpr uint32_t kMasterFileFlag = 0x00000001;
inline constexpr uint32_t kLightFileFlag = 0x00000200;
inline constexpr uint32_t kPersistentFlag = 0x00000400;
// Base statistics flags of an actor.
inline constexpr uint32_t kFemaleActorFlag = 0x00000001;
inline constexpr uint32_t kUniqueActorFlag = 0x00000020;
inline constexpr uint32_t kProtectedActorFlag = 0x00000800;
} // namespace SampleData
