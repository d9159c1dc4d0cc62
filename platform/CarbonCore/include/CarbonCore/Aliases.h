// SPDX-License-Identifier: Apache-2.0
// Alias Manager: alias records, which name a file so that it is found again after a rename or
// a move on its volume, and after its volume was mounted somewhere else.
//
// An AliasHandle is a Memory Manager Handle whose block begins with the record. The record is
// read in place and may come from outside (a file): every field is checked against aliasSize
// and a record that does not hold together gives paramErr. All multi-byte fields are in the
// host's byte order and unaligned.
//   bytes  0-3   userType: the application's own, kept as it is
//   bytes  4-5   aliasSize: the whole record's length in bytes, header included
//   bytes  6-9   magic 'QAL1' (0x51414C31)
//   bytes 10-11  body version: 1
//   bytes 12-13  flags: bit 0 a relative path is held
//   bytes 14-93  the target's identity: an FSRef
//   bytes 94-173 the target's parent directory's identity: an FSRef
//   from 174     the variable fields, each a 2-byte length and that many bytes, in order:
//                the volume's file-system UUID (text, read by libblkid, or asked of the disk
//                arbitration daemon by a process that may not read the device; empty when
//                unknown), its label (empty
//                when none), the mount source ("/dev/vda1", "tmpfs"), the file system type,
//                the mount point, the target's absolute path, the target's path relative to
//                the starting point (empty when none was given);
//                then a 1-byte count of names and that many names, each a 1-byte length and
//                the name (at most 63 bytes, cut at a character boundary): the target's, its
//                parent's and each ancestor's in turn up to, not including, the volume's root.
//   the rest     zero: room left by FSNewAlias (kAliasRoomToGrow bytes) so that an update
//                after a move to a longer path still fits in the same record.
// The volume is found again by its UUID when one was recorded, else by mount source and type.
// The relative path is taken from the starting point's directory (the starting point itself
// when it is a directory).
#pragma once
#include <CarbonCore/Files.h>
#include <CarbonCore/MacMemory.h>

CF_EXTERN_C_BEGIN

typedef UInt32 OSType;

struct AliasRecord {
    OSType userType;
    unsigned short aliasSize;
};
typedef struct AliasRecord AliasRecord;
typedef AliasRecord* AliasPtr;
typedef AliasPtr* AliasHandle;

enum {
    kAliasHeaderSize = 6,  // userType and aliasSize
    kAliasRoomToGrow = 256 // zero bytes FSNewAlias leaves at the end of a record
};

// Rules of FSResolveAliasWithMountFlags (its mount flags) and of MatchAlias/FSMatchAlias.
//
// kARMMountVol: when the recorded volume is not mounted, the disk arbitration daemon (the one
// <DiskArbitration/DiskArbitration.h> reaches) is asked to mount the disk whose file system
// carries the recorded UUID, by its own rules for the calling user (root, the owner of a loop
// image, removable media), at its own mount point; the call waits up to 20 seconds for the
// daemon's answer and then resolves on the volume as it is mounted. nsvErr when the record
// holds no UUID (a volume with no block device: a tmpfs, a network share), when no daemon
// answers in time, or when it knows no such disk, refuses the user or fails to mount it.
// kARMNoUI: nothing here ever asks the user anything, with or without it: the daemon decides
// by its rules alone, and what it refuses stays unmounted.
// kARMMultVols (matching only): after the candidates on the recorded volume, each other local
// volume (the whole file system of a block device, or a tmpfs; never a network file system)
// is looked at in mount-table order for the file at the recorded path inside it (a copy of
// the volume, the same file system mounted twice), and with kARMSearch/kARMSearchMore for
// the recorded name there as on the recorded volume (each volume's search bounded in time
// alike).
// When the recorded volume is not mounted the other volumes are still looked at, and the
// status is nsvErr only when none holds a candidate.
enum {
    kARMMountVol = 0x1,        // have the volume mounted when it is not
    kARMNoUI = 0x2,            // never ask the user (nothing here ever does)
    kARMMultVols = 0x8,        // look on the other local volumes too
    kARMSearch = 0x100,        // look by name under the recorded parent directory
    kARMSearchMore = 0x200,    // look by name over the whole recorded volume
    kARMSearchRelFirst = 0x400 // try the path relative to fromFile before the absolute one
};

