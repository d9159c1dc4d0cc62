// SPDX-License-Identifier: Apache-2.0
// File Manager: file references (FSRef), file specifications (FSSpec) and the calls between
// them and POSIX paths.
//
// FSRef: 80 bytes naming a file by its volume and its identity, never by its path, so that a
// reference still finds its file after a rename or a move on the same volume. All multi-byte
// fields in the host's byte order:
//   bytes  0-3   magic 'QFR1' (0x51465231): a record this system made; anything else is
//                rejected with paramErr
//   byte   4     flags: bit 0 a file handle is held (bytes 40-79), bit 1 the file was a
//                directory when the reference was made
//   byte   5     the handle's length in bytes (0 to 40)
//   bytes  6-7   zero
//   bytes  8-11  the handle's type (name_to_handle_at's handle_type)
//   bytes 12-15  zero
//   bytes 16-23  the volume's device number (st_dev)
//   bytes 24-31  the mount id the reference was made through (mountinfo's first field)
//   bytes 32-39  the file's inode number
//   bytes 40-79  the file system's handle of the file (name_to_handle_at), zero-padded.
//                ext4 (8 bytes), xfs (8 to 16), btrfs (20) and tmpfs (12) fit. A file system
//                that gives no handle, or one longer than 40 bytes, leaves flag bit 0 clear:
//                the file is then known by device and inode alone.
//
// FSRefMakePath finds the file's current path in this order, and returns only a path whose
// device and inode (and handle, when one is held) are the reference's own:
//   1. the last path this process knew for the identity (made or resolved here);
//   2. open_by_handle_at on the volume, when a handle is held and the process may use it
//      (CAP_DAC_READ_SEARCH); a handle the kernel calls stale means the file is gone (fnfErr);
//   3. a search of the volume outward from that last path's directory (the volume's mount
//      point when none is known), never crossing into other volumes: that directory; the
//      directories next to it (its parent's own entries, then its subdirectories and its
//      siblings, the one whose status changed nearest in time to its own first, since a move
//      changes both directories at once); each ancestor's own entries up to the mount point;
//      then the subtree of that directory, of its parent and so on up to the whole volume,
//      breadth first, each directory listed once. It compares the inodes the directories
//      list (looking up every entry only on an overlay, whose listings may show other
//      inodes), so it runs at the speed of a directory walk (about as fast as
//      `find -xdev -inum`), and ends at the first entry that checks out. No count of entries
//      bounds it, only time: after kFSSearchSeconds it gives up (fnfErr). A whole walk of a
//      tree of a million files takes under a second while its directories are in the
//      kernel's cache; the bound leaves room for reading them from a slow disk. A file that
//      was deleted is known to be gone only once the whole volume was walked, unless the
//      process may open it by its handle.
// The handle holds the inode's generation, so a new file that reuses a deleted file's inode is
// not taken for it; without a handle, device and inode are all there is.
//
// FSSpec: 70 bytes, packed: vRefNum (SInt16), parID (SInt32), name (Str63).
//   vRefNum  one per mounted volume (device), -1, -2, ... in the order this process first
//            meets them, stable while the volume stays mounted; a number whose volume went is
//            given again only when the numbers run out.
//   parID    the directory's id: the volume's root is 2 and the root's parent is 1 (an FSSpec
//            of the root itself has parID 1 and the volume's name). Other directories: the
//            inode number when it lies in 3 to 0x7fffffff; any other inode is folded to a
//            negative id, 0x80000000 | (low 31 bits of ino ^ ino >> 31 ^ ino >> 62). An id is
//            found again through the directories this process has named, checked against
//            device and inode, else by the search of the volume (as in FSRefMakePath, from its
//            root) for a directory whose inode gives the id (with folded ids, the first found
//            wins).
//   name     UTF-8, at most 63 bytes. A longer name is shortened: its leading part cut at a
//            character boundary, '#', the inode number in upper-case hex, and the extension
//            (from the last '.', when it is at most 15 bytes and the name has more before it).
//            FSpMakeFSRef tries the name as it is, then the entry of the directory whose
//            shortened name it is.
// The volume's name is the last component of its mount point ("/" for the root volume).
#pragma once
#include <CarbonCore/MacErrors.h>
#include <CarbonCore/MacTypes.h>

CF_EXTERN_C_BEGIN

typedef SInt16 FSVolumeRefNum;

struct FSRef {
    UInt8 hidden[80];
};
typedef struct FSRef FSRef;

#pragma pack(push, 1)
struct FSSpec {
    FSVolumeRefNum vRefNum;
    SInt32 parID;
    Str63 name;
};
#pragma pack(pop)
typedef struct FSSpec FSSpec;

enum {
    fsRtParID = 1,         // the parent of a volume's root
    fsRtDirID = 2,         // a volume's root directory
    kFSSearchSeconds = 30, // how long one search of a volume may run, at most
};

// What FSGetCatalogInfo fills here: nothing beyond the FSSpec and the parent's FSRef.
typedef UInt32 FSCatalogInfoBitmap;
enum { kFSCatInfoNone = 0 };
struct FSCatalogInfo;
struct HFSUniStr255;

// A reference to the file at path (UTF-8, absolute or relative to the working directory; a
// final symbolic link is not followed). *isDirectory, when given, says whether it is one.
// noErr, or fnfErr, dirNFErr, permErr, bdNamErr, paramErr (null path or ref), ioErr.
OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory);

// The file's current absolute path, NUL-terminated, into path (maxPathSize bytes).
// noErr, or paramErr, nsvErr (volume not mounted), fnfErr (the file is gone or out of reach),
// buffersTooSmall (the path and its NUL do not fit).
OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize);

// The reference of the file fileSpec names. noErr, or paramErr, nsvErr, dirNFErr (no directory
// of that id), fnfErr.
OSErr FSpMakeFSRef(const FSSpec* fileSpec, FSRef* ref);

// The FSSpec and the parent directory's FSRef of ref's file. whichInfo must be
// kFSCatInfoNone and catalogInfo and outName NULL here (paramErr otherwise); fsSpec and
// parentRef may be NULL. noErr, or the errors of FSRefMakePath.
OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo,
                       struct FSCatalogInfo* catalogInfo, struct HFSUniStr255* outName,
                       FSSpec* fsSpec, FSRef* parentRef);

CF_EXTERN_C_END