// The information strings of GetAliasInfo. Indexes from 1 up name the parent and then each
// ancestor above it; an index past the volume's root gives an empty string.
typedef short AliasInfoType;
enum {
    asiZoneName = -3,   // empty: no network zones
    asiServerName = -2, // empty for a local volume
    asiVolumeName = -1, // the volume's label, else the last component of its mount point
    asiAliasName = 0,   // the target's name
    asiParentName = 1   // the target's parent directory's name
};

// A new record for target, with its path relative to fromFile when fromFile is not NULL, in a
// new handle the caller disposes of. noErr, or paramErr (null or foreign references), the
// errors of FSRefMakePath, memFullErr, bdNamErr (the record would pass 65535 bytes).
OSErr FSNewAlias(const FSRef* fromFile, const FSRef* target, AliasHandle* inAlias);

// The file alias names now, into target. It is looked for by its path (relative to fromFile
// first when one is given and the record holds a relative path), then by its identity. A file
// at the recorded path that is not the recorded file is taken only when the recorded file is
// gone: the file that moved is the one the alias was made for. When what was found differs
// from what the record says the record is rewritten in place and *wasChanged set; an update
// that does not fit in aliasSize leaves the record as it was (*wasChanged false).
// A volume that is not mounted is mounted first when mountFlags hold kARMMountVol.
// noErr, or paramErr (a null argument or a record that does not hold together), nsvErr (the
// volume is not mounted, nor could be), fnfErr (the file is gone).
OSErr FSResolveAliasWithMountFlags(const FSRef* fromFile, AliasHandle alias, FSRef* target,
                                   Boolean* wasChanged, unsigned long mountFlags);

// The same without mount flags.
OSErr FSResolveAlias(const FSRef* fromFile, AliasHandle alias, FSRef* target, Boolean* wasChanged);

// One of the record's information strings into theString (a Pascal string). noErr, or
// paramErr (null arguments, an index below asiZoneName or a record that does not hold
// together).
OSErr GetAliasInfo(AliasHandle alias, AliasInfoType index, Str63 theString);

// What the filter of a matching call is shown of a candidate.
struct CInfoPBRec {
    FSSpec fileSpec;  // the candidate's FSSpec
    FSRef ref;        // its reference
    const char* path; // its current absolute path, NUL-terminated
};
typedef struct CInfoPBRec CInfoPBRec;
typedef CInfoPBRec* CInfoPBPtr;

// Called for every candidate of a matching call, on the calling thread, with the caller's
// data pointer. True drops the candidate; setting *quitFlag ends the search after it.
typedef Boolean (*AliasFilterProcPtr)(CInfoPBPtr cpbPtr, Boolean* quitFlag, Ptr myDataPtr);
typedef AliasFilterProcPtr AliasFilterUPP;
typedef FSSpec* FSSpecArrayPtr;

// Every file the alias may name, up to *aliasCount of them into aliasList, *aliasCount then
// lowered to the number stored. Candidates come in this order, each file once: the file at
// the recorded path (after the path relative to fromFile when kARMSearchRelFirst is set and
// fromFile given, else before it); the recorded file by its identity, wherever it moved on its
// volume; then, by its recorded name, with kARMSearch the entries in the subtree of the
// recorded parent directory and with kARMSearchMore those of the whole volume, in the order of
// FSRefMakePath's search (Files.h: outward from the parent, the directories next to it first,
// then each ancestor, then ever larger subtrees; given up after kFSSearchSeconds); then, with
// kARMMultVols, those of the other local volumes.
// kARMMountVol mounts the recorded volume first as for FSResolveAliasWithMountFlags. Each
// candidate goes through aliasFilter when one is given, which may drop it or end the search.
// The record is never changed; *needsUpdate, when given, says whether the recorded file was
// found somewhere else than its recorded path.
// noErr when at least one candidate was stored; else *aliasCount is 0 and the status is
// paramErr (a null argument, *aliasCount not positive, a record that does not hold together),
// nsvErr (the volume is not mounted) or fnfErr (no candidate, or every one dropped).
OSErr FSMatchAlias(const FSRef* fromFile, unsigned long rulesMask, AliasHandle alias,
                   short* aliasCount, FSRef* aliasList, Boolean* needsUpdate,
                   AliasFilterUPP aliasFilter, void* yourDataPtr);

// The same with FSSpec records; a fromFile that does not name a file gives its
// FSpMakeFSRef status.
OSErr MatchAlias(const FSSpec* fromFile, unsigned long rulesMask, AliasHandle alias,
                 short* aliasCount, FSSpecArrayPtr aliasList, Boolean* needsUpdate,
                 AliasFilterUPP aliasFilter, void* yourDataPtr);

CF_EXTERN_C_END
